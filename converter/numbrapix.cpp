// SPDX-License-Identifier: ISC
// numbrapix: convert a numbra image file, a colour map "map" of red, green
// and blue intensities from 0 to 1 and an image "X" of 1-based row numbers
// into it, to PNM on standard output: a bitmap (PBM) when the map is
// exactly black and white, a graymap (PGM) when every colour is gray, else
// a pixmap (PPM); raw, or plain with -a. Everything is read and checked
// before the first output byte, so a failed run leaves standard output
// empty.
//
// Words: an entry is one colour of the map, three components of 0..255; an
// index names an entry, counted from 1; a pixel is what the image keeps of
// one place (see image_state); a numbered pixmap is one of at most 256
// entries, whose pixels are the numbers of their entries counted from 0.

#include <cerrno>
#include <cfloat>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__SSE2__) && !defined(NUMBRAPIX_PORTABLE)
#include <emmintrin.h>
#endif

// What both programs share (common/helpers.h), given this program's name,
// usage line and output buffer size.
static const char program_name[] = "numbrapix";
static const char usage_line[] = "usage: numbrapix [-a] numbrafile\n";
enum { out_block = 1 << 18 };
#include "../common/helpers.h"

// ---------------------------------------------------------------------------
// The state of a run. Everything a run changes is in run, which starts as a
// run_state{} does, and in the output buffer's count out_len, which starts
// at 0; a test that runs the program several times in one process puts
// both back. The bytes of the buffers (in_space below, out_buf, the look-up
// tables) need no resetting: a run writes each of them before reading it.

enum image_kind { bitmap, graymap, pixmap };

struct input_state {
    int fd = -1;
    size_t pos = 0, end = 0; // the unread bytes are in_buf[pos] to in_buf[end - 1]
    bool eof = false;
};

struct image_state {
    unsigned char *map = nullptr; // the entries: red, green, blue of entry i (from 0) at 3i
    long colours = 0;
    bool gray = true; // every entry read so far has three equal components
    image_kind kind = graymap;
    // A pixel is pixel_size bytes: for a bitmap its bit (1 for black), for a
    // graymap its gray, for a numbered pixmap the number of its entry (a
    // third of the memory to fill; the writer looks the colour up), for a
    // larger pixmap its red, green and blue. Pixels rather than indices
    // serve maps of any size and make raw graymaps one write.
    size_t pixel_size = 1;
    unsigned char *entry_pixels = nullptr; // the pixel of each entry
    unsigned char *pixels = nullptr;       // row-major, top row first
    long height = 0, width = 0;
};

struct run_state {
    bool raw_output = true;
    input_state in;
    image_state image;
};

static run_state run;

// ---------------------------------------------------------------------------
// Input: the file is read in large blocks and scanned in memory. The data
// always ends with a 0 byte (in_buf[end]), which is neither white space
// nor part of any token, so scanning loops stop there without a bounds
// test. Unless the input has ended, at least lookahead bytes are buffered
// before an image value is scanned: no token that a fast reader takes is
// longer.

enum { in_block = 1 << 20, lookahead = 64 };

// The fast readers load whole words and blocks of up to 256 bytes near the
// end of the data, and four bytes before a value's end near its start: the
// spare bytes before the data and past the 0 byte are for those loads,
// whose bytes beyond the data are never used.
static unsigned char in_space[8 + in_block + lookahead + 1 + 256];
static unsigned char *const in_buf = in_space + 8;

static void refill()
{
    input_state &in = run.in;
    size_t left = in.end - in.pos;
    memmove(in_buf, in_buf + in.pos, left);
    in.pos = 0;
    in.end = left;
    while (!in.eof && in.end < lookahead) {
        ssize_t got = read(in.fd, in_buf + in.end, in_block + lookahead - in.end);
        if (got > 0)
            in.end += size_t(got);
        else if (got == 0)
            in.eof = true;
        else if (errno != EINTR)
            fatal("error reading numbra image file");
    }
    in_buf[in.end] = 0;
}

