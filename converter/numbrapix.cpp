// SPDX-License-Identifier: ISC
// numbrapix: convert a numbra image file to a PNM image on standard output.
//
// A numbra image file is text holding two named matrices: a colour map
// "map" of n rows of red, green and blue intensities between 0 and 1, and
// an image "X" whose elements are 1-based row numbers into that map. The
// image is written as a bitmap (PBM) when the map is exactly black and
// white, as a graymap (PGM) when every colour is gray, and as a pixmap
// (PPM) otherwise; raw by default, plain with -a.
//
// Everything is read and checked before the first output byte, so a failed
// run leaves standard output empty.

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

static bool raw_output = true;

// n entries of three bytes, red, green, blue; entry i (from 0) at 3i.
static unsigned char *color_map;
static long color_count;
static bool is_gray = true;

// The image, row-major, top row first, one cell a pixel. For a bitmap or
// graymap a cell is the pixel's gray value, one byte; for a pixmap of at
// most 256 entries it is the entry's number from 0, one byte, looked up as
// the image is written (a third of the memory to fill); for a larger
// pixmap it is the entry's red, green and blue, three bytes. Storing values
// rather than indices serves maps of any size and makes raw output of the
// gray kinds one write.
static unsigned char *pixel_image;
static long height, width;
static bool numbered_cells; // the pixmap of at most 256 entries

enum kind { bitmap, graymap, pixmap };

[[noreturn]] static void usage(const char *msg)
{
    if (msg)
        fprintf(stderr, "numbrapix: %s\n", msg);
    fputs("usage: numbrapix [-a] numbrafile\n", stderr);
    exit(1);
}

[[noreturn]] static void fatal(const char *msg)
{
    if (msg)
        fprintf(stderr, "numbrapix: %s\n", msg);
    exit(1);
}

// ---------------------------------------------------------------------------
// Input: the file is read in large blocks and scanned in memory. The buffer
// always ends with a 0 byte (in_buf[in_end]), which is neither white space
// nor part of any token, so scanning loops stop there without a bounds
// test. Unless the input has ended, at least LOOKAHEAD bytes are buffered
// before a number is scanned, enough for any token of the integer fast path.

enum { in_block = 1 << 20, lookahead = 64 };

static int in_fd;
// The spare bytes past the sentinel let the image scanners load whole
// words and blocks of up to 256 bytes near the end of the data, and those
// before the buffer a value's four bytes at its start; they never use what
// lies past the sentinel or before the data.
static unsigned char in_space[8 + in_block + lookahead + 1 + 256];
static unsigned char *const in_buf = in_space + 8;
static size_t in_pos, in_end;
static bool in_eof;

static void refill()
{
    size_t left = in_end - in_pos;
    memmove(in_buf, in_buf + in_pos, left);
    in_pos = 0;
    in_end = left;
    while (!in_eof && in_end < lookahead) {
        ssize_t got = read(in_fd, in_buf + in_end, in_block + lookahead - in_end);
        if (got > 0)
            in_end += size_t(got);
        else if (got == 0)
            in_eof = true;
        else if (errno != EINTR)
            fatal("error reading numbra image file");
    }
    in_buf[in_end] = 0;
}

static inline int peek_char()
{
    if (in_pos == in_end) {
        if (in_eof)
            return EOF;
        refill();
        if (in_pos == in_end)
            return EOF;
    }
    return in_buf[in_pos];
}

