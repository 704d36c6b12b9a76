// SPDX-License-Identifier: ISC
// The converter's fast readers of image values against an independent
// oracle: many random values of every shape the format allows, converted by
// the built program, each compared with strtod's correctly rounded reading
// of the same text, clamped and truncated. The map gives every entry its own
// colour, so each pixel of the raw pixmap names the index the program chose.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "converter.h"
#include "harness.h"

namespace {

struct lcg { // a fixed sequence, so a failure repeats
    uint64_t state;
    uint64_t next()
    {
        state = state * 6364136223846793005u + 1442695040888963407u;
        return state >> 17;
    }
    unsigned below(unsigned n) { return unsigned(next() % n); }
    bool chance(unsigned percent) { return below(100) < percent; }
};

std::string digits(lcg &r, unsigned count)
{
    std::string s;
    for (unsigned i = 0; i < count; i++)
        s += char('0' + r.below(10));
    return s;
}

// One value as a numerical tool or a careless hand might write it; plain
// indices in range make at least plain_percent of them.
std::string random_value(lcg &r, long n, unsigned plain_percent)
{
    if (r.chance(plain_percent)) // mostly in range; now and then up to 12 digits, clamped
        return r.chance(90) ? std::to_string(1 + r.below(unsigned(n))) : std::to_string(1 + r.below(9)) + digits(r, r.below(12));
    std::string sign = r.chance(10) ? (r.chance(50) ? "-" : "+") : "";
    std::string zeros(r.chance(10) ? r.below(25) : 0, '0');
    char text[64];
    switch (r.below(10)) {
    case 0: // integers around the clamping borders
    {
        static const long offsets[] = {-2, -1, 0, 1, 2};
        long bases[] = {0, 1, n, n / 2, 1L << 31, (1L << 31) - 1};
        snprintf(text, sizeof text, "%ld", bases[r.below(6)] + offsets[r.below(5)]);
        std::string t = text;
        return t[0] == '-' ? t : sign + zeros + t;
    }
    case 1: // long digit strings, past 18, 19 and 20 digits
        return sign + zeros + digits(r, 1 + r.below(40));
    case 2: // 17 significant digits, the round trip of a double
        snprintf(text, sizeof text, "%.17g", double(r.next()) / double(1ull << 47) * double(n + 2));
        return sign + text;
    case 3: // exponent form as numerical tools write it
        snprintf(text, sizeof text, r.chance(50) ? "%.10e" : "%.16E", double(r.below(unsigned(n) + 3)));
        return sign + text;
    case 4: // a hair below or above a whole number
    {
        unsigned nines = 10 + r.below(12);
        std::string t = std::to_string(r.below(unsigned(n) + 2)) + "." + std::string(nines, r.chance(70) ? '9' : '0');
        return sign + t + (r.chance(50) ? digits(r, r.below(4)) : "");
    }
    case 5: // mantissa and exponent of every sign and size
    {
        std::string mantissa = digits(r, 1 + r.below(12));
        size_t point = r.below(unsigned(mantissa.size()) + 1);
        if (r.chance(60))
            mantissa.insert(point, ".");
        int exponent = int(r.below(60)) - 30;
        if (r.chance(3))
            exponent = r.chance(50) ? 400 : -400;
        std::string e = r.chance(50) ? "e" : "E";
        std::string es = exponent < 0 ? "-" : r.chance(50) ? "+" : "";
        std::string ez(r.below(3), '0');
        return sign + zeros + mantissa + e + es + ez + std::to_string(std::abs(exponent));
    }
    case 6: // points at either end
        return sign + (r.chance(50) ? digits(r, 1 + r.below(4)) + "." : "." + digits(r, 1 + r.below(6)));
    default: // the common case: plain indices in range
        return std::to_string(1 + r.below(unsigned(n)));
    }
}

long oracle_index(const std::string &token, long n)
{
    std::string text = token[0] == '+' ? token.substr(1) : token;
    double v = strtod(text.c_str(), nullptr);
    if (v < 1)
        v = 1;
    if (v > double(n))
        v = double(n);
    return long(v);
}

const char *const separators[] = {" ", " ", " ", " ", "\n ", "  ", "\t", "\r\n", "\v", "\f"};

// Runs of the layouts the short reader takes: one-digit values after
// single blanks, as a black and white image is written, or values of up to
// four digits (leading zeros too) after blanks and newlines, one or more.
// Each run ends in a value the reader must leave alone, or read in part
// by mistake: five digits or more, a value of another shape, or other white
// space. The runs are of every length, so their ends fall everywhere in the
// reader's blocks.
struct layout_runs {
    lcg &r;
    long n;
    unsigned left = 0;
    bool one_digit = false;

