// SPDX-License-Identifier: ISC
// A second reading of the numbra image file, written for clarity and not
// for speed: each step of the format read as the C library's scanf reads
// its pattern, each number handed whole to strtod. What it predicts for an
// input (the message, or the raw image) is compared with what numbrapix
// does, so that the converter's fast paths are checked against a slow one
// on every input the fuzzer makes and every file of the corpus.
#pragma once

#include <cerrno>
#include <cstdlib>
#include <string>

#include "oracle.h"

namespace model {

struct prediction {
    std::string message;           // "" when the conversion succeeds
    bool may_run_out_of_memory = false; // a block too large to count on
    std::string raw;               // the raw output on success
};

class reader {
  public:
    explicit reader(const std::string &text) : s(text) {}

    static bool space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
    static bool digit(char c) { return c >= '0' && c <= '9'; }

    void skip_space()
    {
        while (at < s.size() && space(s[at]))
            at++;
    }
    // A pattern's literal text: a blank matches any run of white space.
    bool literal(const char *pattern)
    {
        for (; *pattern; pattern++) {
            if (*pattern == ' ')
                skip_space();
            else if (at < s.size() && s[at] == *pattern)
                at++;
            else
                return false;
        }
        return true;
    }
    // "%s"
    bool word(std::string &w)
    {
        skip_space();
        size_t start = at;
        while (at < s.size() && !space(s[at]))
            at++;
        w = s.substr(start, at - start);
        return at > start;
    }
    void optional_sign()
    {
        if (at < s.size() && (s[at] == '+' || s[at] == '-'))
            at++;
    }
    // Skips a run of digits; returns its length.
    size_t digit_run()
    {
        size_t start = at;
        while (at < s.size() && digit(s[at]))
            at++;
        return at - start;
    }
    // "%d", refusing what does not fit an int.
    bool count(long &value)
    {
        skip_space();
        size_t start = at;
        optional_sign();
        if (digit_run() == 0)
            return false;
        std::string text = s.substr(start, at - start);
        errno = 0;
        long long v = strtoll(text.c_str(), nullptr, 10);
        if (errno == ERANGE || v > 2147483647LL || v < -2147483648LL)
            return false;
        value = long(v);
        return true;
    }
    // "%lf" without nan, inf and hexadecimal forms.
    bool number(double &value)
    {
        skip_space();
        size_t start = at;
        optional_sign();
        size_t digits = digit_run();
        if (at < s.size() && s[at] == '.') {
            at++;
            digits += digit_run();
        }
        if (digits == 0)
            return false;
        if (at < s.size() && (s[at] == 'e' || s[at] == 'E')) {
            at++;
            optional_sign();
            if (digit_run() == 0)
                return false;
        }
        value = strtod(s.substr(start, at - start).c_str(), nullptr);
        return true;
    }

    // A record's four header lines, each ending in white space: null, or
    // the message for the first that does not match.
    const char *record_header(const char *name_pattern, const char *name, long &rows, long &columns)
    {
        std::string w;
        if (!(literal(name_pattern) && word(w) && w == name && literal(" ")) ||
            !(literal("# type: ") && word(w) && w == "matrix" && literal(" ")))
            return "not a valid numbra image file";
        if (!(literal("# rows: ") && count(rows) && literal(" ")) ||
            !(literal("# columns: ") && count(columns) && literal(" ")))
            return "error reading numbra image file";
        return nullptr;
    }

  private:
    const std::string &s;
    size_t at = 0;
};

inline prediction predict(const std::string &file)
{
    prediction p;
    reader in(file);
    long n, columns, height, width;
    auto fail = [&](const char *message) {
        p.message = message;
        return p;
    };
    if (const char *wrong = in.record_header("# name: ", "map", n, columns))
        return fail(wrong);
    if (columns != 3 || n == 0)
        return fail("invalid color map in numbra image file");
    if (n < 0)
        return fail("out of memory");
    p.may_run_out_of_memory = n > (1 << 26);
    std::string map;
    bool gray = true;
    for (long i = 0; i < n; i++) {
        unsigned char entry[3];
        for (auto &c : entry) {
            double v;
            if (!in.number(v))
                return fail("error reading color map entries");
            v = v < 0 ? 0 : v > 1 ? 1 : v;
            c = (unsigned char)(v * 255);
        }
        gray = gray && entry[1] == entry[0] && entry[2] == entry[0];
        map.append(reinterpret_cast<char *>(entry), 3);
    }
    int kind = !gray ? 3
        : n == 2 && ((map[0] == 0 && (unsigned char)map[3] == 255) || ((unsigned char)map[0] == 255 && map[3] == 0))
            ? 1
            : 2;
    if (const char *wrong = in.record_header(" # name: ", "X", height, width))
        return fail(wrong);
    if (height < 0 || width < 0)
        return fail("out of memory");
    p.may_run_out_of_memory = p.may_run_out_of_memory || double(height) * double(width) > double(1 << 26);

    oracle::image img;
    img.kind = kind;
    img.width = size_t(width);
    img.height = size_t(height);
    for (long i = 0; i < height * width; i++) {
        double v;
        if (!in.number(v))
            return fail("error reading color map entries");
        v = v < 1 ? 1 : v > double(n) ? double(n) : v;
        const unsigned char *entry = reinterpret_cast<const unsigned char *>(map.data()) + 3 * (long(v) - 1);
        if (kind == 1)
            img.samples.push_back(entry[0] == 0);
        else
            img.samples.insert(img.samples.end(), entry, entry + (kind == 3 ? 3 : 1));
    }
    p.raw = oracle::encode_raw(img);
    return p;
}

// Compares numbrapix's raw run on `file` with the prediction; "" or what
// differs.
inline std::string check(const std::string &file, const oracle::outcome &raw)
{
    prediction p = predict(file);
    if (p.message.empty() && raw.status == 0 && raw.out == p.raw)
        return "";
    std::string expected = p.message.empty() ? "success" : "\"" + p.message + "\"";
    if (raw.err == "numbrapix: " + p.message + "\n" && raw.status == 1)
        return "";
    if (p.may_run_out_of_memory && raw.err == "numbrapix: out of memory\n")
        return "";
    if (p.message.empty() && raw.status == 0)
        return "raw output differs from the model's image";
    return "model expects " + expected + ", numbrapix gave status " + std::to_string(raw.status) + " and \"" +
           raw.err + "\"";
}

} // namespace model
