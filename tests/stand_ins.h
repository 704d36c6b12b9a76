// SPDX-License-Identifier: ISC
// Stand-ins for the programs the viewer runs (the converter, pnmtops and
// Ghostscript), shell scripts that log what they were given, and the
// helpers that set them up and read their logs; shared by the viewer's
// tests.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "harness.h"

namespace stand_ins_kit {

using harness::eventually;
using harness::read_file;
using harness::result;
using harness::temp_dir;
using harness::write_file;
namespace fs = std::filesystem;

// Stand-ins. Arguments are logged NUL-separated, so that every name, even
// one with a newline, can be told apart.

inline const char converter_stand_in[] = R"(#!/bin/sh
printf '%s\0' "$@" > "$NUMBRA_STUB_LOG/numbrapix.args"
printf '%s\n' "$0" > "$NUMBRA_STUB_LOG/numbrapix.path"
printf 'P3\n1 1\n255\n1 2 3\n'
)";

// Writes the lines by which pnmtops lays out a picture's size: the unit
// square scaled to its size in points at the zoom ("%g", as pnmtops has
// it), its columns, rows and bits, and its image matrix. Set, these change
// it:
//   NUMBRA_STUB_PNMTOPS_STATUS     its exit status (0), or TERM: killed by SIGTERM
//   NUMBRA_STUB_PNMTOPS_NO_MATRIX  no image matrix
//   NUMBRA_STUB_PNMTOPS_NO_SCALE   no size in points
//   NUMBRA_STUB_PNMTOPS_SIZE       "width height" of another picture than 61 x 38
inline const char pnmtops_stand_in[] = R"(#!/bin/sh
printf '%s\0' "$@" > "$NUMBRA_STUB_LOG/pnmtops.args"
cat > "$NUMBRA_STUB_LOG/pnmtops.stdin"
while [ $# -gt 1 ] && [ "$1" != -scale ]; do shift; done
zoom=$2
set -- ${NUMBRA_STUB_PNMTOPS_SIZE:-61 38}
printf '%%!PS-Adobe-3.0 EPSF-3.0\n%%%%BoundingBox: 0 0 58 36\n'
[ -n "$NUMBRA_STUB_PNMTOPS_NO_SCALE" ] ||
  awk -v w="$1" -v h="$2" -v z="$zoom" 'BEGIN { printf "%g %g scale\n", w * z * 72 / 75, h * z * 72 / 75 }'
printf '%s %s 8\n' "$1" "$2"
[ -n "$NUMBRA_STUB_PNMTOPS_NO_MATRIX" ] || printf '[ %s 0 0 -%s 0 %s ]\n' "$1" "$2" "$2"
status=${NUMBRA_STUB_PNMTOPS_STATUS:-0}
[ "$status" != TERM ] || kill -TERM $$
[ "$status" = 0 ] || echo "pnmtops: stand-in fails with $status" >&2
exit "$status"
)";

// Logs its arguments, its file (the last argument) as it found it and its
// process id (gs.pid), writes gs.started, says on its standard error that
// the page is drawn, as the viewer's PostScript has the real one say, then
// reads its input to the end (gs.stdin). Set, these change it:
//   NUMBRA_STUB_GS_STATUS             ends at once with it, as one that cannot open its window
//   NUMBRA_STUB_GS_UNDRAWN            never says the page is drawn
//   NUMBRA_STUB_GS_SIGNAL_VIEWER      sends that signal to the viewer once started
//   NUMBRA_STUB_GS_STATUS_AFTER_QUIT  its status after its input (0)
//   NUMBRA_STUB_GS_LINGER             stays after its input, as one still drawing, in a child (gs.linger)
//   NUMBRA_STUB_GS_IGNORE_INPUT       never reads its input, and stays so
//   NUMBRA_STUB_GS_CHATTER            writes 4 MiB, more than a pipe holds, before its input and after
inline const char gs_stand_in[] = R"(#!/bin/sh
log=$NUMBRA_STUB_LOG
linger() {
  sleep 100 &
  echo $! > "$log/gs.linger.new"
  mv "$log/gs.linger.new" "$log/gs.linger"
  wait
}
printf '%s\0' "$@" > "$log/gs.args"
for file; do :; done
cat -- "$file" > "$log/gs.file"
stat -c %a -- "$file" > "$log/gs.mode"
echo $$ > "$log/gs.pid"
echo "gs: standard output"
echo "gs: standard error" >&2
chatter() { [ -z "$NUMBRA_STUB_GS_CHATTER" ] || head -c 4194304 /dev/zero; }
chatter
: > "$log/gs.started"
[ -z "$NUMBRA_STUB_GS_SIGNAL_VIEWER" ] || kill -"$NUMBRA_STUB_GS_SIGNAL_VIEWER" "$PPID"
if [ -n "$NUMBRA_STUB_GS_STATUS" ]; then
  exit "$NUMBRA_STUB_GS_STATUS"
