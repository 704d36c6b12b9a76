// SPDX-License-Identifier: ISC
// What both fuzz entries share: the program's exit becomes a jump back to
// the entry, its input, standard output and standard error are files in
// memory, and before each run its state is put back and the files emptied
// (start_afresh).
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <string>

static jmp_buf exit_jump;
static int exit_status;
static FILE *program_stderr;

[[noreturn]] static void program_exit(int status)
{
    exit_status = status;
    longjmp(exit_jump, 1);
}

static int input_fd, output_fd = 1, error_fd;
static std::string input_path; // the input file's name for the program

static std::string contents(int fd)
{
    std::string s;
    off_t size = lseek(fd, 0, SEEK_END);
    s.resize(size_t(size));
    if (size > 0 && pread(fd, s.data(), size_t(size), 0) != size)
        abort();
    return s;
}

static void reset(int fd)
{
    if (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0)
        abort();
}

// Opens the three files, standard output on descriptor 1 itself.
static void open_in_memory_files(const char *input_name, const char *error_name)
{
    input_fd = memfd_create(input_name, MFD_CLOEXEC);
    int out = memfd_create("numbra-output", MFD_CLOEXEC);
    error_fd = memfd_create(error_name, MFD_CLOEXEC);
    if (input_fd < 0 || out < 0 || error_fd < 0 || dup2(out, output_fd) != output_fd)
        abort();
    close(out);
    program_stderr = fdopen(dup(error_fd), "w");
    if (!program_stderr)
        abort();
    input_path = "/proc/self/fd/" + std::to_string(input_fd);
}

// The program's state as at process start: its run state and its output
// buffer's count (common/helpers.h), each in one assignment; options parsed
// afresh; standard output and standard error emptied.
template <typename state> static void start_afresh(state &run, size_t &out_len)
{
    run = state{};
    out_len = 0;
    optind = 0; // glibc: start option parsing afresh

    reset(output_fd);
    rewind(program_stderr);
    reset(error_fd);
}
