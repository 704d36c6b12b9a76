// SPDX-License-Identifier: ISC
// The viewer run as a program against stand-ins for the converter,
// pnmtops and Ghostscript (tests/stand_ins.h): shell scripts that log
// their arguments and standard input; a few run the real converter and
// pnmtops, with no display. Its command line, a whole run step by step,
// finding the converter, its temporary file, a failed conversion, the
// ways the wait for Enter ends, the signals that end it, finding and
// running Ghostscript, and odd parents. The viewer on a real display is viewer_display_test.cpp; at a
// terminal, viewer_terminal_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <regex>
#include <sstream>
#include <tuple>

#include <stdlib.h>
#include <sys/resource.h>

#include "harness.h"
#include "stand_ins.h"

namespace {

using harness::read_file;
using harness::result;
using harness::run;
using harness::temp_dir;
using harness::which;
using harness::write_file;
namespace fs = std::filesystem;
using namespace stand_ins_kit;
using stand_ins_kit::PrintTo;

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
     "20757223144950260448513955192555532451840 x 12930729172264096672844758972411643166720"},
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

// The message names the zoomed picture's size, the picture's times the
// zoom, also where the real pnmtops has shrunk the picture to its page of
// a million inches (8 x 6 at zoom 10000000 to 75000000 x 56250000 pixels).
TEST(viewer_window_size, too_large_names_the_zoomed_pictures_size)
{
    temp_dir dir;
    std::string text = "# name: map\n# type: matrix\n# rows: 2\n# columns: 3\n1 0 0\n0 0 1\n\n"
                       "# name: X\n# type: matrix\n# rows: 6\n# columns: 8\n";
    for (int y = 0; y < 6; y++)
        text += "1 2 1 2 1 2 1 2\n";
    write_file(dir / "picture.txt", text);
    for (auto [zoom, size] : {std::pair{"4000", "32000 x 24000"}, std::pair{"1e7", "80000000 x 60000000"},
                              std::pair{"1e9", "8000000000 x 6000000000"}}) {
        SCOPED_TRACE(std::string("zoom ") + zoom);
        stand_ins s(true, false);
        auto r = run({NUMBRAVIEW, dir / "picture.txt", zoom}, s.options());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, not_shown + "a window of " + size + " pixels is too large\n");
        EXPECT_FALSE(s.ran("gs"));
        EXPECT_TRUE(entries(s.work.path).empty()) << "the temporary file stays";
    }
}

// Under an address-space limit (ulimit -v) too small for the window,
// Ghostscript shows it white or scrambled and says nothing: the viewer
// refuses it before Ghostscript starts, for about 52 MiB and 7 bytes a
// pixel, and shows what fits.
TEST(viewer_window_size, too_large_for_the_address_space_limit_is_refused)
{
    if (harness::address_sanitized())
        GTEST_SKIP() << "a sanitized viewer cannot run under an address-space limit";
    struct {
        const char *size, *limit; // the window, and the limit in KiB
        std::string err;          // empty: shown
    } cases[] = {
        {"4000 4000", "150000", "4000 x 4000 pixels needs about 159 MiB, more than the address-space limit of 146 MiB"},
        {"4000 4000", "100000", "4000 x 4000 pixels needs about 159 MiB, more than the address-space limit of 97 MiB"},
        {"4000 4000", "400000", ""},
        {"1000 1000", "150000", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.size) + " under ulimit -v " + c.limit);
        stand_ins s;
        auto r = run({"/bin/sh", "-c", "ulimit -v \"$1\" && exec \"$2\" picture 1", "sh", c.limit, s.viewer},
                     s.options("\n", {std::string("NUMBRA_STUB_PNMTOPS_SIZE=") + c.size}));
        if (c.err.empty()) {
            s.expect_closed(r, 0);
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, not_shown + "a window of " + c.err + "\n");
            EXPECT_FALSE(s.ran("gs"));
            EXPECT_TRUE(entries(s.work.path).empty()) << "the temporary file stays";
        }
    }
}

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

