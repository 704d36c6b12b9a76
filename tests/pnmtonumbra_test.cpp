// SPDX-License-Identifier: ISC
// pnmtonumbra run as a program: pictures made by Netpbm's generators,
// checked against the file their samples say it must be and converted back
// with numbrapix; the map texts of every level of several maxvals; bad
// input; the command line. The tests, and the numbrapix they convert back
// with, are native; the program may be another, such as one built for
// another machine and run under an emulator (tests/cross.sh):
//
//   PNMTONUMBRA            the program to run (default: the build's own)
//   PNMTONUMBRA_WORD_BITS  its word size, 32 or 64 (default: the tests' own)
//   PNMTONUMBRA_REFERENCE  a pnmtonumbra whose standard output, standard
//                          error and status it must repeat for every input
//                          of these tests (default: none)
#include <gtest/gtest.h>

#include "converter.h"
#include "expected_file.h"
#include "harness.h"

#include <array>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

using expected::component_text;
using expected::picture;
using harness::run;
using harness::shell;
using harness::temp_dir;
using harness::write_file;

namespace {

const std::string usage_line = "usage: pnmtonumbra [pnmfile]\n";

std::string program()
{
    const char *named = getenv("PNMTONUMBRA");
    return named && *named ? named : PNMTONUMBRA;
}

int word_bits()
{
    const char *bits = getenv("PNMTONUMBRA_WORD_BITS");
    return bits && *bits ? atoi(bits) : int(8 * sizeof(void *));
}

std::string reference()
{
    const char *named = getenv("PNMTONUMBRA_REFERENCE");
    return named ? named : "";
}

std::string message(const std::string &text)
{
    return "pnmtonumbra: " + text + "\n";
}

std::string in_quotes(const std::string &path)
{
    return converter::quoted(path);
}

// Where two outputs first differ, for a failure message.
std::string first_difference(const std::string &ours, const std::string &theirs)
{
    size_t at = 0;
    while (at < ours.size() && at < theirs.size() && ours[at] == theirs[at])
        at++;
    return "differs at byte " + std::to_string(at) + ": \"" + ours.substr(at, 40) + "\" against \"" +
           theirs.substr(at, 40) + "\"";
}

// With a reference named, the reference run with the same arguments and
// input must have done what the program under test did. The C library's
// line on a bad option starts with the program's own path, which is not
// the reference's: that much of it is left out.
void expect_as_reference(const std::vector<std::string> &args, const harness::options &opt,
                         const harness::result &ours, bool library_line = false)
{
    if (reference().empty())
        return;
    std::vector<std::string> argv = {reference()};
    argv.insert(argv.end(), args.begin(), args.end());
    harness::result theirs = run(argv, opt);
    std::string our_err = harness::without_sanitizer_notes(ours.err), their_err = harness::without_sanitizer_notes(theirs.err);
    if (library_line) {
        our_err.erase(0, our_err.find(": "));
        their_err.erase(0, their_err.find(": "));
    }
    EXPECT_EQ(ours.status, theirs.status) << "status, against the reference";
    EXPECT_EQ(our_err, their_err) << "standard error, against the reference";
    EXPECT_TRUE(ours.out == theirs.out) << "standard output " << first_difference(ours.out, theirs.out)
                                        << " of the reference";
}

// Decodes a plain PNM image (P1, P2 or P3, as pamtopnm -plain writes it);
// fails the test when it is anything else.
picture decode_plain(const std::string &text)
{
    picture p;
    std::istringstream in(text);
    std::string magic;
    in >> magic >> p.width >> p.height;
    EXPECT_TRUE(magic == "P1" || magic == "P2" || magic == "P3") << text.substr(0, 40);
    p.kind = magic.size() == 2 ? magic[1] - '0' : 0;
    p.maxval = 1;
    if (p.kind != 1)
        in >> p.maxval;
    for (size_t i = 0; i < p.width * p.height && in; i++) {
        std::array<unsigned long, 3> px{};
        if (p.kind == 1) {
            // bits may stand together without blanks
            char c;
            in >> c;
            px[0] = px[1] = px[2] = c == '0' ? 1 : 0;
        } else if (p.kind == 2) {
            in >> px[0];
            px[1] = px[2] = px[0];
        } else {
            in >> px[0] >> px[1] >> px[2];
        }
        p.pixels.push_back(px);
    }
    EXPECT_TRUE(in) << "plain image cut short";
    EXPECT_EQ(p.pixels.size(), p.width * p.height);
    return p;
}

// The samples of a Netpbm image through Netpbm's own plain writers. A
// graymap keeps its kind (pamtopnm would make a bitmap of maxval 1); a PAM
// becomes the PNM of its tuple type without the alpha plane.
picture samples_of(const std::string &path)
{
    const std::string magic = harness::read_file(path).substr(0, 2);
    const char *tool = magic == "P2" || magic == "P5" ? "pgmtopgm -plain" : "pamtopnm -plain";
    auto r = shell(std::string(tool) + " < " + in_quotes(path));
    EXPECT_EQ(r.status, 0) << r.err;
    return decode_plain(r.out);
}

// The number of significant digits in a decimal text.
int significant_digits(const std::string &text)
{
    std::string mantissa = text.substr(0, text.find_first_of("eE"));
    int count = 0;
    bool leading = true;
    for (char c : mantissa) {
        if (!isdigit((unsigned char)c))
            continue;
        leading = leading && c == '0';
        count += !leading;
    }
    return count;
}

// What shortest means, worked out another way: the fewest significant
// digits that %.*e can print and strtod read back as the same double.
int fewest_digits(double v)
{
    for (int digits = 1; digits <= 17; digits++) {
        char text[64];
        snprintf(text, sizeof text, "%.*e", digits - 1, v);
        if (strtod(text, nullptr) == v)
            return v == 0 ? 0 : digits;
    }
    return 17;
}

// ---------------------------------------------------------------------------
// Round trips

struct round_trip_case {
    const char *name;
    const char *command; // writes a Netpbm image on standard output
    int back;            // the kind numbrapix must write: 4 bitmap, 5 graymap, 6 pixmap
    bool more_images;    // the input holds more images than the first
};

// What GoogleTest shows of a case, in its failures and in the names CTest
// gives the tests: the case's name, rather than the struct's raw bytes
// (pointers that change from run to run). Not its command, whose ";" would
// split a CTest name.
void PrintTo(const round_trip_case &c, std::ostream *os)
{
    *os << c.name;
}

const std::vector<round_trip_case> &round_trip_cases()
{
    static const std::vector<round_trip_case> cases = {
        // maxval 255, raw and plain
        {"gray ramp of 256 levels", "pgmramp -lr 256 4", 5, false},
        {"plain diagonal gray ramp", "pgmramp -diag 33 21 | pamtopnm -plain", 5, false},
        {"gingham pixmap", "ppmpat -gingham3 40 30", 6, false},
        {"plain madras pixmap", "ppmpat -madras 64 48 | pamtopnm -plain", 6, false},
        {"rainbow", "ppmrainbow -width=200 -height=20 red green blue", 6, false},
        {"gradient of four corners", "pamgradient red green blue white 60 40 | pamtopnm", 6, false},
        {"more than 100000 colours",
         "pgmnoise -randomseed=1 400 300 > r.pgm && pgmnoise -randomseed=2 400 300 > g.pgm &&"
         " pgmnoise -randomseed=3 400 300 > b.pgm && rgb3toppm r.pgm g.pgm b.pgm",
         6, false},
        {"header comments", "printf 'P2\\n# made by hand\\n3 1\\n# levels\\n255\\n0 128 255\\n'", 5, false},
        {"only the first of two images", "pgmramp -lr 5 2; ppmpat -gingham2 4 4", 5, true},
        // bitmaps: always the map white, black
        {"bitmap of both colours", "pbmmake -gray 13 7", 4, false},
        {"plain bitmap, white only", "pbmmake -plain -white 9 2", 4, false},
        {"bitmap, black only", "pbmmake -black 17 3", 4, false},
        // kinds that numbrapix chooses from the map
        {"graymap of levels 0 and 255 only", "pbmmake -gray 10 3 | pamdepth 255 2>/dev/null", 4, false},
        {"graymap of one level", "pgmmake 0.5 6 2", 5, false},
        {"pixmap of gray pixels only", "pgmramp -lr 50 2 | ppmtoppm", 5, false},
        // PAM, with and without alpha
        {"PAM RGB", "pamgradient red green blue white 30 20", 6, false},
        {"PAM RGB_ALPHA", "pamgradient red green blue white 30 20 > c.pam && pgmramp -lr 30 20 > a.pgm &&"
                          " pamstack -tupletype=RGB_ALPHA c.pam a.pgm 2>/dev/null", 6, false},
        {"PAM GRAYSCALE", "pgmramp -tb 20 5 | pamtopam", 5, false},
        {"PAM GRAYSCALE_ALPHA", "pgmramp -tb 20 5 | pamtopam > g.pam && pgmramp -lr 20 5 > a.pgm &&"
                                " pamstack -tupletype=GRAYSCALE_ALPHA g.pam a.pgm 2>/dev/null", 5, false},
        {"PAM BLACKANDWHITE", "pbmmake -gray 11 3 | pamtopam", 4, false},
        {"PAM BLACKANDWHITE_ALPHA", "pbmmake -gray 11 3 | pamtopam > b.pam && pgmramp -lr 11 3 | pamdepth 1 > a.pgm &&"
                                    " pamstack -tupletype=BLACKANDWHITE_ALPHA b.pam a.pgm 2>/dev/null", 4, false},
        // shapes
        {"1 x 1", "ppmmake rgb:12/34/56 1 1", 6, false},
        {"1 x N", "pgmramp -tb 1 300", 5, false},
        {"N x 1", "ppmpat -gingham2 300 1", 6, false},
        {"1 x 1 bitmap", "pbmmake -black 1 1", 4, false},
        // every class of maxval
        {"maxval 1 graymap", "pgmramp -lr 20 2 | pamdepth 1", 4, false},
        {"maxval 15 pixmap", "ppmpat -gingham3 30 20 | pamdepth 15", 6, false},
        {"maxval 15 plain graymap", "pgmramp -lr -maxval=15 16 2 | pamtopnm -plain", 5, false},
        {"maxval 256 graymap", "pgmramp -lr -maxval=256 300 2", 5, false},
        {"maxval 256 pixmap", "pamgradient red green blue white 40 30 -maxval 256 | pamtopnm", 6, false},
        {"maxval 1000 plain pixmap", "pamgradient red green blue white 20 10 -maxval 1000 | pamtopnm -plain", 6, false},
        {"maxval 65535 graymap", "pgmramp -lr -maxval=65535 300 3", 5, false},
        {"maxval 65535 PAM RGB", "pamgradient black red blue white 120 90 -maxval 65535", 6, false},
        {"maxval 65535 plain pixmap", "pamgradient black red blue white 30 20 -maxval 65535 | pamtopnm -plain", 6, false},
    };
    return cases;
}

class round_trip : public testing::TestWithParam<round_trip_case> {};

TEST_P(round_trip, gives_the_picture_and_numbrapix_gives_it_back)
{
    const round_trip_case &c = GetParam();
    temp_dir dir;
    const std::string input = dir / "in.pnm", text = dir / "out.txt", back = dir / "back.pnm";
    auto made = shell("cd " + in_quotes(dir.path) + " && { " + c.command + "; } > in.pnm");
    ASSERT_EQ(made.status, 0) << made.err;
    const picture in = samples_of(input);
    ASSERT_FALSE(in.pixels.empty());

    auto r = run({program(), input});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    expect_as_reference({input}, {}, r);
    size_t entries = 0;
    const std::string wanted = expected::file(in, entries);
    if (r.out != wanted)
        ADD_FAILURE() << "output " << first_difference(r.out, wanted);

    // Each map value reads back as value / maxval exactly, in as few
    // significant digits as that takes.
    std::istringstream lines(r.out);
    std::string line;
    for (int i = 0; i < 4; i++)
        std::getline(lines, line);
    for (size_t e = 0; e < entries && std::getline(lines, line); e++) {
        std::istringstream values(line);
        std::string value;
        while (values >> value) {
            double v = strtod(value.c_str(), nullptr);
            double level = v * double(in.maxval);
            double nearest = double((unsigned long)(level + 0.5));
            EXPECT_EQ(v, nearest / double(in.maxval)) << value;
            EXPECT_EQ(significant_digits(value), fewest_digits(v)) << value;
        }
    }

    // numbrapix writes maxval 255, each sample s x 255 / maxval with the
    // fraction dropped, in the kind it chooses from the map.
    write_file(text, r.out);
    auto b = shell(NUMBRAPIX " " + in_quotes(text) + " > " + in_quotes(back));
    ASSERT_EQ(b.status, 0) << b.err;
    std::string kind = harness::read_file(back).substr(0, 3);
    EXPECT_EQ(kind, "P" + std::to_string(c.back) + "\n");
    const picture out = samples_of(back);
    ASSERT_EQ(out.width, in.width);
    ASSERT_EQ(out.height, in.height);
    size_t wrong = 0;
    for (size_t i = 0; i < in.pixels.size() && i < out.pixels.size(); i++)
        for (int s = 0; s < 3; s++) {
            unsigned long want = in.pixels[i][s] * 255 / in.maxval;
            unsigned long got = out.kind == 1 ? out.pixels[i][s] * 255 : out.pixels[i][s];
            if (got != want && wrong++ < 5)
                ADD_FAILURE() << "pixel " << i << " sample " << s << ": " << got << ", expected " << want;
        }

    // With maxval 255 (or a bitmap) and the same kind, the very bytes of
    // the raw image.
    auto raw = shell("pamtopnm < " + in_quotes(input));
    ASSERT_EQ(raw.status, 0) << raw.err;
    // pamtopnm converts every image of a stream: the first comes first.
    if ((in.maxval == 255 || in.kind == 1) && raw.out.substr(0, 2) == kind.substr(0, 2)) {
        const std::string bytes = harness::read_file(back);
        EXPECT_TRUE(bytes == (c.more_images ? raw.out.substr(0, bytes.size()) : raw.out))
            << "not the raw image's bytes";
    }
}

std::string case_name(const testing::TestParamInfo<round_trip_case> &param)
{
    std::string name;
    for (const char *p = param.param.name; *p; p++)
        name += isalnum((unsigned char)*p) ? *p : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(netpbm_pictures, round_trip, testing::ValuesIn(round_trip_cases()), case_name);

TEST(round_trip, the_sunset_example_comes_back_the_same)
{
    temp_dir dir;
    auto r = shell(NUMBRAPIX " " SOURCE_DIR "/examples/sunset.txt > " + in_quotes(dir / "a.ppm") + " && " +
                   in_quotes(program()) + " " + in_quotes(dir / "a.ppm") + " > " + in_quotes(dir / "b.txt") +
                   " && " NUMBRAPIX " " + in_quotes(dir / "b.txt") + " | cmp - " + in_quotes(dir / "a.ppm"));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
}

// ---------------------------------------------------------------------------
// Map texts: every level of a maxval, in each of the three components, is
// the shortest text of the double nearest to level / maxval. Rounded twice,
// to 64 bits and then to 53 (the x87 unit's division stored as a double),
// the quotient is a neighbour at 5 levels of maxval 2051, the first such
// maxval, at 42 of 43696, the most, and at 8 of 65535; the others here are
// the usual ones and the smallest.

TEST(map_texts, every_level_is_the_nearest_double_at_its_shortest)
{
    temp_dir dir;
    for (unsigned long maxval : {1ul, 2ul, 3ul, 7ul, 15ul, 100ul, 255ul, 256ul, 1000ul, 2051ul, 4095ul, 43696ul, 65535ul}) {
        SCOPED_TRACE("maxval " + std::to_string(maxval));
        const unsigned long levels = maxval + 1;
        std::vector<std::string> texts;
        for (unsigned long v = 0; v < levels; v++)
            texts.push_back(" " + component_text(v, maxval));
        // Pixel v of one row: red v, green maxval - v, blue v moved by half
        // the levels, so that every pixel is a new colour and every level
        // comes in every component.
        std::string pnm = "P6\n" + std::to_string(levels) + " 1\n" + std::to_string(maxval) + "\n";
        std::string map, image;
        for (unsigned long v = 0; v < levels; v++) {
            const unsigned long color[3] = {v, maxval - v, (v + levels / 2) % levels};
            for (unsigned long c : color) {
                if (maxval > 255)
                    pnm += char(c >> 8);
                pnm += char(c & 0xff);
                map += texts[c];
            }
            map += "\n";
            image += " " + std::to_string(v + 1);
        }
        write_file(dir / "in.ppm", pnm);
        auto r = run({program(), dir / "in.ppm"});
        expect_as_reference({dir / "in.ppm"}, {}, r);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const std::string expected = "# name: map\n# type: matrix\n# rows: " + std::to_string(levels) +
                                     "\n# columns: 3\n" + map + "\n# name: X\n# type: matrix\n# rows: 1\n# columns: " +
                                     std::to_string(levels) + "\n" + image + "\n";
        EXPECT_TRUE(r.out == expected) << "output " << first_difference(r.out, expected);
    }
}

// ---------------------------------------------------------------------------
// Bad input: one message line, status 1, nothing on standard output, from a
// file and from standard input alike. The program's own messages are
// compared whole; where libnetpbm refuses the input, the words after the
// program's name are libnetpbm's, which another version of it may change,
// so only that there is one line starting with the name is checked.

struct bad_input_case {
    const char *name;
    std::string bytes;
    std::string own = ""; // the program's own message; "": libnetpbm's
    // libnetpbm of 4-byte samples (unsigned long) refuses it otherwise
    // than that of 8-byte ones: on 32 bits the reference says otherwise
    bool other_on_32_bits = false;
};

TEST(bad_input, one_message_and_no_output)
{
    const std::vector<bad_input_case> cases = {
        {"empty input", ""},
        {"not Netpbm at all", "hello, world\n"},
        {"a numbra image file", "# name: map\n# type: matrix\n"},
        {"header cut short", "P6\n12"},
        {"raw graymap cut short", "P5\n4 4\n255\n\1\2\3"},
        {"plain graymap cut short", "P2\n3 2\n255\n1 2 3 4\n"},
        {"raw bitmap cut short", "P4\n9 2\n\377"},
        {"raw pixmap of 16-bit samples cut short", "P6\n1 1\n65535\n\1\2\3\4\5"},
        {"PAM cut short", "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\nabc"},
        {"maxval 0", "P2\n1 1\n0\n0\n"},
        {"maxval above 65535", "P5\n1 1\n70000\n\0\0"},
        {"width 0", "P5\n0 2\n255\n"},
        {"height 0", "P6\n2 0\n255\n"},
        {"a sample above maxval", "P2\n2 1\n3\n1 7\n"},
        {"width too large for libnetpbm", "P4\n2147483647 1\n"},
        {"PAM of depth 1 as RGB", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\na"},
        {"PAM of tuple type CMYK", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE CMYK\nENDHDR\nabcd",
         message("tuple type is not BLACKANDWHITE, GRAYSCALE or RGB")},
        {"PAM BLACKANDWHITE of maxval 255",
         "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE BLACKANDWHITE\nENDHDR\na"},
        // libnetpbm takes any maxval with an alpha plane; a bitmap's
        // samples must still be 0 and 1
        {"PAM BLACKANDWHITE_ALPHA of maxval 255",
         "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 2\nMAXVAL 255\nTUPLTYPE BLACKANDWHITE_ALPHA\nENDHDR\n" + std::string("\0\377\1\377", 4),
         message("maxval is not consistent with tuple type BLACKANDWHITE_ALPHA (should be 1)")},
        {"PAM BLACKANDWHITE_ALPHA of maxval 2",
         "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 2\nMAXVAL 2\nTUPLTYPE BLACKANDWHITE_ALPHA\nENDHDR\n\2\2",
         message("maxval is not consistent with tuple type BLACKANDWHITE_ALPHA (should be 1)")},
        {"PAM of no tuple type", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nENDHDR\nabc",
         message("tuple type is not BLACKANDWHITE, GRAYSCALE or RGB")},
        // 10^16 pixels of 4-byte cells: no system gives that much memory
        {"10^8 x 10^8 pixels", "P5\n100000000 100000000\n255\n", message("out of memory")},
        {"10^8 x 10^8 pixels of a PAM", "P7\nWIDTH 100000000\nHEIGHT 100000000\nDEPTH 1\nMAXVAL 255\n"
                                        "TUPLTYPE GRAYSCALE\nENDHDR\n", message("out of memory")},
        // libnetpbm takes a row of at most 2^31 - 1 bytes of samples: with
        // 8-byte samples this one passes that, with 4-byte samples only
        // the next one does, and this one's row is missing (or its 2.5 GB
        // more than the machine gives)
        {"a PAM too wide for libnetpbm", "P7\nWIDTH 100000000\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\n"
                                         "TUPLTYPE RGB_ALPHA\nENDHDR\n", "", true},
        {"a PAM too wide for libnetpbm of any word size", "P7\nWIDTH 200000000\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\n"
                                                          "TUPLTYPE RGB_ALPHA\nENDHDR\n"},
    };
    temp_dir dir;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        write_file(dir / "in.pnm", c.bytes);
        for (bool from_file : {true, false}) {
            const std::vector<std::string> args = from_file ? std::vector<std::string>{dir / "in.pnm"}
                                                            : std::vector<std::string>{};
            const harness::options opt = {.input = from_file ? "" : c.bytes};
            std::vector<std::string> argv = {program()};
            argv.insert(argv.end(), args.begin(), args.end());
            auto r = run(argv, opt);
            SCOPED_TRACE(from_file ? "from a file" : "from standard input");
            if (!(c.other_on_32_bits && word_bits() < 64))
                expect_as_reference(args, opt, r);
            r.err = harness::without_sanitizer_notes(r.err);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            if (!c.own.empty())
                EXPECT_EQ(r.err, c.own);
            else
                EXPECT_TRUE(std::regex_match(r.err, std::regex("pnmtonumbra: [^\n]*\n")))
                    << "not one message line: " << r.err;
        }
    }
}

TEST(bad_input, failed_write_is_reported)
{
    temp_dir dir;
    write_file(dir / "in.pgm", "P2\n2 1\n255\n0 255\n");
    auto r = shell(in_quotes(program()) + " " + in_quotes(dir / "in.pgm") + " > /dev/full");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, message("error writing output"));
}

// ---------------------------------------------------------------------------
// Command line

TEST(command_line, table)
{
    temp_dir dir;
    const std::string white = "P1\n1 1\n0\n", black = "P1\n1 1\n1\n";
    write_file(dir / "white.pbm", white);
    write_file(dir / "-h", black);
    const std::string map = "# name: map\n# type: matrix\n# rows: 2\n# columns: 3\n 1 1 1\n 0 0 0\n\n"
                            "# name: X\n# type: matrix\n# rows: 1\n# columns: 1\n";
    const std::vector<harness::run_case> cases = {
        {.name = "-h", .args = {"-h"}, .input = white, .err = usage_line, .status = 1},
        {.name = "-h with a file", .args = {"-h", "white.pbm"}, .err = usage_line, .status = 1},
        {.name = "unknown option", .args = {"-x", "white.pbm"}, .err = message("unrecognized option") + usage_line,
         .status = 1, .library_line = true},
        {.name = "two files", .args = {"white.pbm", "white.pbm"}, .err = message("more than one input file") + usage_line,
         .status = 1},
        {.name = "option after the file name", .args = {"white.pbm", "-h"},
         .err = message("more than one input file") + usage_line, .status = 1},
        {.name = "missing file", .args = {"missing.pbm"}, .input = white, .err = message("unable to open input file"),
         .status = 1},
        {.name = "a directory", .args = {"."}, .input = white, .err = message("unable to open input file"), .status = 1},
        {.name = "a file", .args = {"white.pbm"}, .input = black, .out = map + " 1\n"},
        {.name = "standard input without a name", .args = {}, .input = black, .out = map + " 2\n"},
        {.name = "standard input as -", .args = {"-"}, .input = black, .out = map + " 2\n"},
        {.name = "-- then a file named -h", .args = {"--", "-h"}, .input = white, .out = map + " 2\n"},
    };
    for (const auto &c : cases) {
        auto r = harness::expect_run(program(), c, dir.path);
        SCOPED_TRACE(c.name);
        expect_as_reference(c.args, {.input = c.input, .cwd = dir.path}, r, c.library_line);
    }
}

} // namespace
