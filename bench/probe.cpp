// SPDX-License-Identifier: ISC
// A yardstick, for comparison only: reads the file in 1 MiB blocks and
// converts every blank-separated token with std::from_chars, doing nothing
// else. What a reader that hands every value to a general correctly
// rounded conversion costs at least.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

enum { block = 1 << 20 };
static char buf[2 * block];

static bool is_space(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

int main(int argc, char **argv)
{
    int fd = argc == 2 ? open(argv[1], O_RDONLY) : -1;
    if (fd < 0) {
        fputs("usage: probe numbrafile\n", stderr);
        return 1;
    }
    size_t kept = 0, converted = 0;
    double sum = 0;
    for (bool done = false; !done;) {
        ssize_t got = read(fd, buf + kept, block);
        if (got < 0)
            return 1;
        done = got == 0;
        size_t end = kept + size_t(got);
        // The token at the end of a block may go on in the next one.
        size_t stop = end;
        if (!done) {
            while (stop > 0 && !is_space(buf[stop - 1]))
                stop--;
            if (stop == 0) // one token longer than a block: cut it
                stop = end;
        }
        const char *p = buf, *limit = buf + stop;
        while (p < limit) {
            while (p < limit && is_space(*p))
                p++;
            const char *token = p;
            while (p < limit && !is_space(*p))
                p++;
            if (p == token)
                break;
            double v;
            if (std::from_chars(token, p, v).ec == std::errc()) {
                sum += v;
                converted++;
            }
        }
        kept = end - stop;
        memmove(buf, buf + stop, kept);
    }
    // Keeps the conversions from being optimised away; goes nowhere useful.
    return sum == -1.0 && converted == 0;
}
