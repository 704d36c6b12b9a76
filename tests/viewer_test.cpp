// SPDX-License-Identifier: ISC
// The viewer run as a program. Most tests put stand-ins for the converter,
// pnmtops and Ghostscript in its way: shell scripts that log their
// arguments and standard input. The last ones run the real chain, with the
// real pnmtops and Ghostscript on a virtual X display, and look at the
// screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <functional>
#include <map>
#include <tuple>

#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <termios.h>

#include "harness.h"
#include "stand_ins.h"

namespace {

using harness::read_file;
using harness::result;
using harness::run;
using harness::temp_dir;
using harness::write_file;
namespace fs = std::filesystem;
using namespace stand_ins_kit;

// Table rows print as their labels when a case fails.
template <class row>
    requires requires(const row &r) { r.label; }
void PrintTo(const row &r, std::ostream *os)
{
    *os << r.label;
}

// The full path of a program on PATH, or "".
std::string which(const std::string &program)
{
    std::string path = harness::shell("command -v " + program).out;
    return path.empty() ? path : path.substr(0, path.size() - 1);
}

// ---------------------------------------------------------------------------
// Command line

TEST(viewer_command_line, no_arguments_prints_the_usage_line)
{
    stand_ins s;
    for (const auto &args : std::vector<std::vector<std::string>>{{s.viewer}, {s.viewer, "picture"}}) {
        auto r = run(args, s.options());
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "usage: numbraview pnm-file zoom-factor\n");
    }
    EXPECT_TRUE(entries(s.log.path).empty());
    EXPECT_TRUE(entries(s.work.path).empty());
}

struct zoom_row {
    const char *label, *zoom, *scale; // scale: pnmtops's argument, or null when refused
    const char *too_large = nullptr;  // the window's size, when it is refused for that
};

const zoom_row zoom_rows[] = {
    {"zero", "0", nullptr},
    {"negative_zero", "-0", nullptr},
    {"negative", "-2", nullptr},
    {"negative_fraction", "-.5", nullptr},
    {"hexadecimal_reads_as_its_leading_zero", "0x10", nullptr},
    {"underflow_to_zero", "1e-60", nullptr},
    {"empty", "", nullptr},
    {"word", "abc", nullptr},
    {"point_alone", ".", nullptr},
    {"sign_alone", "+", nullptr},
    {"exponent_without_digits", "1e", nullptr},
    {"exponent_sign_without_digits", "1e+", nullptr},
    {"exponent_without_mantissa", "e5", nullptr},
    {"nan", "nan", nullptr},
    {"inf", "inf", nullptr},
    {"negative_inf", "-inf", nullptr},
    {"fraction", "1.5", "1.500000"},
    {"tenth", "0.1", "0.100000"},
    {"integer", "2", "2.000000"},
    {"trailing_text_ignored", "2x", "2.000000"},
    {"leading_blanks_skipped", "  3", "3.000000"},
    {"signed_exponent", "+.5e1", "5.000000"},
    {"capital_exponent", "1E2", "100.000000"},
    {"trailing_point", "7.", "7.000000"},
    {"overflow_to_infinity", "1e39", nullptr},
    {"prints_as_zero", "1e-7", nullptr},
    {"prints_as_zero_below_half_a_millionth", "0.00000049", nullptr},
    {"smallest_printed_digit", "0.0000006", "0.000001"},
    {"largest_float", "3.40282347e38", "340282346638528859811704183484516925440.000000",
     "20757187500000001039682408337927621836800 x 12930729166666666160408539035413023555584"},
};

class viewer_zoom : public testing::TestWithParam<zoom_row> {};

TEST_P(viewer_zoom, is_read_as_scanf_reads_a_number)
{
    const zoom_row &row = GetParam();
    stand_ins s;
    auto r = run({s.viewer, "picture", row.zoom}, s.options());
    EXPECT_EQ(r.out, "");
    if (!row.scale) {
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.err, "numbraview: zoom must be positve.\n");
        EXPECT_TRUE(entries(s.log.path).empty()) << "something was started";
        EXPECT_TRUE(entries(s.work.path).empty());
    } else {
        EXPECT_EQ(r.status, row.too_large ? 1 : 0);
        EXPECT_EQ(r.err, row.too_large ? std::string("numbraview: cannot show the picture: a window of ") +
                                             row.too_large + " pixels is too large\n"
                                       : "");
        EXPECT_EQ(s.logged("numbrapix.args"), logged_args({"-a", "--", "picture"}));
        EXPECT_EQ(s.logged("pnmtops.args"), pnmtops_args(row.scale));
    }
}

INSTANTIATE_TEST_SUITE_P(rows, viewer_zoom, testing::ValuesIn(zoom_rows),
                         row_label<zoom_row>);

// The smallest float that "%f" prints as 0.000001 is the smallest zoom
// taken; the float just below it prints as 0.000000 and is refused.
TEST(viewer_command_line, the_smallest_zoom_that_prints_as_a_millionth)
{
    auto printed = [](float f) {
        char s[64];
        snprintf(s, sizeof s, "%f", double(f));
        return std::string(s);
    };
    float smallest = 1e-6f;
    while (printed(std::nextafter(smallest, 0.0f)) == "0.000001")
        smallest = std::nextafter(smallest, 0.0f);
    ASSERT_EQ(printed(smallest), "0.000001");
    ASSERT_EQ(printed(std::nextafter(smallest, 0.0f)), "0.000000");
    auto exact = [](float f) {
        char s[64];
        snprintf(s, sizeof s, "%.9g", double(f));
        return std::string(s);
    };
    stand_ins s;
    auto taken = run({s.viewer, "picture", exact(smallest)}, s.options());
    EXPECT_EQ(taken.status, 0) << exact(smallest);
    EXPECT_EQ(s.logged("pnmtops.args"), pnmtops_args("0.000001"));
    stand_ins t;
    auto refused = run({t.viewer, "picture", exact(std::nextafter(smallest, 0.0f))}, t.options());
    EXPECT_EQ(refused.status, 255) << exact(std::nextafter(smallest, 0.0f));
    EXPECT_EQ(refused.err, "numbraview: zoom must be positve.\n");
    EXPECT_TRUE(entries(t.log.path).empty()) << "something was started";
}

TEST(viewer_command_line, arguments_after_the_zoom_are_ignored)
{
    stand_ins s;
    auto r = run({s.viewer, "picture", "2", "extra", "words"}, s.options());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(s.logged("numbrapix.args"), logged_args({"-a", "--", "picture"}));
    EXPECT_EQ(s.logged("pnmtops.args"), pnmtops_args("2.000000"));
}

// ---------------------------------------------------------------------------
// A whole run, step by step

TEST(viewer_run, converts_shows_sends_quit_and_leaves_nothing_behind)
{
    stand_ins s;
    auto r = run({s.viewer, "picture", "1.5"}, s.options("typed before Enter\nafter Enter\n"));
    s.expect_closed(r, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "") << "Ghostscript's output must go to /dev/null";
    EXPECT_EQ(s.logged("numbrapix.args"), logged_args({"-a", "--", "picture"}));
    EXPECT_EQ(s.logged("pnmtops.stdin"), converter_output);
    EXPECT_EQ(s.logged("pnmtops.args"), pnmtops_args("1.500000"));
    EXPECT_EQ(s.gs_given(), gs_args("10000001.tmp", at_zoom_1_5)) << "61 x 38 at zoom 1.5";
    EXPECT_EQ(s.logged("gs.file"), pnmtops_output("1.500000"));
    EXPECT_EQ(s.logged("gs.mode"), "600\n");
}

TEST(viewer_run, the_real_converter_feeds_pnmtops)
{
    stand_ins s;
    auto r = run({NUMBRAVIEW, SOURCE_DIR "/examples/sunset.txt", "2"}, s.options());
    s.expect_closed(r, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(s.logged("pnmtops.stdin"), run({NUMBRAPIX, "-a", SOURCE_DIR "/examples/sunset.txt"}).out);
}

// The largest window Ghostscript draws: 2^29 pixels (16384 x 32768 is
// drawn, 16385 x 32767 crashes it), sides of 32767 (the X protocol's
// coordinates end there). A larger one is refused as soon as the
// picture's size is known: Ghostscript is not started, the file goes.
struct size_row {
    const char *label, *size; // the picture's, and the window's at zoom 1
    const char *max_bitmap;   // what Ghostscript is given, or null when refused
};

const size_row size_rows[] = {
    {"widest", "32767x1", "1179644"},
    {"a_pixel_too_wide", "32768x1", nullptr},
    {"tallest", "1x32767", "1179644"},
    {"a_pixel_too_tall", "1x32768", nullptr},
    {"most_pixels_wide", "32767x16384", "2148466688"},
    {"a_row_too_many", "32767x16385", nullptr},
    {"most_pixels_tall", "16384x32767", "2148466688"},
    {"a_column_too_many", "16385x32767", nullptr},
    {"most_pixels_square", "23170x23170", "2148444176"},
    {"square_just_past_the_most", "23170x23171", nullptr},
    {"far_too_large", "160000x120000", nullptr},
};

class viewer_window_size : public testing::TestWithParam<size_row> {};

TEST_P(viewer_window_size, past_what_ghostscript_draws_is_refused)
{
    const size_row &row = GetParam();
    std::string size = row.size, width = size.substr(0, size.find('x')), height = size.substr(size.find('x') + 1);
    stand_ins s;
    auto r = run({s.viewer, "picture", "1"}, s.options("\n", {"NUMBRA_STUB_PNMTOPS_SIZE=" + width + " " + height}));
    EXPECT_EQ(r.out, "");
    if (row.max_bitmap) {
        s.expect_closed(r, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(s.gs_given(), gs_args("10000001.tmp", {size, row.max_bitmap}));
    } else {
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "numbraview: cannot show the picture: a window of " + width + " x " + height +
                             " pixels is too large\n");
        EXPECT_FALSE(s.ran("gs"));
        EXPECT_TRUE(entries(s.work.path).empty()) << "the temporary file stays";
    }
}

INSTANTIATE_TEST_SUITE_P(rows, viewer_window_size, testing::ValuesIn(size_rows), row_label<size_row>);

// The page is scaled so that the picture ends 1/32 of a pixel short of
// the window's edges: by less than half a pixel where a side is not
// whole, and a side of half a pixel or less once zoomed gets one pixel,
// the page scaled in its direction alone. The resolution stays 75,
// whatever the zoom: Ghostscript takes none past about 150,000 dpi.
TEST(viewer_run, the_page_is_scaled_to_the_window)
{
    struct {
        const char *zoom, *size, *scale;
    } cases[] = {
        {"1", "61x38", "0.999487705 0.999177632 scale "},      // whole
        {"1.5", "91x57", "0.994193989 0.999451754 scale "},    // 91.5 x 57
        {"0.01", "1x1", "1.58811475 2.54934211 scale "},       // 0.61 x 0.38
        {"0.008", "1x1", "1.98514344 3.18667763 scale "},      // 0.488 x 0.304
        {"0.0164", "1x1", "0.968362655 1.55447689 scale "},    // 1.0004 x 0.6232
        {"0.000001", "1x1", "15881.1475 25493.4211 scale "},   // the smallest zoom
    };
    for (auto c : cases) {
        stand_ins s;
        auto r = run({s.viewer, "picture", c.zoom}, s.options());
        s.expect_closed(r, 0);
        std::string size = c.size;
        long width = atol(size.c_str()), height = atol(size.c_str() + size.find('x') + 1);
        EXPECT_EQ(s.gs_given(true),
                  gs_args("10000001.tmp", {size, std::to_string(4 * width * height + 1048576)}, c.scale))
            << "at zoom " << c.zoom;
    }
}

// Ghostscript's page and backing bitmap, for the stand-in's 61 x 38
// picture at the largest zoom whose window Ghostscript draws (a bitmap of
// 2 GiB); PostScript without an image matrix or the picture's size in
// points is shown on Ghostscript's default page. A window of one pixel, and those too large, have tests of
// their own.
struct page_row {
    const char *label, *zoom;
    std::vector<std::string> env = {};
    gs_page page = default_page; // without a size, Ghostscript's default page
    std::string file;            // the PostScript Ghostscript is given
};

const page_row page_rows[] = {
    {.label = "largest_bitmap", .zoom = "481", .page = {"29341x18278", "2146227768"},
     .file = pnmtops_output("481.000000")},
    {.label = "no_image_matrix", .zoom = "2", .env = {"NUMBRA_STUB_PNMTOPS_NO_MATRIX=1"},
     .file = pnmtops_output("2.000000", false)},
    {.label = "no_size_in_points", .zoom = "2", .env = {"NUMBRA_STUB_PNMTOPS_NO_SCALE=1"},
     .file = pnmtops_output("2.000000", true, false)},
};

class viewer_page : public testing::TestWithParam<page_row> {};

TEST_P(viewer_page, is_given_to_ghostscript)
{
    const page_row &row = GetParam();
    stand_ins s;
    auto r = run({s.viewer, "picture", row.zoom}, s.options("\n", row.env));
    s.expect_closed(r, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(s.gs_given(), gs_args("10000001.tmp", row.page));
    EXPECT_EQ(s.logged("gs.file"), row.file);
}

INSTANTIATE_TEST_SUITE_P(rows, viewer_page, testing::ValuesIn(page_rows), row_label<page_row>);

// A program of the conversion that is not to be found, with nothing on
// PATH but the stand-ins: the shell says so, and the status is the
// pipeline's, that of pnmtops: the shell's 127 when pnmtops is missing;
// when the converter is, the real pnmtops fails on an empty input.
struct missing_row {
    const char *label;
    bool converter, pnmtops; // which of the two is there
    int status;
    const char *said; // what the shell says, within its message
};

const missing_row missing_rows[] = {
    {.label = "pnmtops", .converter = true, .pnmtops = false, .status = 127, .said = "pnmtops: not found\n"},
    {.label = "numbrapix", .converter = false, .pnmtops = true, .status = 1, .said = "numbrapix: not found\n"},
};

class viewer_missing_program : public testing::TestWithParam<missing_row> {};

TEST_P(viewer_missing_program, ends_the_conversion_with_the_pipelines_status)
{
    const missing_row &row = GetParam();
    stand_ins s(row.converter, false);
    if (row.pnmtops)
        fs::create_symlink(which("pnmtops"), s.path / "pnmtops");
    auto opt = s.options();
    for (auto &entry : opt.env)
        if (entry.rfind("PATH=", 0) == 0)
            entry = "PATH=" + s.path.path;
    auto r = run({s.viewer, "picture", "2"}, opt);
    EXPECT_EQ(r.status, row.status);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(row.said), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("numbraview"), std::string::npos) << r.err;
    EXPECT_FALSE(s.ran("gs"));
    EXPECT_EQ(entries(s.work.path), std::vector<std::string>{"10000001.tmp"});
}

INSTANTIATE_TEST_SUITE_P(rows, viewer_missing_program, testing::ValuesIn(missing_rows), row_label<missing_row>);

// ---------------------------------------------------------------------------
// Finding the converter

TEST(viewer_converter, beside_the_viewer_comes_before_path)
{
    stand_ins s;
    install(s.path / "numbrapix", "#!/bin/sh\necho 'the one on PATH ran' >&2\nexit 9\n");
    auto r = run({s.viewer, "picture", "2"}, s.options());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(s.logged("numbrapix.path"), s.bin / "numbrapix\n");
}

TEST(viewer_converter, found_on_path_when_none_is_beside_the_viewer)
{
    stand_ins s(false);
    install(s.path / "numbrapix", converter_stand_in);
    auto r = run({s.viewer, "picture", "2"}, s.options());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(s.logged("numbrapix.path"), s.path / "numbrapix\n");
    EXPECT_EQ(s.logged("numbrapix.args"), logged_args({"-a", "--", "picture"}));
}

TEST(viewer_converter, its_path_is_quoted)
{
    temp_dir top;
    std::string dir = top / "a dir with 'quotes' and $(no command)";
    fs::create_directory(dir);
    stand_ins s;
    fs::copy_file(NUMBRAVIEW, dir + "/numbraview");
    install(dir + "/numbrapix", converter_stand_in);
    auto r = run({dir + "/numbraview", "picture", "2"}, s.options());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(s.logged("numbrapix.path"), dir + "/numbrapix\n");
}

// File names: tests/hostile_test.cpp runs one table of hostile names
// through stand-ins and through the real converter and pnmtops.

// ---------------------------------------------------------------------------
// The temporary file: the first free name, reserved by creating it; what
// was there before stays as it was.


struct temp_row {
    const char *label;
    // Makes entries in the working directory; `outside` is a directory
    // elsewhere, for link targets.
    std::function<void(const std::string &work, const std::string &outside)> setup;
    const char *chosen;
};

const temp_row temp_rows[] = {
    {"none_present", [](auto &, auto &) {}, "10000001.tmp"},
    {"file_present", [](auto &w, auto &) { write_file(w + "/10000001.tmp", "not yours"); }, "10000002.tmp"},
    {"directory_present",
     [](auto &w, auto &) {
         fs::create_directory(w + "/10000001.tmp");
         write_file(w + "/10000001.tmp/inside", "not yours");
     },
     "10000002.tmp"},
    {"empty_directory_present", [](auto &w, auto &) { fs::create_directory(w + "/10000001.tmp"); }, "10000002.tmp"},
    {"two_present",
     [](auto &w, auto &) {
         write_file(w + "/10000001.tmp", "one");
         write_file(w + "/10000002.tmp", "two");
     },
     "10000003.tmp"},
    {"a_gap_is_taken", [](auto &w, auto &) { write_file(w + "/10000002.tmp", "two"); }, "10000001.tmp"},
    {"symbolic_link_to_a_file",
     [](auto &w, auto &o) {
         write_file(o + "/victim", "precious");
         fs::create_symlink(o + "/victim", w + "/10000001.tmp");
     },
     "10000002.tmp"},
    {"dangling_symbolic_link", [](auto &w, auto &o) { fs::create_symlink(o + "/absent", w + "/10000001.tmp"); },
     "10000002.tmp"},
    {"file_without_permissions",
     [](auto &w, auto &) {
         write_file(w + "/10000001.tmp", "locked");
         fs::permissions(w + "/10000001.tmp", fs::perms::none);
     },
     "10000002.tmp"},
};

class viewer_temporary_file : public testing::TestWithParam<temp_row> {};

TEST_P(viewer_temporary_file, takes_the_first_free_name_and_touches_nothing_else)
{
    const temp_row &row = GetParam();
    stand_ins s;
    temp_dir outside;
    row.setup(s.work.path, outside.path);
    auto work_before = snapshot(s.work.path), outside_before = snapshot(outside.path);
    auto r = run({s.viewer, "picture", "2"}, s.options());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(s.gs_given(), gs_args(row.chosen, at_zoom_2));
    EXPECT_EQ(s.logged("gs.file"), pnmtops_output("2.000000"));
    EXPECT_EQ(s.logged("gs.mode"), "600\n");
    EXPECT_EQ(snapshot(s.work.path), work_before);
    EXPECT_EQ(snapshot(outside.path), outside_before);
}

INSTANTIATE_TEST_SUITE_P(rows, viewer_temporary_file, testing::ValuesIn(temp_rows),
                         row_label<temp_row>);

TEST(viewer_temporary_file, none_can_be_made_so_nothing_runs)
{
    // Even root cannot create a file in /proc.
    stand_ins s;
    auto opt = s.options();
    opt.cwd = "/proc";
    auto r = run({s.viewer, "picture", "2"}, opt);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "numbraview: cannot create temporary file\n");
    EXPECT_TRUE(entries(s.log.path).empty()) << "something was started";
}

