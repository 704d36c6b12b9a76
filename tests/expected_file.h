// SPDX-License-Identifier: ISC
// The numbra image file that pnmtonumbra must write for a picture, worked
// out from the picture's samples by other means than the program's: for
// pnmtonumbra's tests and the slow conversion of its fuzz target.
#pragma once

#include <array>
#include <charconv>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace expected {

// A picture as Netpbm gives it: kind 1 (bitmap), 2 (graymap) or 3
// (pixmap), and every pixel's red, green and blue samples (a bitmap's
// white is 1, its black 0, with a maxval of 1).
struct picture {
    int kind = 0;
    size_t width = 0, height = 0;
    unsigned long maxval = 0;
    std::vector<std::array<unsigned long, 3>> pixels;
};

// value / maxval (value <= maxval <= 65535) rounded once to the nearest
// double, whatever the machine's division does: its first 60 decimal
// places by long division, read by strtod. They decide it, as the quotient
// is either halfway between two doubles, a fraction of a power of two up
// to 2^16 whose decimal ends within 16 places, or more than 2^-86 from
// every such point.
inline double nearest_double(unsigned long value, unsigned long maxval)
{
    std::string text = std::to_string(value / maxval) + ".";
    for (unsigned long r = value % maxval, place = 0; place < 60; place++) {
        r *= 10;
        text += char('0' + r / maxval);
        r %= maxval;
    }
    return strtod(text.c_str(), nullptr);
}

// The text of a component: value / maxval, rounded once to a double, as
// std::to_chars writes it at its shortest (64 bytes hold any double).
inline std::string component_text(unsigned long value, unsigned long maxval)
{
    char text[64];
    auto [end, ec] = std::to_chars(text, text + sizeof text, nearest_double(value, maxval));
    (void)ec;
    return std::string(text, end);
}

// The file: the picture's distinct colours in order of first appearance
// (a bitmap: white, black), one row per line with a blank before each
// value, a blank line between the records. entries is set to the number of
// map entries.
inline std::string file(const picture &p, size_t &entries)
{
    std::map<std::array<unsigned long, 3>, size_t> number;
    std::vector<std::array<unsigned long, 3>> map;
    if (p.kind == 1) {
        map = {{1, 1, 1}, {0, 0, 0}};
        number[map[0]] = 1;
        number[map[1]] = 2;
    }
    std::string image;
    for (size_t row = 0; row < p.height; row++) {
        for (size_t col = 0; col < p.width; col++) {
            const auto &px = p.pixels[row * p.width + col];
            auto [at, added] = number.try_emplace(px, map.size() + 1);
            if (added)
                map.push_back(px);
            image += " " + std::to_string(at->second);
        }
        image += "\n";
    }
    std::string text = "# name: map\n# type: matrix\n# rows: " + std::to_string(map.size()) + "\n# columns: 3\n";
    std::map<unsigned long, std::string> texts; // of the levels met so far
    for (const auto &entry : map) {
        for (unsigned long v : entry) {
            auto [at, added] = texts.try_emplace(v);
            if (added)
                at->second = component_text(v, p.maxval);
            text += " " + at->second;
        }
        text += "\n";
    }
    entries = map.size();
    return text + "\n# name: X\n# type: matrix\n# rows: " + std::to_string(p.height) + "\n# columns: " +
           std::to_string(p.width) + "\n" + image;
}

} // namespace expected
