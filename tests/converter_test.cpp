// SPDX-License-Identifier: ISC
// The converter run as a program: command line, file format, output bytes.
#include <gtest/gtest.h>

#include "harness.h"

#include <cstdio>
#include <string>
#include <vector>

using harness::run;
using harness::temp_dir;
using harness::write_file;

namespace {

const std::string usage_line = "usage: numbrapix [-a] numbrafile\n";

std::string message(const std::string &text)
{
    return "numbrapix: " + text + "\n";
}

// A numbra image file from its two matrices, written as numerical tools
// write them: the header lines, then one matrix row per line.
std::string numbra(const std::string &map_rows, int n, const std::string &image_rows, int height, int width)
{
    return "# name: map\n# type: matrix\n# rows: " + std::to_string(n) + "\n# columns: 3\n" + map_rows +
           "\n\n# name: X\n# type: matrix\n# rows: " + std::to_string(height) +
           "\n# columns: " + std::to_string(width) + "\n" + image_rows;
}

// An image of count pixels in one row, with indices cycling through 1..n.
std::string cycling_row(int count, int n)
{
    std::string row;
    for (int i = 0; i < count; i++)
        row += " " + std::to_string(i % n + 1);
    return row + "\n";
}

const std::string black_white = " 0 0 0\n 1 1 1\n";
const std::string red_blue = " 1 0 0\n 0 0 1\n";

// Writes text into a fresh file and converts it, raw or plain.
harness::result convert(const std::string &text, bool plain = false)
{
    temp_dir dir;
    write_file(dir / "in.txt", text);
    if (plain)
        return run({NUMBRAPIX, "-a", dir / "in.txt"});
    return run({NUMBRAPIX, dir / "in.txt"});
}

// text with the first occurrence of from replaced by to.
std::string replaced(std::string text, const std::string &from, const std::string &to)
{
    return text.replace(text.find(from), from.size(), to);
}

std::string hex(const std::string &bytes)
{
    std::string s;
    char b[4];
    for (unsigned char c : bytes) {
        snprintf(b, sizeof b, "%02x ", c);
        s += b;
    }
    return s;
}

} // namespace

// ---------------------------------------------------------------------------
// Command line

struct command_case {
    const char *name;
    std::vector<std::string> args; // "FILE" stands for a valid input file
    std::string err;               // exact standard error, after any C library line
    bool library_line;             // getopt's own report comes first
    int status;
};