// ---------------------------------------------------------------------------
// A failed conversion: its exit code passes through, Ghostscript is not
// started, the temporary file stays, the viewer says nothing of its own.

struct failure_row {
    const char *label, *pnmtops_status;
    int status;
    const char *err; // null: the shell's own words, not looked at
};

const failure_row failure_rows[] = {
    {"status_1", "1", 1, "pnmtops: stand-in fails with 1\n"},
    {"status_7", "7", 7, "pnmtops: stand-in fails with 7\n"},
    {"status_255", "255", 255, "pnmtops: stand-in fails with 255\n"},
    {"killed_by_sigterm", "TERM", 128 + SIGTERM, nullptr},
};

class viewer_conversion_failure : public testing::TestWithParam<failure_row> {};

TEST_P(viewer_conversion_failure, passes_the_exit_code_through)
{
    const failure_row &row = GetParam();
    stand_ins s;
    auto r = run({s.viewer, "picture", "2"},
                 s.options("\n", {std::string("NUMBRA_STUB_PNMTOPS_STATUS=") + row.pnmtops_status}));
    EXPECT_EQ(r.status, row.status);
    EXPECT_EQ(r.out, "");
    if (row.err) {
        EXPECT_EQ(r.err, row.err);
    }
    EXPECT_FALSE(s.ran("gs"));
    EXPECT_EQ(entries(s.work.path), std::vector<std::string>{"10000001.tmp"});
}

INSTANTIATE_TEST_SUITE_P(rows, viewer_conversion_failure, testing::ValuesIn(failure_rows),
                         row_label<failure_row>);

TEST(viewer_failed_conversion, a_missing_file_through_the_real_converter_and_pnmtops)
{
    stand_ins s(true, false);
    auto r = run({NUMBRAVIEW, "missing.txt", "2"}, s.options());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("numbrapix: unable to open input file\npnmtops: ", 0), 0u) << r.err;
    EXPECT_FALSE(s.ran("gs"));
}

// ---------------------------------------------------------------------------
// Waiting for Enter, and the ways the wait can end

TEST(viewer_waiting, only_a_newline_ends_the_wait)
{
    stand_ins s;
    harness::session v({s.viewer, "picture", "2"}, s.options());
    ASSERT_TRUE(eventually([&] { return s.gs_started(); }, 20));
    usleep(200000);
    EXPECT_TRUE(v.running());
    EXPECT_EQ(entries(s.work.path), std::vector<std::string>{"10000001.tmp"});
    v.send("typed, no Enter yet");
    usleep(200000);
    EXPECT_TRUE(v.running());
    v.send("\n");
    s.expect_closed(v.finish(20), 0);
}

// Every way the display can end, with other people's entries at the first
// candidate names (a dangling link, a file, a directory, a link to a file
// outside): the viewer removes its own file, 10000005.tmp, and nothing
// else, whether Enter, a signal or Ghostscript's own end ended the view.
enum gs_kind {
    gs_present,
    gs_missing,             // none on PATH
    gs_not_executable,      // one on PATH, without execute permission
    gs_of_another_machine,  // one on PATH, a program this machine cannot run
    gs_interpreter_missing, // one on PATH, a script whose interpreter is missing
    gs_script_without_interpreter_line, // the stand-in without its "#!" line: the shell runs it
};
enum signal_moment {
    once_started,   // Ghostscript has started and waits for its input
    after_the_quit, // Ghostscript has read the quit message and goes on
};

struct ending_row {
    const char *label;
    const char *input = nullptr; // written to standard input, which is then closed; null: left open and empty
    std::vector<std::string> env = {};
    int signal = 0; // sent to the viewer at `when`, or 0
    int status = 0;
    std::string err = "";
    bool quit = true; // whether Ghostscript was told to quit
    gs_kind gs = gs_present;
    signal_moment when = once_started;
};

const std::string not_shown = "numbraview: cannot show the picture: ";

// Puts a gs of that kind in the stand-ins' directory. Other than the one
// there, only what the stand-ins use is then on PATH: no other gs
// anywhere.
void put_gs(stand_ins &s, harness::options &opt, gs_kind gs)
{
    if (gs == gs_present)
        return;
    if (gs == gs_missing)
        fs::remove(s.path / "gs");
    else if (gs == gs_not_executable)
        fs::permissions(s.path / "gs", fs::perms::owner_read | fs::perms::owner_write);
    else if (gs == gs_of_another_machine)
        install(s.path / "gs", other_machine_program);
    else if (gs == gs_interpreter_missing)
        install(s.path / "gs", "#!/nonexistent/interpreter\nexit 0\n");
    else
        install(s.path / "gs", strchr(gs_stand_in, '\n') + 1);
    for (auto tool : {"cat", "stat", "awk"})
        fs::create_symlink(which(tool), s.path / tool);
    for (auto &entry : opt.env)
        if (entry.rfind("PATH=", 0) == 0)
            entry = "PATH=" + s.path.path;
}