// White space as the C library's scanf knows it: blank, \t \n \v \f \r.
static inline bool is_space(int c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

static inline bool is_digit(int c)
{
    return unsigned(c - '0') < 10;
}

static inline void skip_space()
{
    for (;;) {
        while (is_space(in_buf[in_pos]))
            in_pos++;
        if (in_pos < in_end || in_eof)
            return;
        refill();
    }
}

// The literal part of a header pattern, with scanf's rules: a blank stands
// for any run of white space, even an empty one; every other character must
// be the very next input character. That is why "#name:map" is accepted and
// a file starting with a blank line is not.
static bool match(const char *pattern)
{
    for (; *pattern; pattern++) {
        if (*pattern == ' ')
            skip_space();
        else if (peek_char() == (unsigned char)*pattern)
            in_pos++;
        else
            return false;
    }
    return true;
}

// "%s" compared with want: the whole word, however long, without keeping it.
static bool read_word(const char *want)
{
    skip_space();
    if (peek_char() == EOF)
        return false;
    bool same = true;
    size_t i = 0;
    for (int c; (c = peek_char()) != EOF && !is_space(c); in_pos++) {
        same = same && want[i] != 0 && want[i] == c;
        i += same;
    }
    return same && want[i] == 0;
}

// An optional sign and at least one digit, from the current position. The
// magnitude stops growing once it passes limit: its callers need to know no
// more of a longer run than that it is too large.
static bool read_signed_digits(long long limit, long long &value)
{
    int c = peek_char();
    bool negative = c == '-';
    if (c == '-' || c == '+') {
        in_pos++;
        c = peek_char();
    }
    if (!is_digit(c))
        return false;
    long long v = 0;
    for (; is_digit(c); in_pos++, c = peek_char())
        if (v <= limit)
            v = v * 10 + (c - '0');
    value = negative ? -v : v;
    return true;
}

// "%d". A value outside the range of int is refused rather than wrapped.
static bool read_count(long &value)
{
    skip_space();
    long long v;
    if (!read_signed_digits(1LL << 32, v) || v > INT_MAX || v < INT_MIN)
        return false;
    value = long(v);
    return true;
}

// A header line "# key: %s" or "# key: %d" ends with a newline in its
// pattern, which swallows all white space up to the next character.
static bool word_line(const char *literal, const char *want)
{
    bool ok = match(literal) && read_word(want);
    skip_space();
    return ok;
}

static bool count_line(const char *literal, long &value)
{
    bool ok = match(literal) && read_count(value);
    skip_space();
    return ok;
}

// "%lf" without the C library's extensions: an optional sign, digits with at
// most one decimal point and at least one digit, and an optional exponent
// that must have a digit; nan, inf and hexadecimal forms are not numbers
// (0x10 reads as 0 and leaves x10). The longest such text is taken.
//
// The value is rounded once, correctly, to double. Only the first
// max_digits significant digits are kept, plus one nonzero digit standing
// for any nonzero digits after them: that decides every rounding a double
// can need, so a token of any length takes bounded memory.
enum { max_digits = 800 };

static bool read_number(double &value)
{
    skip_space();
    char text[max_digits + 40];
    size_t len = 0;
    int c = peek_char();
    if (c == '-' || c == '+') {
        if (c == '-')
            text[len++] = '-';
        in_pos++;
        c = peek_char();
    }
    text[len++] = '0';
    text[len++] = '.';

    // value = 0.DIGITS x 10^(point + exponent)
    size_t kept = 0;
    bool sticky = false, any_digit = false, seen_point = false;
    long long point = 0;
    for (;; in_pos++, c = peek_char()) {
        if (c == '.' && !seen_point) {
            seen_point = true;
            continue;
        }
        if (!is_digit(c))
            break;
        any_digit = true;
        if (kept == 0 && c == '0') {
            point -= seen_point;
            continue;
        }
        point += !seen_point;
        if (kept < max_digits)
            text[len++] = char(c), kept++;
        else
            sticky = sticky || c != '0';
    }
    if (!any_digit)
        return false;

    long long exponent = 0;
    if (c == 'e' || c == 'E') {
        in_pos++;
        if (!read_signed_digits(1000000000, exponent))
            return false;
    }

    if (kept == 0) {
        value = text[0] == '-' ? -0.0 : 0.0;
        return true;
    }
    if (sticky)
        text[len++] = '1';
    // Far beyond the range of double either way; keeps the sum in range.
    long long e = point + exponent;
    if (e > 100000)
        e = 100000;
    if (e < -100000)
        e = -100000;
    len += size_t(snprintf(text + len, sizeof text - len, "e%lld", e));
    auto [end, ec] = std::from_chars(text, text + len, value);
    (void)end;
    if (ec != std::errc()) // out of range: strtod gives the infinity, 0 or subnormal
        value = strtod(text, nullptr);
    return true;
}

// Most files hold plain integers. Those of up to 18 digits are exact in an
// int64 and need no float conversion; they go through an integer path that
// yields what the general path would. Returns false when this path does not
// apply, leaving the input where it was.
static inline bool read_small_integer(long long &value)
{
    skip_space();
    if (in_end - in_pos < lookahead && !in_eof)
        refill();
    const unsigned char *p = in_buf + in_pos;
    bool negative = *p == '-';
    p += *p == '-' || *p == '+';
    const unsigned char *digits = p;
    long long v = 0;
    // A 19th digit could overflow v: it is left for is_digit(*p) to refuse.
    while (is_digit(*p) && p - digits < 18)
        v = v * 10 + (*p++ - '0');
    if (p == digits || is_digit(*p) || *p == '.' || (*p | 0x20) == 'e')
        return false;
    in_pos = size_t(p - in_buf);
    value = negative ? -v : v;
    return true;
}

// A colour component: clamped to 0..1, then v x 255 in double, truncated.
static bool read_component(unsigned char &component)
{
    long long i;
    if (read_small_integer(i)) {
        component = i >= 1 ? 255 : 0;
        return true;
    }
    double v;
    if (!read_number(v))
        return false;
    if (v < 0)
        v = 0;
    if (v > 1)
        v = 1;
    component = (unsigned char)(v * 255);
    return true;
}

// An image value: clamped to 1..n, truncated; returns the index, 0 on failure.
static inline long read_index()
{
    long long i;
    if (read_small_integer(i))
        return i < 1 ? 1 : i > color_count ? color_count : long(i);
    double v;
    if (!read_number(v))
        return 0;
    if (v < 1)
        v = 1;
    if (v > double(color_count))
        v = double(color_count);
    return long(v);
}

// ---------------------------------------------------------------------------
// The image values, nearly all of the input, take a faster road. A token of
// at most 19 significant digits, with or without a decimal point and an
// exponent, is exactly m x 10^e for integers m and e, and the index the
// general path would make of it (the nearest double, clamped, truncated)
// follows from m and e by integer arithmetic, or by one division where that
// is exact in doubles. Anything else, and the rare value within a hair
// below a whole number (where rounding to double decides), goes to
// read_index.

static const uint64_t powers_of_ten[20] = {
    1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000,
    10000000000, 100000000000, 1000000000000, 10000000000000, 100000000000000,
    1000000000000000, 10000000000000000, 100000000000000000, 1000000000000000000,
    10000000000000000000u};

// Eight input bytes as one word, the first in the low bits.
static inline uint64_t load_word(const unsigned char *p)
{
    uint64_t w;
    memcpy(&w, p, 8);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    w = __builtin_bswap64(w);
#endif
    return w;
}

// The same word written back as eight bytes, the low bits first; and half
// of one as four.
static inline void store_word(unsigned char *p, uint64_t w)
{
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    w = __builtin_bswap64(w);
#endif
    memcpy(p, &w, 8);
}

static inline void store_half(unsigned char *p, uint32_t w)
{
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    w = __builtin_bswap32(w);
#endif
    memcpy(p, &w, 4);
}

// Of a word of bytes xor '0' (a digit byte becomes 0..9): the high bit set
// in the first byte that was not a digit. Bytes after that one may be
// flagged wrongly (a sum carries into them); their callers look no further.
static inline uint64_t non_digits(uint64_t t)
{
    return ((t + 0x7676767676767676) | t) & 0x8080808080808080;
}

// The value of the first n (1..8) digits of a word of bytes xor '0'.
static inline uint64_t digits_value(uint64_t t, unsigned n)
{
    t <<= 64 - 8 * n; // the digits alone, the last one in the top byte
    t = (t * 10 + (t >> 8)) & 0x00ff00ff00ff00ff;
    t = (t * 100 + (t >> 16)) & 0x0000ffff0000ffff;
    return (t * 10000 + (t >> 32)) & 0xffffffff;
}

// The same for n of 1..4 digits, in fewer steps.
static inline uint32_t short_digits_value(uint32_t t, unsigned n)
{
    t <<= 32 - 8 * n;
    t = (t * 10 + (t >> 8)) & 0x00ff00ff;
    return (t * 100 + (t >> 16)) & 0xffff;
}

// The run of digits at p, up to eight of them, read as one word: returns how
// many there are (8: perhaps more follow) and their value.
static inline unsigned scan_digits(const unsigned char *p, uint64_t &value)
{
    uint64_t t = load_word(p) ^ 0x3030303030303030;
    uint64_t other = non_digits(t);
    unsigned n = other ? unsigned(__builtin_ctzll(other)) >> 3 : 8;
    value = n ? digits_value(t, n) : 0;
    return n;
}

// Adds the digit run at p to m (of digits digits so far); false when the
// total would pass 19 digits.
static inline bool scan_digit_run(const unsigned char *&p, uint64_t &m, unsigned &digits)
{
    for (;;) {
        uint64_t part;
        unsigned n = scan_digits(p, part);
        if (digits + n > 19)
            return false;
        m = m * powers_of_ten[n] + part;
        digits += n;
        if (n < 8) {
            p += n;
            return true;
        }
        p += 8; // a constant: the next load need not wait for this one
    }
}

// The index of the value at p, with n map entries: 1..n, or 0 when this
// path does not decide it (p is then unchanged). At least lookahead bytes
// follow p, or the input has ended; no token this path takes is longer.
static inline long scan_index(const unsigned char *&p, long n)
{
    const unsigned char *s = p;
    bool negative = *s == '-';
    s += *s == '-' || *s == '+';
    uint64_t m = 0;
    unsigned digits = 0;
    if (!scan_digit_run(s, m, digits))
        return 0;
    int exponent = 0;
    if (*s == '.') {
        s++;
        unsigned before = digits;
        if (!scan_digit_run(s, m, digits))
            return 0;
        exponent = -int(digits - before);
    }
    if (digits == 0)
        return 0;
    if ((*s | 0x20) == 'e') {
        const unsigned char *e = s + 1;
        bool negative_exponent = *e == '-';
        e += *e == '-' || *e == '+';
        uint64_t written;
        unsigned k = scan_digits(e, written);
        if (k == 0 || k > 4)
            return 0;
        exponent += negative_exponent ? -int(written) : int(written);
        s = e + k;
    }

    // value = m x 10^exponent, m < 10^19
    long index;
    if (negative || m == 0) {
        index = 1;
    } else if (exponent >= 0) {
        // n < 2^31 < 10^10
        index = exponent > 9 || m > uint64_t(n) / powers_of_ten[exponent] ? n
            : long(m * powers_of_ten[exponent]);
    } else if (exponent < -19) {
        index = 1; // below 10^-1
    } else {
        uint64_t d = powers_of_ten[-exponent];
        if (m < uint64_t(1) << 53) {
            // Both exact as doubles (d is at most 10^19): one division rounds
            // correctly, as the general path's conversion does, and costs
            // less than one in 64-bit integers.
            double v = double(m) / double(d);
            index = v > double(n) ? n : long(v);
        } else {
            uint64_t q = m / d, r = m % d;
            // Within 2^-20 below q + 1 the double may round up to it.
            if (r != 0 && d - r <= d >> 20)
                return 0;
            index = q > uint64_t(n) ? n : long(q);
        }
    }
    p = s;
    return index < 1 ? 1 : index;
}

// The index of a value written as a plain unsigned integer: 0 is below 1.
static inline long plain_index(uint64_t v, long n)
{
    long index = v > uint64_t(n) ? n : long(v);
    return index + (index == 0);
}

// The pixel of map entry index (from 1): its first component, or all three.
static inline void store_pixel(unsigned char *o, const unsigned char *map, long index, size_t samples)
{
    memcpy(o, map + 3 * (index - 1), samples);
}

// The usual shape, one white-space byte, 1 to 6 digits and white space,
// read from one word per value, for as long as values have that shape and
// start at or before limit, up to count values in all. Stores each pixel,
// counts it in done and returns where it stopped. The next value's position
// is the one result every later step waits for, so it takes few operations.
static inline const unsigned char *scan_plain_values(const unsigned char *p, const unsigned char *limit,
                                                     unsigned char *&px, size_t &done, size_t count,
                                                     long n, const unsigned char *map, size_t samples)
{
    unsigned char *o = px;
    size_t i = done;
    for (; i < count && p <= limit; i++) {
        uint64_t w = load_word(p);
        uint64_t t = w ^ 0x3030303030303030;
        // where the digits after byte 0 end, 1..7 (byte 7 always counts)
        unsigned end = unsigned(__builtin_ctzll(non_digits(t | uint64_t(0xff) << 56) & ~uint64_t(0xff))) >> 3;
        if (end < 2 || !is_space(int(w & 0xff)) || !is_space(int(w >> (8 * end) & 0xff)))
            break;
        p += end;
        uint64_t v = digits_value(t & ~uint64_t(0xff), end);
        store_pixel(o, map, plain_index(v, n), samples);
        o += samples;
    }
    px = o;
    done = i;
    return p;
}

#ifdef __SSE2__
// Of the 16 bytes at p: bits of the blanks and newlines, and of the digits.
static inline void classify_16(const unsigned char *p, unsigned &separators, unsigned &digits)
{
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    __m128i d = _mm_sub_epi8(x, _mm_set1_epi8('0'));
    separators = unsigned(_mm_movemask_epi8(
        _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(x, _mm_set1_epi8('\n')))));
    digits = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(9)), d)));
}

