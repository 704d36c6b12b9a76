// SPDX-License-Identifier: ISC
// The viewer against hostile file names, each run through a converter
// stand-in (it must arrive as one unchanged argument) and through the real
// converter and pnmtops; and against a hostile working directory.
#include <gtest/gtest.h>

#include <set>

#include "harness.h"
#include "stand_ins.h"

namespace {

using harness::read_file;
using harness::run;
using harness::temp_dir;
using harness::write_file;
using namespace stand_ins_kit;
namespace fs = std::filesystem;

// A 2 x 1 pixmap, red and blue.
const std::string picture = "# name: map\n# type: matrix\n# rows: 2\n# columns: 3\n1 0 0\n0 0 1\n"
                            "# name: X\n# type: matrix\n# rows: 1\n# columns: 2\n1 2\n";

enum entry_kind {
    regular,   // a file holding the picture
    directory, // an empty directory
    link,      // a symbolic link to a file holding the picture
    dangling,  // a symbolic link to nothing
    absent,    // no entry at all
};

struct name_row {
    std::string label, name;
    entry_kind kind = regular;
};

// A path of about 4,000 characters: no single name may pass 255 bytes, so
// it is made of directories.
std::string long_path()
{
    std::string path;
    for (int i = 0; i < 20; i++)
        path += std::string(199, char('a' + i)) + "/";
    return path + "it's here";
}

std::vector<name_row> name_rows()
{
    return {
        {"blank", "two words"},
        {"blanks_around", "  padded  "},
        {"single_quote", "it's"},
        {"single_quotes_only", "''"},
        {"quote_escape_sequence", "'\\''"},
        {"double_quotes", "say \"hi\""},
        {"command_substitution", "$(touch ran)"},
        {"backquotes", "`touch ran`"},
        {"parameter", "$HOME"},
        {"parameter_in_braces", "${HOME}.txt"},
        {"arithmetic", "$((6*7))"},
        {"semicolon", "a;touch ran"},
        {"pipe", "a|touch ran"},
        {"background", "a&touch ran"},
        {"or_list", "a||touch ran"},
        {"and_list", "a&&touch ran"},
        {"redirection_out", ">ran"},
        {"redirection_in", "<ran"},
        {"here_document", "<<end"},
        {"newline", "a\ntouch ran"},
        {"trailing_newline", "picture\n"},
        {"tab", "tab\there"},
        {"carriage_return", "cr\r"},
        {"leading_dash", "-x"},
        {"option_a", "-a"},
        {"option_h", "-h"},
        {"lone_dash", "-"},
        {"double_dash", "--"},
        {"star", "*"},
        {"question_mark", "?"},
        {"brackets", "[ab]"},
        {"braces", "{a,b}"},
        {"tilde", "~"},
        {"tilde_user", "~root"},
        {"hash", "#x"},
        {"backslash", "a\\b"},
        {"exclamation", "!!"},
        {"printf_format", "%s%n%d"},
        {"not_utf8", "\xff\xfe\x80"},
        {"truncated_utf8", "caf\xc3"},
        {"characters_4000", long_path()},
        {"mixed", "-it's $(touch ran) `touch ran`; a\"b.txt"},
        {"directory", "a directory", directory},
        {"symbolic_link", "a link", link},
        {"dangling_link", "a dangling link", dangling},
        {"missing_file", "no such file", absent},
        {"empty_name", "", absent},
    };
}

void PrintTo(const name_row &row, std::ostream *os)
{
    *os << row.label;
}

void create(const std::string &work, const name_row &row)
{
    std::string path = work + "/" + row.name;
    switch (row.kind) {
    case regular:
        fs::create_directories(fs::path(path).parent_path());
        write_file(path, picture);
        break;
    case directory:
        fs::create_directory(path);
        break;
    case link:
        write_file(work + "/target", picture);
        fs::create_symlink("target", path);
        break;
    case dangling:
        fs::create_symlink("nowhere", path);
        break;
    case absent:
        break;
    }
}

class hostile_name : public testing::TestWithParam<name_row> {};

TEST_P(hostile_name, reaches_the_converter_as_one_unchanged_argument)
{
    const name_row &row = GetParam();
    stand_ins s;
    create(s.work.path, row);
    auto before = entries(s.work.path);
    auto r = run({s.viewer, row.name, "1"}, s.options());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(s.logged("numbrapix.args"), logged_args({"-a", "--", row.name}));
    EXPECT_EQ(s.logged("pnmtops.args"), pnmtops_args("1.000000"));
    EXPECT_EQ(s.gs_given(), gs_args("10000001.tmp"));
    // A command hidden in the name would have left "ran" behind.
    EXPECT_EQ(entries(s.work.path), before);
}

TEST_P(hostile_name, through_the_real_converter_and_pnmtops)
{
    const name_row &row = GetParam();
    stand_ins s(false, false);
    fs::copy_file(NUMBRAPIX, s.bin / "numbrapix");
    create(s.work.path, row);
    auto before = entries(s.work.path);
    auto r = run({s.viewer, row.name, "1"}, s.options());
    if (row.kind == regular || row.kind == link) {
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(s.logged("gs.file").rfind("%!PS-Adobe", 0), 0u) << "no PostScript reached Ghostscript";
        EXPECT_EQ(entries(s.work.path), before);
    } else {
        // A failed conversion: pnmtops's status, Ghostscript not started,
        // and the temporary file stays.
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.rfind("numbrapix: unable to open input file\n", 0), 0u) << r.err;
        EXPECT_FALSE(s.gs_started());
        before.push_back("10000001.tmp");
        std::sort(before.begin(), before.end());
        EXPECT_EQ(entries(s.work.path), before);
    }
}