TEST(command_line, table)
{
    temp_dir dir;
    write_file(dir / "in.txt", numbra(black_white, 2, " 1 2\n", 1, 2));
    write_file(dir / "-a", numbra(black_white, 2, " 2 1\n", 1, 2));
    write_file(dir / "-", numbra(black_white, 2, " 1 1\n", 1, 2));
    const std::vector<command_case> cases = {
        {"no arguments", {}, usage_line, false, 1},
        {"-h with a file", {"-h", "FILE"}, usage_line, false, 1},
        {"-h after -a in one word", {"-ah", "FILE"}, usage_line, false, 1},
        {"unknown option", {"-x", "FILE"}, message("unrecognized option") + usage_line, true, 1},
        {"-a alone", {"-a"}, message("input file name missing") + usage_line, false, 1},
        {"two file names", {"FILE", "FILE"}, message("input file name missing") + usage_line, false, 1},
        {"option after the file name", {"FILE", "-a"}, message("input file name missing") + usage_line, false, 1},
        {"missing file", {"no-such-file"}, message("unable to open input file"), false, 1},
        {"a directory", {"."}, message("unable to open input file"), false, 1},
        {"valid file", {"FILE"}, "", false, 0},
        {"-- then -a as the file name", {"--", "-a"}, "", false, 0},
        {"lone - is a file name", {"-"}, "", false, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> argv = {NUMBRAPIX};
        for (const auto &a : c.args)
            argv.push_back(a == "FILE" ? "in.txt" : a);
        auto r = run(argv, {.cwd = dir.path});
        EXPECT_EQ(r.status, c.status);
        std::string err = r.err;
        if (c.library_line) {
            auto nl = err.find('\n');
            ASSERT_NE(nl, std::string::npos);
            EXPECT_NE(err.substr(0, nl).find("'x'"), std::string::npos) << err;
            err = err.substr(nl + 1);
        }
        EXPECT_EQ(err, c.err);
        if (c.status != 0)
            EXPECT_EQ(r.out, "");
        else
            EXPECT_EQ(r.out.substr(0, 3), "P4\n");
    }
}

TEST(command_line, dash_dash_and_lone_dash_open_those_names)
{
    temp_dir dir;
    write_file(dir / "-a", numbra(black_white, 2, " 2 1\n", 1, 2));
    write_file(dir / "-", numbra(black_white, 2, " 1 1\n", 1, 2));
    EXPECT_EQ(run({NUMBRAPIX, "-a", "--", "-a"}, {.cwd = dir.path}).out, "P1\n2 1\n0 1 \n");
    EXPECT_EQ(run({NUMBRAPIX, "-a", "-"}, {.input = "# junk", .cwd = dir.path}).out, "P1\n2 1\n1 1 \n");
}

// ---------------------------------------------------------------------------
// Reading: every failure is one message line, status 1 and no output.

struct failure_case {
    const char *name;
    std::string text;
    const char *message;
};

TEST(reader, failures)
{
    const std::string invalid = "not a valid numbra image file";
    const std::string reading = "error reading numbra image file";
    const std::string entries = "error reading color map entries";
    const std::string bad_map = "invalid color map in numbra image file";
    const std::string memory = "out of memory";
    const std::string image = "# name: X\n# type: matrix\n# rows: 1\n# columns: 2\n 1 2\n";
    const std::string map_head = "# name: map\n# type: matrix\n";
    const std::vector<failure_case> cases = {
        // header lines
        {"empty file", "", invalid.c_str()},
        {"blank line first", "\n" + numbra(black_white, 2, " 1 2\n", 1, 2), invalid.c_str()},
        {"space first", " " + numbra(black_white, 2, " 1 2\n", 1, 2), invalid.c_str()},
        {"comment line first", "# created by hand\n" + numbra(black_white, 2, " 1 2\n", 1, 2), invalid.c_str()},
        {"map named mapping", "# name: mapping\n# type: matrix\n# rows: 2\n# columns: 3\n" + black_white + image,
         invalid.c_str()},
        {"map named Map", "# name: Map\n# type: matrix\n# rows: 2\n# columns: 3\n" + black_white + image,
         invalid.c_str()},
        {"type string", "# name: map\n# type: string\n# rows: 2\n# columns: 3\n" + black_white + image,
         invalid.c_str()},
        {"blank before the colon of name", "# name : map\n# type: matrix\n# rows: 2\n# columns: 3\n" + black_white,
         invalid.c_str()},
        {"blank before the colon of rows", map_head + "# rows : 2\n# columns: 3\n" + black_white + image,
         reading.c_str()},
        {"rows abc", map_head + "# rows: abc\n# columns: 3\n" + black_white + image, reading.c_str()},
        {"rows a lone sign", map_head + "# rows: -\n# columns: 3\n" + black_white + image, reading.c_str()},
        {"rows beyond int", map_head + "# rows: 2147483648\n# columns: 3\n" + black_white + image,
         reading.c_str()},
        {"rows far below int", map_head + "# rows: -21474836480\n# columns: 3\n" + black_white + image,
         reading.c_str()},
        {"columns missing", map_head + "# rows: 2\n" + black_white + image, reading.c_str()},
        {"image name Y", replaced(numbra(black_white, 2, "", 0, 0), "# name: X", "# name: Y"), invalid.c_str()},
        {"image type string", map_head + "# rows: 2\n# columns: 3\n" + black_white +
                                  "# name: X\n# type: string\n# rows: 1\n# columns: 2\n 1 2\n",
         invalid.c_str()},
        {"image columns abc", map_head + "# rows: 2\n# columns: 3\n" + black_white +
                                  "# name: X\n# type: matrix\n# rows: 1\n# columns: abc\n 1 2\n",
         reading.c_str()},
        {"image rows beyond int", replaced(numbra(black_white, 2, "", 0, 0), "rows: 0", "rows: 9999999999"),
         reading.c_str()},
        // the colour map's shape
        {"four columns", map_head + "# rows: 2\n# columns: 4\n", bad_map.c_str()},
        {"no entries", map_head + "# rows: 0\n# columns: 3\n" + image, bad_map.c_str()},
        {"negative entries", map_head + "# rows: -1\n# columns: 3\n" + image, memory.c_str()},
        {"negative columns checked first", map_head + "# rows: -1\n# columns: 2\n", bad_map.c_str()},
        // values
        {"too few map values", map_head + "# rows: 2\n# columns: 3\n 0 0 0\n 1 1\n", entries.c_str()},
        {"too many map values", map_head + "# rows: 1\n# columns: 3\n 0 0 0 1\n" + image, invalid.c_str()},
        {"rows smaller than the map", map_head + "# rows: 1\n# columns: 3\n" + black_white + image,
         invalid.c_str()},
        {"nan", map_head + "# rows: 1\n# columns: 3\n nan 0 0\n" + image, entries.c_str()},
        {"inf", map_head + "# rows: 1\n# columns: 3\n inf 0 0\n" + image, entries.c_str()},
        {"infinity with sign", map_head + "# rows: 1\n# columns: 3\n -infinity 0 0\n" + image, entries.c_str()},
        {"exponent without digits", map_head + "# rows: 1\n# columns: 3\n 1e 0 0\n" + image, entries.c_str()},
        {"exponent sign without digits", map_head + "# rows: 1\n# columns: 3\n 1e+ 0 0\n" + image,
         entries.c_str()},
        {"a lone point", map_head + "# rows: 1\n# columns: 3\n . 0 0\n" + image, entries.c_str()},
        {"hexadecimal leaves x10", map_head + "# rows: 1\n# columns: 3\n 0x10 0 0\n" + image, entries.c_str()},
        {"too few image values", numbra(black_white, 2, " 1 2\n 1\n", 2, 2), entries.c_str()},
        {"image value nan", numbra(black_white, 2, " 1 nan\n", 1, 2), entries.c_str()},
        {"negative image rows", numbra(black_white, 2, "", -1, 2), memory.c_str()},
        {"negative image columns", numbra(black_white, 2, "", 2, -1), memory.c_str()},
        // a header that claims far more than the file holds
        {"50000 x 50000 declared", numbra(black_white, 2, " 1 2 1\n", 50000, 50000), entries.c_str()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto r = convert(c.text);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, message(c.message));
    }
}

// What the format accepts beyond the plainest layout.
TEST(reader, accepted_layouts)
{
    const std::string tail = "# name: X\n# type: matrix\n# rows: 1\n# columns: 2\n 2 1\n";
    const std::string expected = "P1\n2 1\n0 1 \n";
    const std::vector<std::pair<const char *, std::string>> cases = {
        {"no blanks at all", "#name:map\n#type:matrix\n#rows:2\n#columns:3\n 0 0 0 1 1 1\n#name:X\n#type:matrix\n"
                             "#rows:1\n#columns:2\n2 1"},
        {"extra blanks, tabs and blank lines",
         "#  name:\tmap  \n\n\n#   type:   matrix\r\n# rows:\v2\f\n# columns: 3\n\n0 0 0\n\n1 1 1\n\n\n\n" + tail},
        {"values spread over lines", "# name: map\n# type: matrix\n# rows: 2\n# columns: 3\n0\n0\n0\n1\n1\n1\n" +
                                         tail},
        {"signed counts", "# name: map\n# type: matrix\n# rows: +2\n# columns: +3\n 0 0 0\n 1 1 1\n" + tail},
        {"leading zeros in counts", "# name: map\n# type: matrix\n# rows: 0002\n# columns: 03\n 0 0 0\n 1 1 1\n" +
                                        tail},
        {"text after the last value", "# name: map\n# type: matrix\n# rows: 2\n# columns: 3\n 0 0 0\n 1 1 1\n" +
                                          tail + "trailing junk\x01\xff nan"},
        {"no newline at the end", "# name: map\n# type: matrix\n# rows: 2\n# columns: 3\n 0 0 0\n 1 1 1\n"
                                  "# name: X\n# type: matrix\n# rows: 1\n# columns: 2\n 2 1"},
    };
    for (const auto &[name, text] : cases) {
        SCOPED_TRACE(name);
        auto r = convert(text, true);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, expected);
    }
}