// Sixteen bytes at a time, for the layout numerical tools write: values of
// 1 to 8 digits, each after a blank or a newline, where the short scanner
// below does not serve (values of five digits or more). Two comparisons
// give the separators of a whole block; the values that end within it are
// read from their own words, independent of one another, while the block
// after it needs only where the last separator was. Anything else in a
// block cuts it short after the values before it; the scanner stops at a
// block that does not start with a separator or holds no whole value.
static inline const unsigned char *scan_plain_blocks(const unsigned char *p, const unsigned char *limit,
                                                     unsigned char *&px, size_t &done, size_t count,
                                                     long n, const unsigned char *map, size_t samples)
{
    unsigned char *o = px;
    size_t i = done;
    while (p <= limit && i < count) {
        unsigned separators, digits;
        classify_16(p, separators, digits);
        unsigned other = ~(separators | digits) & 0xffff;
        if (other)
            separators &= (other & -other) - 1; // only what comes before it
        if (!(separators & 1) || separators == 1)
            break;
        unsigned last = 31 - unsigned(__builtin_clz(separators));
        unsigned prev = 0;
        for (unsigned m = separators & (separators - 1); m; m &= m - 1) {
            unsigned next = unsigned(__builtin_ctz(m));
            unsigned length = next - prev - 1;
            if (length == 0) { // two separators in a row
                prev = next;
                continue;
            }
            if (length > 8 || i == count) {
                last = prev;
                break;
            }
            uint64_t t = load_word(p + prev + 1) ^ 0x3030303030303030;
            uint64_t v = length <= 4 ? short_digits_value(uint32_t(t), length) : digits_value(t, length);
            store_pixel(o, map, plain_index(v, n), samples);
            o += samples;
            i++;
            prev = next;
        }
        p += last;
        if (last == 0)
            break;
    }
    px = o;
    done = i;
    return p;
}

