// SPDX-License-Identifier: ISC
// pnmtonumbra: convert a Netpbm image, read with libnetpbm (PBM, PGM or PPM,
// raw or plain, of any maxval, or a PAM of tuple type BLACKANDWHITE,
// GRAYSCALE or RGB, its alpha plane dropped), to a numbra image file on
// standard output: the map "map" of each distinct colour in order of first
// appearance, its components value / maxval, and the image "X" of entry
// numbers from 1, as numbrapix reads them. A bitmap always gets the map
// white, black, so that it converts back to a bitmap whatever colours it
// uses. The whole picture is read before the first output byte, so a
// failed run writes nothing.

#include <netpbm/pam.h>

#include <cstddef>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__SSE2__) && defined(__x86_64__)
#include <emmintrin.h>
#endif

// What both programs share (common/helpers.h), given this program's name,
// usage line and output buffer size.
static const char program_name[] = "pnmtonumbra";
static const char usage_line[] = "usage: pnmtonumbra [pnmfile]\n";
enum { out_block = 1 << 20 };
#include "../common/helpers.h"

// ---------------------------------------------------------------------------
// The state of a run. Everything a run changes is in run, which starts as a
// run_state{} does, and in the output buffer's count out_len, which starts
// at 0; a test that runs the program several times in one process puts
// both back (once it has freed the blocks, as a process end would). The
// bytes of out_buf need no resetting: a run writes each of them before
// reading it.

enum picture_kind { bitmap, graymap, pixmap };

struct input_state {
    FILE *file = nullptr;
    struct pam pam = {};
    // One row of the input as libnetpbm hands it over, in the form its
    // format needs.
    unsigned char *bit_row = nullptr;
    gray *gray_row = nullptr;
    pixel *pixel_row = nullptr;
    tuple *tuple_row = nullptr;
    sample *tuple_samples = nullptr;
};

struct map_state {
    // The colour map: entry e (from 1) is colors[e - 1], red, green and
    // blue levels packed as red << 32 | green << 16 | blue.
    uint64_t *colors = nullptr;
    size_t color_count = 0, color_room = 0;
    // The entry numbers of colours seen so far: for a graymap, directly by
    // level; for a pixmap, an open hash table of slots holding entry
    // numbers (0: empty), found by the colour's hash and compared through
    // colors.
    uint32_t *level_entry = nullptr;
    uint32_t *slots = nullptr;
    size_t slot_mask = 0;
    int slot_shift = 0; // 64 - log2 of the number of slots
};

struct image_state {
    // The picture, row-major, top row first, each pixel's entry number
    // less one in a cell of cell_size bytes: 1 while the map has at most
    // 256 entries, 2 up to 65536, else 4. A picture of few colours, the
    // usual kind, then takes a quarter of the memory to fill and to read
    // back; the rows stored so far are widened when the map outgrows their
    // cells.
    unsigned char *cells = nullptr;
    size_t cell_size = 1, cells_stored = 0;
    uint32_t *row_entries = nullptr; // the row being read, as full entry numbers
};

struct run_state {
    input_state in;
    map_state map;
    image_state image;
};

static run_state run;

// ---------------------------------------------------------------------------
// The colour map and the entry numbers of colours.

static inline uint64_t packed(uint64_t red, uint64_t green, uint64_t blue)
{
    return red << 32 | green << 16 | blue;
}

// The top bits of the colour times 2^64 / golden ratio: every bit of the
// colour reaches them.
static inline size_t hash_slot(uint64_t color)
{
    return size_t((color * 0x9e3779b97f4a7c15u) >> run.map.slot_shift);
}

static inline void place(uint32_t entry)
{
    map_state &map = run.map;
    size_t s = hash_slot(map.colors[entry - 1]);
    while (map.slots[s])
        s = (s + 1) & map.slot_mask;
    map.slots[s] = entry;
}

// An empty table of room slots, room a power of two.
static void make_slots(size_t room)
{
    map_state &map = run.map;
    free(map.slots);
    map.slots = static_cast<uint32_t *>(allocate(room, sizeof *map.slots));
    memset(map.slots, 0, room * sizeof *map.slots);
    map.slot_mask = room - 1;
    map.slot_shift = 64 - __builtin_ctzll(room);
}