// ---------------------------------------------------------------------------
// Values: colour components become trunc(clamp(v, 0, 1) x 255) in double,
// image values trunc(clamp(v, 1, n)). A gray map shows components directly
// as a P2 image, so one pixel per entry reads them back.

struct value_case {
    const char *written;
    int component; // as a gray value
};

TEST(values, colour_components)
{
    const std::vector<value_case> cases = {
        {"0", 0},           {"1", 255},          {"0.5", 127},        {"-0.3", 0},
        {"1.0", 255},       {"1.7", 255},        {"0.999", 254},      {"0.6", 153},
        {"-0", 0},          {"+1", 255},         {"2", 255},          {"-5", 0},
        {"1e999", 255},     {"-1e999", 0},       {"1e-999", 0},       {".5", 127},
        {"5.", 255},        {"5e-1", 127},       {"0.5E0", 127},      {"0.25e+1", 255},
        {"00000000000000000000000000001", 255},  {"0.0039215686274509", 0},
        {"0.0039215686274510", 1},               {"99999999999999999999999", 255},
        {"0.99999999999999999999999", 255}, // rounds to 1.0 as a double
        {"1e-400", 0},      {"4.9e-324", 0},     {"1e+0000000000000000000001", 255},
    };
    std::string map, image;
    for (size_t i = 0; i < cases.size(); i++) {
        map += std::string(" ") + cases[i].written + " " + cases[i].written + " " + cases[i].written + "\n";
        image += " " + std::to_string(i + 1);
    }
    const int n = int(cases.size());
    auto r = convert(numbra(map, n, image + "\n", 1, n), true);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string expected = "P2\n" + std::to_string(n) + " 1\n255\n";
    for (size_t i = 0; i < cases.size(); i++)
        expected += std::to_string(cases[i].component) + ((i + 1) % 13 == 0 ? "\n" : " ");
    if (cases.size() % 13 != 0)
        expected += "\n";
    EXPECT_EQ(r.out, expected);
}