// A side whose zoomed length ends in exactly half a pixel is rounded
// down, decided on the digits pnmtops prints: every such side of a square
// picture under 50 pixels at a zoom of tenths under 5 or of quarters under
// 5, where pnmtops's size in points ("%g", as the stand-in prints it too)
// is exact. Worked out in binary floating point, 19 of these 345 came out
// a pixel larger (27 at zoom 0.5 made 14).
TEST(viewer_run, half_a_pixel_is_rounded_down)
{
    struct half {
        int side;
        std::string zoom;
        int window;
    };
    std::vector<half> halves;
    for (int tenths = 1; tenths < 50; tenths++)
        for (int side = 1; side < 50; side++)
            if (side * tenths % 10 == 5)
                halves.push_back({side, std::to_string(tenths / 10) + "." + std::to_string(tenths % 10),
                                  std::max(side * tenths / 10, 1)});
    for (int quarters = 1; quarters < 20; quarters += 2)
        for (int side = 2; side < 50; side += 4) {
            char zoom[16];
            snprintf(zoom, sizeof zoom, "%g", quarters / 4.0);
            halves.push_back({side, zoom, std::max(side * quarters / 4, 1)});
        }
    ASSERT_EQ(halves.size(), 345u);
    stand_ins s;
    std::string wrong;
    for (const auto &h : halves) {
        std::string side = std::to_string(h.side), window = std::to_string(h.window);
        auto r = run({s.viewer, "picture", h.zoom}, s.options("\n", {"NUMBRA_STUB_PNMTOPS_SIZE=" + side + " " + side}));
        std::string given = s.gs_given();
        size_t page = given.find(std::string("\0-g", 3));
        std::string shown = page == std::string::npos ? "no page" : given.substr(page + 1, given.find('\0', page + 1) - page - 1);
        if (r.status != 0 || shown != "-g" + window + "x" + window)
            wrong += " " + side + "x" + side + " at " + h.zoom + " (status " + std::to_string(r.status) + ", " + shown + ")";
    }
    EXPECT_EQ(wrong, "") << "not rounded down at half a pixel";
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
// PATH but the stand-ins. pnmtops missing (no netpbm), the viewer says so
// at once, with the shell's status for a command not found, 127, or for
// one that cannot be run, 126 (a file without permission, and none
// further on PATH), and makes no file; a directory named pnmtops is
// passed over, as the shell passes it over. The converter missing, the
// shell says so, and the status is the pipeline's, that of the real
// pnmtops, which fails on an empty input.
struct missing_row {
    const char *label;
    bool directory, unrunnable, runnable; // the pnmtops on PATH, in that order
    int status;
    std::string err;
};

const missing_row missing_rows[] = {
    {"none", false, false, false, 127, not_shown + "pnmtops not found\n"},
    {"a_directory", true, false, false, 127, not_shown + "pnmtops not found\n"},
    {"a_file_without_permission", true, true, false, 126, not_shown + "pnmtops cannot be run\n"},
    {"one_that_runs_after_them", true, true, true, 0, ""},
};

class viewer_missing_pnmtops : public testing::TestWithParam<missing_row> {};

TEST_P(viewer_missing_pnmtops, is_named_before_anything_is_made)
{
    const missing_row &row = GetParam();
    stand_ins s(true, false);
    temp_dir other;
    std::string path = s.path.path;
    if (row.runnable)
        install(s.path / "pnmtops", pnmtops_stand_in);
    if (row.unrunnable) {
        fs::create_directory(other / "b");
        write_file(other / "b/pnmtops", pnmtops_stand_in);
        path = other / "b" + ":" + path;
    }
    if (row.directory) {
        fs::create_directories(other / "a/pnmtops");
        path = other / "a" + ":" + path;
    }
    auto opt = s.options();
    for (auto &entry : opt.env)
        if (entry.rfind("PATH=", 0) == 0)
            entry = "PATH=" + path + (row.runnable ? ":" + entry.substr(5) : "");
    auto r = run({s.viewer, "picture", "2"}, opt);
    EXPECT_EQ(r.status, row.status);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, row.err);
    EXPECT_EQ(s.ran("numbrapix"), row.runnable);
    EXPECT_EQ(s.ran("gs"), row.runnable);
    EXPECT_TRUE(entries(s.work.path).empty()) << "a file was made";
}

INSTANTIATE_TEST_SUITE_P(rows, viewer_missing_pnmtops, testing::ValuesIn(missing_rows), row_label<missing_row>);

