// SPDX-License-Identifier: ISC
// What the viewer's tests on a real display need: a virtual X server of
// its own for each test (Xvfb, virtual_display) and the windows it holds;
// Ghostscript's window awaited and shot, the shot read as a PPM picture
// and compared with the converter's reading of the file at a whole zoom,
// or by a check of the test's own, and saved as a PNG file; the processes
// below the viewer and what the display holds, shown when a wait fails;
// a large picture that takes a while to convert and to draw; and a window
// manager from Debian on the display, and whether it framed a window.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "harness.h"

namespace display_kit {

using harness::eventually;
using harness::read_file;
using harness::temp_dir;
using harness::which;
using harness::write_file;
namespace fs = std::filesystem;

// Ends a server the tests started (Xvfb, a window manager): asked to end,
// then killed when it has not within 10 s, and reaped.
inline void end_server(pid_t pid)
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
inline std::string situation(pid_t root, const virtual_display &display)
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
inline picture read_ppm(const std::string &data)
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

inline std::string hex(unsigned long color)
{
    char s[16];
    snprintf(s, sizeof s, "#%06lx", color);
    return s;
}

// Whether `screen`, what is seen of Ghostscript's window from its top
// left corner, shows `source` at a whole `zoom`: every source pixel a
// block of zoom x zoom screen pixels of its own colour, exactly, as far as
// the screen goes.
inline testing::AssertionResult shows(const picture &screen, const picture &source, int zoom)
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
inline picture window_shot(const virtual_display &display, const std::string &window)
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
inline void save_png(const picture &p, const std::string &name)
{
    std::string ppm = BINARY_DIR "/" + name + ".ppm";
    write_file(ppm, "P6\n" + std::to_string(p.width) + " " + std::to_string(p.height) + "\n255\n" +
                        std::string(p.rgb.begin(), p.rgb.end()));
    EXPECT_EQ(harness::shell("pnmtopng < '" + ppm + "' > '" BINARY_DIR "/" + name + "'").status, 0);
    fs::remove(ppm);
}

// Waits for Ghostscript's window on `display` while `viewer` runs;
// returns its id, or "" with the failure recorded.
inline std::string await_window(const virtual_display &display, harness::session &viewer)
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
inline testing::AssertionResult shown_within(const virtual_display &display, const std::string &window,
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
inline shot_check at_zoom(int zoom)
{
    return [zoom](const picture &shot, const picture &source) { return shows(shot, source, zoom); };
}

// A 4096 x 4096 graymap: its conversion takes a while, and its PostScript
// grows to megabytes.
inline const std::string &large_picture()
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
// A row of a table of the user's GS_OPTIONS settings: its name, and the
// options.
struct gs_options_row {
    const char *label, *gs_options;
};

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
inline bool framed(const virtual_display &display, const std::string &window)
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


} // namespace display_kit