// For each byte of a bit mask: the places of its set bits, in order, one a
// byte, and how many there are.
struct bit_places {
    uint64_t places[256];
    unsigned char count[256];
};
static constexpr bit_places make_bit_places()
{
    bit_places t{};
    for (unsigned m = 0; m < 256; m++)
        for (unsigned b = 0; b < 8; b++)
            if (m >> b & 1)
                t.places[m] |= uint64_t(b) << (8 * t.count[m]++);
    return t;
}
static constexpr bit_places byte_bits = make_bit_places();

// The same for the 64 bytes at p.
static inline void classify(const unsigned char *p, uint64_t &separators, uint64_t &digits)
{
    separators = digits = 0;
    for (unsigned k = 0; k < 4; k++) {
        unsigned s, g;
        classify_16(p + 16 * k, s, g);
        separators |= uint64_t(s) << (16 * k);
        digits |= uint64_t(g) << (16 * k);
    }
}

// Values of 1 to 4 digits, each after a blank or a newline, into cells of
// samples bytes through cells_by_value, the cell of every value below 10000.
//
// A black and white image's usual layout, one digit after each single
// separator, goes 32 values at a time. Otherwise a chunk of up to 256 bytes
// is classified first and the place of every value's end listed, with no
// branch that depends on the values; then the values are read four to a
// register, each from the four bytes before its end. The chunk ends early
// at the first byte that is neither a digit nor a separator (the sentinel
// is one) and at a run of five digits or more; the value there is left for
// what comes next. Needs a separator at p and readable bytes from p - 4.
// Stores each pixel, counts it in done and returns the separator after the
// last value read, or p when it read none.
template <size_t samples>
static inline const unsigned char *scan_short_values(const unsigned char *p, unsigned char *&px, size_t &done,
                                                     size_t count, const unsigned char *cells_by_value)
{
    const __m128i zero = _mm_set1_epi8('0');
    uint64_t separators, digits;
    classify(p, separators, digits); // the first block, for either way
    auto one_digit_values = [&] {
        return samples == 1 && count - done >= 32 && separators == 0x5555555555555555
            && digits == 0xaaaaaaaaaaaaaaaa && (p[64] == ' ' || p[64] == '\n');
    };
    if (one_digit_values()) {
        // each digit's cell, chosen by ten comparisons
        __m128i digit_cells[10];
        for (unsigned v = 0; v < 10; v++)
            digit_cells[v] = _mm_set1_epi8(char(cells_by_value[v]));
        do {
            for (unsigned h = 0; h < 2; h++) {
                const unsigned char *q = p + 32 * h;
                __m128i a = _mm_srli_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(q)), 8);
                __m128i b = _mm_srli_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(q + 16)), 8);
                __m128i d = _mm_sub_epi8(_mm_packus_epi16(a, b), zero);
                __m128i cells = _mm_setzero_si128();
                for (unsigned v = 0; v < 10; v++) {
                    __m128i is_v = _mm_cmpeq_epi8(d, _mm_set1_epi8(char(v)));
                    cells = _mm_or_si128(cells, _mm_and_si128(is_v, digit_cells[v]));
                }
                _mm_storeu_si128(reinterpret_cast<__m128i *>(px + 16 * h), cells);
            }
            p += 64;
            px += 32;
            done += 32;
            classify(p, separators, digits);
        } while (one_digit_values());
    }
    // The ends as offsets from p; eight are written at a time, and up to 32
    // values end in each of the four blocks of 64 bytes.
    unsigned char ends_at[4 * 32 + 16];
    unsigned char *list = ends_at;
    uint64_t last_digits = 0, last_pairs = 0; // of the block before
    for (unsigned b = 0; b < 4; b++) {
        if (b > 0)
            classify(p + 64 * b, separators, digits);
        else if (!(separators & 1))
            return p;
        // digits that end a run of two, of four, of five, counted across
        // the block before
        uint64_t pairs = digits & (digits << 1 | last_digits >> 63);
        uint64_t fours = pairs & (pairs << 2 | last_pairs >> 62);
        uint64_t fives = fours & (digits << 4 | last_digits >> 60);
        // a separator after a digit ends a value
        uint64_t ends = separators & (digits << 1 | last_digits >> 63);
        uint64_t stop = ~(separators | digits) | fives;
        ends &= (stop & -stop) - 1; // all of them when there is no stop
        for (unsigned j = 0; j < 8; j++) {
            unsigned byte = unsigned(ends >> (8 * j)) & 0xff;
            // the offsets of one byte's ends, from p: each below 256
            uint64_t offsets = byte_bits.places[byte] + uint64_t(0x0101010101010101) * (64 * b + 8 * j);
            memcpy(list, &offsets, 8);
            list += byte_bits.count[byte];
        }
        if (stop)
            break;
        last_digits = digits;
        last_pairs = pairs;
    }
    size_t total = size_t(list - ends_at), wanted = count - done;
    const size_t m = total < wanted ? total : wanted;
    if (m == 0)
        return p;
    // Groups of eight: the list is padded with a harmless place.
    memset(list, 4, 8);
    const __m128i none = _mm_setzero_si128();
    const __m128i weights = _mm_set_epi16(1, 10, 100, 1000, 1, 10, 100, 1000), ones = _mm_set1_epi16(1);
    unsigned char *o = px;
    for (size_t k = 0; k < m; k += 8) {
        __m128i values[2];
        for (unsigned h = 0; h < 2; h++) {
            const unsigned char *e = ends_at + k + 4 * h;
            uint32_t w[4];
            for (unsigned j = 0; j < 4; j++)
                memcpy(&w[j], p + e[j] - 4, 4);
            __m128i x = _mm_set_epi32(int(w[3]), int(w[2]), int(w[1]), int(w[0]));
            // In each value's four bytes, the separator before it and all
            // before that become 0, the digits 0..9.
            __m128i d = _mm_sub_epi8(x, zero);
            __m128i junk = _mm_cmpgt_epi8(none, d);
            junk = _mm_or_si128(junk, _mm_srli_epi32(junk, 8));
            junk = _mm_or_si128(junk, _mm_srli_epi32(junk, 16));
            d = _mm_andnot_si128(junk, d);
            __m128i low = _mm_madd_epi16(_mm_unpacklo_epi8(d, none), weights);
            __m128i high = _mm_madd_epi16(_mm_unpackhi_epi8(d, none), weights);
            values[h] = _mm_madd_epi16(_mm_packs_epi32(low, high), ones);
        }
        uint16_t v[8];
        _mm_storeu_si128(reinterpret_cast<__m128i *>(v), _mm_packs_epi32(values[0], values[1]));
        if (m - k >= 8) {
            // three-byte cells as 4-byte copies, each fourth byte then
            // overwritten by the next cell, but for the last
            for (unsigned j = 0; j < 7; j++)
                memcpy(o + samples * j, cells_by_value + samples * v[j], samples == 3 ? 4 : samples);
            memcpy(o + samples * 7, cells_by_value + samples * v[7], samples);
            o += samples * 8;
        } else {
            for (unsigned j = 0; j < m - k; j++, o += samples)
                memcpy(o, cells_by_value + samples * v[j], samples);
        }
    }
    px = o;
    done += m;
    return p + ends_at[m - 1];
}
#endif