// A new colour gets the next entry number. The hash table stays at most a
// quarter full while it is small, which keeps nearly every look-up to one
// slot, and at most half full beyond 2^16 slots, where memory counts more:
// when it would pass that it doubles, and every entry is placed anew. Its
// memory and that of the map grow with the colours found, never with what
// the header promises.
static uint32_t add_color(uint64_t color)
{
    map_state &map = run.map;
    // Entry numbers are 32-bit cells; a picture of more than 2^32 - 1
    // colours needs more than 16 GiB of cells anyway.
    if (map.color_count == UINT32_MAX)
        fatal("out of memory");
    if (map.color_count == map.color_room) {
        if (__builtin_mul_overflow(map.color_room, 2, &map.color_room))
            fatal("out of memory");
        size_t bytes;
        if (__builtin_mul_overflow(map.color_room, sizeof *map.colors, &bytes))
            fatal("out of memory");
        void *grown = realloc(map.colors, bytes);
        if (!grown)
            fatal("out of memory");
        map.colors = static_cast<uint64_t *>(grown);
    }
    map.colors[map.color_count++] = color;
    const uint32_t entry = uint32_t(map.color_count);
    if (map.slots) {
        if ((map.slot_mask < 0xffff ? 4 : 2) * map.color_count <= map.slot_mask + 1) {
            place(entry);
        } else {
            make_slots(2 * (map.slot_mask + 1));
            for (uint32_t e = 1; e <= entry; e++)
                place(e);
        }
    }
    return entry;
}

static inline uint32_t color_entry(uint64_t color)
{
    const map_state &map = run.map;
    for (size_t s = hash_slot(color);; s = (s + 1) & map.slot_mask) {
        uint32_t e = map.slots[s];
        if (e == 0)
            return add_color(color);
        if (map.colors[e - 1] == color)
            return e;
    }
}

static inline uint32_t gray_entry(unsigned level)
{
    uint32_t *level_entry = run.map.level_entry;
    if (level_entry[level] == 0)
        level_entry[level] = add_color(packed(level, level, level));
    return level_entry[level];
}

// The entry numbers of a row of width colours, color_of(c) giving pixel
// c's: the one loop of every pixmap, PPM and PAM alike. A colour is first
// compared with the pixel before it, then looked up.
template <typename color_function>
static inline void color_entries(uint32_t *cell, size_t width, color_function color_of)
{
    uint64_t last_color = ~uint64_t(0); // no colour has all 64 bits set
    uint32_t last_entry = 0;
    for (size_t c = 0; c < width; c++) {
        const uint64_t color = color_of(c);
        if (color != last_color) {
            last_color = color;
            last_entry = color_entry(color);
        }
        cell[c] = last_entry;
    }
}

// ---------------------------------------------------------------------------
// The picture's cells.

// The one place where a size of cell becomes a type: calls use with the
// cells at at as 1-, 2- or 4-byte numbers.
template <typename function>
static inline void with_cells(unsigned char *at, size_t size, function use)
{
    if (size == 1)
        use(at);
    else if (size == 2)
        use(reinterpret_cast<uint16_t *>(at));
    else
        use(reinterpret_cast<uint32_t *>(at));
}

// Copies count entry numbers from cells of type from into cells of type
// to, each less one.
template <typename to, typename from>
static void copy_cells(to *out, const from *in, size_t count, uint32_t less)
{
    for (size_t i = 0; i < count; i++)
        out[i] = to(in[i] - less);
}

// Makes the cells of a picture of total pixels wide enough for the entries
// found so far, widening the rows stored so far.
static void widen_cells(size_t total)
{
    image_state &image = run.image;
    const size_t count = run.map.color_count;
    const size_t size = count <= 256 ? 1 : count <= 65536 ? 2 : 4;
    if (size <= image.cell_size)
        return;
    auto *wider = static_cast<unsigned char *>(allocate(total, size));
    with_cells(image.cells, image.cell_size, [&](const auto *from) {
        with_cells(wider, size, [&](auto *to) { copy_cells(to, from, image.cells_stored, 0); });
    });
    free(image.cells);
    image.cells = wider;
    image.cell_size = size;
}