TEST(viewer_missing_program, the_converter_ends_the_conversion_with_the_pipelines_status)
{
    stand_ins s(false, false);
    fs::create_symlink(which("pnmtops"), s.path / "pnmtops");
    auto opt = s.options();
    for (auto &entry : opt.env)
        if (entry.rfind("PATH=", 0) == 0)
            entry = "PATH=" + s.path.path;
    auto r = run({s.viewer, "picture", "2"}, opt);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("numbrapix: not found\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("numbraview"), std::string::npos) << r.err;
    EXPECT_FALSE(s.ran("gs"));
    EXPECT_EQ(entries(s.work.path), std::vector<std::string>{"10000001.tmp"});
}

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

// The user clears away the temporary files while a picture is shown
// (rm *.tmp), and a second viewer started in that directory takes the
// freed name: the first, at its Enter, leaves the second's file, which
// is not the one it made, and says nothing of its own being gone; the
// second shows its picture and removes its file as ever.
TEST(viewer_temporary_file, only_the_file_it_made_is_removed)
{
    stand_ins a, b;
    harness::options b_options = b.options("");
    b_options.cwd = a.work.path;
    harness::session first({a.viewer, "picture", "1"}, a.options(""));
    ASSERT_TRUE(eventually([&] { return a.gs_started(); }, 20));
    fs::remove(a.work / "10000001.tmp");
    harness::session second({b.viewer, "picture", "2"}, b_options);
    ASSERT_TRUE(eventually([&] { return b.gs_started(); }, 20));
    EXPECT_EQ(b.gs_given(), gs_args("10000001.tmp", at_zoom_2));

    first.send("\n");
    result r = first.finish(20);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(a.work / "10000001.tmp"), pnmtops_output("2.000000")) << "the second viewer's file went";
    second.send("\n");
    r = second.finish(20);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(b.logged("gs.stdin"), "\nquit\n");
    EXPECT_TRUE(entries(a.work.path).empty()) << "the second viewer's file stays";
}

// Its own file moved away and another put at its name: neither is
// removed, since neither is, at that name, the file it made.
TEST(viewer_temporary_file, a_file_put_at_its_name_is_left)
{
    stand_ins s;
    harness::session v({s.viewer, "picture", "1"}, s.options(""));
    ASSERT_TRUE(eventually([&] { return s.gs_started(); }, 20));
    fs::rename(s.work / "10000001.tmp", s.work / "kept.ps");
    write_file(s.work / "10000001.tmp", "the user's");
    v.send("\n");
    result r = v.finish(20);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(s.work / "10000001.tmp"), "the user's");
    EXPECT_EQ(read_file(s.work / "kept.ps"), pnmtops_output());
}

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