static void open_input(const char *path)
{
    run.in.fd = open(path, O_RDONLY | O_CLOEXEC);
    struct stat s;
    if (run.in.fd < 0 || fstat(run.in.fd, &s) != 0 || S_ISDIR(s.st_mode))
        fatal("unable to open input file");
    refill();
}

static inline int peek_char()
{
    input_state &in = run.in;
    if (in.pos == in.end) {
        if (in.eof)
            return EOF;
        refill();
        if (in.pos == in.end)
            return EOF;
    }
    return in_buf[in.pos];
}

// ---------------------------------------------------------------------------
// The format, read as the C library's scanf reads the patterns of its
// records ("# name: %s\n", "# rows: %d\n", then "%lf" for every value).
// This reader decides every case, and is the only one that says what a
// number is: the fast readers further down take only tokens of a few plain
// shapes, which they read exactly as it does, and hand every other token
// to it.

// White space as scanf knows it: blank, \t \n \v \f \r.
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
    input_state &in = run.in;
    for (;;) {
        while (is_space(in_buf[in.pos]))
            in.pos++;
        if (in.pos < in.end || in.eof)
            return;
        refill();
    }
}

// The literal part of a pattern: a blank stands for any run of white space,
// even an empty one; every other character must be the very next input
// character. That is why "#name:map" is accepted and a file starting with a
// blank line is not.
static bool match(const char *pattern)
{
    for (; *pattern; pattern++) {
        if (*pattern == ' ')
            skip_space();
        else if (peek_char() == (unsigned char)*pattern)
            run.in.pos++;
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
    for (int c; (c = peek_char()) != EOF && !is_space(c); run.in.pos++) {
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
        run.in.pos++;
        c = peek_char();
    }
    if (!is_digit(c))
        return false;
    long long v = 0;
    for (; is_digit(c); run.in.pos++, c = peek_char())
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

// A header line "# key: %s\n" or "# key: %d\n": the newline at the end of
// the pattern swallows all white space up to the next character.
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
// (0x10 reads as 0 and leaves x10). The longest such text is taken, and
// rounded once, correctly, to double: its first max_digits significant
// digits and one nonzero digit for any nonzero ones after them decide
// every such rounding, so a token of any length takes bounded memory.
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
        run.in.pos++;
        c = peek_char();
    }
    text[len++] = '0';
    text[len++] = '.';

    // value = 0.DIGITS x 10^(point + exponent)
    size_t kept = 0;
    bool sticky = false, any_digit = false, seen_point = false;
    long long point = 0;
    for (;; run.in.pos++, c = peek_char()) {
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
        run.in.pos++;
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

// ---------------------------------------------------------------------------
// The two rules that make pixels of numbers.

// A colour component: the value clamped to 0..1, times 255 in double,
// truncated. The product is stored before it is truncated: where
// arithmetic runs in wider registers (the x87 unit of 32-bit x86), the
// exact product of the double nearest to 0.6 lies just below 153, and only
// its rounding to double gives 153, as every other machine computes.
static unsigned char component_of(double v)
{
    if (v < 0)
        v = 0;
    if (v > 1)
        v = 1;
    volatile double scaled = v * 255;
    return (unsigned char)scaled;
}

// An image value's entry: the value clamped to 1..n, truncated. For a
// double, and for a whole number the fast reader knows exactly (the
// truncation then done).
template <typename number>
static inline long index_of(number v, long n)
{
    if (v < 1)
        v = 1;
    if (v > number(n))
        v = number(n);
    return long(v);
}

// ---------------------------------------------------------------------------
// Fast reader 1, decimal tokens of one shape: an optional sign; 1 to 19
// digits in all, with at most one point, which has a digit on either side;
// an optional exponent, e or E, an optional sign and 1 to 4 digits; then
// white space. Every other token it leaves to the general reader. Such a
// token is exactly m x 10^e, m < 10^19: where m and 10^-e are exact
// doubles, one division rounds it once, as the general reader does;
// otherwise integer division gives the whole part, all an index needs,
// and a value within 2^-20 below a whole number, where rounding decides,
// is declined.

static const uint64_t powers_of_ten[20] = {
    1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000,
    10000000000, 100000000000, 1000000000000, 10000000000000, 100000000000000,
    1000000000000000, 10000000000000000, 100000000000000000, 1000000000000000000,
    10000000000000000000u};

// Of a word of bytes xor '0' (a digit byte becomes 0..9): the high bit set
// in the first byte that was not a digit. Bytes after that one may be
// flagged wrongly (a sum carries into them); its callers look no further.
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

// The entry of the token at p, by the index rule with n entries, as the
// general reader's value would give it; 0 when this reader declines (p is
// then unchanged). At least lookahead bytes follow p, or the input has
// ended; no token this reader takes, with the white space after it, is
// longer.
static inline long scan_decimal(const unsigned char *&p, long n)
{
    const unsigned char *at = p;
    bool negative = *at == '-';
    at += *at == '-' || *at == '+';
    uint64_t m = 0;
    unsigned digits = 0;
    if (!scan_digit_run(at, m, digits) || digits == 0)
        return 0;
    int exponent = 0;
    if (*at == '.') {
        at++;
        unsigned before = digits;
        if (!scan_digit_run(at, m, digits) || digits == before)
            return 0;
        exponent = -int(digits - before);
    }
    if ((*at | 0x20) == 'e') {
        const unsigned char *exponent_at = at + 1;
        bool negative_exponent = *exponent_at == '-';
        exponent_at += *exponent_at == '-' || *exponent_at == '+';
        uint64_t written;
        unsigned exponent_digits = scan_digits(exponent_at, written);
        if (exponent_digits == 0 || exponent_digits > 4)
            return 0;
        exponent += negative_exponent ? -int(written) : int(written);
        at = exponent_at + exponent_digits;
    }
    if (!is_space(*at))
        return 0;

    // value = m x 10^exponent, m < 10^19
    long index;
    if (negative || m == 0) {
        index = 1;
    } else if (exponent >= 0) {
        // n < 2^31 < 10^10: one more than n where the product would pass it
        index = index_of(exponent > 9 || m > uint64_t(n) / powers_of_ten[exponent] ? uint64_t(n) + 1
                                                                                   : m * powers_of_ten[exponent],
                         n);
    } else if (exponent < -19) {
        index = 1; // below 10^-1
    } else {
        uint64_t divisor = powers_of_ten[-exponent];
        // 10^19 is an exact double. The division must round once, so not
        // where doubles are computed with more precision (the x87 unit).
        if ((FLT_EVAL_METHOD == 0 || FLT_EVAL_METHOD == 1) && m < uint64_t(1) << 53) {
            index = index_of(double(m) / double(divisor), n);
        } else {
            uint64_t whole = m / divisor, rest = m % divisor;
            // Within 2^-20 below whole + 1 the double may round up to it.
            if (rest != 0 && divisor - rest <= divisor >> 20)
                return 0;
            index = index_of(whole, n);
        }
    }
    p = at;
    return index;
}

// ---------------------------------------------------------------------------
// Fast reader 2, runs of short values: values of 1 to 4 digits, each after
// a blank or a newline, the layout numerical tools write. A chunk of up to
// 256 bytes is classified 16 bytes at a time and the place of every value's
// end listed, with no branch that depends on the values; then the values
// are read four at a time, each from the four bytes before its end, and
// each pixel comes from a table of every value below 10000. The compiler's
// vector types make the same code of every machine's vector instructions.

// Vectors pass between these file-local functions only, so GCC's note that
// passing them without SSE (32-bit x86) differs from the ABI does not apply.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

typedef unsigned char bytes16 __attribute__((vector_size(16)));
typedef signed char signed_bytes16 __attribute__((vector_size(16)));
typedef uint16_t halves8 __attribute__((vector_size(16)));
typedef uint32_t words4 __attribute__((vector_size(16)));

static inline bytes16 load_bytes16(const unsigned char *p)
{
    bytes16 v;
    memcpy(&v, p, 16);
    return v;
}

// Bit i set where byte i of m (each 0 or 0xff) is set. SSE2 has an
// instruction for it, worth 4 to 14 % of a run on the integer inputs; the
// code for every other machine (and for x86-64 built with
// -DNUMBRAPIX_PORTABLE, as the tests do) sums weighted bytes.
static inline unsigned byte_mask(bytes16 m)
{
#if defined(__SSE2__) && !defined(NUMBRAPIX_PORTABLE)
    return unsigned(_mm_movemask_epi8(__m128i(m)));
#else
    const bytes16 weights = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
    m &= weights;
    uint64_t half[2];
    memcpy(half, &m, 16);
    // A multiplication sums a word's bytes into its top byte, whatever the
    // byte order; no sum carries, each bit being in one byte only.
    return unsigned(half[0] * 0x0101010101010101 >> 56) | unsigned(half[1] * 0x0101010101010101 >> 56) << 8;
#endif
}

// Of the 64 bytes at p: the blanks and newlines, and the bytes that are
// neither those nor digits, as bits.
static inline void classify(const unsigned char *p, uint64_t &separators, uint64_t &others)
{
    separators = 0;
    bytes16 other[4], any = {};
    for (unsigned k = 0; k < 4; k++) {
        bytes16 x = load_bytes16(p + 16 * k);
        bytes16 s = (bytes16)((x == ' ') | (x == '\n'));
        bytes16 d = (bytes16)((bytes16)(x - '0') <= 9);
        separators |= uint64_t(byte_mask(s)) << (16 * k);
        other[k] = ~(s | d);
        any |= other[k];
    }
    // Most blocks of a long run have none.
    uint64_t half[2];
    memcpy(half, &any, 16);
    others = 0;
    if ((half[0] | half[1]) != 0)
        for (unsigned k = 0; k < 4; k++)
            others |= uint64_t(byte_mask(other[k])) << (16 * k);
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

// The values of four windows of four bytes (each window's first byte in its
// low bits), each window the end of a value after its separator: the digits
// after the last byte below '0'.
static inline words4 window_values(words4 w)
{
    bytes16 d = (bytes16)w - '0';
    words4 junk = (words4)((signed_bytes16)d < 0);
    junk |= junk >> 8; // and every byte before it
    junk |= junk >> 16;
    halves8 h = (halves8)((words4)d & ~junk);
    // each half of a window: ten times its first digit and its second
    halves8 pairs = (h * (10 << 8 | 1)) >> 8;
    // then a hundred times the first pair and the second
    const words4 weights = {100 | 1 << 16, 100 | 1 << 16, 100 | 1 << 16, 100 | 1 << 16};
    words4 q = (words4)(pairs * (halves8)weights);
    return (q + (q >> 16)) & 0xffff;
}

// A black and white image's usual layout, one digit after each single
// separator: the 32 values of the 64 bytes at p into 32 one-byte pixels,
// each digit's pixel chosen by ten comparisons.
static inline void one_digit_values(const unsigned char *p, unsigned char *px, const unsigned char *pixel_by_value)
{
    for (unsigned h = 0; h < 2; h++) {
        bytes16 a = load_bytes16(p + 32 * h), b = load_bytes16(p + 32 * h + 16);
        bytes16 digits = __builtin_shufflevector(a, b, 1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
        digits -= '0';
        bytes16 pixels = {};
        for (unsigned char v = 0; v < 10; v++)
            pixels |= (bytes16)(digits == v) & pixel_by_value[v];
        memcpy(px + 16 * h, &pixels, 16);
    }
}

// Reads such values into pixels of size bytes through pixel_by_value.
// Needs a separator at p and readable bytes from p - 4. The chunk ends
// early at the first byte that is neither a digit nor a separator (the 0
// byte after the data is one) and at a run of five digits or more; the
// value there is left for what comes next. Stores each pixel, counts it in
// done and returns the separator after the last value read, or p when it
// read none.
template <size_t size>
static inline const unsigned char *scan_short_values(const unsigned char *p, unsigned char *&px, size_t &done,
                                                     size_t count, const unsigned char *pixel_by_value)
{
    uint64_t separators, others;
    classify(p, separators, others);
    if (!(separators & 1))
        return p;
    while (size == 1 && separators == 0x5555555555555555 && others == 0 && count - done >= 32
           && (p[64] == ' ' || p[64] == '\n')) {
        one_digit_values(p, px, pixel_by_value);
        p += 64;
        px += 32;
        done += 32;
        classify(p, separators, others);
    }
    // The ends as offsets from p; eight are written at a time, and up to 32
    // values end in each of the four blocks of 64 bytes.
    unsigned char ends_at[4 * 32 + 16];
    unsigned char *list = ends_at;
    uint64_t last_digits = 0, last_pairs = 0; // of the block before
    for (unsigned b = 0; b < 4; b++) {
        if (b > 0)
            classify(p + 64 * b, separators, others);
        uint64_t digits = ~(separators | others);
        // digits that end a run of two, of four, of five, counted across
        // the block before
        uint64_t pairs = digits & (digits << 1 | last_digits >> 63);
        uint64_t fours = pairs & (pairs << 2 | last_pairs >> 62);
        uint64_t fives = fours & (digits << 4 | last_digits >> 60);
        // a separator after a digit ends a value
        uint64_t ends = separators & (digits << 1 | last_digits >> 63);
        uint64_t stop = others | fives;
        ends &= (stop & -stop) - 1; // all of them when there is no stop
        for (unsigned j = 0; j < 8; j++) {
            unsigned byte = unsigned(ends >> (8 * j)) & 0xff;
            // the offsets of one byte's ends, from p: each below 256
            store_word(list, byte_bits.places[byte] + uint64_t(0x0101010101010101) * (64 * b + 8 * j));
            list += byte_bits.count[byte];
        }
        if (stop)
            break;
        last_digits = digits;
        last_pairs = pairs;
    }
    size_t total = size_t(list - ends_at), wanted = count - done;
    const size_t taken = total < wanted ? total : wanted;
    if (taken == 0)
        return p;
    // Groups of eight: the list is padded with a harmless place.
    memset(list, 4, 8);
    unsigned char *o = px;
    for (size_t group = 0; group < taken; group += 8) {
        const unsigned char *group_ends = ends_at + group;
        words4 first = {load_half(p + group_ends[0] - 4), load_half(p + group_ends[1] - 4),
                        load_half(p + group_ends[2] - 4), load_half(p + group_ends[3] - 4)};
        words4 second = {load_half(p + group_ends[4] - 4), load_half(p + group_ends[5] - 4),
                         load_half(p + group_ends[6] - 4), load_half(p + group_ends[7] - 4)};
        uint32_t v[8];
        words4 values[2] = {window_values(first), window_values(second)};
        memcpy(v, values, sizeof v);
        if (taken - group >= 8) {
            // three-byte pixels as 4-byte copies, each fourth byte then
            // overwritten by the next pixel, but for the last
            for (unsigned j = 0; j < 7; j++)
                memcpy(o + size * j, pixel_by_value + size * v[j], size == 3 ? 4 : size);
            memcpy(o + size * 7, pixel_by_value + size * v[7], size);
            o += size * 8;
        } else {
            for (unsigned j = 0; j < taken - group; j++, o += size)
                memcpy(o, pixel_by_value + size * v[j], size);
        }
    }
    px = o;
    done += taken;
    return p + ends_at[taken - 1];
}

// ---------------------------------------------------------------------------
// Reading the two records.

static void read_map()
{
    image_state &image = run.image;
    long columns;
    if (!word_line("# name: ", "map") || !word_line("# type: ", "matrix"))
        fatal("not a valid numbra image file");
    if (!count_line("# rows: ", image.colours) || !count_line("# columns: ", columns))
        fatal("error reading numbra image file");
    // An empty map could name no pixel's colour.
    if (columns != 3 || image.colours == 0)
        fatal("invalid color map in numbra image file");
    if (image.colours < 0)
        fatal("out of memory");
    image.map = static_cast<unsigned char *>(allocate(size_t(image.colours), 3));
    for (long i = 0; i < image.colours; i++) {
        unsigned char *entry = image.map + 3 * size_t(i);
        for (int c = 0; c < 3; c++) {
            double v;
            if (!read_number(v))
                fatal("error reading color map entries");
            entry[c] = component_of(v);
        }
        if (entry[1] != entry[0] || entry[2] != entry[0])
            image.gray = false;
    }

    const unsigned char *map = image.map;
    image.kind = !image.gray ? pixmap
        : image.colours == 2 && map[0] + map[3] == 255 && (map[0] == 0 || map[0] == 255) ? bitmap
        : graymap;
    image.pixel_size = image.kind == pixmap && image.colours > 256 ? 3 : 1;
    if (image.pixel_size == 3) {
        image.entry_pixels = image.map;
        return;
    }
    image.entry_pixels = static_cast<unsigned char *>(allocate(size_t(image.colours), 1));
    for (size_t i = 0; i < size_t(image.colours); i++) {
        if (image.kind == bitmap)
            image.entry_pixels[i] = map[3 * i] == 0;
        else if (image.kind == graymap)
            image.entry_pixels[i] = map[3 * i];
        else
            image.entry_pixels[i] = (unsigned char)i;
    }
}

// Stores the pixel of the entry with this index at px; returns the place
// after it.
static inline unsigned char *put_pixel(unsigned char *px, const unsigned char *entry_pixels, long index, size_t size)
{
    const unsigned char *pixel = entry_pixels + size * size_t(index - 1);
    px[0] = pixel[0];
    if (size == 3) {
        px[1] = pixel[1];
        px[2] = pixel[2];
    }
    return px + size;
}

static void read_image()
{
    image_state &image = run.image;
    if (!word_line(" # name: ", "X") || !word_line("# type: ", "matrix"))
        fatal("not a valid numbra image file");
    if (!count_line("# rows: ", image.height) || !count_line("# columns: ", image.width))
        fatal("error reading numbra image file");
    if (image.height < 0 || image.width < 0)
        fatal("out of memory");
    const size_t size = image.pixel_size;
    size_t count;
    if (__builtin_mul_overflow(size_t(image.height), size_t(image.width), &count))
        fatal("out of memory");
    image.pixels = static_cast<unsigned char *>(allocate(count, size));
    const long n = image.colours;
    const unsigned char *const entry_pixels = image.entry_pixels;

    // The pixel of every value of up to four digits, for the short reader.
    static unsigned char pixel_by_value[10000 * 3 + 1]; // one spare for its 4-byte copies
    for (unsigned v = 0; v < 10000; v++)
        put_pixel(pixel_by_value + size * v, entry_pixels, index_of(uint64_t(v), n), size);

    unsigned char *px = image.pixels;
    size_t done = 0;
    input_state &in = run.in;
    while (done < count) {
        if (!in.eof && in.end - in.pos < lookahead)
            refill();
        const unsigned char *p = in_buf + in.pos;
        // A token starting at or before limit lies wholly in the buffer.
        const unsigned char *limit = in_buf + (in.eof ? in.end : in.end - lookahead);
        bool declined = false;
        while (done < count && !declined) {
            // The short reader goes on up to the 0 byte after the data; it
            // needs no lookahead, taking only values followed by a separator.
            for (const unsigned char *q = p; done < count; p = q)
                if ((q = size == 1 ? scan_short_values<1>(p, px, done, count, pixel_by_value)
                                   : scan_short_values<3>(p, px, done, count, pixel_by_value)) == p)
                    break;
            if (done == count)
                break;
            // Values of other shapes come in runs: long ones (decimals,
            // exponents) keep to this loop while they last.
            const unsigned char *start;
            do {
                while (is_space(*p))
                    p++;
                start = p;
                long index;
                if (p > limit || (index = scan_decimal(p, n)) == 0) {
                    declined = true;
                    break;
                }
                px = put_pixel(px, entry_pixels, index, size);
                done++;
            } while (done < count && p - start > 8);
        }
        in.pos = size_t(p - in_buf);
        if (done == count || p > limit)
            continue;
        // Declined by the fast readers: the general one decides.
        double v;
        if (!read_number(v))
            fatal("error reading color map entries");
        px = put_pixel(px, entry_pixels, index_of(v, n), size);
        done++;
    }
}

// ---------------------------------------------------------------------------
// Output, through the buffer of common/helpers.h.

// P4: eight pixels a byte, the first in the most significant bit. Each row
// starts a new byte; a short last byte is padded with 0 bits. A bitmap's
// pixels are bytes of 0 or 1, so one multiplication gathers the eight of a
// word into its top byte, the first one highest (no sum carries).
static inline unsigned char eight_bits(uint64_t pixels)
{
    return (unsigned char)(pixels * 0x8040201008040201 >> 56);
}

static void write_raw_bitmap()
{
    const image_state &image = run.image;
    const unsigned char *px = image.pixels;
    const size_t width = size_t(image.width);
    // Rows of no pixels write nothing; a header may declare 2^31 of them.
    for (long row = 0; width > 0 && row < image.height; row++) {
        for (size_t col = 0; col < width;) {
            unsigned char *o = reserve(1);
            unsigned char *const room_end = out_buf + out_block;
            for (; o < room_end && width - col >= 8; col += 8, px += 8)
                *o++ = eight_bits(load_word(px));
            if (o < room_end && col < width) {
                uint64_t last = 0;
                for (unsigned b = 0; col < width; b++, col++)
                    last |= uint64_t(*px++) << (8 * b);
                *o++ = eight_bits(last);
            }
            out_len = size_t(o - out_buf);
        }
    }
}

// P6 of numbered pixels: eight at a time, each entry's three bytes taken
// from a table and joined into three words.
static void write_raw_numbered()
{
    const image_state &image = run.image;
    uint64_t rgb[256] = {};
    for (long e = 0; e < image.colours; e++)
        for (int c = 0; c < 3; c++)
            rgb[e] |= uint64_t(image.map[3 * e + c]) << (8 * c);
    const unsigned char *px = image.pixels;
    const size_t count = size_t(image.height) * size_t(image.width);
    for (size_t i = 0; i < count;) {
        unsigned char *o = reserve(80);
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
}

// Where the texts of the eight pixel bytes of w end, counted from the start
// of the first: a text is 2 to 4 bytes with its blank, one more from 10 and
// another from 100.
static inline uint64_t text_ends(uint64_t w)
{
    const uint64_t low = w & 0x7f7f7f7f7f7f7f7f, ones = 0x0101010101010101;
    // the high bit of each byte's sum: its byte is at least 10, 100
    uint64_t from10 = ((low + 0x7676767676767676) | w) >> 7 & ones;
    uint64_t from100 = ((low + 0x1c1c1c1c1c1c1c1c) | w) >> 7 & ones;
    uint64_t ends = 2 * ones + from10 + from100;
    ends += ends << 8;
    ends += ends << 16;
    return ends + (ends << 32);
}

// The texts of the count pixel bytes at px, a line or what is left of one
// at a time. to_newline, per_line and what it returns count pixel bytes,
// each of which is one text (a bit, a gray, a component, or a numbered
// pixel's three components): to_newline is how many are still to come
// before the current line's newline, and the result how many are then
// still to come. (A function of its own: inside write_plain its counters
// lived on the stack, a fifth of the time of a plain 256-colour pixmap.)
static size_t put_lines(const unsigned char (*texts)[16], const unsigned char *lengths, const unsigned char *px,
                        size_t count, size_t per_line, size_t to_newline)
{
    while (count > 0) {
        size_t items = count < to_newline ? count : to_newline;
        unsigned char *o = reserve(16 * 32);
        for (size_t i = 0; i < items; i++) {
            unsigned char b = px[i];
            memcpy(o, texts[b], 16);
            o += lengths[b];
        }
        px += items;
        count -= items;
        to_newline -= items;
        if (to_newline == 0) {
            o[-1] = '\n';
            to_newline = per_line;
        }
        out_len = size_t(o - out_buf);
    }
    return to_newline;
}

// The plain forms put 31 bits, 13 grays or 5 colours on a line, counted
// across image rows, and end an unfinished last line with a newline. Each
// pixel byte's text and the blank after it come from a table (for a
// numbered pixel, the three components of its entry); the blank after a
// line's last item becomes the newline.
static void write_plain()
{
    const image_state &image = run.image;
    const bool numbered = image.kind == pixmap && image.pixel_size == 1;
    unsigned char text[256][16] = {}, length[256];
    for (unsigned v = 0; v < 256; v++) {
        unsigned char *o = text[v];
        if (v >= 100)
            *o++ = (unsigned char)('0' + v / 100);
        if (v >= 10)
            *o++ = (unsigned char)('0' + v / 10 % 10);
        *o++ = (unsigned char)('0' + v % 10);
        *o++ = ' ';
        length[v] = (unsigned char)(o - text[v]);
    }
    unsigned char entry_text[256][16] = {}, entry_length[256] = {};
    for (long e = 0; numbered && e < image.colours; e++) {
        unsigned char *o = entry_text[e];
        for (int c = 0; c < 3; c++) {
            unsigned v = image.map[3 * e + c];
            memcpy(o, text[v], 4);
            o += length[v];
        }
        entry_length[e] = (unsigned char)(o - entry_text[e]);
    }
    const unsigned char(*texts)[16] = numbered ? entry_text : text;
    const unsigned char *lengths = numbered ? entry_length : length;

    // pixel bytes to a line, and how many until the next newline
    const size_t per_line =
        (image.kind == bitmap ? 31 : image.kind == graymap ? 13 : 5) * (numbered ? 1 : image.pixel_size);
    size_t to_newline = per_line;
    const unsigned char *px = image.pixels;
    size_t left = size_t(image.height) * size_t(image.width) * image.pixel_size;
    // Decimal texts eight at a time: where each goes follows from the bytes
    // alone, so the copies need not wait on one another.
    while (!numbered && left >= 8) {
        unsigned char *o = reserve(32);
        // as many groups as the buffer holds at 32 bytes a group
        for (size_t room = (out_block - out_len) / 32; room > 0 && left >= 8; room--, left -= 8, px += 8) {
            unsigned char at[8];
            store_word(at, text_ends(load_word(px)));
            memcpy(o, text[px[0]], 4);
            for (unsigned j = 1; j < 8; j++)
                memcpy(o + at[j - 1], text[px[j]], 4);
            if (to_newline <= 8) { // at most one newline in eight: a line has more
                o[at[to_newline - 1] - 1] = '\n';
                to_newline += per_line;
            }
            to_newline -= 8;
            o += at[7];
        }
        out_len = size_t(o - out_buf);
    }
    to_newline = put_lines(texts, lengths, px, left, per_line, to_newline);
    if (to_newline != per_line) {
        *reserve(1) = '\n';
        out_len++;
    }
}

static void write_image()
{
    const image_state &image = run.image;
    static const char *const magic[2][3] = {{"P1", "P2", "P3"}, {"P4", "P5", "P6"}};
    out_len = size_t(snprintf((char *)out_buf, out_block, "%s\n%ld %ld\n%s", magic[run.raw_output][image.kind],
                                 image.width, image.height, image.kind == bitmap ? "" : "255\n"));
    if (!run.raw_output) {
        write_plain();
    } else if (image.kind == bitmap) {
        write_raw_bitmap();
    } else if (image.kind == pixmap && image.pixel_size == 1) {
        write_raw_numbered();
    } else {
        flush_output();
        write_all_or_fatal(image.pixels, size_t(image.height) * size_t(image.width) * image.pixel_size);
    }
    flush_output();
}

int main(int argc, char **argv)
{
    if (argc <= 1)
        usage(nullptr);
    // "+" keeps glibc from permuting: options end at the first file name.
    for (int opt; (opt = getopt(argc, argv, "+ha")) != -1;) {
        switch (opt) {
        case 'a':
            run.raw_output = false;
            break;
        case 'h':
            usage(nullptr);
        default:
            usage("unrecognized option");
        }
    }
    if (argc != optind + 1)
        usage("input file name missing");
    open_input(argv[optind]);
    read_map();
    read_image();
    write_image();
    return 0;
}