// Stores the row just read, of width pixels, in a picture of total.
static void store_row(size_t width, size_t total)
{
    widen_cells(total);
    image_state &image = run.image;
    with_cells(image.cells + image.cells_stored * image.cell_size, image.cell_size,
               [&](auto *at) { copy_cells(at, image.row_entries, width, 1); });
    image.cells_stored += width;
}

// ---------------------------------------------------------------------------
// Reading the picture.

// The command line: returns the input's name, "-" for standard input.
static const char *read_command_line(int argc, char **argv)
{
    // "+" keeps glibc from permuting: options end at the first file name.
    for (int opt; (opt = getopt(argc, argv, "+h")) != -1;) {
        switch (opt) {
        case 'h':
            usage(nullptr);
        default:
            usage("unrecognized option");
        }
    }
    if (argc > optind + 1)
        usage("more than one input file");
    return optind < argc ? argv[optind] : "-";
}

static void open_input(const char *name)
{
    // libnetpbm's messages start with this name; no argument is left to it.
    pm_init(program_name, 0);
    FILE *&file = run.in.file;
    file = strcmp(name, "-") == 0 ? stdin : fopen(name, "rb");
    struct stat s;
    if (!file || fstat(fileno(file), &s) != 0 || S_ISDIR(s.st_mode))
        fatal("unable to open input file");
}

// How the rows come: libnetpbm's reader of the file's format (packed bits
// for PBM, levels for PGM, pixels for PPM, tuples for PAM), and for a PAM
// the kind of picture its tuple type names.
enum row_reader { pbm_rows, pgm_rows, ppm_rows, pam_bitmap_rows, pam_graymap_rows, pam_pixmap_rows };

static picture_kind kind_of(row_reader reader)
{
    if (reader == pbm_rows || reader == pam_bitmap_rows)
        return bitmap;
    return reader == pgm_rows || reader == pam_graymap_rows ? graymap : pixmap;
}

// libnetpbm reads and checks the header, and ends the run with its own
// message when it is not one of the Netpbm formats; it also refuses a PAM
// whose depth is too small for its tuple type. Returns the reader for the
// rows.
static row_reader read_header()
{
    struct pam &pam = run.in.pam;
    // (The size is that of the fields up to tuple_type, worked out without
    // PAM_STRUCT_SIZE, whose null pointer the sanitizers refuse.)
    pnm_readpaminit(run.in.file, &pam, offsetof(struct pam, tuple_type) + sizeof pam.tuple_type);
    const int type = PNM_FORMAT_TYPE(pam.format);
    if (type == PBM_TYPE)
        return pbm_rows;
    if (type == PGM_TYPE)
        return pgm_rows;
    if (type == PPM_TYPE)
        return ppm_rows;
    if (strcmp(pam.tuple_type, PAM_PBM_TUPLETYPE) == 0)
        return pam_bitmap_rows; // libnetpbm has made sure that maxval is 1
    if (strcmp(pam.tuple_type, PAM_PBM_ALPHA_TUPLETYPE) == 0) {
        // libnetpbm checks maxval for BLACKANDWHITE only; every sample
        // other than 0 is white, which is right for maxval 1 alone.
        if (pam.maxval != 1)
            fatal("maxval is not consistent with tuple type BLACKANDWHITE_ALPHA (should be 1)");
        return pam_bitmap_rows;
    }
    if (strcmp(pam.tuple_type, PAM_PGM_TUPLETYPE) == 0 || strcmp(pam.tuple_type, PAM_PGM_ALPHA_TUPLETYPE) == 0)
        return pam_graymap_rows;
    if (strcmp(pam.tuple_type, PAM_PPM_TUPLETYPE) == 0 || strcmp(pam.tuple_type, PAM_PPM_ALPHA_TUPLETYPE) == 0)
        return pam_pixmap_rows;
    fatal("tuple type is not BLACKANDWHITE, GRAYSCALE or RGB");
}