TEST(values, long_numbers_round_correctly)
{
    // Thousand-digit spellings of numbers just below 1/255 (0 after
    // truncation) and just above (1), and a 5001-digit integer.
    std::string below = "0.0039215686274509" + std::string(1000, '0') + "1";
    std::string above = "0.0039215686274510" + std::string(1000, '0') + "1";
    std::string ones = "1" + std::string(5000, '0');
    std::string map = " " + below + " " + below + " " + below + "\n " + above + " " + above + " " + above + "\n " +
                      ones + " " + ones + " " + ones + "\n";
    auto r = convert(numbra(map, 3, " 1 2 3\n", 1, 3), true);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "P2\n3 1\n255\n0 1 255 \n");
}

TEST(values, image_indices_clamp_then_truncate)
{
    // 16 entries of distinct grays 0, 17, ..., 255, so each index shows.
    std::string map;
    for (int i = 0; i < 16; i++) {
        char gray[32];
        snprintf(gray, sizeof gray, " %.6f", (i * 17 + 0.5) / 255);
        map += std::string(gray) + gray + gray + "\n";
    }
    // Written value -> expected entry number.
    const std::vector<std::pair<std::string, int>> cases = {
        {"0", 1},      {"1.9", 1},     {"1000", 16},  {"2.9", 2},    {"-5", 1},    {"16", 16},
        {"16.99", 16}, {"17", 16},     {"-0", 1},     {"+3", 3},     {"3e0", 3},   {"0.3e1", 3},
        {"1e999", 16}, {"-1e999", 1},  {"0005", 5},   {"15.999999999999999999", 16},
        {"999999999999999999999999999999", 16},       {"-999999999999999999999999", 1},
        {"4.", 4},     {".9", 1},      {"2147483648", 16},
    };
    std::string image;
    for (const auto &c : cases)
        image += " " + c.first;
    auto r = convert(numbra(map, 16, image + "\n", 1, int(cases.size())), true);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string expected = "P2\n" + std::to_string(cases.size()) + " 1\n255\n";
    for (size_t i = 0; i < cases.size(); i++)
        expected += std::to_string((cases[i].second - 1) * 17) + ((i + 1) % 13 == 0 ? "\n" : " ");
    if (cases.size() % 13 != 0)
        expected += "\n";
    EXPECT_EQ(r.out, expected);
}

