// SPDX-License-Identifier: ISC
// Running the built programs from tests: a child process with chosen
// arguments, standard input, environment and working directory, its
// standard output and standard error captured separately, its exit status;
// and a table's run checked against what it must give.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace harness {

// Whether the programs under test are built with AddressSanitizer, as the
// tests are: its shadow memory fits under no address-space limit
// (ulimit -v), so a test that sets one cannot run them.
inline bool address_sanitized()
{
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#endif
#endif
    return false;
}

struct result {
    int status = -1; // exit status, or 128 + signal when killed
    int wait_status = -1; // as waitpid gave it, which tells an end by a signal from an exit with 128 + n
    std::string out, err;
};

// Every field has its default written out, so that a designated
// initializer may name only the fields it sets.
struct options {
    std::string input = "";          // standard input (ignored when no_stdin)
    bool no_stdin = false;           // standard input is /dev/null
    std::string cwd = "";            // working directory, "" for the current one
    std::vector<std::string> env = {}; // extra NAME=value entries (replace same names)
};

inline void write_file(const std::string &path, const std::string &data)
{
    std::ofstream f(path, std::ios::binary);
    f << data;
    if (!f)
        throw std::runtime_error("cannot write " + path);
}

inline std::string read_file(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
struct temp_dir {
    std::string path;
    temp_dir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "numbra-test-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        path = pattern;
    }
    ~temp_dir()
    {
        std::error_code ec;
        std::filesystem::permissions(path, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path, ec);
    }
    temp_dir(const temp_dir &) = delete;
    temp_dir &operator=(const temp_dir &) = delete;
    std::string operator/(const std::string &name) const { return path + "/" + name; }
};

// This process's environment with the entries of `extra` (NAME=value) in
// place of those of the same names.
inline std::vector<std::string> environment(const std::vector<std::string> &extra)
{
    std::vector<std::string> env_strings;
    for (char **e = environ; *e; e++) {
        std::string entry = *e;
        bool replaced = false;
        for (const auto &x : extra)
            replaced = replaced || entry.compare(0, x.find('=') + 1, x, 0, x.find('=') + 1) == 0;
        if (!replaced)
            env_strings.push_back(entry);
    }
    env_strings.insert(env_strings.end(), extra.begin(), extra.end());
    return env_strings;
}

// Arguments and this process's environment with the entries of `extra`,
// as execve takes them: arrays of pointers into the strings kept here,
// each ended by a null pointer; made before a fork, so that the child
// allocates nothing.
struct exec_arrays {
    std::vector<std::string> arg_strings, env_strings;
    std::vector<char *> args, envp;

    exec_arrays(const std::vector<std::string> &argv, const std::vector<std::string> &extra)
        : arg_strings(argv), env_strings(environment(extra))
    {
        for (auto &s : arg_strings)
            args.push_back(s.data());
        args.push_back(nullptr);
        for (auto &s : env_strings)
            envp.push_back(s.data());
        envp.push_back(nullptr);
    }
    exec_arrays(const exec_arrays &) = delete;
    exec_arrays &operator=(const exec_arrays &) = delete;
};

// Starts argv[0] (a path) with argv, opt's environment and working
// directory, and the descriptors in, out and err as its standard input,
// output and error. Returns the child's process id.
inline pid_t start(const std::vector<std::string> &argv, const options &opt, int in, int out, int err)
{
    exec_arrays exec(argv, opt.env);
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        if (dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
            _exit(126);
        // A test run as a background job inherits ignored interrupts; the
        // program under test gets them as a foreground one would.
        signal(SIGPIPE, SIG_DFL);
        signal(SIGINT, SIG_DFL);
        signal(SIGQUIT, SIG_DFL);
        if (!opt.cwd.empty() && chdir(opt.cwd.c_str()) != 0)
            _exit(126);
        execve(exec.args[0], exec.args.data(), exec.envp.data());
        _exit(127);
    }
    return pid;
}

inline int exit_status(int status)
{
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// waitpid that only retries when a signal interrupted it; any other error
// (no such child) is a fault of the test, not something to spin on.
inline pid_t wait_child(pid_t pid, int *status, int flags = 0)
{
    for (;;) {
        pid_t got = waitpid(pid, status, flags);
        if (got >= 0)
            return got;
        if (errno != EINTR)
            throw std::runtime_error(std::string("waitpid: ") + strerror(errno));
    }
}

// Runs argv[0] (a path) with argv; standard input comes from a file so that
// no writer thread is needed.
inline result run(const std::vector<std::string> &argv, const options &opt = {})
{
    temp_dir scratch;
    std::string in_path = opt.no_stdin ? "/dev/null" : scratch / "stdin";
    if (!opt.no_stdin)
        write_file(in_path, opt.input);

    int out_pipe[2], err_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    int in = open(in_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        throw std::runtime_error("cannot open " + in_path);
    pid_t pid = start(argv, opt, in, out_pipe[1], err_pipe[1]);
    close(in);
    close(out_pipe[1]);
    close(err_pipe[1]);

    result r;
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string *sinks[2] = {&r.out, &r.err};
    int open_count = 2;
    char buf[65536];
    while (open_count > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            throw std::runtime_error(std::string("poll: ") + strerror(errno));
        }
        for (int i = 0; i < 2; i++) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            ssize_t got = read(fds[i].fd, buf, sizeof buf);
            if (got > 0) {
                sinks[i]->append(buf, size_t(got));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                open_count--;
            }
        }
    }
    int status;
    wait_child(pid, &status);
    r.status = exit_status(status);
    r.wait_status = status;
    return r;
}