// The blocks a picture is read into: its cells, the row its reader fills,
// and the map's start, a bitmap's two entries, a graymap's table of levels
// or a pixmap's hash table. Returns the number of pixels.
static size_t prepare(row_reader reader)
{
    const struct pam &pam = run.in.pam;
    const size_t width = size_t(pam.width), height = size_t(pam.height);
    size_t cells;
    if (__builtin_mul_overflow(width, height, &cells))
        fatal("out of memory");
    image_state &image = run.image;
    image.cells = static_cast<unsigned char *>(allocate(cells, 1));
    image.row_entries = static_cast<uint32_t *>(allocate(width, sizeof(uint32_t)));
    map_state &map = run.map;
    map.color_room = 256;
    map.colors = static_cast<uint64_t *>(allocate(map.color_room, sizeof *map.colors));
    const picture_kind kind = kind_of(reader);
    if (kind == bitmap) {
        // white, then black, whatever the picture holds
        map.color_count = 2;
        map.colors[0] = packed(pam.maxval, pam.maxval, pam.maxval);
        map.colors[1] = 0;
    } else if (kind == graymap) {
        map.level_entry = static_cast<uint32_t *>(allocate(size_t(pam.maxval) + 1, sizeof(uint32_t)));
        memset(map.level_entry, 0, (size_t(pam.maxval) + 1) * sizeof(uint32_t));
    } else {
        make_slots(4096);
    }

    input_state &in = run.in;
    if (reader == pbm_rows) {
        in.bit_row = static_cast<unsigned char *>(allocate(width / 8 + 1, 1));
    } else if (reader == pgm_rows) {
        in.gray_row = static_cast<gray *>(allocate(width, sizeof(gray)));
    } else if (reader == ppm_rows) {
        in.pixel_row = static_cast<pixel *>(allocate(width, sizeof(pixel)));
    } else {
        in.tuple_row = static_cast<tuple *>(allocate(width, sizeof(tuple)));
        size_t tuple_bytes;
        if (__builtin_mul_overflow(size_t(pam.depth), sizeof(sample), &tuple_bytes))
            fatal("out of memory");
        in.tuple_samples = static_cast<sample *>(allocate(width, tuple_bytes));
        for (size_t c = 0; c < width; c++)
            in.tuple_row[c] = in.tuple_samples + c * pam.depth;
    }
    return cells;
}

// The next row's entry numbers, into cell. libnetpbm checks every sample
// against maxval and reports a short file.
static void read_row(row_reader reader, uint32_t *cell)
{
    input_state &in = run.in;
    struct pam &pam = in.pam;
    const size_t width = size_t(pam.width);
    const tuple *tuples = in.tuple_row;
    switch (reader) {
    case pbm_rows: {
        pbm_readpbmrow_packed(in.file, in.bit_row, pam.width, pam.format);
        // 1 bits are black, entry 2
        const unsigned char *bits = in.bit_row;
        for (size_t c = 0; c < width; c++)
            cell[c] = 1 + (bits[c / 8] >> (7 - c % 8) & 1);
        break;
    }
    case pgm_rows: {
        pgm_readpgmrow(in.file, in.gray_row, pam.width, gray(pam.maxval), pam.format);
        const gray *levels = in.gray_row;
        for (size_t c = 0; c < width; c++)
            cell[c] = gray_entry(levels[c]);
        break;
    }
    case ppm_rows: {
        ppm_readppmrow(in.file, in.pixel_row, pam.width, pixval(pam.maxval), pam.format);
        const pixel *pixels = in.pixel_row;
        color_entries(cell, width, [pixels](size_t c) { return packed(pixels[c].r, pixels[c].g, pixels[c].b); });
        break;
    }
    case pam_bitmap_rows:
        pnm_readpamrow(&pam, in.tuple_row);
        for (size_t c = 0; c < width; c++)
            cell[c] = tuples[c][0] == PAM_BLACK ? 2 : 1;
        break;
    case pam_graymap_rows:
        pnm_readpamrow(&pam, in.tuple_row);
        for (size_t c = 0; c < width; c++)
            cell[c] = gray_entry(unsigned(tuples[c][0]));
        break;
    case pam_pixmap_rows:
        pnm_readpamrow(&pam, in.tuple_row);
        color_entries(cell, width, [tuples](size_t c) { return packed(tuples[c][0], tuples[c][1], tuples[c][2]); });
        break;
    }
}

// Every row, its pixels' entry numbers found and stored.
static void read_rows(row_reader reader, size_t cells)
{
    const size_t width = size_t(run.in.pam.width), height = size_t(run.in.pam.height);
    for (size_t row = 0; row < height; row++) {
        read_row(reader, run.image.row_entries);
        store_row(width, cells);
    }
}