std::string name_label(const testing::TestParamInfo<name_row> &info)
{
    return info.param.label;
}

INSTANTIATE_TEST_SUITE_P(viewer, hostile_name, testing::ValuesIn(name_rows()), name_label);

// ---------------------------------------------------------------------------
// The temporary file

// A directory the viewer may not write in. Root may write anywhere, so as
// root the viewer runs as nobody (through util-linux's setpriv), with the
// stand-ins and their log open to it.
TEST(hostile_directory, a_directory_without_write_permission)
{
    stand_ins s;
    write_file(s.work / "picture", picture);
    fs::permissions(s.work.path, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    std::vector<std::string> argv = {s.viewer, "picture", "1"};
    if (!harness::held_to_permissions(argv, {"--reuid=65534", "--regid=65534", "--clear-groups"}))
        GTEST_SKIP() << "running as root without setpriv";
    if (geteuid() == 0)
        for (const auto *dir : {&s.bin, &s.path, &s.log})
            fs::permissions(dir->path, fs::perms::all);
    auto r = run(argv, s.options());
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "numbraview: cannot create temporary file\n");
    EXPECT_TRUE(entries(s.log.path).empty()) << "something was started";
    EXPECT_EQ(entries(s.work.path), std::vector<std::string>{"picture"});
}

// A termination signal while the conversion runs, or any other whose
// default action ends a process: the viewer lets it end, removes the file
// and shows nothing.
TEST(hostile_directory, terminated_during_the_conversion)
{
    for (int sig : {SIGTERM, SIGALRM, SIGUSR1, SIGPIPE, SIGRTMIN}) {
        SCOPED_TRACE(strsignal(sig));
        stand_ins s;
        install(s.path / "pnmtops", "#!/bin/sh\ncat >/dev/null\n: > \"$NUMBRA_STUB_LOG/pnmtops.started\"\n"
                                    "sleep 1\necho '%!PS-Adobe-3.0'\n");
        write_file(s.work / "picture", picture);
        harness::session v({s.viewer, "picture", "1"}, s.options("\n"));
        ASSERT_TRUE(eventually([&] { return fs::exists(s.log / "pnmtops.started"); }, 10));
        kill(v.pid, sig);
        auto r = v.finish(10);
        EXPECT_EQ(r.status, 128 + sig);
        EXPECT_FALSE(s.gs_started());
        EXPECT_EQ(entries(s.work.path), std::vector<std::string>{"picture"});
    }
}

// A viewer started with standard error closed: pnmtops's note on standard
// error must not end up in the PostScript file.
TEST(hostile_directory, closed_standard_error)
{
    stand_ins s;
    install(s.path / "pnmtops",
            "#!/bin/sh\ncat >/dev/null\necho 'pnmtops: a note' >&2\nprintf '%s' '" + pnmtops_output() + "'\n");
    write_file(s.work / "picture", picture);
    auto r = harness::shell("exec '" + s.viewer + "' picture 1 2>&-", s.options());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(s.logged("gs.file"), pnmtops_output());
    EXPECT_EQ(entries(s.work.path), std::vector<std::string>{"picture"});
}

// Twenty viewers started at once in one directory: each reserves a name of
// its own, and each, when closed, removes that one and no other.
TEST(hostile_directory, twenty_viewers_at_once)
{
    const int count = 20;
    stand_ins s;
    // This Ghostscript stand-in logs its file under the viewer's number.
    install(s.path / "gs", "#!/bin/sh\nfor file; do :; done\n"
                          "printf '%s' \"$file\" > \"$NUMBRA_STUB_LOG/gs.$NUMBRA_VIEWER\"\ncat >/dev/null\n");
    write_file(s.work / "picture", picture);
    std::vector<std::unique_ptr<harness::session>> viewers;
    for (int i = 0; i < count; i++)
        viewers.push_back(std::make_unique<harness::session>(
            std::vector<std::string>{s.viewer, "picture", "1"},
            s.options("", {"NUMBRA_VIEWER=" + std::to_string(i)})));
    auto name_of = [&](int i) { return read_file(s.log / ("gs." + std::to_string(i))); };
    ASSERT_TRUE(eventually(
        [&] {
            for (int i = 0; i < count; i++)
                if (name_of(i).size() != 12)
                    return false;
            return true;
        },
        30));

    std::set<std::string> names, expected = {"picture"};
    for (int i = 0; i < count; i++) {
        names.insert(name_of(i));
        expected.insert(name_of(i));
    }
    EXPECT_EQ(names.size(), size_t(count)) << "two viewers share a name";
    for (int i = 0; i < count; i++) {
        viewers[size_t(i)]->send("\n");
        EXPECT_EQ(viewers[size_t(i)]->finish(10).status, 0);
        expected.erase(name_of(i));
        auto left = entries(s.work.path);
        EXPECT_EQ(std::set<std::string>(left.begin(), left.end()), expected)
            << "after viewer " << i << " with " << name_of(i);
    }
}

// The shell reads a redirection such as >&N with a one-digit N only; a
// viewer that inherits descriptors 3 to 12 gets a descriptor above 9 for
// its file and must still convert into it.
TEST(hostile_directory, many_inherited_descriptors)
{
    stand_ins s;
    write_file(s.work / "picture", picture);
    std::vector<int> open_fds;
    for (int fd = 0; fd < 12 && (fd = open("/dev/null", O_RDONLY)) >= 0;)
        open_fds.push_back(fd);
    auto r = run({s.viewer, "picture", "1"}, s.options());
    for (int fd : open_fds)
        close(fd);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(s.logged("gs.file"), pnmtops_output());
    EXPECT_EQ(entries(s.work.path), std::vector<std::string>{"picture"});
}

} // namespace