const ending_row ending_rows[] = {
    {.label = "enter", .input = "\n"},
    {.label = "end_of_input_without_a_newline", .input = "no newline"},
    {.label = "empty_input", .input = ""},
    {.label = "interrupt", .signal = SIGINT, .status = 128 + SIGINT},
    {.label = "quit_signal", .signal = SIGQUIT, .status = 128 + SIGQUIT},
    {.label = "termination", .signal = SIGTERM, .status = 128 + SIGTERM},
    {.label = "hangup", .signal = SIGHUP, .status = 128 + SIGHUP},
    // Every other signal whose default action ends a process, but those
    // that tell of a fault of the viewer's own, ends it the same way.
    {.label = "alarm", .signal = SIGALRM, .status = 128 + SIGALRM},
    {.label = "user_signal_1", .signal = SIGUSR1, .status = 128 + SIGUSR1},
    {.label = "user_signal_2", .signal = SIGUSR2, .status = 128 + SIGUSR2},
    {.label = "broken_pipe_sent", .signal = SIGPIPE, .status = 128 + SIGPIPE},
    {.label = "virtual_timer", .signal = SIGVTALRM, .status = 128 + SIGVTALRM},
    {.label = "profiling_timer", .signal = SIGPROF, .status = 128 + SIGPROF},
    {.label = "input_ready", .signal = SIGIO, .status = 128 + SIGIO},
    {.label = "cpu_time_limit", .signal = SIGXCPU, .status = 128 + SIGXCPU},
    {.label = "first_real_time_signal", .signal = SIGRTMIN, .status = 128 + SIGRTMIN},
    {.label = "last_real_time_signal", .signal = SIGRTMAX, .status = 128 + SIGRTMAX},
    {.label = "ghostscript_fails", .env = {"NUMBRA_STUB_GS_STATUS=1", "DISPLAY=:0"}, .status = 1,
     .err = not_shown + "Ghostscript failed\n", .quit = false},
    {.label = "ghostscript_fails_with_its_own_status", .env = {"NUMBRA_STUB_GS_STATUS=9", "DISPLAY=:0"}, .status = 9,
     .err = not_shown + "Ghostscript failed\n", .quit = false},
    {.label = "ghostscript_ends_with_0_before_enter", .env = {"NUMBRA_STUB_GS_STATUS=0", "DISPLAY=:0"}, .status = 255,
     .err = not_shown + "Ghostscript failed\n", .quit = false},
    {.label = "no_display", .env = {"NUMBRA_STUB_GS_STATUS=1", "DISPLAY="}, .status = 1,
     .err = not_shown + "no display\n", .quit = false},
    {.label = "ghostscript_missing", .env = {"DISPLAY=:0"}, .status = 127, .err = not_shown + "gs not found\n",
     .quit = false, .gs = gs_missing},
    {.label = "ghostscript_missing_and_input_at_its_end", .input = "", .env = {"DISPLAY=:0"}, .status = 127,
     .err = not_shown + "gs not found\n", .quit = false, .gs = gs_missing},
    {.label = "ghostscript_cannot_be_run", .env = {"DISPLAY=:0"}, .status = 126,
     .err = not_shown + "gs cannot be run\n", .quit = false, .gs = gs_not_executable},
    {.label = "ghostscript_cannot_be_run_and_input_at_its_end", .input = "\n", .env = {"DISPLAY=:0"}, .status = 126,
     .err = not_shown + "gs cannot be run\n", .quit = false, .gs = gs_not_executable},
    // Ghostscript's output is read, so that it never waits to write.
    {.label = "ghostscript_says_much", .input = "\n", .env = {"NUMBRA_STUB_GS_CHATTER=1"}},
    {.label = "ghostscript_says_much_and_fails",
     .env = {"NUMBRA_STUB_GS_CHATTER=1", "NUMBRA_STUB_GS_STATUS=1", "DISPLAY=:0"}, .status = 1,
     .err = not_shown + "Ghostscript failed\n", .quit = false},
    {.label = "ghostscript_says_much_and_goes_on_after_the_quit", .input = "\n",
     .env = {"NUMBRA_STUB_GS_CHATTER=1", "NUMBRA_STUB_GS_LINGER=1"}, .signal = SIGTERM, .status = 128 + SIGTERM,
     .when = after_the_quit},
    {.label = "ghostscript_of_another_machine", .env = {"DISPLAY=:0"}, .status = 126,
     .err = not_shown + "gs cannot be run\n", .quit = false, .gs = gs_of_another_machine},
    {.label = "ghostscript_whose_interpreter_is_missing", .env = {"DISPLAY=:0"}, .status = 126,
     .err = not_shown + "gs cannot be run\n", .quit = false, .gs = gs_interpreter_missing},
    {.label = "ghostscript_a_script_without_its_interpreter_line", .input = "\n",
     .gs = gs_script_without_interpreter_line},
    {.label = "ghostscript_fails_after_the_quit", .input = "\n",
     .env = {"NUMBRA_STUB_GS_STATUS_AFTER_QUIT=1", "DISPLAY=:0"}},
    {.label = "ghostscript_killed_after_the_quit", .input = "\n",
     .env = {"NUMBRA_STUB_GS_STATUS_AFTER_QUIT=139", "DISPLAY=:0"}},
    {.label = "termination_while_ghostscript_goes_on_after_the_quit", .input = "\n",
     .env = {"NUMBRA_STUB_GS_LINGER=1"}, .signal = SIGTERM, .status = 128 + SIGTERM, .when = after_the_quit},
    // Enter is read at once, and the signal comes at whatever moment: while
    // the viewer waits, with Enter, or while Ghostscript ends.
    {.label = "termination_with_the_end_of_input", .input = "\n", .env = {"NUMBRA_STUB_GS_SIGNAL_VIEWER=TERM"},
     .status = 128 + SIGTERM},
    {.label = "interrupt_while_ghostscript_goes_on_after_the_quit", .input = "\n", .env = {"NUMBRA_STUB_GS_LINGER=1"},
     .signal = SIGINT, .status = 128 + SIGINT, .when = after_the_quit},
};

class viewer_ending : public testing::TestWithParam<ending_row> {};

TEST_P(viewer_ending, removes_its_own_file_and_nothing_else)
{
    const ending_row &row = GetParam();
    stand_ins s;
    temp_dir outside;
    write_file(s.work / "picture", "");
    fs::create_symlink(outside / "created-through-a-link", s.work / "10000001.tmp");
    write_file(s.work / "10000002.tmp", "someone's");
    fs::create_directory(s.work / "10000003.tmp");
    write_file(outside / "victim", "precious");
    fs::create_symlink(outside / "victim", s.work / "10000004.tmp");
    auto work_before = snapshot(s.work.path), outside_before = snapshot(outside.path);
    harness::options opt = s.options("", row.env);
    put_gs(s, opt, row.gs);

    harness::session v({s.viewer, "picture", "1"}, opt);
    if (row.input) {
        v.send(row.input);
        v.close_input();
    }
    long linger = -1;
    if (row.signal) {
        if (row.when == once_started) {
            ASSERT_TRUE(eventually([&] { return s.gs_started(); }, 20));
        } else {
            ASSERT_TRUE(eventually([&] { return fs::exists(s.log / "gs.linger"); }, 20));
            linger = atol(s.logged("gs.linger").c_str());
            ASSERT_GT(linger, 0);
        }
        kill(v.pid, row.signal);
    }
    // A viewer that waited for Enter where it must not is killed after
    // 30 s and reported with status -1.
    result r = v.finish(30);
    EXPECT_EQ(r.status, row.status);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, row.err);
    if (linger > 0) {
        EXPECT_TRUE(eventually([&] { return kill(pid_t(linger), 0) != 0; }, 10))
            << "what Ghostscript started is left behind";
    }
    if (row.gs == gs_present || row.gs == gs_script_without_interpreter_line) {
        EXPECT_EQ(s.gs_given(), gs_args("10000005.tmp"));
        EXPECT_EQ(s.logged("gs.file"), pnmtops_output());
    }
    // After an interrupt Ghostscript is also ended by a signal, which may
    // come before it has read the message.
    if (row.quit && (row.status == 0 || row.when == after_the_quit)) {
        EXPECT_EQ(s.logged("gs.stdin"), "\nquit\n");
    } else if (!row.quit) {
        EXPECT_FALSE(fs::exists(s.log / "gs.stdin")) << "Ghostscript was told to quit";
    }
    EXPECT_EQ(snapshot(s.work.path), work_before);
    EXPECT_EQ(snapshot(outside.path), outside_before);
}

INSTANTIATE_TEST_SUITE_P(rows, viewer_ending, testing::ValuesIn(ending_rows), row_label<ending_row>);

// An output nobody reads any more: the viewer's standard output and error
// are a pipe whose reader has gone, as in "numbraview f 2 2>&1 | (exec
// 0<&-; sleep 2)". Its message cannot be written, which costs nothing
// else: the status is the message's, not SIGPIPE's, and the temporary
// file goes as ever.
struct unread_row {
    const char *label;
    std::vector<std::string> args = {}, env = {};
    gs_kind gs = gs_present;
    int status;
};

const unread_row unread_rows[] = {
    {.label = "usage", .status = 255},
    {.label = "zoom", .args = {"picture", "0"}, .status = 255},
    {.label = "too_large", .args = {"picture", "1"}, .env = {"NUMBRA_STUB_PNMTOPS_SIZE=40000 1"}, .status = 1},
    {.label = "gs_not_found", .args = {"picture", "1"}, .env = {"DISPLAY=:0"}, .gs = gs_missing, .status = 127},
    {.label = "gs_cannot_be_run", .args = {"picture", "1"}, .env = {"DISPLAY=:0"}, .gs = gs_not_executable,
     .status = 126},
    {.label = "no_display", .args = {"picture", "1"}, .env = {"NUMBRA_STUB_GS_STATUS=1", "DISPLAY="}, .status = 1},
    {.label = "ghostscript_failed", .args = {"picture", "1"}, .env = {"NUMBRA_STUB_GS_STATUS=1", "DISPLAY=:0"},
     .status = 1},
};

class viewer_unread_output : public testing::TestWithParam<unread_row> {};

