// SPDX-License-Identifier: ISC
// What numbrapix and pnmtonumbra share, kept once: each program is one
// source file that includes this header after defining program_name (the
// start of its messages), usage_line (its usage text, newline included)
// and out_block (the size of its output buffer). It holds the ends of a
// run (usage, fatal), memory (allocate), output (write_all_or_fatal and
// the output buffer) and words of bytes in one order whatever the machine.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

[[noreturn]] static void usage(const char *msg)
{
    if (msg)
        fprintf(stderr, "%s: %s\n", program_name, msg);
    fputs(usage_line, stderr);
    exit(1);
}

[[noreturn]] static void fatal(const char *msg)
{
    if (msg)
        fprintf(stderr, "%s: %s\n", program_name, msg);
    exit(1);
}

// count x size bytes from malloc, never a null pointer: a block of 0 bytes
// is one of 1, which no caller reads. A product that does not fit size_t,
// or a block the system refuses, is out of memory. The block is not
// touched, so pages become resident only where values are written.
static void *allocate(size_t count, size_t size)
{
    size_t bytes;
    if (__builtin_mul_overflow(count, size, &bytes))
        fatal("out of memory");
    void *block = malloc(bytes ? bytes : 1);
    if (!block)
        fatal("out of memory");
    // A large block fills by 2 MiB pages where the system allows: far
    // fewer page faults, the same pages made.
    if (bytes >= 4 << 20) {
        uintptr_t start = (uintptr_t(block) + 4095) & ~uintptr_t(4095);
        madvise(reinterpret_cast<void *>(start), bytes - (start - uintptr_t(block)), MADV_HUGEPAGE);
    }
    return block;
}

// All of data to standard output, whatever number of bytes each write
// takes; a write that fails is the end of the run.
static void write_all_or_fatal(const unsigned char *data, size_t size)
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

// Output goes straight to file descriptor 1 through one buffer, so that the
// raw forms are byte-exact and every failed write is seen: out_len bytes
// wait in out_buf. A writer may store a whole word past the end of its
// text, for the next text to overwrite; the out_slack bytes after
// out_block take what is stored past the last one. (A test that runs a
// program several times in one process puts out_len back to 0 with the
// program's run state.)
static constexpr size_t out_slack = 64;

static unsigned char out_buf[out_block + out_slack];
static size_t out_len = 0;

static void flush_output()
{
    write_all_or_fatal(out_buf, out_len);
    out_len = 0;
}

// Makes room for at least bytes more bytes in out_buf; returns where they go.
static inline unsigned char *reserve(size_t bytes)
{
    if (out_len > out_block - bytes)
        flush_output();
    return out_buf + out_len;
}

// size bytes of text, through the buffer; a text larger than the buffer
// goes out in one write of its own.
[[maybe_unused]] static void put_text(const char *text, size_t size)
{
    if (out_len + size > out_block)
        flush_output();
    if (size > out_block) {
        write_all_or_fatal(reinterpret_cast<const unsigned char *>(text), size);
        return;
    }
    memcpy(out_buf + out_len, text, size);
    out_len += size;
}

// Words of bytes, the same on every machine: the first byte of a word in
// its low bits, whatever the byte order. (Each program uses three of the
// four.)

[[maybe_unused]] static inline uint64_t load_word(const unsigned char *p)
{
    uint64_t w;
    memcpy(&w, p, 8);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    w = __builtin_bswap64(w);
#endif
    return w;
}

[[maybe_unused]] static inline uint32_t load_half(const unsigned char *p)
{
    uint32_t w;
    memcpy(&w, p, 4);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    w = __builtin_bswap32(w);
#endif
    return w;
}

[[maybe_unused]] static inline void store_word(unsigned char *p, uint64_t w)
{
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    w = __builtin_bswap64(w);
#endif
    memcpy(p, &w, 8);
}

[[maybe_unused]] static inline void store_half(unsigned char *p, uint32_t w)
{
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    w = __builtin_bswap32(w);
#endif
    memcpy(p, &w, 4);
}