fi
[ -n "$NUMBRA_STUB_GS_UNDRAWN" ] || printf '\n[numbraview page drawn]\n' >&2
[ -z "$NUMBRA_STUB_GS_IGNORE_INPUT" ] || linger
cat > "$log/gs.stdin"
chatter
[ -z "$NUMBRA_STUB_GS_LINGER" ] || linger
exit "${NUMBRA_STUB_GS_STATUS_AFTER_QUIT:-0}"
)";

// The start of a program for another machine (64-bit Itanium), which this
// one cannot run: execve refuses it as no format it knows.
inline const std::string other_machine_program = [] {
    std::string header("\x7f" "ELF\x02\x01\x01", 7);
    header.resize(16, '\0');
    header += std::string("\x02\x00\x32\x00\x01\x00\x00\x00", 8);
    header.resize(52, '\0');
    header += std::string("\x40\x00", 2);
    header.resize(64, '\0');
    return header;
}();

inline const std::string converter_output = "P3\n1 1\n255\n1 2 3\n";
// The stand-in's picture of 61 x 38 pixels at the zoom printed as `scale`,
// as pnmtops describes it: a whole-point bounding box, its size in points
// (58.56 x 36.48 at zoom 1) and the image matrix, unless told otherwise.
inline std::string pnmtops_output(const std::string &scale = "1.000000", bool matrix = true, bool size = true)
{
    char points[64];
    double zoom = atof(scale.c_str());
    snprintf(points, sizeof points, "%g %g scale\n", 61 * zoom * 72 / 75, 38 * zoom * 72 / 75);
    return std::string("%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 58 36\n") + (size ? points : "") +
           "61 38 8\n" + (matrix ? "[ 61 0 0 -38 0 38 ]\n" : "");
}

inline void install(const std::string &path, const std::string &script)
{
    write_file(path, script);
    fs::permissions(path, fs::perms::owner_all);
}

// Arguments as the stand-ins log them.
inline std::string logged_args(std::initializer_list<std::string> args)
{
    std::string s;
    for (const auto &a : args)
        s += a + '\0';
    return s;
}

// What pnmtops is given for a zoom printed as `scale`.
inline std::string pnmtops_args(const std::string &scale)
{
    return logged_args({"-quiet", "-noturn", "-nocenter", "-width", "1000000", "-height", "1000000", "-scale", scale});
}

// Ghostscript's page: its size in pixels ("61x38"), and the bytes of the
// backing bitmap (4 a pixel and a mebibyte more), written out; no size
// for Ghostscript's default page, given no options.
struct gs_page {
    std::string size, max_bitmap;
};
inline const gs_page default_page = {};
// The stand-in pnmtops's picture of 61 x 38 pixels at a zoom.
inline const gs_page at_zoom_1 = {"61x38", "1057848"};
inline const gs_page at_zoom_1_5 = {"91x57", "1069324"};
inline const gs_page at_zoom_2 = {"122x76", "1085664"};

// What Ghostscript is given for the temporary file `name`: the x11 device
// on that page (its size in pixels, and in points at 0.96 a pixel, "58.56"
// for 61), what sets back the user's GS_OPTIONS, and the PostScript the
// viewer has it run before the file, as gs_given() shows it.
inline std::string gs_args(const std::string &name, const gs_page &page = at_zoom_1, const std::string &scale = "")
{
    auto points = [](long pixels) {
        char text[32];
        snprintf(text, sizeof text, "%ld.%02ld", pixels * 96 / 100, pixels * 96 % 100);
        return std::string(text);
    };
    std::string page_options;
    if (!page.size.empty()) {
        long width = atol(page.size.c_str()), height = atol(page.size.substr(page.size.find('x') + 1).c_str());
        page_options = logged_args({"-g" + page.size, "-dDEVICEWIDTHPOINTS=" + points(width),
                                    "-dDEVICEHEIGHTPOINTS=" + points(height), "-dFIXEDMEDIA",
                                    "-dMaxBitmap=" + page.max_bitmap});
    }
    return logged_args({"-sDEVICE=x11", "-r75"}) + page_options +
           logged_args({"-dNOEPS", "-sPageList=1", "-dNOINTERPOLATE", "-c", scale, "-f", name});
}