TEST_P(viewer_unread_output, costs_nothing_but_the_message)
{
    const unread_row &row = GetParam();
    stand_ins s;
    harness::options opt = s.options("", row.env);
    put_gs(s, opt, row.gs);
    int output[2], input[2];
    ASSERT_EQ(pipe2(output, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(input, O_CLOEXEC), 0);
    close(output[0]);
    std::vector<std::string> argv = {s.viewer};
    argv.insert(argv.end(), row.args.begin(), row.args.end());
    pid_t viewer = harness::start(argv, opt, input[0], output[1], output[1]);
    close(input[0]);
    close(output[1]);
    int status = 0;
    bool ended = eventually([&] { return harness::wait_child(viewer, &status, WNOHANG) == viewer; }, 30);
    close(input[1]);
    if (!ended) {
        kill(viewer, SIGKILL);
        harness::wait_child(viewer, &status);
    }
    EXPECT_TRUE(ended) << "the viewer waited for its input";
    EXPECT_EQ(harness::exit_status(status), row.status);
    EXPECT_TRUE(entries(s.work.path).empty()) << "the temporary file stays";
}

INSTANTIATE_TEST_SUITE_P(rows, viewer_unread_output, testing::ValuesIn(unread_rows), row_label<unread_row>);

// A gs that cannot be run does not hide one further on PATH that can.
TEST(viewer_ghostscript, the_first_on_path_that_can_be_run_is_run)
{
    stand_ins s;
    temp_dir before;
    install(before / "gs", other_machine_program);
    auto opt = s.options();
    for (auto &entry : opt.env)
        if (entry.rfind("PATH=", 0) == 0)
            entry = "PATH=" + before.path + ":" + entry.substr(5);
    auto r = run({s.viewer, "picture", "1"}, opt);
    s.expect_closed(r, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(s.gs_given(), gs_args("10000001.tmp"));
}

// gs is looked for on PATH as the shells look for a command: what is not
// a file there is passed over, and when nothing is left the status is
// 127, "gs not found", as bash and dash have it; a file that cannot be
// run makes it 126 (bash's; dash says 127 then too). A script without #!
// in a relative directory whose name begins with - or + is run, where
// the shells pass its path to sh, which takes it for options.
struct path_row {
    const char *label;
    // Makes what the row needs in `top`, or in `work` for a relative
    // entry, and returns the PATH entries to put before the stand-ins'.
    std::function<std::string(const std::string &top, const std::string &work)> setup;
    int status; // 0: gs ran and was told to quit
    std::string err;
};

const char gs_without_interpreter_line[] = "for file; do :; done\n"
                                           "printf '%s\\0' \"$@\" > \"$NUMBRA_STUB_LOG/gs.args\"\n"
                                           "cat > \"$NUMBRA_STUB_LOG/gs.stdin\"\n";

const path_row path_rows[] = {
    {"a_directory_named_gs",
     [](auto &top, auto &) {
         fs::create_directories(top + "/a/gs");
         return top + "/a";
     },
     127, not_shown + "gs not found\n"},
    {"a_link_loop",
     [](auto &top, auto &) {
         fs::create_directory(top + "/a");
         fs::create_symlink("gs", top + "/a/gs");
         return top + "/a";
     },
     127, not_shown + "gs not found\n"},
    {"a_dangling_link",
     [](auto &top, auto &) {
         fs::create_directory(top + "/a");
         fs::create_symlink(top + "/nothing", top + "/a/gs");
         return top + "/a";
     },
     127, not_shown + "gs not found\n"},
    {"a_directory_that_cannot_be_searched",
     [](auto &top, auto &) {
         fs::create_directory(top + "/a");
         install(top + "/a/gs", gs_stand_in);
         fs::permissions(top + "/a", fs::perms::none);
         return top + "/a";
     },
     127, not_shown + "gs not found\n"},
    {"an_entry_too_long", [](auto &top, auto &) { return top + "/" + std::string(5000, 'a'); }, 127,
     not_shown + "gs not found\n"},
    {"an_entry_that_is_a_file",
     [](auto &top, auto &) {
         write_file(top + "/a", "");
         return top + "/a";
     },
     127, not_shown + "gs not found\n"},
    {"a_directory_then_one_without_permission",
     [](auto &top, auto &) {
         fs::create_directories(top + "/a/gs");
         fs::create_directory(top + "/b");
         write_file(top + "/b/gs", gs_stand_in);
         return top + "/a:" + top + "/b";
     },
     126, not_shown + "gs cannot be run\n"},
    {"all_of_them_passed_over_for_one_that_runs",
     [](auto &top, auto &) {
         fs::create_directories(top + "/a/gs");
         fs::create_directory(top + "/b");
         fs::create_symlink("gs", top + "/b/gs");
         fs::create_directory(top + "/c");
         install(top + "/c/gs", gs_stand_in);
         return top + "/a:" + top + "/b:" + top + "/" + std::string(5000, 'a') + ":" + top + "/c";
     },
     0, ""},
    {"a_relative_entry_beginning_with_a_dash",
     [](auto &, auto &work) {
         fs::create_directory(work + "/-x");
         install(work + "/-x/gs", gs_without_interpreter_line);
         return std::string("-x");
     },
     0, ""},
    {"a_relative_entry_beginning_with_a_plus",
     [](auto &, auto &work) {
         fs::create_directory(work + "/+x");
         install(work + "/+x/gs", gs_without_interpreter_line);
         return std::string("+x");
     },
     0, ""},
};

class viewer_path : public testing::TestWithParam<path_row> {};

TEST_P(viewer_path, is_read_as_the_shells_read_it)
{
    const path_row &row = GetParam();
    stand_ins s;
    temp_dir top;
    harness::options opt = s.options("\n");
    put_gs(s, opt, gs_missing);
    std::string entries_first = row.setup(top.path, s.work.path);
    for (auto &entry : opt.env)
        if (entry.rfind("PATH=", 0) == 0)
            entry = "PATH=" + entries_first + ":" + s.path.path;
    std::vector<std::string> argv = {s.viewer, "picture", "1"};
    // Root searches any directory: without its capabilities to pass by
    // permissions, it is held to them as anyone else.
    if (!harness::held_to_permissions(
            argv, {"--inh-caps=-dac_override,-dac_read_search", "--bounding-set=-dac_override,-dac_read_search"}))
        GTEST_SKIP() << "running as root without setpriv";
    auto r = run(argv, opt);
    std::error_code ignored; // no "a", or not one that was shut
    fs::permissions(top / "a", fs::perms::owner_all, fs::perm_options::add | fs::perm_options::nofollow, ignored);
    EXPECT_EQ(r.status, row.status);
    EXPECT_EQ(r.err, row.err);
    if (row.status == 0) {
        EXPECT_EQ(s.gs_given(), gs_args("10000001.tmp"));
        EXPECT_EQ(s.logged("gs.stdin"), "\nquit\n");
    }
    auto left = entries(s.work.path);
    left.erase(std::remove_if(left.begin(), left.end(), [](auto &name) { return name == "-x" || name == "+x"; }),
               left.end());
    EXPECT_TRUE(left.empty()) << "the temporary file stays";
}

INSTANTIATE_TEST_SUITE_P(rows, viewer_path, testing::ValuesIn(path_rows), row_label<path_row>);

// Too few descriptors for Ghostscript's pipes (ulimit -n 6: the standard
// three and one pipe) are reported, the file removed; with one more only
// the pipe that tells whether gs ran is missing, and gs runs without it.
// The real programs run (no shell script runs with so few descriptors),
// the input a FIFO that never ends.
TEST(viewer_ghostscript, too_few_descriptors_for_its_pipes_are_reported)
{
    temp_dir dir;
    write_file(dir / "dot.txt", "# name: map\n# type: matrix\n# rows: 1\n# columns: 3\n1 0 0\n\n"
                                "# name: X\n# type: matrix\n# rows: 1\n# columns: 1\n1\n");
    ASSERT_EQ(mkfifo((dir / "never").c_str(), 0600), 0);
    for (auto [limit, status, said] : {std::tuple{6, 255, "gs cannot be started: Too many open files\n"},
                                       std::tuple{7, 1, "no display\n"}}) {
        SCOPED_TRACE("ulimit -n " + std::to_string(limit));
        temp_dir work;
        harness::options opt;
        opt.cwd = work.path;
        opt.env = {"DISPLAY="};
        // bash, which can close every descriptor the test was given.
        auto r = run({"/bin/bash", "-c",
                      "exec 0<>\"$1\" && for fd in /proc/$$/fd/*; do fd=${fd##*/}; "
                      "[ \"$fd\" -le 2 ] || eval \"exec $fd>&-\"; done; ulimit -n \"$2\" && exec \"$3\" \"$4\" 1",
                      "bash", dir / "never", std::to_string(limit), NUMBRAVIEW, dir / "dot.txt"},
                     opt);
        EXPECT_EQ(r.status, status);
        EXPECT_EQ(r.err, not_shown + said);
        EXPECT_TRUE(entries(work.path).empty()) << "the temporary file stays";
    }
}

// Ghostscript that does not end after the quit message, hung after reading
// it or never reading its input, is given a few seconds and then ended,
// with what it started; the view is closed as the user asked: the file
// goes and the status is 0.
TEST(viewer_ghostscript, one_that_does_not_end_after_the_quit_is_ended)
{
    for (const char *mode : {"NUMBRA_STUB_GS_LINGER=1", "NUMBRA_STUB_GS_IGNORE_INPUT=1"}) {
        SCOPED_TRACE(mode);
        stand_ins s;
        harness::session v({s.viewer, "picture", "1"}, s.options("", {mode}));
        ASSERT_TRUE(eventually([&] { return s.gs_started(); }, 20));
        pid_t gs = pid_t(atol(s.logged("gs.pid").c_str()));
        ASSERT_GT(gs, 0);
        v.send("\n");
        ASSERT_TRUE(eventually([&] { return fs::exists(s.log / "gs.linger"); }, 20));
        pid_t linger = pid_t(atol(s.logged("gs.linger").c_str()));
        ASSERT_GT(linger, 0);
        // Only to keep a fault from hanging the test: the viewer waits a few
        // seconds, far less than this.
        result r = v.finish(60);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(entries(s.work.path).empty()) << "the temporary file stays";
        EXPECT_NE(kill(gs, 0), 0) << "Ghostscript goes on";
        EXPECT_NE(kill(linger, 0), 0) << "what Ghostscript started goes on";
    }
}

// Started by a parent that ignores or blocks SIGCHLD (both survive exec,
// and some job runners and daemons leave them so), the viewer still sees
// its children end; a signal the parent blocked is still taken, and an
// interrupt it was started ignoring stays ignored. The parent is env(1),
// which sets them before its exec.
struct parent_row {
    const char *label;
    std::vector<std::string> parent; // env's options
    std::vector<std::string> env = {};
    int signal = 0;    // sent once Ghostscript has started, or 0
    bool enter = true; // then Enter, once the signal has had its time
    int status = 0;
    std::string err = "";
};

const parent_row parent_rows[] = {
    {.label = "sigchld_ignored", .parent = {"--ignore-signal=CHLD"}},
    {.label = "sigchld_blocked", .parent = {"--block-signal=CHLD"}},
    {.label = "sigchld_ignored_and_the_conversion_fails", .parent = {"--ignore-signal=CHLD"},
     .env = {"NUMBRA_STUB_PNMTOPS_STATUS=7"}, .enter = false, .status = 7, .err = "pnmtops: stand-in fails with 7\n"},
    {.label = "sigchld_blocked_and_the_conversion_fails", .parent = {"--block-signal=CHLD"},
     .env = {"NUMBRA_STUB_PNMTOPS_STATUS=7"}, .enter = false, .status = 7, .err = "pnmtops: stand-in fails with 7\n"},
    {.label = "sigchld_ignored_and_ghostscript_fails", .parent = {"--ignore-signal=CHLD"},
     .env = {"NUMBRA_STUB_GS_STATUS=1", "DISPLAY=:0"}, .enter = false, .status = 1,
     .err = not_shown + "Ghostscript failed\n"},
    {.label = "sigchld_blocked_and_ghostscript_fails", .parent = {"--block-signal=CHLD"},
     .env = {"NUMBRA_STUB_GS_STATUS=1", "DISPLAY=:0"}, .enter = false, .status = 1,
     .err = not_shown + "Ghostscript failed\n"},
    {.label = "sigchld_blocked_and_termination", .parent = {"--block-signal=CHLD"}, .signal = SIGTERM, .enter = false,
     .status = 128 + SIGTERM},
    {.label = "termination_blocked", .parent = {"--block-signal=TERM"}, .signal = SIGTERM, .enter = false,
     .status = 128 + SIGTERM},
    {.label = "interrupt_ignored", .parent = {"--ignore-signal=INT"}, .signal = SIGINT},
    {.label = "interrupt_ignored_and_sigchld_blocked", .parent = {"--ignore-signal=INT", "--block-signal=CHLD"},
     .signal = SIGINT},
    {.label = "broken_pipe_ignored", .parent = {"--ignore-signal=PIPE"}, .signal = SIGPIPE},
    {.label = "user_signal_ignored", .parent = {"--ignore-signal=USR1"}, .signal = SIGUSR1},
    {.label = "user_signal_blocked", .parent = {"--block-signal=USR1"}, .signal = SIGUSR1, .enter = false,
     .status = 128 + SIGUSR1},
};

class viewer_parent : public testing::TestWithParam<parent_row> {};

TEST_P(viewer_parent, leaves_the_viewer_as_it_is)
{
    const parent_row &row = GetParam();
    ASSERT_NE(which("env"), "");
    stand_ins s;
    std::vector<std::string> argv = {which("env")};
    argv.insert(argv.end(), row.parent.begin(), row.parent.end());
    argv.insert(argv.end(), {s.viewer, "picture", "1"});
    harness::session v(argv, s.options("", row.env));
    bool converted = row.status != 7;
    if (converted && (row.signal || row.enter)) {
        ASSERT_TRUE(eventually([&] { return s.gs_started(); }, 20));
    }
    if (row.signal) {
        kill(v.pid, row.signal);
        if (row.enter) {
            usleep(200000);
            EXPECT_TRUE(v.running()) << "the ignored interrupt ended the viewer";
        }
    }
    if (row.enter)
        v.send("\n");
    // A viewer that never heard of its children's end is killed after
    // 30 s and reported with status -1.
    result r = v.finish(30);
    EXPECT_EQ(r.status, row.status);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, row.err);
    if (converted) {
        EXPECT_TRUE(entries(s.work.path).empty()) << "the temporary file stays";
        EXPECT_EQ(s.gs_given(), gs_args("10000001.tmp"));
    } else {
        EXPECT_EQ(entries(s.work.path), std::vector<std::string>{"10000001.tmp"});
        EXPECT_FALSE(s.ran("gs"));
    }
    if (row.enter) {
        EXPECT_EQ(s.logged("gs.stdin"), "\nquit\n");
    }
}

INSTANTIATE_TEST_SUITE_P(rows, viewer_parent, testing::ValuesIn(parent_rows), row_label<parent_row>);

// ---------------------------------------------------------------------------
// The real chain: the real converter, pnmtops and Ghostscript, on a virtual
// X display, checked by looking at the screen.

// Ends a server the tests started (Xvfb, a window manager): asked to end,
// then killed when it has not within 10 s, and reaped.
void end_server(pid_t pid)
{
    kill(pid, SIGTERM);
    if (!eventually([&] { return waitpid(pid, nullptr, WNOHANG) == pid; }, 10)) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

// An X server of its own for one test, with a screen of the size given, on
// a display number Xvfb picks (-displayfd), so that parallel runs never
// meet. -noreset: a server that resets when its last client leaves drops
// the connections being set up then, and the tests' short-lived clients
// come and go while Ghostscript connects.
struct virtual_display {
    pid_t pid = -1;
    std::string name; // ":N"

    explicit virtual_display(const std::string &screen = "1280x1024x24")
    {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        int null = open("/dev/null", O_RDWR | O_CLOEXEC);
        pid = harness::start(
            {which("Xvfb"), "-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"}, {}, null,
            fds[1], null);
        close(null);
        close(fds[1]);
        std::string number;
        pollfd in = {fds[0], POLLIN, 0};
        char c;
        while (number.find('\n') == std::string::npos && poll(&in, 1, 20000) > 0 && read(fds[0], &c, 1) == 1)
            number += c;
        close(fds[0]);
        if (number.find('\n') == std::string::npos) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            throw std::runtime_error("Xvfb did not start");
        }
        name = ":" + number.substr(0, number.find('\n'));
        // A server that resets drops the connections being set up when it
        // does, which is seldom seen; but a reset also forgets what is set
        // on the root window, every time: what one client sets must still
        // be there for the next.
        std::string xprop = "xprop -display " + name + " -root ";
        if (harness::shell(xprop + "-f NUMBRA_MARK 8s -set NUMBRA_MARK kept").status != 0 ||
            harness::shell(xprop + "NUMBRA_MARK").out != "NUMBRA_MARK(STRING) = \"kept\"\n") {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            throw std::runtime_error("the display resets when its last client leaves (or xprop is missing; "
                                     "tests/run installs it)");
        }
    }
    ~virtual_display() { end_server(pid); }
    virtual_display(const virtual_display &) = delete;
    virtual_display &operator=(const virtual_display &) = delete;

    std::string tree() const { return harness::shell("xwininfo -display " + name + " -root -tree").out; }
    // The id of Ghostscript's window, or "" while there is none.
    std::string ghostscript_window() const
    {
        std::istringstream lines(tree());
        for (std::string line; std::getline(lines, line);)
            if (line.find("\"ghostscript\"") != std::string::npos) {
                size_t start = line.find_first_not_of(' ');
                return line.substr(start, line.find(' ', start) - start);
            }
        return "";
    }
    std::string info(const std::string &window) const
    {
        return harness::shell("xwininfo -display " + name + " -id " + window).out;
    }
    bool viewable(const std::string &window) const
    {
        return info(window).find("Map State: IsViewable") != std::string::npos;
    }
    // A window's width and height, and where its inside begins on the
    // screen.
    static int field(const std::string &text, const std::string &key)
    {
        size_t at = text.find(key);
        return at == std::string::npos ? -1 : atoi(text.c_str() + at + key.size());
    }
    std::pair<int, int> size(const std::string &window) const
    {
        std::string text = info(window);
        return {field(text, "Width: "), field(text, "Height: ")};
    }
    std::pair<int, int> origin(const std::string &window) const
    {
        // xwininfo tells the corner of the window's border.
        std::string text = info(window);
        int border = field(text, "Border width: ");
        return {field(text, "Absolute upper-left X: ") + border, field(text, "Absolute upper-left Y: ") + border};
    }
    std::pair<int, int> screen() const
    {
        std::string text = harness::shell("xwininfo -display " + name + " -root").out;
        return {field(text, "Width: "), field(text, "Height: ")};
    }
};

// The processes below `root` (children first found through /proc), as ps
// shows them, with what the display holds: printed when a wait fails, so
// that a slow machine can be told from a fault.
std::string situation(pid_t root, const virtual_display &display)
{
    std::map<long, std::vector<long>> children;
    for (const auto &e : fs::directory_iterator("/proc")) {
        long pid = atol(e.path().filename().c_str());
        std::string stat = pid > 0 ? read_file(e.path() / "stat") : "";
        size_t paren = stat.rfind(')');
        if (paren == std::string::npos)
            continue;
        char state;
        long parent = 0;
        if (sscanf(stat.c_str() + paren + 1, " %c %ld", &state, &parent) == 2)
            children[parent].push_back(pid);
    }
    std::string list = std::to_string(root);
    std::vector<long> todo = {root};
    while (!todo.empty()) {
        long pid = todo.back();
        todo.pop_back();
        for (long child : children[pid]) {
            list += "," + std::to_string(child);
            todo.push_back(child);
        }
    }
    return "\nprocesses:\n" + harness::shell("ps -o pid,ppid,pgid,stat,etime,args -p " + list).out + "Xvfb " +
           (kill(display.pid, 0) == 0 ? "running" : "gone") + " on " + display.name + ", holding:\n" + display.tree();
}

struct picture {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
    unsigned long at(int x, int y) const
    {
        size_t i = 3 * (size_t(y) * size_t(width) + size_t(x));
        return (unsigned long)rgb[i] << 16 | rgb[i + 1] << 8 | rgb[i + 2];
    }
};

// A PPM image, plain (P3) or raw (P6), maximum value 255.
picture read_ppm(const std::string &data)
{
    std::istringstream in(data);
    std::string magic;
    int maxval = 0;
    picture p;
    in >> magic >> p.width >> p.height >> maxval;
    if ((magic != "P3" && magic != "P6") || maxval != 255 || p.width <= 0 || p.height <= 0)
        throw std::runtime_error("not a PPM image with maximum value 255");
    p.rgb.resize(3 * size_t(p.width) * size_t(p.height));
    if (magic == "P6") {
        in.get();
        in.read((char *)p.rgb.data(), std::streamsize(p.rgb.size()));
    } else {
        for (auto &v : p.rgb) {
            int n;
            in >> n;
            v = (unsigned char)n;
        }
    }
    if (!in)
        throw std::runtime_error("PPM image cut short");
    return p;
}

std::string hex(unsigned long color)
{
    char s[16];
    snprintf(s, sizeof s, "#%06lx", color);
    return s;
}

// Whether `screen`, what is seen of Ghostscript's window from its top
// left corner, shows `source` at a whole `zoom`: every source pixel a
// block of zoom x zoom screen pixels of its own colour, exactly, as far as
// the screen goes.
testing::AssertionResult shows(const picture &screen, const picture &source, int zoom)
{
    for (int y = 0; y < screen.height; y++)
        for (int x = 0; x < screen.width; x++) {
            int sx = x / zoom, sy = y / zoom;
            if (sx >= source.width || sy >= source.height)
                return testing::AssertionFailure() << "the screen shot is larger than the picture";
            if (screen.at(x, y) != source.at(sx, sy))
                return testing::AssertionFailure() << "source pixel (" << sx << "," << sy << ") of colour "
                                                   << hex(source.at(sx, sy)) << " shows as " << hex(screen.at(x, y))
                                                   << " at (" << x << "," << y << ")";
        }
    return testing::AssertionSuccess();
}

// What the screen shows of a window, its border left out: all of it, or
// the part on the screen (cut out of a shot of the whole screen, since a
// window only partly on the screen has no picture of its own to take).
picture window_shot(const virtual_display &display, const std::string &window)
{
    auto [x0, y0] = display.origin(window);
    auto [width, height] = display.size(window);
    auto [screen_width, screen_height] = display.screen();
    if (x0 < 0 || y0 < 0 || width <= 0 || height <= 0 || screen_width <= 0)
        throw std::runtime_error("no such window");
    if (x0 + width <= screen_width && y0 + height <= screen_height)
        return read_ppm(
            harness::shell("xwd -display " + display.name + " -id " + window + " -nobdrs -silent | xwdtopnm").out);
    picture root = read_ppm(harness::shell("xwd -display " + display.name + " -root -silent | xwdtopnm").out);
    picture part;
    part.width = std::min(width, root.width - x0);
    part.height = std::min(height, root.height - y0);
    for (int y = 0; y < part.height; y++) {
        auto row = root.rgb.begin() + 3 * (ptrdiff_t(y0 + y) * root.width + x0);
        part.rgb.insert(part.rgb.end(), row, row + 3 * part.width);
    }
    return part;
}

// Saves a picture as BINARY_DIR/`name`, a PNG file.
void save_png(const picture &p, const std::string &name)
{
    std::string ppm = BINARY_DIR "/" + name + ".ppm";
    write_file(ppm, "P6\n" + std::to_string(p.width) + " " + std::to_string(p.height) + "\n255\n" +
                        std::string(p.rgb.begin(), p.rgb.end()));
    EXPECT_EQ(harness::shell("pnmtopng < '" + ppm + "' > '" BINARY_DIR "/" + name + "'").status, 0);
    fs::remove(ppm);
}

// A numbra image file of width x height pixels with a map of seven
// colours (`map`: seven rows of three intensities) and the entry number
// index(x, y) at each pixel.
std::string seven_colour_file(const char *map, int width, int height, const std::function<int(int, int)> &index)
{
    std::string text = std::string("# name: map\n# type: matrix\n# rows: 7\n# columns: 3\n") + map +
                       "\n# name: X\n# type: matrix\n# rows: " + std::to_string(height) +
                       "\n# columns: " + std::to_string(width) + "\n";
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++)
            text += ' ' + std::to_string(index(x, y));
        text += '\n';
    }
    return text;
}

