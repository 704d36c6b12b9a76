// SPDX-License-Identifier: ISC
// What the viewer's tests at a terminal need: the viewer run as an
// interactive shell runs a job (terminal_job), in a process group of its
// own in the foreground of a pseudo-terminal, with keys typed there and
// its exit status reported; and the processes seen through /proc: a
// process group's members, a process's child by name, and whether a
// process waits in a read of its standard input.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "harness.h"

namespace terminal_kit {

using harness::eventually;
using harness::read_file;
using harness::temp_dir;
namespace fs = std::filesystem;

// The process group of a process, or -1 when it is gone.
inline long process_group(long pid)
{
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    size_t paren = stat.rfind(')');
    long parent, group;
    char state;
    if (paren == std::string::npos || sscanf(stat.c_str() + paren + 1, " %c %ld %ld", &state, &parent, &group) != 3)
        return -1;
    return group;
}

// The processes of a process group, as "pid name" lines.
inline std::string group_members(long group)
{
    std::string members;
    for (const auto &e : fs::directory_iterator("/proc")) {
        long pid = atol(e.path().filename().c_str());
        if (pid > 0 && process_group(pid) == group)
            members += std::to_string(pid) + " " + read_file(e.path() / "comm");
    }
    return members;
}

// The viewer as an interactive shell runs a job: in a process group of its
// own in the foreground of a pseudo-terminal, so that Ctrl-C typed there
// reaches all it runs. The stand-in for the shell reports the viewer's
// process id and exit status, and stays until the test is done, since its
// end would hang up the terminal and hide what is left behind.
struct terminal_job {
    temp_dir scratch;
    int terminal = -1, report = -1, hold = -1;
    pid_t leader = -1;
    long viewer = -1;

    terminal_job(const std::vector<std::string> &argv, const harness::options &opt)
    {
        terminal = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (terminal < 0 || grantpt(terminal) != 0 || unlockpt(terminal) != 0)
            throw std::runtime_error("no pseudo-terminal");
        std::string slave = ptsname(terminal);
        int report_pipe[2], hold_pipe[2];
        if (pipe2(report_pipe, O_CLOEXEC) != 0 || pipe2(hold_pipe, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        harness::exec_arrays exec(argv, opt.env);
        std::string out = scratch / "out", err = scratch / "err";

        leader = fork();
        if (leader < 0)
            throw std::runtime_error("fork failed");
        if (leader == 0) {
            close(report_pipe[0]);
            close(hold_pipe[1]);
            signal(SIGPIPE, SIG_DFL);
            signal(SIGTTOU, SIG_IGN);
            int tty = -1;
            if (setsid() < 0 || (tty = open(slave.c_str(), O_RDWR)) < 0 || ioctl(tty, TIOCSCTTY, 0) < 0)
                _exit(120);
            pid_t job = fork();
            if (job == 0) {
                setpgid(0, 0);
                tcsetpgrp(tty, getpid());
                signal(SIGTTOU, SIG_DFL);
                // As a shell's foreground job: a test run in the background
                // inherits ignored interrupts.
                signal(SIGINT, SIG_DFL);
                signal(SIGQUIT, SIG_DFL);
                // A core dump from Ctrl-\ would land in the working directory.
                struct rlimit no_core = {0, 0};
                setrlimit(RLIMIT_CORE, &no_core);
                int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                if (o < 0 || e < 0 || dup2(tty, 0) < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0 ||
                    (!opt.cwd.empty() && chdir(opt.cwd.c_str()) != 0))
                    _exit(121);
                execve(exec.args[0], exec.args.data(), exec.envp.data());
                _exit(127);
            }
            setpgid(job, job);
            long id = job;
            if (write(report_pipe[1], &id, sizeof id) != sizeof id)
                _exit(122);
            int status = 0;
            while (waitpid(job, &status, 0) < 0 && errno == EINTR)
                ;
            int code = harness::exit_status(status);
            if (write(report_pipe[1], &code, sizeof code) != sizeof code)
                _exit(123);
            char c;
            while (read(hold_pipe[0], &c, 1) > 0)
                ;
            _exit(0);
        }
        close(report_pipe[1]);
        close(hold_pipe[0]);
        report = report_pipe[0];
        hold = hold_pipe[1];
        if (!receive(&viewer, sizeof viewer, 20))
            throw std::runtime_error("the job did not start");
        // The job is in the foreground once its group is the terminal's.
        if (!eventually([&] { return tcgetpgrp(terminal) == pid_t(viewer); }, 20))
            throw std::runtime_error("the job is not in the terminal's foreground");
    }
    ~terminal_job()
    {
        if (viewer > 0)
            kill(-pid_t(viewer), SIGKILL);
        close(hold);
        close(report);
        close(terminal);
        if (leader > 0)
            waitpid(leader, nullptr, 0);
    }
    terminal_job(const terminal_job &) = delete;
    terminal_job &operator=(const terminal_job &) = delete;

    bool receive(void *data, size_t size, double seconds)
    {
        pollfd in = {report, POLLIN, 0};
        return poll(&in, 1, int(seconds * 1000)) > 0 && read(report, data, size) == ssize_t(size);
    }
    void type(const std::string &keys)
    {
        if (write(terminal, keys.data(), keys.size()) != ssize_t(keys.size()))
            throw std::runtime_error("cannot type at the terminal");
    }
    // The viewer's exit status, or -1 when it has not ended within
    // `seconds`.
    int status(double seconds)
    {
        int code = -1;
        return receive(&code, sizeof code, seconds) ? code : -1;
    }
    std::string err() const { return read_file(scratch / "err"); }
};

// The process id of the child of `parent` that runs `name`, or -1.
inline pid_t child_named(pid_t parent, const std::string &name)
{
    std::istringstream children(
        read_file("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children"));
    for (long pid; children >> pid;)
        if (read_file("/proc/" + std::to_string(pid) + "/comm") == name + "\n")
            return pid_t(pid);
    return -1;
}

// Whether a process waits in a read of its standard input: it has read
// all that was written into it so far.
inline bool reading_standard_input(pid_t pid)
{
    std::istringstream call(read_file("/proc/" + std::to_string(pid) + "/syscall"));
    long number = -1;
    std::string fd;
    call >> number >> fd;
    return number == SYS_read && fd == "0x0";
}


} // namespace terminal_kit
