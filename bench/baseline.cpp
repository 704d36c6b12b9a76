// SPDX-License-Identifier: ISC
// The straightforward converter, for comparison only: every value read with
// fscanf("%lf"), indices kept as 16-bit cells, every pixel written with its
// own fwrite. Raw output only; it trusts its input as far as a benchmark
// allows.
#include <cstdio>
#include <cstdlib>
#include <cstring>

[[noreturn]] static void fatal(const char *msg)
{
    fprintf(stderr, "baseline: %s\n", msg);
    exit(1);
}

int main(int argc, char **argv)
{
    if (argc != 2)
        fatal("usage: baseline numbrafile");
    FILE *in = fopen(argv[1], "r");
    if (!in)
        fatal("unable to open input file");
    char word[64];
    int n, columns, height, width;
    // A newline in a scanf format skips any run of white space, so each call leaves the stream at
    // the next header line.
    if (fscanf(in, "# name: %63s\n", word) != 1 || fscanf(in, "# type: %63s\n", word) != 1
        || fscanf(in, "# rows: %d\n", &n) != 1 || fscanf(in, "# columns: %d\n", &columns) != 1
        || columns != 3 || n < 1)
        fatal("bad colour map header");
    unsigned char *color_map = static_cast<unsigned char *>(malloc(size_t(n) * 3));
    bool is_gray = true;
    for (int i = 0; i < 3 * n; i++) {
        double v;
        if (fscanf(in, "%lf", &v) != 1)
            fatal("error reading color map entries");
        v = v < 0 ? 0 : v > 1 ? 1 : v;
        // The conversion truncates rather than rounds: 0.5 gives 127.5 and is stored as 127.
        color_map[i] = (unsigned char)(v * 255);
        // Checked once an entry's third byte is in; one entry with unequal bytes makes the whole
        // picture P6.
        if (i % 3 == 2 && (color_map[i] != color_map[i - 2] || color_map[i - 1] != color_map[i - 2]))
            is_gray = false;
    }
    // The leading newline skips what is left after the last map value, blank lines included;
    // without it the # would not match.
    if (fscanf(in, "\n# name: %63s\n", word) != 1 || fscanf(in, "# type: %63s\n", word) != 1
        || fscanf(in, "# rows: %d\n", &height) != 1 || fscanf(in, "# columns: %d\n", &width) != 1
        || height < 0 || width < 0)
        fatal("bad image header");
    size_t count = size_t(height) * size_t(width);
    // The extra byte keeps the request above zero when the image has no cells.
    unsigned short *index_image = static_cast<unsigned short *>(malloc(count * 2 + 1));
    for (size_t i = 0; i < count; i++) {
        double v;
        if (fscanf(in, "%lf", &v) != 1)
            fatal("error reading color map entries");
        // Indices count from 1. With n = 256, 0.3 becomes 1, 300 becomes 256, and 2.7 is cut to 2
        // below.
        v = v < 1 ? 1 : v > n ? n : v;
        index_image[i] = (unsigned short)v;
    }

    // Either order of black and white qualifies; 100 and 155 also add up to 255 but fail the
    // second test.
    bool bitmap = is_gray && n == 2 && color_map[0] + color_map[3] == 255
        && (color_map[0] == 0 || color_map[0] == 255);
    // P4 has no maximum value line, so its header ends after the size.
    printf("%s\n%d %d\n%s", bitmap ? "P4" : is_gray ? "P5" : "P6", width, height, bitmap ? "" : "255\n");
    const unsigned short *cell = index_image;
    for (int row = 0; row < height; row++) {
        unsigned char byte = 0;
        int bits = 0;
        for (int col = 0; col < width; col++) {
            const unsigned char *entry = color_map + 3 * (*cell++ - 1);
            if (bitmap) {
                // In P4 a 1 bit is black, and the leftmost pixel ends up in the highest bit.
                byte = (unsigned char)(byte << 1 | (entry[0] == 0));
                if (++bits == 8) {
                    fwrite(&byte, 1, 1, stdout);
                    byte = 0;
                    bits = 0;
                }
            } else {
                fwrite(entry, 1, is_gray ? 1 : 3, stdout);
            }
        }
        // P4 rows start on a byte boundary: a width of 10 leaves 2 bits, moved up by 6.
        if (bits) {
            byte = (unsigned char)(byte << (8 - bits));
            fwrite(&byte, 1, 1, stdout);
        }
    }
    // Freed, so that a sanitized build's leak check has nothing to report.
    free(index_image);
    free(color_map);
    fclose(in);
    return fflush(stdout) == 0 ? 0 : 1;
}