// ---------------------------------------------------------------------------
// Classification: the kind follows from the 8-bit components.

TEST(classification, kinds)
{
    const std::vector<std::tuple<const char *, std::string, int, const char *>> cases = {
        {"black then white", " 0 0 0\n 1 1 1\n", 2, "P4"},
        {"white then black", " 1 1 1\n 0 0 0\n", 2, "P4"},
        {"black twice", " 0 0 0\n 0 0 0\n", 2, "P5"},
        {"0.999 is not white", " 0 0 0\n 0.999 0.999 0.999\n", 2, "P5"},
        {"black, gray, white", " 0 0 0\n 0.5 0.5 0.5\n 1 1 1\n", 3, "P5"},
        {"one gray entry", " 0.2 0.2 0.2\n", 1, "P5"},
        {"one black entry", " 0 0 0\n", 1, "P5"},
        {"red and blue", red_blue, 2, "P6"},
        {"nearly gray stays gray", " 0.5 0.501 0.5\n", 1, "P5"},
        {"one colour entry clears gray for good", " 0.2 0.2 0.2\n 0.2 0.2 0.3\n 1 1 1\n", 3, "P6"},
        {"black and a colour", " 0 0 0\n 1 1 0\n", 2, "P6"},
    };
    for (const auto &[name, map, n, magic] : cases) {
        SCOPED_TRACE(name);
        auto r = convert(numbra(map, n, " 1\n", 1, 1));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.substr(0, 3), std::string(magic) + "\n");
    }
}

TEST(classification, black_entry_is_bit_1_in_either_order)
{
    EXPECT_EQ(convert(numbra(" 0 0 0\n 1 1 1\n", 2, " 1 2 2 1\n", 1, 4), true).out, "P1\n4 1\n1 0 0 1 \n");
    EXPECT_EQ(convert(numbra(" 1 1 1\n 0 0 0\n", 2, " 1 2 2 1\n", 1, 4), true).out, "P1\n4 1\n0 1 1 0 \n");
}

// ---------------------------------------------------------------------------
// Output layout, byte for byte.

TEST(output, raw_bitmap_pads_each_row)
{
    // 9 x 2: the second byte of each row holds one pixel and seven 0 bits.
    auto r = convert(numbra(black_white, 2, " 1 2 1 2 1 2 1 2 1\n 2 2 2 2 2 2 2 2 1\n", 2, 9));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(hex(r.out), hex(std::string("P4\n9 2\n\xaa\x80\x00\x80", 11)));
}

