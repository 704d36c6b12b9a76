// SPDX-License-Identifier: ISC
// What any run of numbrapix on any input must satisfy, whatever the input
// was: used by the fuzzer on every input it makes and by the regression
// corpus test on the inputs it keeps.
//
// The same file is converted twice, raw and plain (-a). Both runs end with
// status 0 or 1 and agree on it. A failed run writes nothing to standard
// output and exactly one of the program's messages to standard error. A
// successful run writes nothing to standard error; its raw output is a
// well-formed PNM image whose header declares exactly the bytes that follow,
// and its plain output is, byte for byte, that same image in the plain form.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace oracle {

struct outcome {
    int status = -1;
    std::string out, err;
};

// The messages that numbrapix ends a run with once its command line has
// been accepted.
inline const std::vector<std::string> &file_messages()
{
    static const std::vector<std::string> list = {
        "unable to open input file",
        "not a valid numbra image file",
        "error reading numbra image file",
        "invalid color map in numbra image file",
        "error reading color map entries",
        "out of memory",
        "error writing output",
    };
    return list;
}

inline bool is_file_message(const std::string &err)
{
    for (const auto &m : file_messages())
        if (err == "numbrapix: " + m + "\n")
            return true;
    return false;
}

// A decoded image: samples are bits (1 = black) for the bitmap forms, gray
// values for graymaps, red, green, blue for pixmaps.
struct image {
    int kind = 0; // 1 bitmap, 2 graymap, 3 pixmap, as the plain magic digit
    size_t width = 0, height = 0;
    std::vector<unsigned char> samples;
};

// Reads an unsigned decimal without leading zeros up to stop; false if
// there is none or it is larger than a signed 32-bit integer.
inline bool read_dimension(const std::string &s, size_t &pos, char stop, size_t &value)
{
    size_t start = pos;
    value = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9' && pos - start < 11)
        value = value * 10 + size_t(s[pos++] - '0');
    if (pos == start || (s[start] == '0' && pos - start > 1) || value > 2147483647u)
        return false;
    return pos < s.size() && s[pos++] == stop;
}

// Decodes numbrapix's raw output (header "P4\n", "P5\n" or "P6\n", then
// "width height\n", then "255\n" unless a bitmap). Returns "" or what is
// wrong with it.
inline std::string decode_raw(const std::string &s, image &img)
{
    if (s.size() < 3 || s[0] != 'P' || s[1] < '4' || s[1] > '6' || s[2] != '\n')
        return "raw output does not start with a raw magic line";
    img.kind = s[1] - '3';
    size_t pos = 3;
    if (!read_dimension(s, pos, ' ', img.width) || !read_dimension(s, pos, '\n', img.height))
        return "raw output has no proper size line";
    if (img.kind != 1 && s.compare(pos, 4, "255\n") != 0)
        return "raw output has no maximum value line 255";
    pos += img.kind != 1 ? 4 : 0;
    const size_t row_bytes = img.kind == 1 ? (img.width + 7) / 8 : img.width * size_t(img.kind == 3 ? 3 : 1);
    const size_t left = s.size() - pos;
    if (img.height != 0 && row_bytes > left / img.height)
        return "raw header declares more pixel bytes than follow";
    if (row_bytes * img.height != left)
        return "raw header declares " + std::to_string(row_bytes * img.height) + " pixel bytes, " +
               std::to_string(left) + " follow";
    if (img.kind != 1) {
        img.samples.assign(s.begin() + long(pos), s.end());
        return "";
    }
    img.samples.reserve(img.width * img.height);
    for (size_t row = 0; img.width > 0 && row < img.height; row++) {
        const auto *bytes = reinterpret_cast<const unsigned char *>(s.data() + pos + row * row_bytes);
        for (size_t col = 0; col < img.width; col++)
            img.samples.push_back((bytes[col / 8] >> (7 - col % 8)) & 1);
        if (img.width % 8 != 0 && (bytes[row_bytes - 1] & ((1u << (8 - img.width % 8)) - 1)) != 0)
            return "raw bitmap row padding is not zero";
    }
    return "";
}

// The raw form of img: header, then the samples, bitmap rows packed eight
// pixels a byte, the first in the high bit, each row padded with 0 bits.
inline std::string encode_raw(const image &img)
{
    std::string s = "P" + std::to_string(img.kind + 3) + "\n" + std::to_string(img.width) + " " +
                    std::to_string(img.height) + "\n" + (img.kind == 1 ? "" : "255\n");
    if (img.kind != 1)
        return s.append(img.samples.begin(), img.samples.end());
    for (size_t row = 0; img.width > 0 && row < img.height; row++)
        for (size_t col = 0; col < img.width; col += 8) {
            unsigned byte = 0;
            for (size_t b = 0; b < 8; b++)
                byte = byte << 1 | (col + b < img.width ? img.samples[row * img.width + col + b] : 0u);
            s += char(byte);
        }
    return s;
}

// The plain form of img as numbrapix lays it out: items per line 31, 13 or
// 5 counted across rows, and a newline after an unfinished last line.
inline std::string encode_plain(const image &img)
{
    const size_t per_line = img.kind == 1 ? 31 : img.kind == 2 ? 13 : 5;
    const size_t per_item = img.kind == 3 ? 3 : 1;
    std::string s = "P" + std::to_string(img.kind) + "\n" + std::to_string(img.width) + " " +
                    std::to_string(img.height) + "\n" + (img.kind == 1 ? "" : "255\n");
    const size_t items = img.samples.size() / per_item;
    for (size_t i = 0; i < items; i++) {
        for (size_t c = 0; c < per_item; c++) {
            s += std::to_string(img.samples[i * per_item + c]);
            if (c + 1 < per_item)
                s += ' ';
        }
        s += (i + 1) % per_line == 0 ? '\n' : ' ';
    }
    if (items % per_line != 0)
        s += '\n';
    return s;
}

// Checks the raw run and the plain run of one input file (with a command
// line numbrapix accepts). Returns "" or a description of the violation.
inline std::string check(const outcome &raw, const outcome &plain)
{
    for (const outcome *o : {&raw, &plain}) {
        const char *which = o == &raw ? "raw run: " : "plain run: ";
        if (o->status != 0 && o->status != 1)
            return which + std::string("status ") + std::to_string(o->status);
        if (o->status == 1 && !o->out.empty())
            return which + std::string("failed but wrote ") + std::to_string(o->out.size()) +
                   " bytes to standard output";
        if (o->status == 1 && !is_file_message(o->err))
            return which + std::string("standard error is not one message: \"") + o->err + "\"";
        if (o->status == 0 && !o->err.empty())
            return which + std::string("succeeded with standard error \"") + o->err + "\"";
    }
    if (raw.status != plain.status || raw.err != plain.err)
        return "raw and plain runs differ: \"" + raw.err + "\" against \"" + plain.err + "\"";
    if (raw.status != 0)
        return "";
    image img;
    std::string wrong = decode_raw(raw.out, img);
    if (!wrong.empty())
        return wrong;
    const std::string expected = encode_plain(img);
    if (plain.out != expected) {
        size_t at = 0;
        while (at < expected.size() && at < plain.out.size() && expected[at] == plain.out[at])
            at++;
        return "plain output differs from the raw image at byte " + std::to_string(at) + " of " +
               std::to_string(plain.out.size());
    }
    return "";
}

} // namespace oracle