// Ghostscript's arguments as a stand-in logged them, the PostScript given
// with -c cut to the page's scale ("0.999487705 0.999177632 scale "), or
// to nothing. What the PostScript does is seen with the real Ghostscript.
inline std::string gs_given(const std::string &logged, bool scale = false)
{
    std::string given;
    bool program = false;
    for (size_t start = 0, end; (end = logged.find('\0', start)) != std::string::npos; start = end + 1) {
        std::string arg = logged.substr(start, end - start);
        if (program)
            arg = scale ? arg.substr(0, arg.find("/showpage")) : "";
        program = arg == "-c";
        given += arg + '\0';
    }
    return given;
}

inline std::vector<std::string> entries(const std::string &dir)
{
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Test names for the rows of a table.
template <class row> std::string row_label(const testing::TestParamInfo<row> &r)
{
    return r.param.label;
}

// Table rows print as their labels when a case fails. gtest finds this
// through the rows' own namespace: a test file declares it there with
// `using stand_ins_kit::PrintTo;`.
template <class row>
    requires requires(const row &r) { r.label; }
void PrintTo(const row &r, std::ostream *os)
{
    *os << r.label;
}

// The start of the viewer's message when it cannot show the picture.
inline const std::string not_shown = "numbraview: cannot show the picture: ";

// A copy of the viewer in a directory of its own, the converter stand-in
// beside it (unless told otherwise), pnmtops and gs stand-ins first on
// PATH, a log directory and an empty working directory.
struct stand_ins {
    temp_dir bin, path, log, work;
    std::string viewer = bin / "numbraview";

    explicit stand_ins(bool converter_beside = true, bool stand_in_pnmtops = true)
    {
        fs::copy_file(NUMBRAVIEW, viewer);
        if (converter_beside)
            install(bin / "numbrapix", converter_stand_in);
        if (stand_in_pnmtops)
            install(path / "pnmtops", pnmtops_stand_in);
        install(path / "gs", gs_stand_in);
    }
    harness::options options(const std::string &input = "\n", std::vector<std::string> env = {}) const
    {
        harness::options opt;
        opt.input = input;
        opt.cwd = work.path;
        opt.env = {"PATH=" + path.path + ":" + getenv("PATH"), "NUMBRA_STUB_LOG=" + log.path};
        opt.env.insert(opt.env.end(), env.begin(), env.end());
        return opt;
    }
    std::string logged(const std::string &name) const { return read_file(log / name); }
    std::string gs_given(bool scale = false) const { return stand_ins_kit::gs_given(logged("gs.args"), scale); }
    bool ran(const std::string &program) const { return fs::exists(log / (program + ".args")); }
    bool gs_started() const { return fs::exists(log / "gs.started"); }

    // The end of a run that showed the picture: the status, the quit
    // message delivered to Ghostscript, the temporary file gone.
    void expect_closed(const result &r, int status) const
    {
        EXPECT_EQ(r.status, status);
        EXPECT_EQ(logged("gs.stdin"), "\nquit\n");
        EXPECT_TRUE(entries(work.path).empty());
    }
};

// What a directory holds, enough to tell that nothing in it has changed:
// each entry's kind, permissions, and contents or link target.
inline std::map<std::string, std::string> snapshot(const std::string &dir)
{
    std::map<std::string, std::string> shot;
    for (const auto &e : fs::directory_iterator(dir)) {
        std::string name = e.path().filename().string(), path = e.path().string();
        auto st = fs::symlink_status(path);
        std::string mode = std::to_string(int(st.permissions())) + ":";
        if (fs::is_symlink(st)) {
            shot[name] = "link:" + fs::read_symlink(path).string();
        } else if (fs::is_directory(st)) {
            shot[name] = "dir:" + mode;
            for (const auto &[inner, what] : snapshot(path))
                shot[name] += inner + "=" + what + ";";
        } else {
            shot[name] = "file:" + mode + read_file(path);
        }
    }
    return shot;
}

} // namespace stand_ins_kit
