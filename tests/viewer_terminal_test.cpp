// SPDX-License-Identifier: ISC
// The viewer at a terminal: run as a shell's job in the foreground of a
// pseudo-terminal (tests/terminal.h), most on a display of its own with
// the real Ghostscript. Ctrl-C and Ctrl-\ typed at every moment of a run,
// Ctrl-C in a shell's loop of views (against stand-ins), and what is
// typed before the picture is there, whatever the user's GS_OPTIONS or
// Ghostscript's prompts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <stdlib.h>

#include "display.h"
#include "harness.h"
#include "stand_ins.h"
#include "terminal.h"

namespace {

using namespace display_kit;
using namespace stand_ins_kit;
using namespace terminal_kit;
using stand_ins_kit::PrintTo;

// ---------------------------------------------------------------------------
// Interrupts typed at the terminal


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
// A shell's loop of views

// Ctrl-C typed during a view in `for f in ...; do numbraview "$f" 1; done`
// stops the loop, as it stops a loop of any other program: a shell takes
// an interrupt as handled, and goes on, when the command it ended exits
// with a status of its own, so the viewer must end by the signal itself.
// At an interactive shell the loop is typed at the terminal (the shell
// then shows $?, 130, beside the loop); a shell's script is interrupted
// with the viewer, and ends by the signal too. The stand-ins take the
// place of pnmtops and Ghostscript.
struct loop_row {
    const char *label;
    std::vector<std::string> shell; // the loop is typed at it, or its last argument
    bool interactive;
};

const char view_loop[] = "for f in a b c; do numbraview \"$f\" 1; echo \"$f $?\" >> \"$NUMBRA_STUB_LOG/ended\"; done";

const loop_row loop_rows[] = {
    {"interactive_bash", {"/bin/bash", "--norc", "--noprofile", "--noediting", "-i"}, true},
    {"interactive_dash", {"/bin/dash", "-i"}, true},
    {"bash_script", {"/bin/bash", "-c", view_loop}, false},
    {"dash_script", {"/bin/dash", "-c", view_loop}, false},
};

class viewer_shell_loop : public testing::TestWithParam<loop_row> {};

TEST_P(viewer_shell_loop, stops_at_ctrl_c)
{
    const loop_row &row = GetParam();
    stand_ins s;
    for (auto name : {"a", "b", "c"})
        write_file(s.work / name, "");
    harness::options opt = s.options("", {"DISPLAY=:0"});
    for (auto &entry : opt.env)
        if (entry.rfind("PATH=", 0) == 0)
            entry = "PATH=" + s.bin.path + ":" + entry.substr(5);
    std::string ended = s.log / "ended";
    terminal_job job(row.shell, opt);
    if (row.interactive)
        job.type(std::string(view_loop) + "\n");
    ASSERT_TRUE(eventually([&] { return s.gs_started(); }, 20)) << job.err();
    pid_t gs = pid_t(atol(s.logged("gs.pid").c_str()));
    fs::remove(s.log / "gs.started");
    job.type("\x03");

    // The next view would have started by then.
    ASSERT_FALSE(eventually([&] { return s.gs_started(); }, 2)) << "the next view started: " << read_file(ended);
    EXPECT_EQ(read_file(ended), "") << "the loop went on after the view";
    EXPECT_NE(kill(gs, 0), 0) << "Ghostscript goes on";
    EXPECT_EQ(entries(s.work.path), (std::vector<std::string>{"a", "b", "c"})) << "the temporary file stays";
    if (row.interactive) {
        job.type("echo \"status $?\" >> \"$NUMBRA_STUB_LOG/ended\"; exit\n");
        EXPECT_EQ(job.status(20), 0) << job.err();
        EXPECT_EQ(read_file(ended), "status 130\n");
    } else {
        EXPECT_EQ(job.status(20), 128 + SIGINT) << job.err();
    }
}

INSTANTIATE_TEST_SUITE_P(rows, viewer_shell_loop, testing::ValuesIn(loop_rows), row_label<loop_row>);


// ---------------------------------------------------------------------------
// After Enter, and before the picture is there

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
const gs_options_row options_rows[] = {
    {"no_prompt", "-dNOPROMPT"},
    {"no_page_prompt", "-dNOPAGEPROMPT"},
    {"no_pause", "-dNOPAUSE"},
    {"no_pause_and_no_prompt", "-dNOPAUSE -dNOPROMPT"},
    {"standard_output_elsewhere", "-sstdout=/dev/null"},
    {"quiet_and_in_batch", "-q -dBATCH"},
    // Ghostscript's pause read from the terminal, /dev/tty, which SAFER
    // refuses and which would take the user's Enter: the viewer's pause is
    // on its input all the same.
    {"pause_on_the_terminal", "-dTTYPAUSE"},
    {"pause_on_the_terminal_without_safer", "-dTTYPAUSE -dNOSAFER"},
    {"pause_on_the_terminal_and_no_pause", "-dTTYPAUSE -dNOPAUSE"},
};

class viewer_gs_options : public testing::TestWithParam<gs_options_row> {};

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

INSTANTIATE_TEST_SUITE_P(rows, viewer_gs_options, testing::ValuesIn(options_rows), row_label<gs_options_row>);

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

} // namespace