// Reads count image values into px, each stored as the first byte (samples
// 1) or all three (samples 3) of its entry in cells, a table of
// color_count entries of three bytes.
static void read_image(unsigned char *px, size_t count, size_t samples, const unsigned char *cells)
{
    const long n = color_count;
    const unsigned char *map = cells;
#ifdef __SSE2__
    // The cells of every value of up to 4 digits, clamped: the short
    // scanner's values need one look-up each.
    static unsigned char small_cells[10000 * 3 + 1]; // one spare for the 4-byte copies
    for (uint64_t v = 0; v < 10000; v++)
        store_pixel(small_cells + samples * v, map, plain_index(v, n), samples);
#endif
    size_t done = 0;
    while (done < count) {
        if (!in_eof && in_end - in_pos < lookahead)
            refill();
        const unsigned char *p = in_buf + in_pos;
        // A token starting at or before limit lies wholly in the buffer.
        const unsigned char *limit = in_buf + (in_eof ? in_end : in_end - lookahead);
        long index = 0;
        while (done < count) {
            // samples as a constant: a loop made for each size
#ifdef __SSE2__
            // The short scanner goes on up to the sentinel; the others stop
            // at limit.
            for (const unsigned char *q = p; done < count; p = q)
                if ((q = samples == 1 ? scan_short_values<1>(p, px, done, count, small_cells)
                                      : scan_short_values<3>(p, px, done, count, small_cells)) == p)
                    break;
            p = samples == 1 ? scan_plain_blocks(p, limit, px, done, count, n, map, 1)
                             : scan_plain_blocks(p, limit, px, done, count, n, map, 3);
#endif
            p = samples == 1 ? scan_plain_values(p, limit, px, done, count, n, map, 1)
                             : scan_plain_values(p, limit, px, done, count, n, map, 3);
            if (done == count)
                break;
            // Values of other shapes come in runs: long ones (decimals,
            // exponents) keep to this loop while they last.
            const unsigned char *start;
            do {
                while (is_space(*p))
                    p++;
                start = p;
                if (p > limit || (index = scan_index(p, n)) == 0)
                    break;
                store_pixel(px, map, index, samples);
                px += samples;
                done++;
            } while (done < count && p - start > 8);
            if (index == 0 || p > limit)
                break;
        }
        in_pos = size_t(p - in_buf);
        if (done == count || p > limit)
            continue;
        // Declined by the fast path: the general one decides.
        index = read_index();
        if (index == 0)
            fatal("error reading color map entries");
        store_pixel(px, map, index, samples);
        px += samples;
        done++;
    }
}