// ---------------------------------------------------------------------------
// Output, through the buffer of common/helpers.h.

static const char digit_pairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// A blank and the decimal digits of v at o; returns the end. Two digits a
// step, from the last.
static inline unsigned char *put_number(unsigned char *o, uint64_t v)
{
    unsigned digits = 1;
    for (uint64_t x = v; x >= 10; x /= 10)
        digits++;
    *o = ' ';
    unsigned char *end = o + 1 + digits, *p = end;
    while (v >= 100) {
        memcpy(p -= 2, digit_pairs + 2 * (v % 100), 2);
        v /= 100;
    }
    if (v >= 10)
        memcpy(p - 2, digit_pairs + 2 * v, 2);
    else
        p[-1] = (unsigned char)('0' + v);
    return end;
}

static void put_header(const char *name, uint64_t rows, uint64_t columns)
{
    char text[128];
    int size = snprintf(text, sizeof text, "# name: %s\n# type: matrix\n# rows: %llu\n# columns: %llu\n", name,
                        (unsigned long long)rows, (unsigned long long)columns);
    put_text(text, size_t(size));
}

// level / maxval, 0 <= level <= maxval <= 65535, rounded once to the
// nearest double, ties to even, as a division in double is. The division
// itself cannot be trusted for it: where doubles are computed with more
// precision (the x87 unit of 32-bit x86), the quotient is rounded twice,
// to 64 bits and then to 53, and 115 / 2051 comes out one step too high.
// So the quotient's bits are worked out by integer long division, the
// first 53 and one more, and the remainder says which way to round.
static double quotient(uint64_t level, uint64_t maxval)
{
    if (level == 0 || level == maxval)
        return level == 0 ? 0.0 : 1.0;
    // the quotient lies in [2^-t, 2^(1-t)), t from 1 to 16
    int t = 1;
    while (level << t < maxval)
        t++;
    // q = level * 2^(53 + t) / maxval, in [2^53, 2^54): 40 bits of the
    // shift first (level * 2^40 < 2^56), then the other 13 + t (the
    // remainder, below 2^16, shifted by at most 29)
    const int rest = 13 + t;
    const uint64_t high = (level << 40) / maxval, low = (level << 40) % maxval << rest;
    const uint64_t q = high << rest | low / maxval, remainder = low % maxval;
    uint64_t mantissa = q >> 1; // in [2^52, 2^53)
    if ((q & 1) && (remainder != 0 || (mantissa & 1)))
        mantissa++; // may reach 2^53, still a double exactly
    // both steps exact: a whole number up to 2^53, then a power of two
    return ldexp(double(mantissa), -(52 + t));
}

// The entries of the map, one row each: " red green blue", every component
// value / maxval in the shortest decimal that reads back as the same
// double. The texts of all maxval + 1 levels are made once.
static void write_map()
{
    const struct pam &pam = run.in.pam;
    const size_t levels = size_t(pam.maxval) + 1;
    char *level_text = static_cast<char *>(allocate(levels, 32));
    unsigned char *level_length = static_cast<unsigned char *>(allocate(levels, 1));
    for (size_t v = 0; v < levels; v++) {
        char *t = level_text + 32 * v;
        t[0] = ' ';
        auto [end, ec] = std::to_chars(t + 1, t + 32, quotient(v, pam.maxval));
        (void)ec; // 31 bytes hold any double
        level_length[v] = (unsigned char)(end - t);
    }
    const map_state &map = run.map;
    put_header("map", map.color_count, 3);
    for (size_t e = 0; e < map.color_count; e++) {
        unsigned char *o = reserve(3 * 32 + 1);
        for (int shift = 32; shift >= 0; shift -= 16) {
            size_t v = size_t(map.colors[e] >> shift) & 0xffff;
            memcpy(o, level_text + 32 * v, 32);
            o += level_length[v];
        }
        *o++ = '\n';
        out_len = size_t(o - out_buf);
    }
    free(level_text);
    free(level_length);
}

