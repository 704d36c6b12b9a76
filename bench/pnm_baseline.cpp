// SPDX-License-Identifier: ISC
// The straightforward pnmtonumbra, for comparison only: the image read
// with libnetpbm's pnm_readpamrow, its colours numbered through a hash
// table, every value written with its own printf. It writes the same bytes
// as pnmtonumbra and trusts its input as far as a benchmark allows.
#include <netpbm/pam.h>

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <vector>

// Turns a PNM image into a text colour map and a matrix of 1-based indices into it. One pass over
// the rows numbers each distinct colour and keeps one number per pixel. The map and its row count
// come first in the output, so nothing is printed until the whole image is read.
int main(int argc, char **argv)
{
    pm_init("pnm_baseline", 0);
    if (argc != 2)
        pm_error("usage: pnm_baseline pnmfile");
    FILE *in = pm_openr(argv[1]);
    struct pam pam;
    pnm_readpaminit(in, &pam, offsetof(struct pam, tuple_type) + sizeof pam.tuple_type);
    const bool bitmap = strncmp(pam.tuple_type, PAM_PBM_TUPLETYPE, strlen(PAM_PBM_TUPLETYPE)) == 0;
    const bool color = strncmp(pam.tuple_type, PAM_PPM_TUPLETYPE, strlen(PAM_PPM_TUPLETYPE)) == 0;

    std::unordered_map<uint64_t, uint32_t> entries;
    std::vector<uint64_t> map;
    if (bitmap) {
        // A bitmap's map is fixed, white as entry 1 and black as entry 2, even if the image uses
        // only one of them.
        map = {uint64_t(1) << 32 | 1 << 16 | 1, 0};
        entries = {{map[0], 1}, {map[1], 2}};
    }
    std::vector<uint32_t> image;
    image.reserve(size_t(pam.width) * size_t(pam.height));
    tuple *row = pnm_allocpamrow(&pam);
    for (int r = 0; r < pam.height; r++) {
        pnm_readpamrow(&pam, row);
        for (int c = 0; c < pam.width; c++) {
            // Without colour, plane 0 stands for all three components.
            uint64_t red = row[c][0], green = color ? row[c][1] : red, blue = color ? row[c][2] : red;
            uint64_t key = red << 32 | green << 16 | blue;
            // A new colour takes the next number, in order of first appearance; a known one keeps
            // its own.
            auto [at, added] = entries.try_emplace(key, uint32_t(map.size() + 1));
            if (added)
                map.push_back(key);
            image.push_back(at->second);
        }
    }
    pnm_freepamrow(row);
    pm_close(in);

    printf("# name: map\n# type: matrix\n# rows: %zu\n# columns: 3\n", map.size());
    for (uint64_t key : map) {
        // Shifts 32, 16 and 0 give red, green and blue; with maxval 255, a sample of 51 prints as
        // 0.2.
        for (int shift = 32; shift >= 0; shift -= 16) {
            char text[32];
            auto [end, ec] = std::to_chars(text, text + sizeof text - 1,
                                           double(key >> shift & 0xffff) / double(pam.maxval));
            (void)ec;
            *end = 0;
            printf(" %s", text);
        }
        printf("\n");
    }
    printf("\n# name: X\n# type: matrix\n# rows: %d\n# columns: %d\n", pam.height, pam.width);
    size_t i = 0;
    for (int r = 0; r < pam.height; r++) {
        for (int c = 0; c < pam.width; c++)
            printf(" %u", image[i++]);
        printf("\n");
    }
    return fflush(stdout) == 0 ? 0 : 1;
}