// Allocates count x size bytes. A negative count, or a size that cannot be
// represented or allocated, is out of memory. The block is not touched, so
// only the pages that values are actually read into become resident.
static unsigned char *allocate(long count, size_t size)
{
    size_t bytes;
    if (count < 0 || __builtin_mul_overflow(size_t(count), size, &bytes))
        fatal("out of memory");
    if (bytes == 0)
        return nullptr;
    auto block = static_cast<unsigned char *>(malloc(bytes));
    if (!block)
        fatal("out of memory");
    // A large block fills by 2 MiB pages where the system allows: far fewer
    // page faults. Pages are still made only where values are written.
    if (bytes >= 4 << 20) {
        uintptr_t start = (uintptr_t(block) + 4095) & ~uintptr_t(4095);
        madvise(reinterpret_cast<void *>(start), bytes - (start - uintptr_t(block)), MADV_HUGEPAGE);
    }
    return block;
}

// ---------------------------------------------------------------------------
// Output goes straight to file descriptor 1 through one buffer, so that the
// raw forms are byte-exact and every failed write is seen.

enum { out_block = 1 << 18 };

static unsigned char out_buf[out_block];
static size_t out_len;

static void write_all(const unsigned char *data, size_t size)
{
    while (size > 0) {
        ssize_t put = write(1, data, size);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            fatal("error writing output");
        data += put;
        size -= size_t(put);
    }
}

static void flush_output()
{
    write_all(out_buf, out_len);
    out_len = 0;
}

// Makes room for at least 80 more bytes in out_buf.
static inline unsigned char *reserve()
{
    if (out_len > out_block - 80)
        flush_output();
    return out_buf + out_len;
}

