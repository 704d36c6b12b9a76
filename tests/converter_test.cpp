// SPDX-License-Identifier: ISC
// The converter run as a program: command line, file format, output bytes.
//
// Two shapes of table: a run of the converter with the output and message
// it must give (harness::run_case), and a value as written in a file with
// the number it must become (value_row). Expected outputs are written out
// in full.
#include <gtest/gtest.h>

#include "converter.h"
#include "harness.h"
#include "oracle.h"

#include <cctype>
#include <cstdio>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using harness::temp_dir;
using harness::write_file;

namespace {

const std::string usage_line = "usage: numbrapix [-a] numbrafile\n";

std::string message(const std::string &text)
{
    return "numbrapix: " + text + "\n";
}

const std::string invalid = "not a valid numbra image file";
const std::string reading = "error reading numbra image file";
const std::string entries = "error reading color map entries";
const std::string bad_map = "invalid color map in numbra image file";
const std::string memory = "out of memory";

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
const std::string black_gray_white = " 0 0 0\n 0.5 0.5 0.5\n 1 1 1\n";
const std::string map_head = "# name: map\n# type: matrix\n";

using harness::run_case;

run_case converts(const std::string &name, const std::string &file, const std::string &out)
{
    return {.name = name, .file = file, .out = out};
}

run_case converts_plain(const std::string &name, const std::string &file, const std::string &out)
{
    return {.name = name, .file = file, .args = {"-a", "in.txt"}, .out = out};
}

run_case fails(const std::string &name, const std::string &file, const std::string &why)
{
    return {.name = name, .file = file, .err = message(why), .status = 1};
}

void check(const std::vector<run_case> &rows)
{
    temp_dir dir;
    for (const auto &row : rows)
        harness::expect_run(converter::path(), row, dir.path);
}

// A value as a file writes it, and the number it must become.
struct value_row {
    std::string written;
    int expected;
};

// Converts the values in order as the pixels of one raw image and returns
// its pixel bytes, after the header.
std::string raw_pixels(const std::string &map_rows, int n, const std::vector<value_row> &values)
{
    std::string image;
    for (const auto &v : values)
        image += " " + v.written;
    temp_dir dir;
    write_file(dir / "in.txt", numbra(map_rows, n, image + "\n", 1, int(values.size())));
    auto r = harness::run({converter::path(), dir / "in.txt"});
    EXPECT_EQ(r.err, "");
    const std::string header = "P5\n" + std::to_string(values.size()) + " 1\n255\n";
    EXPECT_EQ(r.out.substr(0, header.size()), header);
    return r.out.size() == header.size() + values.size() ? r.out.substr(header.size()) : "";
}

// A file as tests/refused_files.tsv writes it, a printf format: its
// escapes made bytes. Anything printf would read otherwise fails the test,
// so that the two readers of the table make the same files of it.
std::string unescaped(const std::string &format)
{
    std::string bytes;
    for (size_t i = 0; i < format.size(); i++) {
        char c = format[i];
        EXPECT_NE(c, '%') << format;
        if (c != '\\') {
            bytes += c;
            continue;
        }
        char next = i + 1 < format.size() ? format[++i] : 0;
        const std::string plain = "ntrvf\\", made = "\n\t\r\v\f\\";
        if (next != 0 && plain.find(next) != std::string::npos) {
            bytes += made[plain.find(next)];
        } else if (next == 'x' && i + 2 < format.size() && isxdigit((unsigned char)format[i + 1])
                   && isxdigit((unsigned char)format[i + 2])) {
            bytes += char(std::stoi(format.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            ADD_FAILURE() << "escape \\" << next << " in " << format;
        }
    }
    return bytes;
}

// The rows of tests/refused_files.tsv, each a failure with its message;
// the words it defines replaced in the files after them.
std::vector<run_case> refused_files()
{
    std::istringstream table(harness::read_file(SOURCE_DIR "/tests/refused_files.tsv"));
    std::vector<std::pair<std::string, std::string>> words;
    std::vector<run_case> rows;
    for (std::string line; std::getline(table, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        std::vector<std::string> fields;
        for (size_t start = 0;;) {
            size_t tab = line.find('\t', start);
            fields.push_back(line.substr(start, tab == std::string::npos ? tab : tab - start));
            if (tab == std::string::npos)
                break;
            start = tab + 1;
        }
        if (line[0] == '{') {
            EXPECT_EQ(fields.size(), 2u) << line;
            words.emplace_back(fields[0], fields.back());
            continue;
        }
        EXPECT_EQ(fields.size(), 3u) << line;
        if (fields.size() != 3)
            continue;
        std::string file = fields[2];
        for (const auto &[word, text] : words)
            for (size_t at; (at = file.find(word)) != std::string::npos;)
                file.replace(at, word.size(), text);
        rows.push_back(fails(fields[0], unescaped(file), fields[1]));
    }
    return rows;
}

} // namespace

// ---------------------------------------------------------------------------
// Command line

TEST(command_line, table)
{
    const std::string missing = message("input file name missing") + usage_line;
    temp_dir dir;
    write_file(dir / "-a", numbra(black_white, 2, " 2 1\n", 1, 2));
    write_file(dir / "-", numbra(black_white, 2, " 1 1\n", 1, 2));
    const std::string in_txt = numbra(black_white, 2, " 1 2\n", 1, 2);
    const std::vector<run_case> rows = {
        {.name = "no arguments", .args = {}, .err = usage_line, .status = 1},
        {.name = "-h with a file", .file = in_txt, .args = {"-h", "in.txt"}, .err = usage_line, .status = 1},
        {.name = "-h after -a in one word", .file = in_txt, .args = {"-ah", "in.txt"}, .err = usage_line,
         .status = 1},
        {.name = "unknown option", .file = in_txt, .args = {"-x", "in.txt"},
         .err = message("unrecognized option") + usage_line, .status = 1, .library_line = true},
        {.name = "-a alone", .args = {"-a"}, .err = missing, .status = 1},
        {.name = "two file names", .file = in_txt, .args = {"in.txt", "in.txt"}, .err = missing, .status = 1},
        {.name = "option after the file name", .file = in_txt, .args = {"in.txt", "-a"}, .err = missing,
         .status = 1},
        {.name = "missing file", .args = {"no-such-file"}, .err = message("unable to open input file"),
         .status = 1},
        {.name = "a directory", .args = {"."}, .err = message("unable to open input file"), .status = 1},
        {.name = "valid file", .file = in_txt, .out = "P4\n2 1\n\x80"},
        {.name = "-- then -a as the file name", .args = {"--", "-a"}, .out = "P4\n2 1\n\x40"},
        {.name = "-- then -a as the file name, plain", .args = {"-a", "--", "-a"}, .out = "P1\n2 1\n0 1 \n"},
        // standard input is not read
        {.name = "lone - is a file name", .args = {"-"}, .input = "# junk", .out = "P4\n2 1\n\xc0"},
        {.name = "lone - is a file name, plain", .args = {"-a", "-"}, .input = "# junk", .out = "P1\n2 1\n1 1 \n"},
    };
    for (const auto &row : rows)
        harness::expect_run(converter::path(), row, dir.path);
}

// ---------------------------------------------------------------------------
// Reading: every failure is one message line, status 1 and no output. The
// files refused, with their messages, are a table of their own,
// tests/refused_files.tsv, which tests/man_pages.sh holds numbra(5) to.

TEST(reader, failures)
{
    const std::vector<run_case> rows = refused_files();
    ASSERT_FALSE(rows.empty());
    check(rows);
}

// Sizes: a header that claims far more than the file holds, and images
// whose byte size does not fit in a word.
TEST(reader, declared_sizes)
{
    // 257 entries: a pixmap of three bytes a pixel.
    std::string colours;
    for (int i = 0; i < 257; i++)
        colours += " " + std::to_string(i / 256.0) + " 0 1\n";
    std::string ones;
    for (int i = 0; i < 3000000; i++)
        ones += " 1";
    check({
        // 2.5 GB of bitmap: on a 64-bit machine the block is given (and
        // never touched) and the values run out; a 32-bit one cannot give
        // it.
        fails("50000 x 50000 declared", numbra(black_white, 2, " 1 2 1\n", 50000, 50000),
              converter::word_bits() == 64 ? entries : memory),
        // 65536 x 1431655766 x 3 bytes: beyond any address space, and on
        // 32 bits the row's bytes (2^32 + 2) would wrap to 2.
        fails("65536 rows of 1431655766 three-byte pixels, two values",
              numbra(colours, 257, " 1 2\n", 65536, 1431655766), memory),
        fails("65536 rows of 1431655766 three-byte pixels, 3000000 values",
              numbra(colours, 257, ones + "\n", 65536, 1431655766), memory),
        fails("2147483647 x 2147483647 bitmap", numbra(black_white, 2, " 1\n", 2147483647, 2147483647), memory),
    });
}

// What the format accepts beyond the plainest layout.
TEST(reader, accepted_layouts)
{
    const std::string tail = "# name: X\n# type: matrix\n# rows: 1\n# columns: 2\n 2 1\n";
    const std::string map = "# name: map\n# type: matrix\n# rows: 2\n# columns: 3\n 0 0 0\n 1 1 1\n";
    const std::string out = "P1\n2 1\n0 1 \n";
    check({
        converts_plain("no blanks at all",
                       "#name:map\n#type:matrix\n#rows:2\n#columns:3\n 0 0 0 1 1 1\n#name:X\n#type:matrix\n"
                       "#rows:1\n#columns:2\n2 1",
                       out),
        converts_plain("extra blanks, tabs and blank lines",
                       "#  name:\tmap  \n\n\n#   type:   matrix\r\n# rows:\v2\f\n# columns: 3\n\n0 0 0\n\n1 1 1\n\n\n\n" +
                           tail,
                       out),
        converts_plain("values spread over lines",
                       "# name: map\n# type: matrix\n# rows: 2\n# columns: 3\n0\n0\n0\n1\n1\n1\n" + tail, out),
        converts_plain("signed counts",
                       "# name: map\n# type: matrix\n# rows: +2\n# columns: +3\n 0 0 0\n 1 1 1\n" + tail, out),
        converts_plain("leading zeros in counts",
                       "# name: map\n# type: matrix\n# rows: 0002\n# columns: 03\n 0 0 0\n 1 1 1\n" + tail, out),
        converts_plain("text after the last value", map + tail + "trailing junk\x01\xff nan", out),
        converts_plain("no newline at the end",
                       map + "# name: X\n# type: matrix\n# rows: 1\n# columns: 2\n 2 1", out),
        converts_plain("CR LF line ends", "# name: map\r\n# type: matrix\r\n# rows: 2\r\n# columns: 3\r\n"
                                          " 0 0 0\r\n 1 1 1\r\n\r\n# name: X\r\n# type: matrix\r\n# rows: 1\r\n"
                                          "# columns: 2\r\n 2 1\r\n",
                       out),
    });
}

// ---------------------------------------------------------------------------
// Values: colour components become trunc(clamp(v, 0, 1) x 255) in double,
// image values trunc(clamp(v, 1, n)). A gray map's entries show as the
// pixels of a raw graymap, so an image naming each entry once reads them
// back.

TEST(values, colour_components)
{
    const std::vector<value_row> rows = {
        {"0", 0},
        {"1", 255},
        {"0.5", 127},
        {"-0.3", 0},
        {"1.0", 255},
        {"1.7", 255},
        {"0.999", 254},
        // The product with 255 is formed in double: the double nearest to
        // 0.6 times 255 lies just below 153 when computed exactly (or in the
        // x87 unit's wider registers), and rounds to 153.
        {"0.6", 153},
        {"0.0039215686274509803", 1}, // 1/255, written with 17 digits
        {"-0", 0},
        {"+1", 255},
        {"2", 255},
        {"-5", 0},
        {"1e999", 255},
        {"-1e999", 0},
        {"1e-999", 0},
        {".5", 127},
        {"5.", 255},
        {"5e-1", 127},
        {"0.5E0", 127},
        {"0.25e+1", 255},
        {"00000000000000000000000000001", 255},
        {"0.0039215686274509", 0},
        {"0.0039215686274510", 1},
        {"99999999999999999999999", 255},
        {"0.99999999999999999999999", 255}, // rounds to 1.0 as a double
        {"1e-400", 0},
        {"4.9e-324", 0},
        {"1e+0000000000000000000001", 255},
        // Thousand-digit spellings of numbers just below 1/255 (0 after
        // truncation) and just above (1), and a 5001-digit integer.
        {"0.0039215686274509" + std::string(1000, '0') + "1", 0},
        {"0.0039215686274510" + std::string(1000, '0') + "1", 1},
        {"1" + std::string(5000, '0'), 255},
    };
    std::string map;
    std::vector<value_row> image;
    for (size_t i = 0; i < rows.size(); i++) {
        map += " " + rows[i].written + " " + rows[i].written + " " + rows[i].written + "\n";
        image.push_back({std::to_string(i + 1), rows[i].expected});
    }
    std::string pixels = raw_pixels(map, int(rows.size()), image);
    ASSERT_EQ(pixels.size(), rows.size());
    for (size_t i = 0; i < rows.size(); i++)
        EXPECT_EQ(int((unsigned char)pixels[i]), rows[i].expected) << rows[i].written.substr(0, 40);
}

// Every level k/255, written with 17 significant digits as numerical tools
// write doubles, reads back as k: the double nearest to k/255, times 255 in
// double, is k or a hair above it, never below.
TEST(values, every_level_written_with_17_digits_reads_back)
{
    std::string map;
    std::vector<value_row> image;
    for (int k = 0; k < 256; k++) {
        char level[32];
        snprintf(level, sizeof level, " %.17g", k / 255.0);
        map += std::string(level) + level + level + "\n";
        image.push_back({std::to_string(k + 1), k});
    }
    std::string pixels = raw_pixels(map, 256, image);
    ASSERT_EQ(pixels.size(), 256u);
    for (int k = 0; k < 256; k++)
        EXPECT_EQ(int((unsigned char)pixels[size_t(k)]), k);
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
    // Written value -> entry number.
    const std::vector<value_row> rows = {
        {"0", 1},
        {"1.9", 1},
        {"1000", 16},
        {"2.9", 2},
        {"-5", 1},
        {"16", 16},
        {"16.99", 16},
        {"17", 16},
        {"-0", 1},
        {"+3", 3},
        {"3e0", 3},
        {"0.3e1", 3},
        {"1e999", 16},
        {"-1e999", 1},
        {"0005", 5},
        {"15.999999999999999999", 16},
        {"999999999999999999999999999999", 16},
        {"-999999999999999999999999", 1},
        {"4.", 4},
        {".9", 1},
        {"2147483648", 16},
    };
    std::string pixels = raw_pixels(map, 16, rows);
    ASSERT_EQ(pixels.size(), rows.size());
    for (size_t i = 0; i < rows.size(); i++)
        EXPECT_EQ((unsigned char)pixels[i] / 17 + 1, rows[i].expected) << rows[i].written;
}

// ---------------------------------------------------------------------------
// Classification: the kind follows from the 8-bit components. Each image is
// one pixel, of entry 1.

TEST(classification, kinds)
{
    auto one_pixel = [](const std::string &map, int n) { return numbra(map, n, " 1\n", 1, 1); };
    check({
        converts("black then white", one_pixel(black_white, 2), std::string("P4\n1 1\n\x80", 8)),
        converts("white then black", one_pixel(" 1 1 1\n 0 0 0\n", 2), std::string("P4\n1 1\n\x00", 8)),
        converts("black twice", one_pixel(" 0 0 0\n 0 0 0\n", 2), std::string("P5\n1 1\n255\n\x00", 12)),
        converts("0.999 is not white", one_pixel(" 0 0 0\n 0.999 0.999 0.999\n", 2),
                 std::string("P5\n1 1\n255\n\x00", 12)),
        converts("black, gray, white", one_pixel(black_gray_white, 3), std::string("P5\n1 1\n255\n\x00", 12)),
        converts("one gray entry", one_pixel(" 0.2 0.2 0.2\n", 1), "P5\n1 1\n255\n\x33"),
        converts("one black entry", one_pixel(" 0 0 0\n", 1), std::string("P5\n1 1\n255\n\x00", 12)),
        converts("red and blue", one_pixel(red_blue, 2), std::string("P6\n1 1\n255\n\xff\x00\x00", 14)),
        converts("nearly gray stays gray", one_pixel(" 0.5 0.501 0.5\n", 1), "P5\n1 1\n255\n\x7f"),
        converts("one colour entry clears gray for good", one_pixel(" 0.2 0.2 0.2\n 0.2 0.2 0.3\n 1 1 1\n", 3),
                 "P6\n1 1\n255\n\x33\x33\x33"),
        converts("black and a colour", one_pixel(" 0 0 0\n 1 1 0\n", 2),
                 std::string("P6\n1 1\n255\n\x00\x00\x00", 14)),
        // The black entry is bit 1 whichever comes first.
        converts_plain("black then white, plain", numbra(black_white, 2, " 1 2 2 1\n", 1, 4), "P1\n4 1\n1 0 0 1 \n"),
        converts_plain("white then black, plain", numbra(" 1 1 1\n 0 0 0\n", 2, " 1 2 2 1\n", 1, 4),
                       "P1\n4 1\n0 1 1 0 \n"),
    });
}

// ---------------------------------------------------------------------------
// Output layout, byte for byte.

TEST(output, raw_forms)
{
    check({
        // 9 x 2: the second byte of each row holds one pixel and seven 0 bits.
        converts("bitmap 9 wide pads each row", numbra(black_white, 2, " 1 2 1 2 1 2 1 2 1\n 2 2 2 2 2 2 2 2 1\n", 2, 9),
                 std::string("P4\n9 2\n\xaa\x80\x00\x80", 11)),
        converts("graymap", numbra(black_gray_white, 3, " 1 2 3\n 3 2 1\n", 2, 3),
                 std::string("P5\n3 2\n255\n\x00\x7f\xff\xff\x7f\x00", 17)),
        // Distinct red, green and blue components catch any swap.
        converts("pixmap", numbra(" 1 0.5 0\n 0 0.2 0.6\n", 2, " 1 2\n", 1, 2),
                 std::string("P6\n2 1\n255\n\xff\x7f\x00\x00\x33\x99", 17)),
    });
}

// Raw bitmaps of every width around the bytes' edges, two rows each: the
// first row black, white, black, ..., the second all black but its last
// pixel. Each row starts a new byte.
TEST(output, raw_bitmap_widths)
{
    struct width_case {
        int width;
        std::string rows; // the packed bytes of both rows
    };
    const std::vector<width_case> cases = {
        {1, std::string("\x80\x00", 2)},
        {2, std::string("\x80\x80", 2)},
        {7, std::string("\xaa\xfc", 2)},
        {8, std::string("\xaa\xfe", 2)},
        {9, std::string("\xaa\x80\xff\x00", 4)},
        {15, std::string("\xaa\xaa\xff\xfc", 4)},
        {16, std::string("\xaa\xaa\xff\xfe", 4)},
        {17, std::string("\xaa\xaa\x80\xff\xff\x00", 6)},
        {25, std::string("\xaa\xaa\xaa\x80\xff\xff\xff\x00", 8)},
    };
    std::vector<run_case> rows;
    for (const auto &c : cases) {
        std::string first, second;
        for (int i = 0; i < c.width; i++) {
            first += i % 2 ? " 2" : " 1";
            second += i + 1 < c.width ? " 1" : " 2";
        }
        std::string header = "P4\n" + std::to_string(c.width) + " 2\n";
        rows.push_back(converts(std::to_string(c.width) + " wide", numbra(black_white, 2, first + "\n" + second + "\n", 2,
                                                                          c.width),
                                header + c.rows));
    }
    check(rows);
}

TEST(output, plain_line_lengths)
{
    auto row = [](const std::string &map, int n, int pixels) { return numbra(map, n, cycling_row(pixels, n), 1, pixels); };
    check({
        converts_plain("62 bits: two full lines", row(black_white, 2, 62),
                       "P1\n62 1\n"
                       "1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1\n"
                       "0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0\n"),
        converts_plain("63 bits: a third line with one", row(black_white, 2, 63),
                       "P1\n63 1\n"
                       "1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1\n"
                       "0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0\n"
                       "1 \n"),
        converts_plain("13 grays: one full line", row(black_gray_white, 3, 13),
                       "P2\n13 1\n255\n0 127 255 0 127 255 0 127 255 0 127 255 0\n"),
        converts_plain("14 grays", row(black_gray_white, 3, 14),
                       "P2\n14 1\n255\n0 127 255 0 127 255 0 127 255 0 127 255 0\n127 \n"),
        converts_plain("40 grays: three full lines and one", row(black_gray_white, 3, 40),
                       "P2\n40 1\n255\n"
                       "0 127 255 0 127 255 0 127 255 0 127 255 0\n"
                       "127 255 0 127 255 0 127 255 0 127 255 0 127\n"
                       "255 0 127 255 0 127 255 0 127 255 0 127 255\n"
                       "0 \n"),
        converts_plain("7 triples: 5, then 2 and a newline", row(red_blue, 2, 7),
                       "P3\n7 1\n255\n255 0 0 0 0 255 255 0 0 0 0 255 255 0 0\n0 0 255 255 0 0 \n"),
        converts_plain("5 triples: one full line", row(red_blue, 2, 5),
                       "P3\n5 1\n255\n255 0 0 0 0 255 255 0 0 0 0 255 255 0 0\n"),
        // 3 x 5 gray pixels: 15 items make one line of 13 and one of 2, not
        // three lines of 5.
        converts_plain("the count runs across rows", numbra(" 0 0 0\n 1 1 1\n 0.5 0.5 0.5\n", 3,
                                                            cycling_row(5, 3) + cycling_row(5, 3) + cycling_row(5, 3), 3, 5),
                       "P2\n5 3\n255\n0 255 127 0 255 0 255 127 0 255 0 255 127\n0 255 \n"),
    });
}

// The plain writer places eight texts at a time, and a line's newline can
// fall on any of them: at every length up to 40 pixels and in one long
// image, where the lines pass through every place in the groups, the
// plain output must be the raw image laid out in lines of 31, 13 or 5
// items (oracle::encode_plain, written apart from the converter).
TEST(output, plain_lines_match_the_raw_image_at_every_length)
{
    std::string colours; // 257 entries: three-byte pixels
    for (int i = 0; i < 257; i++)
        colours += " " + std::to_string(i / 256.0) + " 0.5 1\n";
    struct kind_case {
        const char *name;
        std::string map;
        int n;
    };
    const std::vector<kind_case> kinds = {
        {"bitmap", black_white, 2},
        {"graymap", black_gray_white, 3},
        {"pixmap of numbered pixels", red_blue, 2},
        {"pixmap of three-byte pixels", colours, 257},
    };
    std::vector<int> lengths;
    for (int length = 1; length <= 40; length++)
        lengths.push_back(length);
    lengths.push_back(500); // past a full turn of lines and groups: 248 bits, 104 grays, 40 colours
    temp_dir dir;
    for (const auto &k : kinds)
        for (int length : lengths) {
            SCOPED_TRACE(std::string(k.name) + ", " + std::to_string(length) + " pixels");
            write_file(dir / "in.txt", numbra(k.map, k.n, cycling_row(length, k.n), 1, length));
            auto raw = harness::run({converter::path(), dir / "in.txt"});
            auto plain = harness::run({converter::path(), "-a", dir / "in.txt"});
            oracle::image img;
            ASSERT_EQ(oracle::decode_raw(raw.out, img), "");
            EXPECT_EQ(plain.out, oracle::encode_plain(img));
        }
}

TEST(output, empty_images_are_headers_alone)
{
    check({
        converts("0 rows, bitmap", numbra(black_white, 2, "", 0, 5), "P4\n5 0\n"),
        converts("0 columns, bitmap", numbra(black_white, 2, "", 3, 0), "P4\n0 3\n"),
        converts_plain("0 x 0, plain bitmap", numbra(black_white, 2, "", 0, 0), "P1\n0 0\n"),
        converts_plain("0 rows, plain pixmap", numbra(red_blue, 2, "", 0, 2), "P3\n2 0\n255\n"),
        converts("0 columns, graymap", numbra(" 0.5 0.5 0.5\n", 1, "", 2, 0), "P5\n0 2\n255\n"),
    });
}

TEST(output, large_colour_map_beyond_16_bits)
{
    // 70000 entries; pixels name entries past 65535, which must come out
    // as themselves, not wrapped.
    std::string map;
    for (int i = 0; i < 70000; i++)
        map += i == 69999 ? " 1 0 0\n" : i == 65536 ? " 0 1 0\n" : " 0 0 1\n";
    const std::string file = numbra(map, 70000, " 70000 65537 1 99999\n", 1, 4);
    check({
        converts_plain("plain", file, "P3\n4 1\n255\n255 0 0 0 255 0 0 0 255 255 0 0 \n"),
        converts("raw", file, std::string("P6\n4 1\n255\n\xff\x00\x00\x00\xff\x00\x00\x00\xff\xff\x00\x00", 23)),
    });
}

TEST(output, write_failure_is_reported)
{
    temp_dir dir;
    write_file(dir / "in.txt", numbra(black_white, 2, " 1 2\n", 1, 2));
    for (const char *flag : {"", "-a"}) {
        std::string cmd = converter::quoted(converter::path()) + " " + flag + " '" + (dir / "in.txt") + "' > /dev/full";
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
        {"graymap", black_gray_white, 3, "PGM"},
        {"pixmap", " 1 0.5 0\n 0 0.2 0.6\n 0.1 0.9 0.3\n", 3, "PPM"},
    };
    const std::string prog = converter::quoted(converter::path());
    for (const auto &f : forms) {
        SCOPED_TRACE(f.name);
        temp_dir dir;
        std::string text = numbra(f.map, f.n, "", 7, 13);
        std::string image;
        for (int y = 0; y < 7; y++)
            image += cycling_row(13, std::min(f.n, y % 2 ? 2 : 3));
        write_file(dir / "in.txt", text + image);
        std::string in = "'" + (dir / "in.txt") + "'";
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
    const std::string prog = converter::quoted(converter::path());
    for (const char *name : {"sunset", "ramp", "checker"}) {
        SCOPED_TRACE(name);
        std::string in = std::string("'") + SOURCE_DIR + "/examples/" + name + ".txt'";
        auto from_raw = harness::shell(prog + " " + in + " | pamtopnm -plain");
        auto from_plain = harness::shell(prog + " -a " + in + " | pamtopnm -plain");
        EXPECT_EQ(from_raw.status, 0) << from_raw.err;
        EXPECT_FALSE(from_raw.out.empty());
        EXPECT_EQ(from_raw.out, from_plain.out);
    }
}