// A numbra image file of width x height pixels in seven colours, none of
// them white, laid out so that a shift, a turn or a mirror image of any
// part changes the colour of some block.
std::string patterned(int width, int height)
{
    return seven_colour_file("1 0 0\n0 1 0\n0 0 1\n1 1 0\n1 0 1\n0 1 1\n1 0.5 0\n", width, height,
                             [](int x, int y) { return (x + 2 * y + x / 5) % 7 + 1; });
}

// Waits for Ghostscript's window on `display` while `viewer` runs;
// returns its id, or "" with the failure recorded.
std::string await_window(const virtual_display &display, harness::session &viewer)
{
    std::string window;
    bool seen = eventually(
        [&] {
            window = display.ghostscript_window();
            return (!window.empty() && display.viewable(window)) || !viewer.running();
        },
        90);
    if (!seen) {
        ADD_FAILURE() << "Ghostscript's window did not appear within 90 s" << situation(viewer.pid, display);
        return "";
    }
    if (!viewer.running()) {
        ADD_FAILURE() << "the viewer ended early: " << viewer.finish(0).err;
        return "";
    }
    return window;
}

// What a shot of the window must show of the source picture.
using shot_check = std::function<testing::AssertionResult(const picture &shot, const picture &source)>;

// Whether `window` shows `source` as `check` has it within `seconds`, shot
// again while the page may still be drawn; the last shot goes to *shot.
testing::AssertionResult shown_within(const virtual_display &display, const std::string &window,
                                      const picture &source, const shot_check &check, double seconds,
                                      picture *shot = nullptr)
{
    testing::AssertionResult seen = testing::AssertionFailure() << "no screenshot";
    eventually(
        [&] {
            try {
                picture taken = window_shot(display, window);
                seen = check(taken, source);
                if (shot)
                    *shot = std::move(taken);
            } catch (const std::exception &e) {
                seen = testing::AssertionFailure() << "screenshot: " << e.what();
            }
            return bool(seen);
        },
        seconds);
    return seen;
}

// A shot of a window that shows a picture at a whole zoom.
shot_check at_zoom(int zoom)
{
    return [zoom](const picture &shot, const picture &source) { return shows(shot, source, zoom); };
}

// Runs the viewer on `file` at `zoom` on a display of its own with a
// screen of `screen` pixels, waits for Ghostscript's window, checks that
// it is `width` x `height` pixels and, with `check`, what it shows against
// the converter's own reading of the file, saves the screenshot as
// BINARY_DIR/`shot_name`, then presses Enter and checks that everything
// has ended and gone.
void view_for_real(const std::string &file, const std::string &zoom, int width, int height, const shot_check &check,
                   const std::string &shot_name, int screen_width = 1280, int screen_height = 1024)
{
    for (auto tool : {"Xvfb", "xwininfo", "xwd", "xwdtopnm", "pnmtopng", "pnmtops", "gs"})
        ASSERT_NE(which(tool), "") << tool << " is missing; tests/run installs it";
    picture source = read_ppm(run({NUMBRAPIX, "-a", file}).out);
    virtual_display display(std::to_string(screen_width) + "x" + std::to_string(screen_height) + "x24");
    temp_dir work;
    harness::options opt;
    opt.cwd = work.path;
    opt.env = {"DISPLAY=" + display.name};
    harness::session viewer({NUMBRAVIEW, file, zoom}, opt);
    std::string window = await_window(display, viewer);
    if (window.empty())
        return;

    // The window is the picture's own size, even when the screen shows only
    // its top left part.
    EXPECT_EQ(display.size(window), std::make_pair(width, height)) << "the window's width and height";

    // The window may be mapped before the page is drawn: look again until
    // the picture is there.
    picture shot;
    EXPECT_TRUE(shown_within(display, window, source, check, 30, &shot));
    save_png(shot, shot_name);

    viewer.send("\n");
    result r = viewer.finish(60);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "") << "a successful view prints nothing";
    EXPECT_TRUE(entries(work.path).empty());
    EXPECT_TRUE(eventually([&] { return display.ghostscript_window().empty(); }, 10)) << "Ghostscript goes on";
}

// The same at a whole zoom: the window is the picture's size times the
// zoom, and every pixel of it is checked.
void view_for_real(const std::string &file, int zoom, const std::string &shot_name, int screen_width = 1280,
                   int screen_height = 1024)
{
    auto [width, height] = [&] {
        picture source = read_ppm(run({NUMBRAPIX, "-a", file}).out);
        return std::make_pair(source.width * zoom, source.height * zoom);
    }();
    view_for_real(file, std::to_string(zoom), width, height, at_zoom(zoom), shot_name, screen_width, screen_height);
}

// A numbra image file of width x height pixels whose four corners have
// colours of their own (red top left, green top right, blue bottom left,
// magenta bottom right) and the rest a pattern of three others: a row or
// column lost or added at any edge shows at a corner.
std::string cornered(int width, int height)
{
    return seven_colour_file("1 0 0\n0 1 0\n0 0 1\n1 0 1\n1 1 0\n0 1 1\n1 0.5 0\n", width, height,
                             [width, height](int x, int y) {
                                 bool left = x == 0, right = x == width - 1, top = y == 0,
                                      bottom = y == height - 1;
                                 return top && left       ? 1
                                        : top && right    ? 2
                                        : bottom && left  ? 3
                                        : bottom && right ? 4
                                                          : (x + 2 * y) % 3 + 5;
                             });
}

// The window is the zoomed picture, a side whose zoomed length is not
// whole rounded, down at half a pixel (19.5 is 19), and the picture fills
// it. Among the rows: sizes whose whole-point bounding boxes are a pixel
// off, zooms just above a whole number (pnmtops's six digits end the
// picture short), the shapes Ghostscript draws in ways of its own, and
// the smallest zooms.
struct extent {
    int width, height;
};

struct window_row {
    extent picture;
    const char *zoom;
    extent window;
};

// A row's name: "13x7_at_2_5" for 13 x 7 pixels at zoom 2.5.
std::string window_label(const window_row &row)
{
    std::string zoom = row.zoom;
    std::replace(zoom.begin(), zoom.end(), '.', '_');
    return std::to_string(row.picture.width) + "x" + std::to_string(row.picture.height) + "_at_" + zoom;
}

void PrintTo(const window_row &row, std::ostream *os)
{
    *os << window_label(row);
}

const window_row window_rows[] = {
    {.picture = {512, 512}, .zoom = "1", .window = {512, 512}},
    {.picture = {12, 12}, .zoom = "1", .window = {12, 12}},
    {.picture = {13, 13}, .zoom = "1", .window = {13, 13}},
    {.picture = {40, 13}, .zoom = "1", .window = {40, 13}},
    {.picture = {513, 513}, .zoom = "1", .window = {513, 513}},
    {.picture = {37, 38}, .zoom = "1", .window = {37, 38}},
    {.picture = {38, 37}, .zoom = "1", .window = {38, 37}},
    {.picture = {62, 63}, .zoom = "1", .window = {62, 63}},
    {.picture = {63, 62}, .zoom = "1", .window = {63, 62}},
    {.picture = {87, 88}, .zoom = "1", .window = {87, 88}},
    {.picture = {88, 87}, .zoom = "1", .window = {88, 87}},
    {.picture = {112, 113}, .zoom = "1", .window = {112, 113}},
    {.picture = {113, 112}, .zoom = "1", .window = {113, 112}},
    {.picture = {6, 19}, .zoom = "2", .window = {12, 38}},
    {.picture = {19, 6}, .zoom = "2", .window = {38, 12}},
    {.picture = {4, 21}, .zoom = "3", .window = {12, 63}},
    {.picture = {29, 4}, .zoom = "3", .window = {87, 12}},
    {.picture = {21, 29}, .zoom = "3", .window = {63, 87}},
    {.picture = {13, 13}, .zoom = "1.5", .window = {19, 19}},
    {.picture = {40, 30}, .zoom = "1.5", .window = {60, 45}},
    {.picture = {13, 7}, .zoom = "2.5", .window = {32, 17}},
    {.picture = {13, 7}, .zoom = "2.3", .window = {30, 16}},
    {.picture = {11, 9}, .zoom = "2.2", .window = {24, 20}},
    {.picture = {40, 30}, .zoom = "0.01", .window = {1, 1}},
    {.picture = {1, 3}, .zoom = "0.5", .window = {1, 1}},
    {.picture = {21, 1}, .zoom = "0.3", .window = {6, 1}},
    {.picture = {1, 21}, .zoom = "0.3", .window = {1, 6}},
    {.picture = {2, 2}, .zoom = "0.2", .window = {1, 1}},
    {.picture = {3, 7}, .zoom = "0.1", .window = {1, 1}},
    {.picture = {20001, 3}, .zoom = "1.000025", .window = {20001, 3}},
    {.picture = {3, 20001}, .zoom = "1.000025", .window = {3, 20001}},
    {.picture = {2501, 2501}, .zoom = "1.0002", .window = {2501, 2501}},
    {.picture = {1251, 2}, .zoom = "2.0004", .window = {2502, 4}},
    {.picture = {2, 1667}, .zoom = "3.0003", .window = {6, 5001}},
    {.picture = {3, 3}, .zoom = "1.5001", .window = {5, 5}},
    {.picture = {1, 2}, .zoom = "1.7", .window = {2, 3}},
    {.picture = {1, 40}, .zoom = "5.7", .window = {6, 228}},
    {.picture = {1, 1}, .zoom = "1.2", .window = {1, 1}},
    {.picture = {1, 1}, .zoom = "3.3", .window = {3, 3}},
    {.picture = {2, 3}, .zoom = "0.65", .window = {1, 2}},
    {.picture = {2, 4}, .zoom = "0.75", .window = {1, 3}},
    {.picture = {1, 1}, .zoom = "0.0001", .window = {1, 1}},
    {.picture = {1, 10000}, .zoom = "0.0004", .window = {1, 4}},
    {.picture = {10000, 1}, .zoom = "0.0004", .window = {4, 1}},
    {.picture = {40, 30}, .zoom = "0.000001", .window = {1, 1}}, // the smallest zoom
};