TEST(output, raw_graymap_and_pixmap)
{
    auto gray = convert(numbra(" 0 0 0\n 0.5 0.5 0.5\n 1 1 1\n", 3, " 1 2 3\n 3 2 1\n", 2, 3));
    EXPECT_EQ(hex(gray.out), hex(std::string("P5\n3 2\n255\n\x00\x7f\xff\xff\x7f\x00", 17)));
    // Distinct red, green and blue components catch any swap.
    auto colour = convert(numbra(" 1 0.5 0\n 0 0.2 0.6\n", 2, " 1 2\n", 1, 2));
    EXPECT_EQ(hex(colour.out), hex(std::string("P6\n2 1\n255\n\xff\x7f\x00\x00\x33\x99", 17)));
}

TEST(output, plain_line_lengths)
{
    struct layout_case {
        const char *name;
        std::string map;
        int n, pixels;
        std::string expected_body;
    };
    auto repeat = [](const std::string &item, int count) {
        std::string s;
        for (int i = 0; i < count; i++)
            s += item;
        return s;
    };
    const std::string bits31 = repeat("1 0 ", 15) + "1\n";
    const std::vector<layout_case> cases = {
        {"62 bits: two full lines", black_white, 2, 62, bits31 + repeat("0 1 ", 15) + "0\n"},
        {"63 bits: a third line with one", black_white, 2, 63, bits31 + repeat("0 1 ", 15) + "0\n1 \n"},
        {"13 grays: one full line", " 0 0 0\n 0.5 0.5 0.5\n 1 1 1\n", 3, 13,
         "0 127 255 0 127 255 0 127 255 0 127 255 0\n"},
        {"14 grays", " 0 0 0\n 0.5 0.5 0.5\n 1 1 1\n", 3, 14,
         "0 127 255 0 127 255 0 127 255 0 127 255 0\n127 \n"},
        {"7 triples: 5, then 2 and a newline", red_blue, 2, 7,
         "255 0 0 0 0 255 255 0 0 0 0 255 255 0 0\n0 0 255 255 0 0 \n"},
        {"5 triples: one full line", red_blue, 2, 5, "255 0 0 0 0 255 255 0 0 0 0 255 255 0 0\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto r = convert(numbra(c.map, c.n, cycling_row(c.pixels, c.n), 1, c.pixels), true);
        ASSERT_EQ(r.status, 0) << r.err;
        // The body starts after the size line, or after the maximum value.
        auto body_start = c.map == black_white ? r.out.find('\n', 3) + 1 : r.out.find("255\n") + 4;
        EXPECT_EQ(r.out.substr(body_start), c.expected_body);
    }
}

TEST(output, plain_counter_runs_across_rows)
{
    // 3 x 5 gray pixels: 15 items make one line of 13 and one of 2, not
    // three lines of 5.
    auto r = convert(numbra(" 0 0 0\n 1 1 1\n 0.5 0.5 0.5\n", 3, cycling_row(5, 3) + cycling_row(5, 3) +
                                                                   cycling_row(5, 3), 3, 5), true);
    EXPECT_EQ(r.out, "P2\n5 3\n255\n0 255 127 0 255 0 255 127 0 255 0 255 127\n0 255 \n");
}

TEST(output, empty_images_are_headers_alone)
{
    const std::vector<std::tuple<int, int, bool, std::string, std::string>> cases = {
        {0, 5, false, black_white, "P4\n5 0\n"},
        {3, 0, false, black_white, "P4\n0 3\n"},
        {0, 0, true, black_white, "P1\n0 0\n"},
        {0, 2, true, red_blue, "P3\n2 0\n255\n"},
        {2, 0, false, " 0.5 0.5 0.5\n", "P5\n0 2\n255\n"},
    };
    for (const auto &[h, w, plain, map, expected] : cases) {
        auto r = convert(numbra(map, map == " 0.5 0.5 0.5\n" ? 1 : 2, "", h, w), plain);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, expected);
    }
}

TEST(output, large_colour_map_beyond_16_bits)
{
    // 70000 entries; pixels name entries past 65535, which must come out
    // as themselves, not wrapped.
    std::string map;
    for (int i = 0; i < 70000; i++)
        map += i == 69999 ? " 1 0 0\n" : i == 65536 ? " 0 1 0\n" : " 0 0 1\n";
    auto r = convert(numbra(map, 70000, " 70000 65537 1 99999\n", 1, 4), true);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "P3\n4 1\n255\n255 0 0 0 255 0 0 0 255 255 0 0 \n");
}