// The image, one row of entry numbers a line, a blank before each. The
// texts of the first entries, with their blank, come from a table of
// 8-byte words, the text from the low byte up and its length in the top
// byte, one store each (what follows the text is overwritten by the next
// one); larger numbers are written digit by digit.
#if defined(__SSE2__) && defined(__x86_64__)
// The texts of 16 one-byte cells (entries 1 to 256) at o; returns the end.
// Where each text goes is worked out first, all 16 at once: a text is a
// blank and 1 to 3 digits, one more from entry 10 (cell 9) and another
// from entry 100, and the lengths are summed by shifted additions. The
// copies then need not wait on one another, as they would each on the
// length of the text before it.
static inline unsigned char *put_16_texts(unsigned char *o, const unsigned char *cell, const uint64_t *text)
{
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(cell));
    __m128i from10 = _mm_cmpeq_epi8(_mm_max_epu8(x, _mm_set1_epi8(9)), x);
    __m128i from100 = _mm_cmpeq_epi8(_mm_max_epu8(x, _mm_set1_epi8(99)), x);
    // the comparisons give -1 where true
    __m128i ends = _mm_sub_epi8(_mm_sub_epi8(_mm_set1_epi8(2), from10), from100);
    ends = _mm_add_epi8(ends, _mm_slli_si128(ends, 1));
    ends = _mm_add_epi8(ends, _mm_slli_si128(ends, 2));
    ends = _mm_add_epi8(ends, _mm_slli_si128(ends, 4));
    ends = _mm_add_epi8(ends, _mm_slli_si128(ends, 8));
    // ends, byte i: where text i ends, at most 64
    uint64_t end[2] = {uint64_t(_mm_cvtsi128_si64(ends)), uint64_t(_mm_cvtsi128_si64(_mm_srli_si128(ends, 8)))};
    // Each copy is 4 bytes, " 256" at most; the next one overwrites the rest.
    store_half(o, uint32_t(text[size_t(cell[0]) + 1]));
    for (size_t i = 1; i < 16; i++)
        store_half(o + (end[(i - 1) / 8] >> (8 * ((i - 1) % 8)) & 0xff), uint32_t(text[size_t(cell[i]) + 1]));
    return o + (end[1] >> 56);
}
#endif

template <typename cell_type>
static void write_rows(const cell_type *cell, const uint64_t *text, size_t table_count)
{
    const size_t width = size_t(run.in.pam.width), height = size_t(run.in.pam.height);
    for (size_t row = 0; row < height; row++) {
        // a value is at most 11 bytes, its blank included
        for (size_t left = width; left > 0;) {
            unsigned char *o = reserve(12 * 64);
            size_t room = (out_block - out_len) / 12, n = left < room ? left : room;
            size_t i = 0;
#if defined(__SSE2__) && defined(__x86_64__)
            if constexpr (sizeof(cell_type) == 1)
                for (; i + 16 <= n; i += 16)
                    o = put_16_texts(o, cell + i, text);
#endif
            for (; i < n; i++) {
                size_t e = size_t(cell[i]) + 1;
                if (e < table_count) {
                    const uint64_t t = text[e];
                    store_word(o, t);
                    o += t >> 56;
                } else {
                    o = put_number(o, e);
                }
            }
            cell += n;
            left -= n;
            out_len = size_t(o - out_buf);
        }
        out_buf[out_len++] = '\n';
    }
}

static void write_image()
{
    const size_t color_count = run.map.color_count;
    const size_t table_size = 100000; // " 99999" and its length fit a slot
    const size_t table_count = color_count < table_size ? color_count + 1 : table_size;
    uint64_t *text = static_cast<uint64_t *>(allocate(table_count, sizeof(uint64_t)));
    for (size_t e = 1; e < table_count; e++) {
        unsigned char slot[8] = {};
        slot[7] = (unsigned char)(put_number(slot, e) - slot);
        text[e] = load_word(slot);
    }
    put_header("X", size_t(run.in.pam.height), size_t(run.in.pam.width));
    with_cells(run.image.cells, run.image.cell_size,
               [&](const auto *cells) { write_rows(cells, text, table_count); });
    free(text);
    flush_output();
}

int main(int argc, char **argv)
{
    open_input(read_command_line(argc, argv));
    const row_reader reader = read_header();
    const size_t cells = prepare(reader);
    read_rows(reader, cells);
    write_map();
    put_text("\n", 1);
    write_image();
    return 0;
}