// Whether each pixel of `shot`, a whole window, shows a pixel of `source`
// under its centre, the picture fitted to the window: in its bottom left
// corner, ending within 1/16 of a pixel of its top and right edges
// (whatever the zoom, so that a side of half a pixel or less is its one
// pixel). A centre on a line between two pixels of the picture, for some
// end within that 1/16, may show either.
testing::AssertionResult samples(const picture &shot, const picture &source)
{
    // The pixels of the picture, counted from its left or bottom edge,
    // under a centre `at` screen pixels from that edge.
    auto under = [](double at, int window, int side, int *low, int *high) {
        *low = std::clamp(int(std::floor(at * side / (window + 1.0 / 16))), 0, side - 1);
        *high = std::clamp(int(std::floor(at * side / (window - 1.0 / 16))), 0, side - 1);
    };
    for (int y = 0; y < shot.height; y++)
        for (int x = 0; x < shot.width; x++) {
            int x0, x1, y0, y1;
            under(x + 0.5, shot.width, source.width, &x0, &x1);
            under(shot.height - y - 0.5, shot.height, source.height, &y1, &y0);
            y0 = source.height - 1 - y0;
            y1 = source.height - 1 - y1;
            unsigned long seen = shot.at(x, y);
            bool shown = false;
            for (int sy = y0; sy <= y1; sy++)
                for (int sx = x0; sx <= x1; sx++)
                    shown = shown || seen == source.at(sx, sy);
            if (!shown)
                return testing::AssertionFailure() << "(" << x << "," << y << ") shows " << hex(seen)
                                                   << " for source pixel (" << x0 << "," << y0 << ") of colour "
                                                   << hex(source.at(x0, y0));
        }
    return testing::AssertionSuccess();
}

// What a shot of a row's window must show: at a whole zoom every pixel,
// at another each pixel's sample.
shot_check window_check(const window_row &row)
{
    double zoom = atof(row.zoom);
    return [zoom](const picture &shot, const picture &source) {
        return zoom == std::floor(zoom) ? shows(shot, source, int(zoom)) : samples(shot, source);
    };
}

class viewer_window : public testing::TestWithParam<window_row> {};

TEST_P(viewer_window, is_the_zoomed_picture_exactly)
{
    const window_row &row = GetParam();
    temp_dir dir;
    write_file(dir / "corners.txt", cornered(row.picture.width, row.picture.height));
    // A window larger than the usual screen gets a screen just larger, so
    // that every pixel of it is seen.
    auto [width, height] = row.window;
    bool large = width > 1280 || height > 1024;
    view_for_real(dir / "corners.txt", row.zoom, width, height, window_check(row),
                  "viewer-window-" + window_label(row) + ".png", large ? std::max(width, 64) + 8 : 1280,
                  large ? std::max(height, 64) + 8 : 1024);
}

INSTANTIATE_TEST_SUITE_P(rows, viewer_window, testing::ValuesIn(window_rows),
                         [](const testing::TestParamInfo<window_row> &p) { return window_label(p.param); });

// Red top left, green top right, yellow bottom left, blue bottom right,
// each a block of 4x3 pixels, with a pixel of magenta in the red block's
// top left corner and one of cyan in the blue block's bottom right
// corner: any turn or mirror image shows.
const char quadrants[] = "# name: map\n# type: matrix\n# rows: 6\n# columns: 3\n"
                         "1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n\n"
                         "# name: X\n# type: matrix\n# rows: 6\n# columns: 8\n"
                         "5 1 1 1 2 2 2 2\n"
                         "1 1 1 1 2 2 2 2\n"
                         "1 1 1 1 2 2 2 2\n"
                         "3 3 3 3 4 4 4 4\n"
                         "3 3 3 3 4 4 4 4\n"
                         "3 3 3 3 4 4 4 6\n";

// Writes `text` into `dir` as `name`; returns its path.
std::string written(const temp_dir &dir, const std::string &name, const std::string &text)
{
    write_file(dir / name, text);
    return dir / name;
}

// Pictures at a whole zoom, every pixel on the screen checked, in a window
// of the zoomed picture's own size whatever the paper sizes and the
// screen: a wide one upright; 1200 pixels at zoom 6, 6912 points, longer
// than any paper's side (4A0's 6741); one larger than the screen, which
// shows its top left corner; blocks of 120 pixels, which Ghostscript's
// drawing straight onto its window crashed on.
struct picture_row {
    const char *label;
    std::function<std::string(const temp_dir &dir)> file; // writes the picture into dir; its path
    int zoom;
    int screen_width = 1280, screen_height = 1024;
    const char *shot;    // the screenshot, in BINARY_DIR
    bool readme = false; // the README's screenshot, rewritten with NUMBRA_UPDATE_SCREENSHOT=1
};

const picture_row picture_rows[] = {
    {.label = "a_landscape_picture_is_upright_in_a_window_of_its_size",
     .file = [](auto &dir) { return written(dir, "quadrants.txt", quadrants); }, .zoom = 8,
     .shot = "viewer-quadrants.png"},
    {.label = "a_picture_wider_than_any_paper_is_whole_at_its_size",
     .file = [](auto &dir) { return written(dir, "wide.txt", patterned(1200, 12)); }, .zoom = 6, .screen_width = 7300,
     .screen_height = 200, .shot = "viewer-wide.png"},
    {.label = "a_picture_taller_than_any_paper_is_whole_at_its_size",
     .file = [](auto &dir) { return written(dir, "tall.txt", patterned(12, 1200)); }, .zoom = 6, .screen_width = 200,
     .screen_height = 7300, .shot = "viewer-tall.png"},
    {.label = "a_picture_larger_than_the_screen_shows_its_top_left_corner",
     .file = [](auto &) { return std::string(SOURCE_DIR "/examples/sunset.txt"); }, .zoom = 30, .screen_width = 1024,
     .screen_height = 768, .shot = "viewer-larger-than-the-screen.png"},
    {.label = "the_sunset_example_as_the_readme_shows_it",
     .file = [](auto &) { return std::string(SOURCE_DIR "/examples/sunset.txt"); }, .zoom = 4, .shot = "viewer.png",
     .readme = true},
    {.label = "a_small_picture_at_zoom_120_is_shown_whole",
     .file = [](auto &dir) { return written(dir, "corners.txt", cornered(40, 30)); }, .zoom = 120,
     .screen_width = 4800, .screen_height = 3600, .shot = "viewer-zoom-120.png"},
};

class viewer_picture : public testing::TestWithParam<picture_row> {};

TEST_P(viewer_picture, is_on_the_screen_pixel_for_pixel)
{
    const picture_row &row = GetParam();
    temp_dir dir;
    view_for_real(row.file(dir), row.zoom, row.shot, row.screen_width, row.screen_height);
    const char *update = getenv("NUMBRA_UPDATE_SCREENSHOT");
    if (row.readme && update && std::string(update) == "1")
        fs::copy_file(BINARY_DIR "/" + std::string(row.shot), SOURCE_DIR "/examples/" + std::string(row.shot),
                      fs::copy_options::overwrite_existing);
}

INSTANTIATE_TEST_SUITE_P(rows, viewer_picture, testing::ValuesIn(picture_rows), row_label<picture_row>);

// A window larger than Ghostscript can draw, 160000 x 120000 pixels, and
// one of 24000 x 24000, which it crashed on after seconds: refused before
// Ghostscript starts.
TEST(viewer_real_chain, a_picture_too_large_for_any_window_is_reported)
{
    temp_dir dir, work;
    write_file(dir / "corners.txt", cornered(40, 30));
    write_file(dir / "dot.txt", "# name: map\n# type: matrix\n# rows: 1\n# columns: 3\n1 0 0\n\n"
                                "# name: X\n# type: matrix\n# rows: 1\n# columns: 1\n1\n");
    virtual_display display;
    harness::options opt;
    opt.cwd = work.path;
    opt.env = {"DISPLAY=" + display.name};
    for (auto [file, zoom, size] : {std::tuple{"corners.txt", "4000", "160000 x 120000"},
                                    std::tuple{"dot.txt", "24000", "24000 x 24000"}}) {
        harness::session viewer({NUMBRAVIEW, dir / file, zoom}, opt);
        EXPECT_TRUE(eventually([&] { return !viewer.running(); }, 10)) << "Ghostscript was started";
        result r = viewer.finish(60);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, std::string("numbraview: cannot show the picture: a window of ") + size +
                             " pixels is too large\n");
        EXPECT_TRUE(entries(work.path).empty()) << "the temporary file stays";
        EXPECT_EQ(display.ghostscript_window(), "");
    }
}

// On a display 30 bits deep Ghostscript says "Unsupported X visual depth:
// 30" and crashes: the viewer names the depth from its words, and passes
// on its status, as for any Ghostscript that ends before Enter.
TEST(viewer_real_chain, a_display_of_30_bits_is_named_and_ghostscripts_status_passed_on)
{
    temp_dir work;
    virtual_display display("1280x1024x30");
    harness::options opt;
    opt.cwd = work.path;
    opt.env = {"DISPLAY=" + display.name};
    harness::session viewer({NUMBRAVIEW, SOURCE_DIR "/examples/sunset.txt", "2"}, opt);
    result r = viewer.finish(60);
    EXPECT_EQ(r.status, 128 + SIGSEGV) << "Ghostscript's status (its crash) is not the viewer's";
    EXPECT_EQ(r.err, not_shown + "Ghostscript does not support a display of depth 30\n")
        << "the depth is not read from what Ghostscript says";
    EXPECT_FALSE(fs::exists(work / "10000001.tmp")) << "the temporary file stays";
}

// The whole chain under a parent that ignores SIGCHLD (env(1) here): the
// picture is shown, and Enter closes it as ever.
TEST(viewer_real_chain, a_parent_that_ignores_sigchld_changes_nothing)
{
    temp_dir work;
    virtual_display display;
    harness::options opt;
    opt.cwd = work.path;
    opt.env = {"DISPLAY=" + display.name};
    harness::session viewer({which("env"), "--ignore-signal=CHLD", NUMBRAVIEW, SOURCE_DIR "/examples/sunset.txt", "2"},
                            opt);
    std::string window = await_window(display, viewer);
    if (window.empty())
        return;
    viewer.send("\n");
    result r = viewer.finish(60);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(entries(work.path).empty()) << "the temporary file stays";
    EXPECT_TRUE(eventually([&] { return display.ghostscript_window().empty(); }, 10)) << "Ghostscript goes on";
}

// The window closed as a window manager closes a window of a client that
// takes no part in its close protocol: the client's connection cut
// (windowkill), or the window destroyed (windowclose). Ghostscript does
// not notice until it is told to quit; Enter then ends the run as ever.
class viewer_window_closed : public testing::TestWithParam<const char *> {};

TEST_P(viewer_window_closed, then_enter_ends_the_run_silently)
{
    ASSERT_NE(which("xdotool"), "") << "xdotool is missing; tests/run installs it";
    temp_dir dir, work;
    write_file(dir / "corners.txt", cornered(40, 30));
    picture source = read_ppm(run({NUMBRAPIX, "-a", dir / "corners.txt"}).out);
    virtual_display display;
    harness::options opt;
    opt.cwd = work.path;
    opt.env = {"DISPLAY=" + display.name};
    harness::session viewer({NUMBRAVIEW, dir / "corners.txt", "2"}, opt);
    std::string window = await_window(display, viewer);
    if (window.empty())
        return;
    // The user closes the window once the picture is seen.
    EXPECT_TRUE(shown_within(display, window, source, at_zoom(2), 30));
    EXPECT_EQ(harness::shell(std::string("xdotool ") + GetParam() + " " + window, opt).status, 0);
    EXPECT_TRUE(eventually([&] { return display.ghostscript_window().empty(); }, 10)) << "the window stays";
    EXPECT_TRUE(viewer.running()) << viewer.finish(0).err;

    viewer.send("\n");
    result r = viewer.finish(30);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(entries(work.path).empty()) << "the temporary file stays";
}

INSTANTIATE_TEST_SUITE_P(xdotool, viewer_window_closed, testing::Values("windowkill", "windowclose"),
                         [](const testing::TestParamInfo<const char *> &p) { return std::string(p.param); });

// ---------------------------------------------------------------------------
// Interrupts typed at the terminal

// The process group of a process, or -1 when it is gone.
long process_group(long pid)
{
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    size_t paren = stat.rfind(')');
    long parent, group;
    char state;
    if (paren == std::string::npos || sscanf(stat.c_str() + paren + 1, " %c %ld %ld", &state, &parent, &group) != 3)
        return -1;
    return group;
}

// The processes of a process group, as "pid name" lines.
std::string group_members(long group)
{
    std::string members;
    for (const auto &e : fs::directory_iterator("/proc")) {
        long pid = atol(e.path().filename().c_str());
        if (pid > 0 && process_group(pid) == group)
            members += std::to_string(pid) + " " + read_file(e.path() / "comm");
    }
    return members;
}