// The conversion's shell ended from outside, by a signal sent to it
// alone: the pipeline has no exit code, so the status is 255 and the
// file stays, as after a failed conversion; the converter and pnmtops
// that the shell ran are ended with it, not left writing into the file.
TEST(viewer_failed_conversion, its_shell_ended_from_outside_ends_what_it_ran)
{
    // A stand-in that logs its process id (NAME.pid) and then runs `then`.
    auto logging_its_pid = [](const std::string &name, const std::string &then) {
        return "#!/bin/sh\necho $$ > \"$NUMBRA_STUB_LOG/" + name + ".new\"\n"
               "mv \"$NUMBRA_STUB_LOG/" + name + ".new\" \"$NUMBRA_STUB_LOG/" + name + ".pid\"\n" + then + "\n";
    };
    for (int sig : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(strsignal(sig));
        stand_ins s;
        install(s.bin / "numbrapix", logging_its_pid("numbrapix", "exec sleep 100"));
        install(s.path / "pnmtops", logging_its_pid("pnmtops", "exec cat > /dev/null"));
        harness::session v({s.viewer, "picture", "1"}, s.options("\n"));
        ASSERT_TRUE(eventually(
            [&] { return fs::exists(s.log / "numbrapix.pid") && fs::exists(s.log / "pnmtops.pid"); }, 20));
        std::istringstream children(
            read_file("/proc/" + std::to_string(v.pid) + "/task/" + std::to_string(v.pid) + "/children"));
        long shell = -1;
        children >> shell;
        ASSERT_GT(shell, 0);
        ASSERT_EQ(read_file("/proc/" + std::to_string(shell) + "/comm"), "sh\n");
        kill(pid_t(shell), sig);
        result r = v.finish(20);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.err, "");
        EXPECT_FALSE(s.gs_started());
        EXPECT_EQ(entries(s.work.path), std::vector<std::string>{"10000001.tmp"});
        pid_t converter = pid_t(atol(s.logged("numbrapix.pid").c_str()));
        pid_t pnmtops = pid_t(atol(s.logged("pnmtops.pid").c_str()));
        EXPECT_TRUE(eventually([&] { return kill(converter, 0) != 0 && kill(pnmtops, 0) != 0; }, 10))
            << "left running: " << (kill(converter, 0) == 0 ? "the converter " : "")
            << (kill(pnmtops, 0) == 0 ? "pnmtops" : "");
        for (pid_t left : {converter, pnmtops})
            if (kill(left, 0) == 0)
                kill(left, SIGKILL);
    }
}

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
    // Piped input is read at once: a Ghostscript told to quit before it
    // has drawn the page, and failing then, has shown nothing.
    {.label = "ghostscript_fails_undrawn_once_the_input_ended", .input = "",
     .env = {"NUMBRA_STUB_GS_UNDRAWN=1", "NUMBRA_STUB_GS_STATUS_AFTER_QUIT=1", "DISPLAY="}, .status = 1,
     .err = not_shown + "no display\n"},
    {.label = "ghostscript_fails_undrawn_after_a_piped_enter", .input = "\n",
     .env = {"NUMBRA_STUB_GS_UNDRAWN=1", "NUMBRA_STUB_GS_STATUS_AFTER_QUIT=1", "DISPLAY=:0"}, .status = 1,
     .err = not_shown + "Ghostscript failed\n"},
    {.label = "ghostscript_killed_undrawn_after_a_piped_enter", .input = "\n",
     .env = {"NUMBRA_STUB_GS_UNDRAWN=1", "NUMBRA_STUB_GS_STATUS_AFTER_QUIT=139", "DISPLAY=:0"}, .status = 139,
     .err = not_shown + "Ghostscript failed\n"},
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

// ---------------------------------------------------------------------------
// Signals that end the run

// No core dumps while it lives: the test's own limit, which the viewer
// inherits, made 0, whatever the user's ulimit -c.
struct no_core_dumps {
    rlimit old = {};
    no_core_dumps()
    {
        getrlimit(RLIMIT_CORE, &old);
        rlimit none = {0, old.rlim_max};
        setrlimit(RLIMIT_CORE, &none);
    }
    ~no_core_dumps() { setrlimit(RLIMIT_CORE, &old); }
    no_core_dumps(const no_core_dumps &) = delete;
    no_core_dumps &operator=(const no_core_dumps &) = delete;
};

// Every signal that numbraview(1) says ends the run, from the first
// real-time signal that it names, SIGRTMIN, to the last.
struct signal_row {
    std::string label;
    int sig;
};

const std::vector<signal_row> signal_rows = [] {
    std::vector<signal_row> rows = {
        {"hangup", SIGHUP},         {"interrupt", SIGINT},      {"quit", SIGQUIT},
        {"termination", SIGTERM},   {"alarm", SIGALRM},         {"user_signal_1", SIGUSR1},
        {"user_signal_2", SIGUSR2}, {"broken_pipe", SIGPIPE},   {"virtual_timer", SIGVTALRM},
        {"profiling", SIGPROF},     {"input_ready", SIGIO},     {"cpu_time_limit", SIGXCPU},
        {"file_size_limit", SIGXFSZ}, {"power_failure", SIGPWR}, {"stack_fault", SIGSTKFLT},
    };
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; sig++)
        rows.push_back({"real_time_" + std::to_string(sig), sig});
    return rows;
}();

class viewer_signal : public testing::TestWithParam<signal_row> {};

