// SPDX-License-Identifier: ISC
// The converter on inputs nobody wrote by hand: every file of the regression
// corpus tests/corpus/ (fuzzer findings and the fuzzer's coverage set) and
// the examples run raw and plain through the converter and checked against
// the oracle and the model, and against a reference converter when one is
// named (a native build, for one built for another machine); and tokens cut
// at every position by the reader's block boundary.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "converter.h"
#include "harness.h"
#include "model.h"
#include "oracle.h"

namespace {

const int shard_count = 8;

// Under AddressSanitizer a block the program asks for but never fills
// still costs an eighth of its size in shadow memory, written at once; the
// cap turns the corpus's headers declaring billions of pixels into "out of
// memory" there, instead of seconds and gigabytes. Release builds ignore it.
// A sanitizer report exits with 86, which no oracle accepts.
const std::vector<std::string> sanitizer_env = {
    "ASAN_OPTIONS=allocator_may_return_null=1:max_allocation_size_mb=1024:detect_leaks=0:exitcode=86",
    "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:exitcode=86"};

oracle::outcome convert(const std::vector<std::string> &argv)
{
    auto r = harness::run(argv, {.no_stdin = true, .env = sanitizer_env});
    return {r.status, r.out, harness::without_sanitizer_notes(r.err)};
}

// NUMBRA_CORPUS names another directory, such as a fuzzer's working
// corpus, to check with the built programs instead.
std::vector<std::string> corpus_files()
{
    std::vector<std::string> dirs = {SOURCE_DIR "/tests/corpus", SOURCE_DIR "/examples"};
    if (const char *dir = getenv("NUMBRA_CORPUS"))
        dirs = {dir};
    std::vector<std::string> files;
    for (const auto &dir : dirs)
        for (const auto &entry : std::filesystem::directory_iterator(dir))
            if (entry.is_regular_file())
                files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

// "" when the converter did what the reference did with the file; a 32-bit
// converter may be out of memory where a 64-bit one is given a block.
std::string same_as_reference(const std::string &file, const std::string &flag, const oracle::outcome &ours)
{
    std::vector<std::string> argv = {converter::reference(), file};
    if (!flag.empty())
        argv.insert(argv.begin() + 1, flag);
    oracle::outcome theirs = convert(argv);
    if (ours.status == theirs.status && ours.out == theirs.out && ours.err == theirs.err)
        return "";
    if (converter::word_bits() < 64 && ours.err == "numbrapix: out of memory\n" &&
        model::predict(harness::read_file(file)).may_run_out_of_memory)
        return "";
    return flag + " differs from the reference: status " + std::to_string(ours.status) + " against " +
           std::to_string(theirs.status) + ", \"" + ours.err + "\" against \"" + theirs.err + "\"";
}

class corpus : public testing::TestWithParam<int> {};

TEST_P(corpus, every_file_meets_the_oracle)
{
    auto files = corpus_files();
    ASSERT_GT(files.size(), size_t(shard_count));
    for (size_t i = size_t(GetParam()); i < files.size(); i += shard_count) {
        auto raw = convert({converter::path(), files[i]});
        auto plain = convert({converter::path(), "-a", files[i]});
        EXPECT_EQ(oracle::check(raw, plain), "") << files[i];
        EXPECT_EQ(model::check(harness::read_file(files[i]), raw), "") << files[i];
        if (!converter::reference().empty()) {
            EXPECT_EQ(same_as_reference(files[i], "", raw), "") << files[i];
            EXPECT_EQ(same_as_reference(files[i], "-a", plain), "") << files[i];
        }
    }
}

INSTANTIATE_TEST_SUITE_P(shard, corpus, testing::Range(0, shard_count));

// The reader takes its input in blocks of 1 MiB (or what a pipe hands over)
// and scans tokens in memory; a token cut by the end of a block must read as
// the same token. Blank padding after the colour map's columns line moves
// a tail of varied tokens across the boundary one byte at a time, and each
// padded file must convert as the unpadded one does, from a file and from a
// pipe.
class block_boundary : public testing::TestWithParam<int> {};

TEST_P(block_boundary, tokens_cut_at_every_position_read_the_same)
{
    // Varied tokens in a pixmap; one-digit values in the layout of the
    // examples, which the reader takes many at a time, in a bitmap.
    std::string bitmap_rows;
    for (int row = 0; row < 3; row++, bitmap_rows += "\n")
        for (int col = 0; col < 30; col++)
            bitmap_rows += (row + col / 3) % 2 ? " 2" : " 1";
    const std::pair<std::string, std::string> files[] = {
        {"# name: map\n# type: matrix\n# rows: 3\n# columns: 3\n",
         "0.12345678901234567890123456789012345678e-0 100000000000000000 0.5\n"
         "1234567890123456789 -0.000000000000000000000000000000000000001e+39 1E-1\n"
         "0.6 +0.6 .6\n"
         "\n\n# name: X\n# type: matrix\n# rows: 2\n# columns: 3\n"
         "2.999999999999999999999 3 1\n"
         "-4 1e1 000000000000000000000000002\n"},
        {"# name: map\n# type: matrix\n# rows: 2\n# columns: 3\n",
         " 1 1 1\n 0 0 0\n\n\n# name: X\n# type: matrix\n# rows: 3\n# columns: 30\n" + bitmap_rows},
    };
    harness::temp_dir dir;
    const std::string plain = dir / "plain", padded = dir / "padded";
    const size_t block = 1 << 20;
    for (const auto &[head, tail] : files) {
        harness::write_file(plain, head + tail);
        auto expected = harness::run({converter::path(), "-a", plain}, {.no_stdin = true});
        ASSERT_EQ(expected.status, 0) << expected.err;
        EXPECT_EQ(model::check(head + tail, convert({converter::path(), plain})), "");
        for (size_t shift = size_t(GetParam()); shift < tail.size() + 80; shift += shard_count) {
            std::string pad(block - head.size() - tail.size() + shift, ' ');
            harness::write_file(padded, head + pad + tail);
            auto from_file = harness::run({converter::path(), "-a", padded}, {.no_stdin = true});
            EXPECT_EQ(from_file.out, expected.out) << "file, shift " << shift << ": " << from_file.err;
            auto from_pipe =
                harness::shell("cat '" + padded + "' | " + converter::quoted(converter::path()) + " -a /dev/stdin");
            EXPECT_EQ(from_pipe.out, expected.out) << "pipe, shift " << shift << ": " << from_pipe.err;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(shard, block_boundary, testing::Range(0, shard_count));

} // namespace
