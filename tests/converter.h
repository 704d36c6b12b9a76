// SPDX-License-Identifier: ISC
// The converter under test: the one this build made, or another named by
// the environment, such as a converter built for another machine and run
// under an emulator through a small script (tests/cross.sh). The test
// programs themselves are always native.
//
//   NUMBRAPIX            the converter to run (default: the build's own)
//   NUMBRAPIX_WORD_BITS  its word size, 32 or 64 (default: the tests' own)
//   NUMBRAPIX_REFERENCE  a converter whose outputs it must repeat byte for
//                        byte (default: none)
#pragma once

#include <cstdlib>
#include <string>

namespace converter {

inline std::string path()
{
    const char *named = getenv("NUMBRAPIX");
    return named && *named ? named : NUMBRAPIX;
}

// Sizes that fit a 64-bit converter's address space can be out of memory
// for a 32-bit one.
inline int word_bits()
{
    const char *bits = getenv("NUMBRAPIX_WORD_BITS");
    return bits && *bits ? atoi(bits) : int(8 * sizeof(void *));
}

inline std::string reference()
{
    const char *named = getenv("NUMBRAPIX_REFERENCE");
    return named ? named : "";
}

// A path quoted for /bin/sh.
inline std::string quoted(const std::string &path)
{
    std::string q = "'";
    for (char c : path)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

} // namespace converter