// Sent to the viewer alone, while the conversion runs and while the
// picture is shown, the signal ends the viewer itself, as it ends a
// program that does not catch it (so that a shell sees the interrupt and
// stops a loop of views: viewer_terminal_test.cpp runs one), once its
// file is removed and nothing it started is left.
TEST_P(viewer_signal, ends_the_viewer_by_that_signal)
{
    const int sig = GetParam().sig;
    no_core_dumps no_core;
    for (bool converting : {true, false}) {
        SCOPED_TRACE(converting ? "while the conversion runs" : "while the picture is shown");
        stand_ins s;
        if (converting)
            install(s.path / "pnmtops", "#!/bin/sh\necho $$ > \"$NUMBRA_STUB_LOG/pid.new\"\n"
                                        "mv \"$NUMBRA_STUB_LOG/pid.new\" \"$NUMBRA_STUB_LOG/started.pid\"\n"
                                        "cat > /dev/null\nexec sleep 100\n");
        harness::session v({s.viewer, "picture", "1"}, s.options(""));
        std::string started = s.log / (converting ? "started.pid" : "gs.started");
        ASSERT_TRUE(eventually([&] { return fs::exists(started); }, 20));
        pid_t child = pid_t(atol(s.logged(converting ? "started.pid" : "gs.pid").c_str()));
        ASSERT_GT(child, 0);
        kill(v.pid, sig);
        result r = v.finish(20);
        int ended_by = WIFSIGNALED(r.wait_status) ? WTERMSIG(r.wait_status) : 0;
        EXPECT_EQ(ended_by, sig) << "it exited with " << r.status;
        EXPECT_FALSE(WCOREDUMP(r.wait_status));
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(entries(s.work.path).empty()) << "the temporary file stays";
        EXPECT_TRUE(eventually([&] { return kill(child, 0) != 0; }, 10)) << "what it started is left";
        EXPECT_EQ(s.gs_started(), !converting);
    }
}

INSTANTIATE_TEST_SUITE_P(rows, viewer_signal, testing::ValuesIn(signal_rows), row_label<signal_row>);

// What numbraview(1) says of the real-time signals holds: the first it
// takes is SIGRTMIN as the C library has it, and ends the run as the
// others do (the table above); the two below it, which the page says the
// C library keeps for itself, no handler can be set for, and they end
// the viewer as SIGKILL does, its file left behind.
TEST(viewer_signal_page, names_those_it_cannot_take)
{
    std::string page = read_file(SOURCE_DIR "/man/numbraview.1");
    std::smatch first, kept;
    ASSERT_TRUE(std::regex_search(page, first, std::regex(R"(\nsignal (\d+) with the GNU C library, to\n)")));
    ASSERT_TRUE(std::regex_search(page, kept, std::regex(R"(\nSignals (\d+) and (\d+), below\n)")));
    EXPECT_EQ(std::stoi(first[1]), SIGRTMIN);
    std::vector<int> not_taken = {std::stoi(kept[1]), std::stoi(kept[2])};
    EXPECT_EQ(not_taken, (std::vector<int>{SIGRTMIN - 2, SIGRTMIN - 1}));
    for (int sig : not_taken) {
        struct sigaction action = {};
        action.sa_handler = SIG_IGN;
        EXPECT_NE(sigaction(sig, &action, nullptr), 0) << "signal " << sig << " can be taken";
    }
    not_taken.push_back(std::stoi(first[1]));
    for (int sig : not_taken) {
        SCOPED_TRACE("signal " + std::to_string(sig));
        bool taken = sig == std::stoi(first[1]);
        stand_ins s;
        harness::session v({s.viewer, "picture", "1"}, s.options(""));
        ASSERT_TRUE(eventually([&] { return s.gs_started(); }, 20));
        kill(v.pid, sig);
        result r = v.finish(20);
        EXPECT_TRUE(WIFSIGNALED(r.wait_status) && WTERMSIG(r.wait_status) == sig) << "it exited with " << r.status;
        EXPECT_EQ(entries(s.work.path), taken ? std::vector<std::string>{} : std::vector<std::string>{"10000001.tmp"});
    }
}

