// SPDX-License-Identifier: ISC
// libFuzzer entry for pnmtonumbra: the program's source compiled in, run on
// each input and checked (check, below) against a slow second conversion,
// which reads every format with pnm_readpamrow where the program uses the
// PBM, PGM and PPM row readers, and writes through tests/expected_file.h.
//
// The program's exit and libnetpbm's error jump (pm_setjmpbuf) both come
// back here; libnetpbm's messages reach the program's standard error as
// libnetpbm writes them (pm_setusererrormsgfn). The program's state is put
// back to its start before each run, and its blocks freed after it.
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <netpbm/pam.h>

#include "../expected_file.h"
#include "in_memory.h"

#define exit program_exit
#define main pnmtonumbra_main
#undef stderr
#define stderr program_stderr
#include "../../encoder/pnmtonumbra.cpp"
#undef main
#undef exit
#undef stderr


static void library_message(const char *msg)
{
    fprintf(program_stderr, "pnmtonumbra: %s\n", msg);
}

struct outcome {
    int status = -1;
    std::string out, err;
};

static outcome convert()
{
    start_afresh(run, out_len);

    std::string arg0 = "pnmtonumbra";
    char *argv[] = {arg0.data(), input_path.data(), nullptr};

    outcome o;
    exit_status = 1; // what a jump from libnetpbm means
    pm_setjmpbuf(&exit_jump);
    if (setjmp(exit_jump) == 0)
        exit_status = pnmtonumbra_main(2, argv);
    pm_setjmpbuf(nullptr);
    o.status = exit_status;

    if (run.in.file)
        fclose(run.in.file);
    for (void *block : {(void *)run.map.colors, (void *)run.map.level_entry, (void *)run.map.slots,
                        (void *)run.image.cells, (void *)run.image.row_entries, (void *)run.in.bit_row,
                        (void *)run.in.gray_row, (void *)run.in.pixel_row, (void *)run.in.tuple_row,
                        (void *)run.in.tuple_samples})
        free(block);
    fflush(program_stderr);
    o.out = contents(output_fd);
    o.err = contents(error_fd);
    return o;
}

// The slow conversion: the file it must give (tests/expected_file.h), or
// false when the input is not a picture that can be converted.
static bool slow_convert(const std::string &input, std::string &file)
{
    FILE *in = fmemopen(const_cast<char *>(input.data()), input.size(), "rb");
    if (!in)
        abort();
    struct pam p;
    // Made before the jump buffer is set, so that a jump back leaves them
    // to their destructors; volatile where read after a jump.
    tuple *volatile row = nullptr;
    volatile bool ok = false;
    expected::picture picture;
    jmp_buf failed;
    pm_setjmpbuf(&failed);
    if (setjmp(failed) == 0) {
        pnm_readpaminit(in, &p, offsetof(struct pam, tuple_type) + sizeof(pam::tuple_type));
        const std::string type = p.tuple_type;
        const int format = PAM_FORMAT_TYPE(p.format);
        const bool bw = format == PBM_TYPE ||
                        (format == PAM_TYPE && (type == "BLACKANDWHITE" || type == "BLACKANDWHITE_ALPHA"));
        const bool gray = format == PGM_TYPE || type == "GRAYSCALE" || type == "GRAYSCALE_ALPHA";
        const bool rgb = format == PPM_TYPE || type == "RGB" || type == "RGB_ALPHA";
        // Each pixel takes at least one bit of input: a larger picture is
        // cut short, and is not worth allocating here.
        const bool fits = double(p.width) * p.height <= 8.0 * double(input.size());
        // A bitmap's samples are 0 (black) or 1 (white): another maxval
        // makes it no bitmap.
        if ((bw || gray || rgb) && !(bw && p.maxval != 1) && fits) {
            picture.kind = bw ? 1 : gray ? 2 : 3;
            picture.width = size_t(p.width);
            picture.height = size_t(p.height);
            picture.maxval = p.maxval;
            row = pnm_allocpamrow(&p);
            for (int r = 0; r < p.height; r++) {
                pnm_readpamrow(&p, row);
                for (int c = 0; c < p.width; c++)
                    picture.pixels.push_back({row[c][0], row[c][rgb ? 1 : 0], row[c][rgb ? 2 : 0]});
            }
            size_t entries;
            file = expected::file(picture, entries);
            ok = true;
        }
    }
    pm_setjmpbuf(nullptr);
    if (row)
        pnm_freepamrow(row);
    fclose(in);
    return ok;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    open_in_memory_files("pnm-input", "pnm-error");
    pm_setusererrormsgfn(library_message);
    pm_setusermessagefn(library_message);
    return 0;
}

// What any run must satisfy: status 0 or 1; on 1, nothing on standard
// output and one line on standard error that starts with the program's
// name; on 0, nothing on standard error and exactly the file of the slow
// conversion, which must also agree on whether the input is a picture.
static std::string check(const outcome &o, bool expected_ok, const std::string &expected)
{
    if (o.status != 0 && o.status != 1)
        return "status " + std::to_string(o.status);
    if (o.status == 1) {
        if (!o.out.empty())
            return "failed but wrote " + std::to_string(o.out.size()) + " bytes to standard output";
        const std::string prefix = "pnmtonumbra: ";
        if (o.err.compare(0, prefix.size(), prefix) != 0 || o.err.find('\n') != o.err.size() - 1)
            return "standard error is not one message: \"" + o.err + "\"";
        // The slow conversion gives up on pictures larger than the input
        // could hold; those must fail.
        if (expected_ok)
            return "failed with \"" + o.err + "\" where the slow conversion succeeded";
        return "";
    }
    if (!o.err.empty())
        return "succeeded with standard error \"" + o.err + "\"";
    if (!expected_ok)
        return "succeeded where the slow conversion failed";
    if (o.out != expected) {
        size_t at = 0;
        while (at < o.out.size() && at < expected.size() && o.out[at] == expected[at])
            at++;
        return "output differs from the slow conversion at byte " + std::to_string(at);
    }
    return "";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    reset(input_fd);
    if (size > 0 && pwrite(input_fd, data, size, 0) != ssize_t(size))
        abort();
    const std::string input(reinterpret_cast<const char *>(data), size);
    outcome o = convert();
    std::string expected;
    bool expected_ok = slow_convert(input, expected);
    std::string wrong = check(o, expected_ok, expected);
    if (!wrong.empty()) {
        fprintf(stderr, "oracle: %s\n", wrong.c_str());
        abort();
    }
    return 0;
}