// A program running in the background while the test talks to it: its
// standard input is a pipe written by send() and closed by close_input(),
// its standard output and error go to files read by finish().
struct session {
    temp_dir scratch;
    pid_t pid = -1;
    int input = -1;

    session(const std::vector<std::string> &argv, const options &opt = {})
    {
        // A write into the pipe after the program has ended must fail, not
        // kill the test.
        signal(SIGPIPE, SIG_IGN);
        int in_pipe[2];
        if (pipe2(in_pipe, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        int out = open((scratch / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        int err = open((scratch / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (out < 0 || err < 0)
            throw std::runtime_error("cannot open output files");
        pid = start(argv, opt, in_pipe[0], out, err);
        close(in_pipe[0]);
        close(out);
        close(err);
        input = in_pipe[1];
    }
    ~session()
    {
        close_input();
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0); // a destructor must not throw
        }
    }
    session(const session &) = delete;
    session &operator=(const session &) = delete;

    void send(const std::string &text)
    {
        if (input < 0 || write(input, text.data(), text.size()) != ssize_t(text.size()))
            throw std::runtime_error("cannot write to the program's standard input");
    }
    void close_input()
    {
        if (input >= 0)
            close(input);
        input = -1;
    }
    // True while the program has not ended.
    bool running() const
    {
        siginfo_t info{};
        return waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
    }
    // Waits up to `seconds` for the program to end; a program still running
    // then is killed and reported with status -1.
    result finish(double seconds)
    {
        result r;
        int status = 0;
        for (int waited = 0; wait_child(pid, &status, WNOHANG) == 0; waited += 10) {
            if (waited >= seconds * 1000) {
                kill(pid, SIGKILL);
                wait_child(pid, &status);
                status = -1;
                break;
            }
            usleep(10000);
        }
        pid = -1;
        r.status = status == -1 ? -1 : exit_status(status);
        r.wait_status = status;
        r.out = read_file(scratch / "out");
        r.err = read_file(scratch / "err");
        return r;
    }
};

// Standard error without the notes AddressSanitizer writes when it refuses
// a block: those are its own, and the program's message follows them.
inline std::string without_sanitizer_notes(std::string err)
{
    const std::string note = "==WARNING: AddressSanitizer failed to allocate";
    for (size_t at; (at = err.find(note)) != std::string::npos;) {
        size_t start = err.rfind('\n', at);
        start = start == std::string::npos ? 0 : start + 1;
        size_t end = err.find('\n', at);
        err.erase(start, end == std::string::npos ? std::string::npos : end + 1 - start);
    }
    return err;
}

// Bytes as text that a failure message shows whole: printable ASCII as it
// is, the rest as \xNN.
inline std::string shown(const std::string &bytes)
{
    std::string s;
    for (unsigned char c : bytes) {
        char b[8];
        if (c >= 32 && c < 127 && c != '\\')
            s += char(c);
        else if (c == '\n')
            s += "\\n\n";
        else
            snprintf(b, sizeof b, "\\x%02x", c), s += b;
    }
    return s;
}

// One run of a table: the program run in a directory holding in.txt, and
// what it must give. A row names the fields it sets, the others keep
// their defaults.
struct run_case {
    std::string name = "";
    std::string file = "";                      // in.txt
    std::vector<std::string> args = {"in.txt"}; // after the program's name
    std::string input = "";                     // standard input
    std::string out = "";                       // standard output, exactly
    std::string err = "";                       // standard error, exactly
    int status = 0;
    bool library_line = false; // the C library's own report of a bad option (-x) comes first
};

// Runs program as c says in dir and checks its status, standard output
// and standard error; the C library's line, which starts with the
// program's path, only for naming the option. Returns what the run gave.
inline result expect_run(const std::string &program, const run_case &c, const std::string &dir)
{
    SCOPED_TRACE(c.name);
    write_file(dir + "/in.txt", c.file);
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    result r = run(argv, {.input = c.input, .cwd = dir});
    EXPECT_EQ(r.status, c.status);
    std::string err = without_sanitizer_notes(r.err);
    if (c.library_line) {
        auto nl = err.find('\n');
        EXPECT_NE(nl, std::string::npos) << err;
        EXPECT_NE(err.substr(0, nl).find("'x'"), std::string::npos) << err;
        err.erase(0, nl == std::string::npos ? nl : nl + 1);
    }
    EXPECT_EQ(err, c.err);
    EXPECT_EQ(shown(r.out), shown(c.out));
    return r;
}

// Runs a shell command line and returns its standard output; for feeding
// program output through outside tools in tests.
inline result shell(const std::string &command, const options &opt = {})
{
    return run({"/bin/sh", "-c", command}, opt);
}

// The full path of a program on PATH, or "".
inline std::string which(const std::string &program)
{
    std::string path = shell("command -v " + program).out;
    return path.empty() ? path : path.substr(0, path.size() - 1);
}

// Whether `condition` holds within `seconds`, asked every 20 ms.
inline bool eventually(const std::function<bool()> &condition, double seconds)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        usleep(20000);
    }
    return true;
}

// Root passes by every file's permissions: for a test that needs them
// held, argv run as root goes through util-linux's setpriv with
// `options` (another user, or root without the capabilities that pass
// by them); anyone else runs it as it is. False when root has no
// setpriv: the test is skipped then.
inline bool held_to_permissions(std::vector<std::string> &argv, const std::vector<std::string> &options)
{
    if (geteuid() != 0)
        return true;
    if (access("/usr/bin/setpriv", X_OK) != 0)
        return false;
    argv.insert(argv.begin(), options.begin(), options.end());
    argv.insert(argv.begin(), "/usr/bin/setpriv");
    return true;
}

} // namespace harness