    void next(std::string &separator, std::string &token)
    {
        static const char *const short_separators[] = {" ", " ", " ", "\n", "  ", "\n ", " \n", "\n\n"};
        if (left == 0) {
            one_digit = r.chance(50);
            left = 1 + r.below(r.chance(50) ? 40 : 400);
            separator = r.chance(30) ? separators[r.below(10)] : " ";
            // five digits or more whose last four, read alone, would name
            // an entry of their own
            token = r.chance(50) ? digits(r, 1 + r.below(6)) + "000" + digits(r, 1) : random_value(r, n, 0);
            return;
        }
        left--;
        if (one_digit) {
            separator = r.chance(1) ? "\n" : " ";
            token = digits(r, 1);
        } else {
            separator = short_separators[r.below(8)];
            if (r.chance(5))
                token = "0" + digits(r, r.below(4));
            else
                token = std::to_string(r.below(r.chance(80) ? unsigned(n) + 2 : 10000));
        }
    }
};

// A map of `entries` entries and an image of `values` values of one of
// these layouts. mixed: random values of every shape (random_value), with
// plain indices in range making at least plain_percent of them; with a
// high share most values stand in long runs of the usual layout (a blank
// before each, rows ending in newlines) with the odd one among them. runs:
// the runs of layout_runs. gray_runs: the same in a gray map, which the
// converter keeps as a graymap (one byte a pixel), so an index shows only
// up to entries of the same gray. even: every value an index after one
// blank. The other maps give every entry its own colour.
enum class layout { mixed, runs, gray_runs, even };

struct fast_case {
    const char *name;
    long entries;
    size_t values;
    uint64_t seed; // of the value sequence, so that a failure repeats
    unsigned plain_percent = 0;
    layout how = layout::mixed;
};

void PrintTo(const fast_case &c, std::ostream *os)
{
    *os << c.name;
}

// Converts the case's file from a file and through a pipe (where reads come
// in small pieces) and compares every pixel with the oracle's, and the
// output with a reference converter's when one is named.
void check(const fast_case &c)
{
    const long n = c.entries;
    lcg r{c.seed};
    const bool runs = c.how != layout::mixed, gray = c.how == layout::gray_runs;
    const size_t samples = gray ? 1 : 3;
    std::string file = "# name: map\n# type: matrix\n# rows: " + std::to_string(n) + "\n# columns: 3\n";
    std::vector<unsigned char> colours;
    for (long i = 0; i < n; i++) {
        unsigned char g = (unsigned char)(i * 97 + (i >> 8));
        unsigned char rgb[3] = {(unsigned char)(i & 255), (unsigned char)(i >> 8 & 255),
                                (unsigned char)(7 + (i >> 16))};
        if (gray)
            rgb[0] = rgb[1] = rgb[2] = g;
        for (unsigned char x : rgb) {
            char text[40];
            snprintf(text, sizeof text, " %.17g", (x + 0.5) / 255);
            file += text;
            colours.push_back(x);
        }
        file += "\n";
    }
    file += "\n# name: X\n# type: matrix\n# rows: 1\n# columns: " + std::to_string(c.values) + "\n";
    std::string expected = (gray ? "P5\n" : "P6\n") + std::to_string(c.values) + " 1\n255\n";
    std::vector<std::string> tokens;
    auto add = [&](const std::string &separator, const std::string &token) {
        file += separator + token;
        tokens.push_back(token);
        expected.append((const char *)&colours[size_t(3 * (oracle_index(token, n) - 1))], samples);
    };
    layout_runs layout{r, n};
    for (size_t i = 0; i < c.values; i++) {
        if (runs) {
            std::string separator, token;
            layout.next(separator, token);
            add(separator, token);
            continue;
        }
        if (c.how == layout::even) {
            add(" ", std::to_string(1 + r.below(unsigned(n))));
            continue;
        }
        std::string token = random_value(r, n, c.plain_percent);
        // A value glued to one that starts with a sign: the first number
        // ends where the sign begins.
        bool glued = i > 0 && (token[0] == '-' || token[0] == '+') && r.chance(20);
        // the usual layout: one blank, and a row's newline now and then
        const char *separator = c.plain_percent == 0 || r.chance(5) ? separators[r.below(10)]
            : i % 97 == 0                                          ? "\n "
                                                                   : " ";
        add(glued ? "" : separator, token);
    }
    file += "\n";

    harness::temp_dir dir;
    std::string path = dir / "values.txt";
    harness::write_file(path, file);
    if (!converter::reference().empty()) {
        auto ours = harness::run({converter::path(), path}), theirs = harness::run({converter::reference(), path});
        EXPECT_TRUE(ours.out == theirs.out && ours.status == theirs.status) << "differs from the reference";
    }
    for (bool pipe : {false, true}) {
        auto out = pipe ? harness::shell("cat '" + path + "' | " + converter::quoted(converter::path()) + " /dev/stdin")
                        : harness::run({converter::path(), path});
        ASSERT_EQ(out.status, 0) << out.err;
        ASSERT_EQ(out.out.size(), expected.size());
        size_t header = expected.size() - samples * c.values;
        for (size_t i = 0; i < c.values; i++) {
            size_t at = header + samples * i;
            if (out.out.compare(at, samples, expected, at, samples) != 0) {
                ADD_FAILURE() << "value " << i << " \"" << tokens[i] << "\" with " << n
                              << " entries: expected index " << oracle_index(tokens[i], n)
                              << (pipe ? " (through a pipe)" : "");
                break;
            }
        }
    }
}

// Maps of one entry, a few, one byte's worth, and more than 16 bits' worth;
// the larger files cross the converter's 1 MiB input blocks many times.
const fast_case fast_cases[] = {
    {.name = "one_entry", .entries = 1, .values = 20000, .seed = 1},
    {.name = "three_entries", .entries = 3, .values = 100000, .seed = 2},
    {.name = "256_entries", .entries = 256, .values = 300000, .seed = 3},
    {.name = "70000_entries", .entries = 70000, .values = 300000, .seed = 4},
    {.name = "usual_layout", .entries = 300, .values = 400000, .seed = 5, .plain_percent = 95},
    {.name = "usual_layout_with_large_values", .entries = 200000, .values = 300000, .seed = 6, .plain_percent = 90},
    {.name = "usual_layout_with_one_digit_values", .entries = 3, .values = 300000, .seed = 7, .plain_percent = 97},
    {.name = "runs_of_short_values", .entries = 256, .values = 400000, .seed = 8, .how = layout::runs},
    {.name = "runs_of_short_values_with_few_entries", .entries = 2, .values = 400000, .seed = 9,
     .how = layout::runs},
    {.name = "runs_of_short_values_with_a_large_gray_map", .entries = 12000, .values = 400000, .seed = 10,
     .how = layout::gray_runs},
};

class fast_path : public testing::TestWithParam<fast_case> {};

TEST_P(fast_path, agrees_with_strtod)
{
    check(GetParam());
}

std::string case_name(const testing::TestParamInfo<fast_case> &param)
{
    return param.param.name;
}

INSTANTIATE_TEST_SUITE_P(case, fast_path, testing::ValuesIn(fast_cases), case_name);

// Images of every length over a few groups of eight values, each value after
// one blank: in some of them the short reader's last group of eight ends on
// the image's last byte (a store past it shows in the sanitizer build).
TEST(fast_path_ends, agrees_with_strtod_up_to_the_end_of_the_image)
{
    const size_t shortest = 50, longest = 89;
    for (size_t count = shortest; count <= longest; count++) {
        check({.name = "even", .entries = 100, .values = count, .seed = count, .how = layout::even});
        check({.name = "even", .entries = 300, .values = count, .seed = count, .how = layout::even});
    }
}

} // namespace