TEST(output, write_failure_is_reported)
{
    temp_dir dir;
    write_file(dir / "in.txt", numbra(black_white, 2, " 1 2\n", 1, 2));
    for (const char *flag : {"", "-a"}) {
        std::string cmd = std::string("'") + NUMBRAPIX + "' " + flag + " '" + (dir / "in.txt") + "' > /dev/full";
        auto r = harness::shell(cmd);
        EXPECT_EQ(r.status, 1) << flag;
        EXPECT_EQ(r.err, message("error writing output")) << flag;
    }
}

// ---------------------------------------------------------------------------
// Netpbm's own readers agree with every form, and the plain and raw
// outputs of one input decode to the same image.

TEST(netpbm, readers_accept_all_six_forms)
{
    // Odd sizes (13 x 7) so that padding and line wrapping both show.
    struct form {
        const char *name;
        std::string map;
        int n;
        const char *kind; // as pamfile names it
    };
    const std::vector<form> forms = {
        {"bitmap", black_white, 2, "PBM"},
        {"graymap", " 0 0 0\n 0.5 0.5 0.5\n 1 1 1\n", 3, "PGM"},
        {"pixmap", " 1 0.5 0\n 0 0.2 0.6\n 0.1 0.9 0.3\n", 3, "PPM"},
    };
    for (const auto &f : forms) {
        SCOPED_TRACE(f.name);
        temp_dir dir;
        std::string text = numbra(f.map, f.n, "", 7, 13);
        std::string image;
        for (int y = 0; y < 7; y++)
            image += cycling_row(13, std::min(f.n, y % 2 ? 2 : 3));
        write_file(dir / "in.txt", text + image);
        std::string in = "'" + (dir / "in.txt") + "'";
        std::string prog = std::string("'") + NUMBRAPIX + "'";
        auto raw_info = harness::shell(prog + " " + in + " | pamfile");
        auto plain_info = harness::shell(prog + " -a " + in + " | pamfile");
        EXPECT_EQ(raw_info.status, 0) << raw_info.err;
        EXPECT_NE(raw_info.out.find(std::string(f.kind) + " raw, 13 by 7"), std::string::npos) << raw_info.out;
        EXPECT_NE(plain_info.out.find(std::string(f.kind) + " plain, 13 by 7"), std::string::npos)
            << plain_info.out;
        // Both decode, through pamtopnm, to the same plain image.
        auto from_raw = harness::shell(prog + " " + in + " | pamtopnm -plain");
        auto from_plain = harness::shell(prog + " -a " + in + " | pamtopnm -plain");
        EXPECT_EQ(from_raw.status, 0) << from_raw.err;
        EXPECT_EQ(from_plain.status, 0) << from_plain.err;
        EXPECT_FALSE(from_raw.out.empty());
        EXPECT_EQ(from_raw.out, from_plain.out);
        // And pnmtopng takes it as it comes.
        EXPECT_EQ(harness::shell(prog + " " + in + " | pnmtopng > /dev/null").status, 0);
    }
}

TEST(netpbm, examples_convert_and_decode)
{
    for (const char *name : {"sunset", "ramp", "checker"}) {
        SCOPED_TRACE(name);
        std::string in = std::string("'") + SOURCE_DIR + "/examples/" + name + ".txt'";
        std::string prog = std::string("'") + NUMBRAPIX + "'";
        auto from_raw = harness::shell(prog + " " + in + " | pamtopnm -plain");
        auto from_plain = harness::shell(prog + " -a " + in + " | pamtopnm -plain");
        EXPECT_EQ(from_raw.status, 0) << from_raw.err;
        EXPECT_FALSE(from_raw.out.empty());
        EXPECT_EQ(from_raw.out, from_plain.out);
    }
}
