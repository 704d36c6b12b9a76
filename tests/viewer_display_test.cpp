// SPDX-License-Identifier: ISC
// The viewer on a real display: the real converter, pnmtops and
// Ghostscript on a virtual X display of each test's own (tests/display.h),
// checked by looking at the screen. The window's size and every pixel it
// shows at many sizes and zooms and under the user's GS_OPTIONS, the
// README's screenshot, what is refused or reported before and after
// Ghostscript starts, the window closed, and the viewer run at a terminal
// under real window managers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <tuple>

#include <stdlib.h>

#include "display.h"
#include "harness.h"
#include "stand_ins.h"
#include "terminal.h"

namespace {

using harness::run;
using namespace display_kit;
using namespace stand_ins_kit;
using namespace terminal_kit;
using stand_ins_kit::PrintTo;

// ---------------------------------------------------------------------------
// The real chain: the real converter, pnmtops and Ghostscript, on a virtual
// X display, checked by looking at the screen.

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

// Runs the viewer on `file` at `zoom` on a display of its own with a
// screen of `screen` pixels, waits for Ghostscript's window, checks that
// it is `width` x `height` pixels and, with `check`, what it shows against
// the converter's own reading of the file, saves the screenshot as
// BINARY_DIR/`shot_name`, then presses Enter and checks that everything
// has ended and gone.
void view_for_real(const std::string &file, const std::string &zoom, int width, int height, const shot_check &check,
                   const std::string &shot_name, int screen_width = 1280, int screen_height = 1024,
                   const std::vector<std::string> &env = {})
{
    for (auto tool : {"Xvfb", "xwininfo", "xwd", "xwdtopnm", "pnmtopng", "pnmtops", "gs"})
        ASSERT_NE(which(tool), "") << tool << " is missing; tests/run installs it";
    picture source = read_ppm(run({NUMBRAPIX, "-a", file}).out);
    virtual_display display(std::to_string(screen_width) + "x" + std::to_string(screen_height) + "x24");
    temp_dir work;
    harness::options opt;
    opt.cwd = work.path;
    opt.env = {"DISPLAY=" + display.name};
    opt.env.insert(opt.env.end(), env.begin(), env.end());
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
    // Half a pixel, which binary floating point put a hair above the half.
    {.picture = {27, 27}, .zoom = "0.5", .window = {13, 13}},
    {.picture = {9, 9}, .zoom = "1.5", .window = {13, 13}},
    {.picture = {5, 5}, .zoom = "3.7", .window = {18, 18}},
    {.picture = {3, 37}, .zoom = "0.5", .window = {1, 18}},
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

// The user's GS_OPTIONS, which Ghostscript reads before the viewer's
// options: what would change the page (EPS cropping or fitting, which
// reset the page the viewer set, a page or paper size, a resolution,
// another device, another page than the first), or smooth the picture,
// is set back, and what is the user's to choose (anti-aliasing) changes
// nothing here. Each at the shapes Ghostscript draws in ways of its own
// and the sides of one pixel, every pixel checked.
const gs_options_row gs_options_rows[] = {
    {"eps_crop", "-dEPSCrop"},
    {"eps_fit_page", "-dEPSFitPage"},
    {"fit_page", "-dFitPage"},
    {"page_size_in_points", "-dDEVICEWIDTHPOINTS=595 -dDEVICEHEIGHTPOINTS=842"},
    {"page_height_in_points", "-dDEVICEHEIGHTPOINTS=100"},
    {"paper_size", "-sPAPERSIZE=a4"},
    {"page_size_in_pixels", "-g300x200"},
    {"resolution", "-r150"},
    {"fixed_media_and_resolution", "-dFIXEDMEDIA -dFIXEDRESOLUTION"},
    {"another_device", "-sDEVICE=x11alpha"},
    {"a_later_first_page", "-dFirstPage=2"},
    {"a_page_list", "-sPageList=2"},
    {"interpolated", "-dDOINTERPOLATE"},
    {"anti_aliased", "-dGraphicsAlphaBits=4 -dTextAlphaBits=4"},
    {"eps_crop_without_pause", "-dEPSCrop -dNOPAUSE"},
};

const window_row gs_options_window_rows[] = {
    {.picture = {1, 1}, .zoom = "1.2", .window = {1, 1}},   {.picture = {2, 3}, .zoom = "0.65", .window = {1, 2}},
    {.picture = {1, 2}, .zoom = "1.7", .window = {2, 3}},   {.picture = {3, 3}, .zoom = "0.7", .window = {2, 2}},
    {.picture = {5, 1}, .zoom = "0.45", .window = {2, 1}},  {.picture = {2, 600}, .zoom = "0.05", .window = {1, 30}},
    {.picture = {1, 1}, .zoom = "0.1", .window = {1, 1}},   {.picture = {40, 30}, .zoom = "2", .window = {80, 60}},
};

class viewer_user_gs_options : public testing::TestWithParam<std::tuple<gs_options_row, window_row>> {};

TEST_P(viewer_user_gs_options, leave_the_window_the_zoomed_picture_exactly)
{
    const auto &[options, row] = GetParam();
    temp_dir dir;
    write_file(dir / "corners.txt", cornered(row.picture.width, row.picture.height));
    view_for_real(dir / "corners.txt", row.zoom, row.window.width, row.window.height, window_check(row),
                  std::string("viewer-gs-options-") + options.label + "-" + window_label(row) + ".png", 1280, 1024,
                  {std::string("GS_OPTIONS=") + options.gs_options});
}

INSTANTIATE_TEST_SUITE_P(
    rows, viewer_user_gs_options,
    testing::Combine(testing::ValuesIn(gs_options_rows), testing::ValuesIn(gs_options_window_rows)),
    [](const testing::TestParamInfo<std::tuple<gs_options_row, window_row>> &p) {
        return std::string(std::get<0>(p.param).label) + "_" + window_label(std::get<1>(p.param));
    });

// -dNODISPLAY in GS_OPTIONS, which no option after it sets back, has
// Ghostscript draw on no window: it ends with a failure, the page not
// drawn, and the viewer says so, with or without an Enter piped in.
TEST(viewer_real_chain, ghostscript_told_to_open_no_window_fails)
{
    virtual_display display;
    for (bool piped : {false, true}) {
        SCOPED_TRACE(piped ? "Enter piped in" : "no input");
        temp_dir work;
        harness::options opt;
        opt.cwd = work.path;
        opt.env = {"DISPLAY=" + display.name, "GS_OPTIONS=-dNODISPLAY"};
        harness::session viewer({NUMBRAVIEW, SOURCE_DIR "/examples/sunset.txt", "2"}, opt);
        if (piped)
            viewer.send("\n");
        result r = viewer.finish(60);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, not_shown + "Ghostscript failed\n");
        EXPECT_TRUE(entries(work.path).empty()) << "the temporary file stays";
    }
}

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

// 500 x 500 pixels at zoom 8 under an address-space limit (ulimit -v) of
// 150000 or 100000 KiB, where Ghostscript showed a window white or
// scrambled and the view ended with 0: refused before Ghostscript
// starts, no window.
TEST(viewer_real_chain, a_window_beyond_the_address_space_limit_is_refused)
{
    if (harness::address_sanitized())
        GTEST_SKIP() << "a sanitized viewer cannot run under an address-space limit";
    temp_dir dir;
    write_file(dir / "corners.txt", cornered(500, 500));
    virtual_display display;
    for (const char *limit : {"150000", "100000"}) {
        SCOPED_TRACE(std::string("ulimit -v ") + limit);
        temp_dir work;
        harness::options opt;
        opt.cwd = work.path;
        opt.env = {"DISPLAY=" + display.name};
        harness::session viewer(
            {"/bin/sh", "-c", "ulimit -v \"$1\" && exec \"$2\" \"$3\" 8", "sh", limit, NUMBRAVIEW, dir / "corners.txt"},
            opt);
        result r = viewer.finish(60);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.rfind(not_shown + "a window of 4000 x 4000 pixels needs about 159 MiB, more than the "
                                          "address-space limit of ",
                              0),
                  0u)
            << r.err;
        EXPECT_TRUE(entries(work.path).empty()) << "the temporary file stays";
        EXPECT_EQ(display.ghostscript_window(), "") << "Ghostscript was started";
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

// ---------------------------------------------------------------------------
// Under a window manager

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
