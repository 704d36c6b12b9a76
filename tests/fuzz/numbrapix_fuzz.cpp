// SPDX-License-Identifier: ISC
// libFuzzer entry for numbrapix: the converter's source compiled in, run on
// each input raw and then plain (-a), the pair checked against
// tests/oracle.h and the raw run against the slow reading of tests/model.h.
// Its exit jumps back here with the status; its state (run, out_len) is put
// back to its start before each run, and what a process end would release
// (the input descriptor, the blocks) is released after it. Its files are in
// memory (in_memory.h), the input opened through /proc/self/fd.
//
// Every header the converter includes, or may, comes before the macros
// below, the C forms too (<stdlib.h> declares std::exit again): a header
// read after them would see exit and stderr renamed.
#include <cerrno>
#include <cfloat>
#include <charconv>
#include <climits>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "../model.h"
#include "../oracle.h"

#include "in_memory.h"

// The plain run may read its input from a socket of packets a few bytes
// long, each read returning one: the buffer then ends at every kind of
// place in a token, as with a slow pipe, where a file would hand over all
// of a small input at once.
static int packet_fd = -1;

static int program_open(const char *path, int flags)
{
    if (packet_fd >= 0 && input_path == path) {
        int fd = packet_fd;
        packet_fd = -1;
        return fd;
    }
    return open(path, flags);
}

#define exit program_exit
#define open program_open
#define main numbrapix_main
#undef stderr
#define stderr program_stderr
#include "../../converter/numbrapix.cpp"
#undef main
#undef exit
#undef open
#undef stderr


static oracle::outcome convert(bool plain, const std::string &input, size_t packet_size)
{
    start_afresh(run, out_len);

    std::string arg0 = "numbrapix", arg1 = "-a";
    char *argv[] = {arg0.data(), plain ? arg1.data() : input_path.data(), input_path.data(), nullptr};
    int argc = plain ? 3 : 2;
    argv[argc] = nullptr;

    std::thread writer;
    if (plain && packet_size > 0) {
        int ends[2];
        if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0)
            abort();
        packet_fd = ends[0];
        // Ends when all is sent, or when the program has stopped reading
        // and its end is closed.
        writer = std::thread([&input, packet_size, fd = ends[1]] {
            for (size_t at = 0; at < input.size(); at += packet_size)
                if (send(fd, input.data() + at, std::min(packet_size, input.size() - at), MSG_NOSIGNAL) < 0)
                    break;
            close(fd);
        });
    }

    oracle::outcome o;
    if (setjmp(exit_jump) == 0)
        exit_status = numbrapix_main(argc, argv);
    o.status = exit_status;

    if (run.in.fd >= 0)
        close(run.in.fd);
    if (packet_fd >= 0)
        close(packet_fd);
    packet_fd = -1;
    if (writer.joinable())
        writer.join();
    if (run.image.entry_pixels != run.image.map)
        free(run.image.entry_pixels);
    free(run.image.map);
    free(run.image.pixels);
    fflush(program_stderr);
    o.out = contents(output_fd);
    o.err = contents(error_fd);
    return o;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    open_in_memory_files("numbra-input", "numbra-error");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    reset(input_fd);
    if (size > 0 && pwrite(input_fd, data, size, 0) != ssize_t(size))
        abort();
    const std::string input(reinterpret_cast<const char *>(data), size);
    // Packets of 1 to 67 bytes for one input in four (they cost time), a
    // size that follows from the input so that a finding replays.
    const size_t mix = size * 7 + (size ? data[size / 2] : 0u);
    const size_t packet_size = mix % 4 == 0 ? 1 + mix / 4 % 67 : 0;
    oracle::outcome raw = convert(false, input, packet_size), plain = convert(true, input, packet_size);
    std::string wrong = oracle::check(raw, plain);
    if (wrong.empty())
        wrong = model::check(input, raw);
    if (!wrong.empty()) {
        fprintf(stderr, "oracle: %s\n", wrong.c_str());
        abort();
    }
    return 0;
}