#if defined(__SSE2__) && defined(__x86_64__)
// The n texts of a full plain line of gray or colour samples (n at most 16,
// 16 samples readable at px). Where each text goes is worked out first, 16
// at a time: a text is 2 to 4 bytes with its blank, one more from 10 and
// another from 100, and the lengths are summed by shifted additions. The
// copies then need not wait on one another, as they would each on the
// length of the text before it.
template <size_t n>
static inline unsigned char *put_line(unsigned char *o, const unsigned char *px, const unsigned char (*text)[8])
{
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(px));
    __m128i from10 = _mm_cmpeq_epi8(_mm_max_epu8(x, _mm_set1_epi8(10)), x);
    __m128i from100 = _mm_cmpeq_epi8(_mm_max_epu8(x, _mm_set1_epi8(100)), x);
    // the comparisons give -1 where true
    __m128i ends = _mm_sub_epi8(_mm_sub_epi8(_mm_set1_epi8(2), from10), from100);
    ends = _mm_add_epi8(ends, _mm_slli_si128(ends, 1));
    ends = _mm_add_epi8(ends, _mm_slli_si128(ends, 2));
    ends = _mm_add_epi8(ends, _mm_slli_si128(ends, 4));
    ends = _mm_add_epi8(ends, _mm_slli_si128(ends, 8));
    // ends, byte i: where text i ends, below 64
    uint64_t end[2] = {uint64_t(_mm_cvtsi128_si64(ends)), uint64_t(_mm_cvtsi128_si64(_mm_srli_si128(ends, 8)))};
    store_half(o, uint32_t(load_word(text[px[0]])));
    for (size_t i = 1; i < n; i++)
        store_half(o + (end[(i - 1) / 8] >> (8 * ((i - 1) % 8)) & 0xff), uint32_t(load_word(text[px[i]])));
    return o + (end[(n - 1) / 8] >> (8 * ((n - 1) % 8)) & 0xff);
}
#endif

// The plain forms put a fixed number of items on a line. The count runs on
// across image rows, so output lines do not follow the image's rows; an
// unfinished last line gets its own newline.
//
// Every sample's text, with the blank that follows it, comes from a table of
// the 256 byte values, one 4-byte copy each; a full line then has its last
// blank turned into the newline.
static void write_plain(kind k)
{
    // text[v]: the text of v and its blank, its length in the last byte
    unsigned char text[256][8] = {};
    for (unsigned v = 0; v < 256; v++) {
        unsigned char *o = text[v];
        if (k == bitmap) {
            *o++ = v == 0 ? '1' : '0';
        } else {
            if (v >= 100)
                *o++ = (unsigned char)('0' + v / 100);
            if (v >= 10)
                *o++ = (unsigned char)('0' + v / 10 % 10);
            *o++ = (unsigned char)('0' + v % 10);
        }
        *o++ = ' ';
        text[v][7] = (unsigned char)(o - text[v]);
    }
    // Numbered cells: each entry's three texts joined once, one copy a pixel.
    unsigned char entry_text[256][16] = {}, entry_length[256];
    for (long e = 0; numbered_cells && e < color_count; e++) {
        unsigned char *o = entry_text[e];
        for (int c = 0; c < 3; c++) {
            unsigned v = color_map[3 * e + c];
            memcpy(o, text[v], 4);
            o += text[v][7];
        }
        entry_length[e] = (unsigned char)(o - entry_text[e]);
    }
    const size_t per_line = k == bitmap ? 31 : k == graymap ? 13 : 5;
    const size_t samples = k == pixmap && !numbered_cells ? 3 : 1;
    const unsigned char *px = pixel_image;
#if defined(__SSE2__) && defined(__x86_64__)
    const bool sample_lines = k != bitmap && !numbered_cells;
#endif
    for (size_t left = size_t(height) * size_t(width); left > 0;) {
        unsigned char *o = reserve(); // a line is at most 5 x 12 bytes
#if defined(__SSE2__) && defined(__x86_64__)
        if (sample_lines) {
            // Full lines, as many as the buffer holds at 4 bytes a sample,
            // while 16 samples can be read.
            size_t room = (out_block - out_len) / (4 * per_line * samples);
            for (; room > 0 && left >= per_line && left * samples >= 16; room--) {
                o = samples == 1 ? put_line<13>(o, px, text) : put_line<15>(o, px, text);
                o[-1] = '\n';
                px += per_line * samples;
                left -= per_line;
            }
            out_len = size_t(o - out_buf);
            if (left == 0)
                break;
            o = reserve();
        }
#endif
        size_t items = left < per_line ? left : per_line;
        if (numbered_cells) {
            for (size_t i = 0; i < items; i++) {
                unsigned e = px[i];
                memcpy(o, entry_text[e], 16);
                o += entry_length[e];
            }
        } else {
            for (size_t i = 0; i < items * samples; i++) {
                uint64_t w = load_word(text[px[i]]); // text and length in one load
                store_half(o, uint32_t(w)); // at most three digits and the blank
                o += w >> 56;
            }
        }
        if (items == per_line)
            o[-1] = '\n';
        else
            *o++ = '\n';
        px += items * samples;
        left -= items;
        out_len = size_t(o - out_buf);
    }
    flush_output();
}