// The signals whose default action dumps core (Ctrl-\\'s SIGQUIT, SIGXCPU,
// SIGXFSZ) dump the viewer's where its limit allows one (ulimit -c), as
// they do a program that does not catch them, once its file is removed:
// a shell then says "Quit (core dumped)". Run where the kernel writes a
// core into the working directory, as Debian's "core" pattern has it;
// a sanitized build makes its own limit too small for any core (0, or 1
// byte with clang 19's runtime: the kernel writes none under a page), and
// dumps none.
TEST(viewer_signal_core, is_dumped_where_the_limit_allows)
{
    std::string pattern = read_file("/proc/sys/kernel/core_pattern");
    if (pattern.empty() || pattern[0] == '|' || pattern.find('/') != std::string::npos)
        GTEST_SKIP() << "cores go elsewhere: " << pattern;
    rlimit old;
    getrlimit(RLIMIT_CORE, &old);
    if (old.rlim_max < 1048576)
        GTEST_SKIP() << "no core may be dumped here";
    rlimit allowed = {old.rlim_max, old.rlim_max};
    for (int sig : {SIGQUIT, SIGXCPU, SIGXFSZ}) {
        SCOPED_TRACE(strsignal(sig));
        stand_ins s;
        setrlimit(RLIMIT_CORE, &allowed);
        harness::session v({s.viewer, "picture", "1"}, s.options(""));
        setrlimit(RLIMIT_CORE, &old);
        ASSERT_TRUE(eventually([&] { return s.gs_started(); }, 20));
        std::istringstream limits(read_file("/proc/" + std::to_string(v.pid) + "/limits"));
        std::string line, soft;
        while (std::getline(limits, line))
            if (line.rfind("Max core file size", 0) == 0)
                soft = line.substr(26, line.find(' ', 26) - 26);
        kill(v.pid, sig);
        result r = v.finish(20);
        EXPECT_TRUE(WIFSIGNALED(r.wait_status) && WTERMSIG(r.wait_status) == sig) << "it exited with " << r.status;
        ASSERT_FALSE(soft.empty()) << "no core limit in /proc/PID/limits";
        bool room = soft == "unlimited" || std::stoull(soft) >= (unsigned long long)sysconf(_SC_PAGESIZE);
        EXPECT_EQ(bool(WCOREDUMP(r.wait_status)), room) << "its limit: " << soft;
        for (const auto &name : entries(s.work.path)) {
            EXPECT_EQ(name.rfind("core", 0), 0u) << "left: " << name;
            fs::remove(s.work / name);
        }
    }
}

// The real converter, pnmtops and Ghostscript with no display to show the
// picture on, run as scripts and cron run the viewer: the input at its
// end or a newline piped in, read before Ghostscript has failed. The
// picture was never shown: the viewer says so and fails, as it does at a
// terminal.
TEST(viewer_real_chain_without_a_display, fails_whatever_the_input)
{
    ASSERT_NE(which("gs"), "") << "gs is missing; tests/run installs it";
    int unserved = 4242;
    while (fs::exists("/tmp/.X11-unix/X" + std::to_string(unserved)))
        unserved++;
    for (auto [display, said] : std::vector<std::pair<std::string, std::string>>{
             {"", "no display\n"}, {":" + std::to_string(unserved), "Ghostscript failed\n"}})
        for (const char *input : {"", "\n"}) {
            SCOPED_TRACE("DISPLAY=" + display + ", input \"" + input + "\"");
            temp_dir work;
            harness::options opt;
            opt.cwd = work.path;
            opt.input = input;
            opt.env = {"DISPLAY=" + display};
            auto r = run({NUMBRAVIEW, SOURCE_DIR "/examples/sunset.txt", "2"}, opt);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, not_shown + said);
            EXPECT_TRUE(entries(work.path).empty()) << "the temporary file stays";
        }
}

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
// run makes it 126 (bash's for one without permission; dash says 127). A script without #!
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

// Too few descriptors for Ghostscript's pipes (ulimit -n 6 or 7: the
// standard three, the temporary file held open, and one pipe) are
// reported, the file removed; with one more only the pipe that tells
// whether gs ran is missing, and gs runs without it.
// The real programs run (no shell script runs with so few descriptors),
// the input a FIFO that never ends.
TEST(viewer_ghostscript, too_few_descriptors_for_its_pipes_are_reported)
{
    temp_dir dir;
    write_file(dir / "dot.txt", "# name: map\n# type: matrix\n# rows: 1\n# columns: 3\n1 0 0\n\n"
                                "# name: X\n# type: matrix\n# rows: 1\n# columns: 1\n1\n");
    ASSERT_EQ(mkfifo((dir / "never").c_str(), 0600), 0);
    for (auto [limit, status, said] : {std::tuple{6, 255, "gs cannot be started: Too many open files\n"},
                                       std::tuple{7, 255, "gs cannot be started: Too many open files\n"},
                                       std::tuple{8, 1, "no display\n"}}) {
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

} // namespace