// The viewer as an interactive shell runs a job: in a process group of its
// own in the foreground of a pseudo-terminal, so that Ctrl-C typed there
// reaches all it runs. The stand-in for the shell reports the viewer's
// process id and exit status, and stays until the test is done, since its
// end would hang up the terminal and hide what is left behind.
struct terminal_job {
    temp_dir scratch;
    int terminal = -1, report = -1, hold = -1;
    pid_t leader = -1;
    long viewer = -1;

    terminal_job(const std::vector<std::string> &argv, const harness::options &opt)
    {
        terminal = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (terminal < 0 || grantpt(terminal) != 0 || unlockpt(terminal) != 0)
            throw std::runtime_error("no pseudo-terminal");
        std::string slave = ptsname(terminal);
        int report_pipe[2], hold_pipe[2];
        if (pipe2(report_pipe, O_CLOEXEC) != 0 || pipe2(hold_pipe, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        std::vector<std::string> env_strings = harness::environment(opt.env);
        std::vector<char *> envp, args;
        for (auto &e : env_strings)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        std::vector<std::string> argv_copy = argv;
        for (auto &a : argv_copy)
            args.push_back(a.data());
        args.push_back(nullptr);
        std::string out = scratch / "out", err = scratch / "err";

        leader = fork();
        if (leader < 0)
            throw std::runtime_error("fork failed");
        if (leader == 0) {
            close(report_pipe[0]);
            close(hold_pipe[1]);
            signal(SIGPIPE, SIG_DFL);
            signal(SIGTTOU, SIG_IGN);
            int tty = -1;
            if (setsid() < 0 || (tty = open(slave.c_str(), O_RDWR)) < 0 || ioctl(tty, TIOCSCTTY, 0) < 0)
                _exit(120);
            pid_t job = fork();
            if (job == 0) {
                setpgid(0, 0);
                tcsetpgrp(tty, getpid());
                signal(SIGTTOU, SIG_DFL);
                // As a shell's foreground job: a test run in the background
                // inherits ignored interrupts.
                signal(SIGINT, SIG_DFL);
                signal(SIGQUIT, SIG_DFL);
                // A core dump from Ctrl-\ would land in the working directory.
                struct rlimit no_core = {0, 0};
                setrlimit(RLIMIT_CORE, &no_core);
                int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                if (o < 0 || e < 0 || dup2(tty, 0) < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0 ||
                    (!opt.cwd.empty() && chdir(opt.cwd.c_str()) != 0))
                    _exit(121);
                execve(args[0], args.data(), envp.data());
                _exit(127);
            }
            setpgid(job, job);
            long id = job;
            if (write(report_pipe[1], &id, sizeof id) != sizeof id)
                _exit(122);
            int status = 0;
            while (waitpid(job, &status, 0) < 0 && errno == EINTR)
                ;
            int code = harness::exit_status(status);
            if (write(report_pipe[1], &code, sizeof code) != sizeof code)
                _exit(123);
            char c;
            while (read(hold_pipe[0], &c, 1) > 0)
                ;
            _exit(0);
        }
        close(report_pipe[1]);
        close(hold_pipe[0]);
        report = report_pipe[0];
        hold = hold_pipe[1];
        if (!receive(&viewer, sizeof viewer, 20))
            throw std::runtime_error("the job did not start");
        // The job is in the foreground once its group is the terminal's.
        if (!eventually([&] { return tcgetpgrp(terminal) == pid_t(viewer); }, 20))
            throw std::runtime_error("the job is not in the terminal's foreground");
    }
    ~terminal_job()
    {
        if (viewer > 0)
            kill(-pid_t(viewer), SIGKILL);
        close(hold);
        close(report);
        close(terminal);
        if (leader > 0)
            waitpid(leader, nullptr, 0);
    }
    terminal_job(const terminal_job &) = delete;
    terminal_job &operator=(const terminal_job &) = delete;

    bool receive(void *data, size_t size, double seconds)
    {
        pollfd in = {report, POLLIN, 0};
        return poll(&in, 1, int(seconds * 1000)) > 0 && read(report, data, size) == ssize_t(size);
    }
    void type(const std::string &keys)
    {
        if (write(terminal, keys.data(), keys.size()) != ssize_t(keys.size()))
            throw std::runtime_error("cannot type at the terminal");
    }
    // The viewer's exit status, or -1 when it has not ended within
    // `seconds`.
    int status(double seconds)
    {
        int code = -1;
        return receive(&code, sizeof code, seconds) ? code : -1;
    }
    std::string err() const { return read_file(scratch / "err"); }
};

// A 4096 x 4096 graymap: its conversion takes a while, and its PostScript
// grows to megabytes.
const std::string &large_picture()
{
    static const std::string text = [] {
        std::string t = "# name: map\n# type: matrix\n# rows: 4\n# columns: 3\n"
                        "0.2 0.2 0.2\n0.4 0.4 0.4\n0.6 0.6 0.6\n0.8 0.8 0.8\n\n"
                        "# name: X\n# type: matrix\n# rows: 4096\n# columns: 4096\n";
        std::string row;
        for (int x = 0; x < 4096; x++)
            row += x % 4 == 0 ? " 1" : x % 4 == 1 ? " 2" : x % 4 == 2 ? " 3" : " 4";
        row += '\n';
        for (int y = 0; y < 4096; y++)
            t += row;
        return t;
    }();
    return text;
}

// What a run of the viewer on the large picture needs: a display of its
// own, an empty working directory, and the picture in a file elsewhere.
struct large_view {
    virtual_display display;
    temp_dir work, dir;
    std::string file = dir / "large.txt";
    harness::options opt;
    large_view()
    {
        write_file(file, large_picture());
        opt.cwd = work.path;
        opt.env = {"DISPLAY=" + display.name};
    }
};

enum moment {
    early, // the conversion runs, and its file is still empty
    late,  // the conversion runs, and its file holds PostScript
    shown, // Ghostscript's window is up
};

struct typed_row {
    const char *label;
    moment when;
    std::string key;
    int sig;
};

const typed_row typed_rows[] = {
    {"ctrl_c_early_in_the_conversion", early, "\x03", SIGINT},
    {"ctrl_c_late_in_the_conversion", late, "\x03", SIGINT},
    {"ctrl_c_while_shown", shown, "\x03", SIGINT},
    {"ctrl_backslash_early_in_the_conversion", early, "\x1c", SIGQUIT},
    {"ctrl_backslash_late_in_the_conversion", late, "\x1c", SIGQUIT},
    {"ctrl_backslash_while_shown", shown, "\x1c", SIGQUIT},
};

class viewer_typed_interrupt : public testing::TestWithParam<typed_row> {};

TEST_P(viewer_typed_interrupt, ends_everything_and_removes_the_file)
{
    const typed_row &row = GetParam();
    virtual_display display;
    temp_dir work, dir;
    std::string file = row.when == shown ? SOURCE_DIR "/examples/sunset.txt" : dir / "large.txt";
    if (row.when != shown)
        write_file(file, large_picture());
    harness::options opt;
    opt.cwd = work.path;
    opt.env = {"DISPLAY=" + display.name};
    terminal_job job({NUMBRAVIEW, file, "1"}, opt);
    std::string temporary = work / "10000001.tmp";
    auto pnmtops_running = [&] { return group_members(job.viewer).find(" pnmtops\n") != std::string::npos; };

    bool ready = false;
    if (row.when == early)
        ready = eventually([&] { return pnmtops_running() && fs::exists(temporary); }, 60);
    else if (row.when == late)
        ready = eventually(
            [&] {
                std::error_code ec;
                return fs::file_size(temporary, ec) > 0 && !ec && pnmtops_running();
            },
            60);
    else
        ready = eventually([&] { return !display.ghostscript_window().empty(); }, 90);
    ASSERT_TRUE(ready) << "the moment to type never came" << situation(pid_t(job.viewer), display);
    if (row.when == early) {
        std::error_code ec;
        auto size = fs::file_size(temporary, ec);
        if (!ec && size > 0)
            std::cerr << "note: the PostScript had begun (" << size << " bytes) when Ctrl was typed\n";
    }
    job.type(row.key);

    int status = job.status(60);
    std::string left = group_members(job.viewer);
    EXPECT_EQ(status, 128 + row.sig) << job.err() << (status < 0 ? situation(pid_t(job.viewer), display) : "");
    EXPECT_EQ(left, "") << "left behind in the viewer's process group";
    EXPECT_TRUE(entries(work.path).empty()) << "the temporary file stays";
    EXPECT_EQ(job.err(), "");
    EXPECT_TRUE(eventually([&] { return display.ghostscript_window().empty(); }, 10)) << "a window stays";
}

INSTANTIATE_TEST_SUITE_P(rows, viewer_typed_interrupt, testing::ValuesIn(typed_rows), row_label<typed_row>);


// ---------------------------------------------------------------------------
// After Enter, and before the picture is there

// The process id of the child of `parent` that runs `name`, or -1.
pid_t child_named(pid_t parent, const std::string &name)
{
    std::istringstream children(
        read_file("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children"));
    for (long pid; children >> pid;)
        if (read_file("/proc/" + std::to_string(pid) + "/comm") == name + "\n")
            return pid_t(pid);
    return -1;
}

// Whether a process waits in a read of its standard input: it has read
// all that was written into it so far.
bool reading_standard_input(pid_t pid)
{
    std::istringstream call(read_file("/proc/" + std::to_string(pid) + "/syscall"));
    long number = -1;
    std::string fd;
    call >> number >> fd;
    return number == SYS_read && fd == "0x0";
}

// Enter typed at the terminal ends the view as ever: status 0, silent,
// the temporary file and the window gone.
void enter_ends_the_view(terminal_job &job, virtual_display &display, const temp_dir &work)
{
    job.type("\n");
    EXPECT_EQ(job.status(60), 0) << job.err();
    EXPECT_EQ(job.err(), "");
    EXPECT_TRUE(entries(work.path).empty()) << "the temporary file stays";
    EXPECT_TRUE(eventually([&] { return display.ghostscript_window().empty(); }, 10)) << "a window stays";
}

// Waits until the viewer's Ghostscript has drawn the page and waits for
// its input, or the viewer has ended; false when neither came in time.
bool ghostscript_waits_for_input(pid_t viewer, int seconds)
{
    pid_t gs = -1;
    return eventually(
        [&] {
            if (gs < 0)
                gs = child_named(viewer, "gs");
            return (gs > 0 && reading_standard_input(gs)) || kill(viewer, 0) != 0;
        },
        seconds);
}

// A termination signal after Enter, while Ghostscript still draws a large
// picture before it comes to read the quit message, ends the run at once:
// the viewer does not wait for the drawing to end.
TEST(viewer_real_chain, termination_after_enter_ends_the_run_at_once)
{
    large_view v;
    auto &display = v.display;
    harness::session viewer({NUMBRAVIEW, v.file, "1"}, v.opt);
    std::string window = await_window(display, viewer);
    if (window.empty())
        return;
    pid_t gs = child_named(viewer.pid, "gs");
    ASSERT_GT(gs, 0) << situation(viewer.pid, display);
    viewer.send("\n");
    ASSERT_FALSE(reading_standard_input(gs)) << "Ghostscript had drawn the picture: the moment has passed";
    kill(viewer.pid, SIGTERM);
    result r = viewer.finish(1);
    EXPECT_EQ(r.status, 128 + SIGTERM) << "the viewer was not gone within a second";
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(entries(v.work.path).empty()) << "the temporary file stays";
    EXPECT_NE(kill(gs, 0), 0) << "Ghostscript goes on";
    EXPECT_TRUE(eventually([&] { return display.ghostscript_window().empty(); }, 10)) << "a window stays";
}

// Enter pressed at the terminal while a large picture converts answers
// nothing: the picture stays until an Enter pressed once it is there.
TEST(viewer_terminal, what_was_typed_before_the_picture_is_discarded)
{
    large_view v;
    auto &display = v.display;
    terminal_job job({NUMBRAVIEW, v.file, "1"}, v.opt);
    job.type("typed ahead\n");
    // No Ghostscript yet: the keys came before the wait began.
    ASSERT_EQ(group_members(job.viewer).find(" gs\n"), std::string::npos) << "the conversion had ended";

    // Ghostscript has drawn the page and waits for its input: it has been
    // told nothing.
    ASSERT_TRUE(ghostscript_waits_for_input(pid_t(job.viewer), 90)) << situation(pid_t(job.viewer), display);
    EXPECT_EQ(job.status(0), -1) << "the view ended: " << job.err();
    EXPECT_FALSE(display.ghostscript_window().empty()) << "no window";

    enter_ends_the_view(job, display, v.work);
}

// Ghostscript told by the user's GS_OPTIONS not to pause at the page
// prints no ">>showpage" prompt, only its "GS>" for the input after the
// file: the terminal is read from then on, and Enter still ends the view.
TEST(viewer_terminal, enter_ends_the_view_when_ghostscript_does_not_pause)
{
    temp_dir work;
    virtual_display display;
    harness::options opt;
    opt.cwd = work.path;
    opt.env = {"DISPLAY=" + display.name, "GS_OPTIONS=-dNOPAUSE"};
    terminal_job job({NUMBRAVIEW, SOURCE_DIR "/examples/sunset.txt", "2"}, opt);
    ASSERT_TRUE(ghostscript_waits_for_input(pid_t(job.viewer), 60)) << situation(pid_t(job.viewer), display);
    EXPECT_FALSE(display.ghostscript_window().empty()) << "no window";

    enter_ends_the_view(job, display, work);
}

// Types a line at the terminal while Ghostscript draws the large picture,
// and waits until it has drawn the page and waits for its input: the view
// must go on.
void type_while_drawn(terminal_job &job, const virtual_display &display)
{
    pid_t gs = -1;
    ASSERT_TRUE(eventually([&] { return (gs = child_named(pid_t(job.viewer), "gs")) > 0; }, 60))
        << situation(pid_t(job.viewer), display);
    job.type("typed while drawn\n");
    ASSERT_FALSE(reading_standard_input(gs)) << "Ghostscript had drawn the picture: the moment has passed";
    ASSERT_TRUE(eventually([&] { return reading_standard_input(gs) || kill(gs, 0) != 0; }, 90))
        << situation(pid_t(job.viewer), display);
    EXPECT_EQ(job.status(1), -1) << "the view ended: " << job.err();
}

// The user's GS_OPTIONS may switch Ghostscript's prompts off, send them
// elsewhere, or tell it not to pause at the page: whatever they do, what
// is typed while the large picture is drawn answers nothing, the picture
// stays on the screen, and Enter then ends the view.
struct options_row {
    const char *label, *gs_options;
};

const options_row options_rows[] = {
    {"no_prompt", "-dNOPROMPT"},
    {"no_page_prompt", "-dNOPAGEPROMPT"},
    {"no_pause", "-dNOPAUSE"},
    {"no_pause_and_no_prompt", "-dNOPAUSE -dNOPROMPT"},
    {"standard_output_elsewhere", "-sstdout=/dev/null"},
    {"quiet_and_in_batch", "-q -dBATCH"},
};

class viewer_gs_options : public testing::TestWithParam<options_row> {};

TEST_P(viewer_gs_options, leave_the_picture_and_its_enter_as_they_are)
{
    large_view v;
    auto &display = v.display;
    v.opt.env.push_back(std::string("GS_OPTIONS=") + GetParam().gs_options);
    terminal_job job({NUMBRAVIEW, v.file, "1"}, v.opt);
    ASSERT_NO_FATAL_FAILURE(type_while_drawn(job, display));
    std::string window = display.ghostscript_window();
    ASSERT_FALSE(window.empty()) << "no window";
    picture source = read_ppm(harness::shell(std::string(NUMBRAPIX) + " -a '" + v.file + "' | ppmtoppm").out);
    EXPECT_TRUE(shown_within(display, window, source, at_zoom(1), 10));

    enter_ends_the_view(job, display, v.work);
}

INSTANTIATE_TEST_SUITE_P(rows, viewer_gs_options, testing::ValuesIn(options_rows), row_label<options_row>);

// Ghostscript's prompts in its output are no sign that the page is drawn:
// a gs that prints them at once, before it has drawn anything, and then
// ends on its own, has the terminal unread, Enter typed meanwhile
// answering nothing, and is reported as having failed.
TEST(viewer_terminal, ghostscripts_prompts_in_its_output_tell_nothing)
{
    stand_ins s;
    install(s.path / "gs", "#!/bin/sh\nprintf '>>showpage, press <return> to continue<<\\nGS>'\n"
                           ": > \"$NUMBRA_STUB_LOG/gs.started\"\n"
                           "while [ ! -e \"$NUMBRA_STUB_LOG/go\" ]; do sleep 0.02; done\n"
                           "timeout 0.2 cat > \"$NUMBRA_STUB_LOG/gs.stdin\"\nexit 0\n");
    harness::options opt = s.options("", {"DISPLAY=:0"});
    terminal_job job({s.viewer, "picture", "1"}, opt);
    ASSERT_TRUE(eventually([&] { return s.gs_started(); }, 20));
    usleep(200000);
    job.type("\n");
    EXPECT_EQ(job.status(0.5), -1) << "the view ended: " << job.err();
    write_file(s.log / "go", "");
    EXPECT_EQ(job.status(20), 255);
    EXPECT_EQ(job.err(), not_shown + "Ghostscript failed\n");
    EXPECT_EQ(s.logged("gs.stdin"), "") << "Ghostscript was told to quit";
    EXPECT_TRUE(entries(s.work.path).empty()) << "the temporary file stays";
}

// Enter pressed at the terminal once the conversion is done, while
// Ghostscript draws a large picture, answers nothing either: the terminal
// is read from Ghostscript's prompt on, when the picture is there.
TEST(viewer_terminal, what_was_typed_while_the_picture_is_drawn_is_discarded)
{
    large_view v;
    auto &display = v.display;
    terminal_job job({NUMBRAVIEW, v.file, "1"}, v.opt);
    ASSERT_NO_FATAL_FAILURE(type_while_drawn(job, display));
    EXPECT_FALSE(display.ghostscript_window().empty()) << "no window";

    enter_ends_the_view(job, display, v.work);
}

// ---------------------------------------------------------------------------
// Under a window manager

// A window manager from Debian, started by the test on its display with
// `argv`, in a home of its own (so that no one's settings reach it, and
// what it writes stays there) and with its output in a log. It is ready
// once it holds the root window's SubstructureRedirect, which one client
// at a time may hold: from then on it frames every window that is mapped.
struct window_manager {
    std::string display; // its name, ":N"
    temp_dir home;
    pid_t pid = -1;

    window_manager(const virtual_display &on, const std::vector<std::string> &argv) : display(on.name)
    {
        harness::options opt;
        opt.env = {"DISPLAY=" + display, "HOME=" + home.path, "XDG_CONFIG_HOME=" + home / ".config",
                   "XDG_CACHE_HOME=" + home / ".cache", "XDG_DATA_HOME=" + home / ".local/share"};
        int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
        int log = open((home / "log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (null < 0 || log < 0)
            throw std::runtime_error("cannot open the window manager's log");
        pid = harness::start(argv, opt, null, log, log);
        close(null);
        close(log);
        if (!eventually([&] { return holds_the_root() || !running(); }, 30) || !running()) {
            stop();
            throw std::runtime_error(argv[0] + " did not take the display; it said:\n" + said());
        }
    }
    ~window_manager() { stop(); }
    window_manager(const window_manager &) = delete;
    window_manager &operator=(const window_manager &) = delete;

    bool holds_the_root() const
    {
        std::string events = harness::shell("xwininfo -display " + display + " -root -events").out;
        return events.find("SubstructureRedirect") != std::string::npos;
    }
    bool running() const
    {
        siginfo_t info{};
        return pid > 0 && waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
    }
    std::string said() const { return read_file(home / "log"); }
    void stop()
    {
        if (pid <= 0)
            return;
        end_server(pid);
        pid = -1;
    }
};

// Whether a window is framed: its parent is not the root window but a
// window of the window manager's.
bool framed(const virtual_display &display, const std::string &window)
{
    std::string tree = harness::shell("xwininfo -display " + display.name + " -id " + window + " -tree").out;
    auto id = [&](const std::string &key) {
        size_t at = tree.find(key);
        if (at == std::string::npos)
            return std::string();
        at += key.size();
        return tree.substr(at, tree.find(' ', at) - at);
    };
    std::string parent = id("Parent window id: ");
    return !parent.empty() && parent != id("Root window id: ");
}

// twm as it must be set up on a bare X server: its own fonts are not
// there (without one it exits), and without RandomPlacement it waits,
// with the server grabbed, for a click that places each new window. F3
// is its polite close, f.delete, which sends WM_DELETE_WINDOW to a client
// that asks for it and rings the bell for any other; F4 is f.destroy (its
// menu's "Kill"), which cuts the client's connection.
const char twm_settings[] = R"(NoGrabServer
RandomPlacement
TitleFont "fixed"
ResizeFont "fixed"
MenuFont "fixed"
IconFont "fixed"
IconManagerFont "fixed"
"F3" = : window : f.delete
"F4" = : window : f.destroy
)";

// How each window manager is run, and how it closes Ghostscript's window,
// which takes no part in the close protocol: openbox cuts its connection
// on the close wmctrl asks for (as its close button does), twm on its key
// for f.destroy. Neither focuses the window, which declines the focus: the
// test gives it.
struct manager_row {
    const char *label; // the program, too
    std::vector<std::string> options;
    const char *settings = nullptr; // written to a file whose path follows the options, or null
    std::string keys = "";          // typed into the focused window beside q and Escape
    std::function<std::string(const std::string &window)> close; // the command line that closes the window
};

const manager_row manager_rows[] = {
    {.label = "openbox", .options = {"--sm-disable"}, .close = [](auto &window) { return "wmctrl -i -c " + window; }},
    {.label = "twm", .options = {"-f"}, .settings = twm_settings, .keys = "F3",
     .close = [](auto &window) { return "timeout 30 xdotool mousemove --sync --window " + window + " 0 0 key F4"; }},
};

// A whole zoom, and a side under half a pixel once zoomed, which gets its
// one pixel: the window manager changes neither window's size.
const window_row managed_window_rows[] = {
    {.picture = {40, 30}, .zoom = "3", .window = {120, 90}},
    {.picture = {1, 3}, .zoom = "0.5", .window = {1, 1}},
};

// As a user runs the viewer under a window manager, at a terminal: the
// framed window keeps the picture's size, keys typed into it and its close
// through the manager end nothing, and Enter then ends the view, silently
// and leaving nothing (the manager included).
class viewer_window_manager : public testing::TestWithParam<std::tuple<manager_row, window_row>> {};

TEST_P(viewer_window_manager, keeps_the_picture_at_its_size_and_the_view_until_enter)
{
    const auto &[manager, row] = GetParam();
    if (which(manager.label).empty())
        GTEST_SKIP() << manager.label << " is not installed; tests/run installs it";
    for (auto tool : {"Xvfb", "xwininfo", "xwd", "xwdtopnm", "pnmtopng", "pnmtops", "gs", "xdotool", "wmctrl"})
        ASSERT_NE(which(tool), "") << tool << " is missing; tests/run installs it";
    temp_dir dir, work;
    std::string file = dir / "corners.txt";
    write_file(file, cornered(row.picture.width, row.picture.height));
    picture source = read_ppm(run({NUMBRAPIX, "-a", file}).out);
    virtual_display display;
    std::vector<std::string> argv = {which(manager.label)};
    argv.insert(argv.end(), manager.options.begin(), manager.options.end());
    if (manager.settings) {
        write_file(dir / "settings", manager.settings);
        argv.push_back(dir / "settings");
    }
    window_manager wm(display, argv);
    harness::options opt;
    opt.cwd = work.path;
    opt.env = {"DISPLAY=" + display.name};
    terminal_job job({NUMBRAVIEW, file, row.zoom}, opt);
    pid_t viewer = pid_t(job.viewer);

    // The window, framed, shows the picture at its size.
    std::string window;
    ASSERT_TRUE(eventually(
        [&] {
            window = display.ghostscript_window();
            return (!window.empty() && display.viewable(window)) || kill(viewer, 0) != 0;
        },
        90))
        << "Ghostscript's window did not appear within 90 s" << situation(viewer, display);
    ASSERT_EQ(job.status(0), -1) << "the viewer ended early: " << job.err();
    pid_t gs = child_named(viewer, "gs");
    ASSERT_GT(gs, 0) << situation(viewer, display);
    EXPECT_TRUE(framed(display, window))
        << manager.label << " did not frame the window: the size it keeps under a manager is untested";
    EXPECT_TRUE(shown_within(display, window, source, window_check(row), 30));
    auto size = std::make_pair(row.window.width, row.window.height);
    EXPECT_EQ(display.size(window), size) << "the window's width and height";
    save_png(read_ppm(harness::shell("xwd -display " + display.name + " -root -silent | xwdtopnm").out),
             std::string("viewer-") + manager.label + "-" + window_label(row) + ".png");

    // q and Escape, sent to the window and then typed with the window
    // focused, do nothing.
    std::string xdotool = "timeout 30 xdotool ";
    EXPECT_EQ(harness::shell(xdotool + "key --window " + window + " q Escape", opt).status, 0);
    EXPECT_EQ(harness::shell(xdotool + "windowfocus --sync " + window, opt).status, 0);
    EXPECT_EQ(harness::shell(xdotool + "getwindowfocus", opt).out,
              std::to_string(strtol(window.c_str(), nullptr, 16)) + "\n")
        << "the keys go elsewhere";
    EXPECT_EQ(harness::shell(xdotool + "key q Escape " + manager.keys, opt).status, 0);
    EXPECT_EQ(job.status(1), -1) << "a key ended the view: " << job.err();
    EXPECT_TRUE(display.viewable(window)) << "a key closed the window";
    EXPECT_EQ(display.size(window), size) << "the window's width and height";

    // Closed through the window manager, the window goes and the view
    // stays.
    EXPECT_EQ(harness::shell(manager.close(window), opt).status, 0);
    EXPECT_TRUE(eventually([&] { return display.ghostscript_window().empty(); }, 10))
        << manager.label << " did not close the window: that the view outlives the close is untested"
        << situation(viewer, display);
    EXPECT_EQ(job.status(1), -1) << "the view ended with its window: " << job.err();

    // Enter at the terminal ends it.
    job.type("\n");
    EXPECT_EQ(job.status(60), 0) << job.err();
    EXPECT_EQ(job.err(), "");
    EXPECT_TRUE(entries(work.path).empty()) << "the temporary file stays";
    EXPECT_EQ(group_members(job.viewer), "") << "left behind in the viewer's process group";
    EXPECT_NE(kill(gs, 0), 0) << "Ghostscript goes on";
    EXPECT_TRUE(wm.running()) << manager.label << " ended with the view, which ends only what it started; it said:\n"
                              << wm.said();
}

INSTANTIATE_TEST_SUITE_P(
    rows, viewer_window_manager,
    testing::Combine(testing::ValuesIn(manager_rows), testing::ValuesIn(managed_window_rows)),
    [](const testing::TestParamInfo<std::tuple<manager_row, window_row>> &p) {
        return std::string(std::get<0>(p.param).label) + "_" + window_label(std::get<1>(p.param));
    });

} // namespace