// P6 from numbered cells: eight pixels at a time, each entry's three bytes
// taken from a table and joined into three words.
static void write_raw_numbered()
{
    uint64_t rgb[256] = {};
    for (long e = 0; e < color_count; e++)
        for (int c = 0; c < 3; c++)
            rgb[e] |= uint64_t(color_map[3 * e + c]) << (8 * c);
    const unsigned char *px = pixel_image;
    const size_t count = size_t(height) * size_t(width);
    for (size_t i = 0; i < count;) {
        if (out_len > out_block - 80)
            flush_output();
        unsigned char *o = out_buf + out_len;
        // room for the groups, and then for the last pixels
        for (size_t room = (out_block - out_len - 24) / 24; room > 0 && count - i >= 8; room--, i += 8, o += 24) {
            uint64_t e = load_word(px + i), t[8];
            for (unsigned j = 0; j < 8; j++)
                t[j] = rgb[e >> (8 * j) & 0xff];
            store_word(o, t[0] | t[1] << 24 | t[2] << 48);
            store_word(o + 8, t[2] >> 16 | t[3] << 8 | t[4] << 32 | t[5] << 56);
            store_word(o + 16, t[5] >> 8 | t[6] << 16 | t[7] << 40);
        }
        for (; count - i < 8 && i < count; i++, o += 3) {
            unsigned char bytes[8];
            store_word(bytes, rgb[px[i]]);
            memcpy(o, bytes, 3);
        }
        out_len = size_t(o - out_buf);
    }
    flush_output();
}

// P4: eight pixels a byte, the first in the most significant bit, black as
// 1. Each row starts a new byte; a short last byte is padded with 0 bits.
static void write_raw_bitmap()
{
    const unsigned char *px = pixel_image;
    // Rows of no pixels write nothing; a header may declare 2^31 of them.
    for (long row = 0; width > 0 && row < height; row++) {
        for (long col = 0; col < width; col += 8) {
            unsigned byte = 0;
            long bits = width - col < 8 ? width - col : 8;
            for (long b = 0; b < bits; b++)
                byte = byte << 1 | (*px++ == 0);
            *reserve() = (unsigned char)(byte << (8 - bits));
            out_len++;
        }
    }
    flush_output();
}

int main(int argc, char **argv)
{
    /* command line */
    if (argc <= 1)
        usage(nullptr);
    // "+" keeps glibc from permuting: options end at the first file name.
    for (int opt; (opt = getopt(argc, argv, "+ha")) != -1;) {
        switch (opt) {
        case 'a':
            raw_output = false;
            break;
        case 'h':
            usage(nullptr);
        default:
            usage("unrecognized option");
        }
    }
    if (argc != optind + 1)
        usage("input file name missing");
    in_fd = open(argv[optind], O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (in_fd < 0 || fstat(in_fd, &st) != 0 || S_ISDIR(st.st_mode))
        fatal("unable to open input file");

    /* colour map */
    long columns;
    if (!word_line("# name: ", "map") || !word_line("# type: ", "matrix"))
        fatal("not a valid numbra image file");
    if (!count_line("# rows: ", color_count) || !count_line("# columns: ", columns))
        fatal("error reading numbra image file");
    // An empty map could name no pixel's colour.
    if (columns != 3 || color_count == 0)
        fatal("invalid color map in numbra image file");
    color_map = allocate(color_count, 3);
    for (long i = 0; i < color_count; i++) {
        unsigned char *entry = color_map + 3 * i;
        for (int c = 0; c < 3; c++)
            if (!read_component(entry[c]))
                fatal("error reading color map entries");
        if (entry[1] != entry[0] || entry[2] != entry[0])
            is_gray = false;
    }
    kind k = !is_gray ? pixmap
        : color_count == 2 && color_map[0] + color_map[3] == 255
            && (color_map[0] == 0 || color_map[0] == 255) ? bitmap
        : graymap;

    /* image */
    if (!word_line(" # name: ", "X") || !word_line("# type: ", "matrix"))
        fatal("not a valid numbra image file");
    if (!count_line("# rows: ", height) || !count_line("# columns: ", width))
        fatal("error reading numbra image file");
    numbered_cells = k == pixmap && color_count <= 256;
    const size_t samples = k == pixmap && !numbered_cells ? 3 : 1;
    if (height < 0 || width < 0)
        fatal("out of memory");
    pixel_image = allocate(height, size_t(width) * samples);
    const size_t count = size_t(height) * size_t(width);
    // Entry numbers laid out as the map is, so the reader stores either alike.
    static unsigned char entry_numbers[256 * 3];
    for (unsigned i = 0; i < 256; i++)
        entry_numbers[3 * i] = (unsigned char)i;
    read_image(pixel_image, count, samples, numbered_cells ? entry_numbers : color_map);

    /* output */
    static const char *const magic[2][3] = {{"P1", "P2", "P3"}, {"P4", "P5", "P6"}};
    out_len = size_t(snprintf((char *)out_buf, out_block, "%s\n%ld %ld\n%s",
                              magic[raw_output][k], width, height, k == bitmap ? "" : "255\n"));
    if (!raw_output) {
        write_plain(k);
    } else if (k == bitmap) {
        write_raw_bitmap();
    } else if (numbered_cells) {
        write_raw_numbered();
    } else {
        flush_output();
        write_all(pixel_image, count * samples);
    }
    return 0;
}
