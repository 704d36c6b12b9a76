// SPDX-License-Identifier: ISC
// numbraview: show a numbra image file on screen at a zoom factor.
//
// The viewer does no image work of its own. It runs the converter
// (numbrapix -a) on the file and pipes the plain PNM into Netpbm's pnmtops,
// which scales it and writes PostScript into a temporary file in the
// current directory (10000001.tmp, or the next free name). Ghostscript then
// shows that file, on a page the size of the picture, until Enter is
// pressed on the viewer's standard input; the viewer tells it to quit,
// waits for it to end and removes the file.

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <string>
#include <vector>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

static volatile sig_atomic_t caught_signal;

static void catch_signal(int sig)
{
    caught_signal = sig;
}

// SIGCHLD only has to wake the waits below, which then ask waitpid.
static void note_child(int) {}

// One word for /bin/sh: inside single quotes nothing is special, and a
// single quote itself is written as '\'' (end quote, escaped quote, quote).
static std::string quote(const std::string &word)
{
    std::string quoted = "'";
    for (char c : word)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// What a child of the viewer does before it runs its program: the
// interrupts get their usual meaning back before they are unblocked, so
// that one arriving before the exec ends the child rather than running the
// viewer's handler in it (an interrupt ignored from the start stays
// ignored, and handlers would go with the exec anyway).
static void restore_signals(const sigset_t &mask)
{
    for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD}) {
        struct sigaction old;
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler != SIG_IGN)
            signal(sig, SIG_DFL);
    }
    sigprocmask(SIG_SETMASK, &mask, nullptr);
}

// Ends every child the viewer has, and theirs: the viewer is a subreaper,
// so the converter and pnmtops become its own children when the shell of
// their pipeline is gone, and the kernel's list of its children names
// them. Each round kills all it lists and reaps one, until none is left.
static void end_children(pid_t known)
{
    if (known > 0)
        kill(known, SIGKILL);
    std::string list = "/proc/self/task/" + std::to_string(getpid()) + "/children";
    for (;;) {
        std::ifstream children(list);
        for (long pid; children >> pid;)
            kill(pid_t(pid), SIGKILL);
        if (waitpid(-1, nullptr, 0) < 0 && errno == ECHILD)
            return;
    }
}

// The exit code that a status of waitpid stands for, as the shell reports
// it: a program's own code, or 128 + the signal that killed it.
static int exit_code(int status)
{
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int main(int argc, char **argv)
{
    // Started with standard input, output or error closed, the viewer
    // would be handed that descriptor for its temporary file, and what the
    // converter and pnmtops say on standard error would land in the
    // PostScript. A closed one is opened on /dev/null instead.
    for (int std_fd = 0; std_fd <= 2; std_fd++)
        if (fcntl(std_fd, F_GETFD) < 0 && open("/dev/null", O_RDWR) < 0)
            return 255;

    /* command line */
    if (argc < 3) {
        fputs("usage: numbraview pnm-file zoom-factor\n", stderr);
        return 255;
    }
    // The zoom is read as "%f" reads a number, without the nan, inf and
    // hexadecimal forms: an optional sign, digits with at most one point
    // and at least one digit, then an optional exponent that must have a
    // digit. Text after the number is ignored; no number at all counts as
    // a zoom that is not positive.
    const char *start = argv[2];
    while (isspace((unsigned char)*start))
        start++;
    const char *end = start + (*start == '+' || *start == '-');
    size_t digits = strspn(end, "0123456789");
    end += digits;
    if (*end == '.') {
        size_t fraction = strspn(end + 1, "0123456789");
        digits += fraction;
        end += 1 + fraction;
    }
    bool number = digits > 0;
    if (number && (*end == 'e' || *end == 'E')) {
        const char *exponent = end + 1 + (end[1] == '+' || end[1] == '-');
        size_t exponent_digits = strspn(exponent, "0123456789");
        number = exponent_digits > 0;
        end = exponent + exponent_digits;
    }
    float zoom = number ? strtof(std::string(start, end).c_str(), nullptr) : 0;
    // pnmtops is given the zoom as "%f" prints it, so what counts is that
    // text: a zoom below 0.0000005 prints as 0.000000 and one beyond the
    // largest float as inf, and neither would show the picture at its zoom.
    char scale[64];
    snprintf(scale, sizeof scale, "%f", double(zoom));
    if (!(std::isfinite(zoom) && strtod(scale, nullptr) > 0)) {
        fputs("numbraview: zoom must be positve.\n", stderr);
        return 255;
    }

    /* temporary file */
    // Creating the file reserves its name: O_EXCL refuses any entry that
    // already exists (a file, a directory, a symbolic link even when it
    // dangles), so nothing of anyone else's is touched or written through.
    char name[16];
    int fd = -1;
    for (long counter = 10000001; fd < 0 && counter <= 99999999; counter++) {
        snprintf(name, sizeof name, "%ld.tmp", counter);
        fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        fputs("numbraview: cannot create temporary file\n", stderr);
        return 255;
    }
    // The shell reads one digit after >&: a viewer started with many open
    // descriptors moves its file down to 9, in place of an inherited one.
    if (fd > 9 && dup2(fd, 9) == 9) {
        close(fd);
        fd = 9;
    }

    /* conversion */
    // The converter beside this program's own executable comes first, so
    // that a build tree and an installed pair each use their own; otherwise
    // the shell finds numbrapix on PATH.
    std::string converter = "numbrapix";
    std::string self(256, '\0');
    ssize_t length;
    while ((length = readlink("/proc/self/exe", self.data(), self.size())) == ssize_t(self.size()))
        self.resize(2 * self.size());
    if (length > 0) {
        self.resize(size_t(length));
        std::string beside = self.substr(0, self.rfind('/') + 1) + "numbrapix";
        struct stat st;
        if (stat(beside.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(beside.c_str(), X_OK) == 0)
            converter = quote(beside);
    }
    // pnmtops would turn a picture wider than tall on its side to fit a
    // portrait page (-noturn keeps it upright), and would shrink one larger
    // than its page: the page is made a million inches square, past what
    // Ghostscript can show at all, so that no picture it shows has been
    // shrunk. -nocenter puts the picture in the page's corner, so that its
    // bounding box is the picture itself, at whole points from the origin.
    // -quiet keeps its note on what it generates off the console; its
    // errors still get there. Its output goes into the descriptor of the
    // file reserved above rather than to the file's name, so the shell
    // opens nothing that could have been put there since.
    std::string conversion = converter + " -a -- " + quote(argv[1])
        + " | pnmtops -quiet -noturn -nocenter -width 1000000 -height 1000000 -scale " + scale + " >&"
        + std::to_string(fd);

    // From here on the viewer decides what an interrupt does. The signals
    // stay blocked except inside the waits (sigsuspend, ppoll), so none can
    // slip in between the test of caught_signal and the wait. An interrupt
    // that the viewer was started ignoring (a background job's) is left
    // ignored, as the shell meant it.
    sigset_t interrupts, unblocked;
    sigemptyset(&interrupts);
    struct sigaction action = {};
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD}) {
        struct sigaction old;
        sigaction(sig, nullptr, &old);
        action.sa_handler = sig == SIGCHLD ? note_child : catch_signal;
        if (old.sa_handler != SIG_IGN)
            sigaction(sig, &action, nullptr);
        sigaddset(&interrupts, sig);
    }
    sigprocmask(SIG_BLOCK, &interrupts, &unblocked);
    prctl(PR_SET_CHILD_SUBREAPER, 1);

    // The pipeline runs in the viewer's own process group, so that Ctrl-C
    // at the terminal reaches all of it at once; a signal sent to the
    // viewer alone ends it through end_children.
    pid_t shell = fork();
    if (shell == 0) {
        restore_signals(unblocked);
        execl("/bin/sh", "sh", "-c", conversion.c_str(), (char *)nullptr);
        _exit(127);
    }
    close(fd);
    int status = 0;
    while (shell > 0 && !caught_signal && waitpid(shell, &status, WNOHANG) == 0)
        sigsuspend(&unblocked);
    if (caught_signal) {
        if (shell > 0)
            end_children(shell);
        unlink(name);
        return 128 + caught_signal;
    }
    if (shell < 0)
        return 255;
    if (status != 0)
        return WIFEXITED(status) ? WEXITSTATUS(status) : 255;

    /* display */
    // Ghostscript shows the page on a window of the page's size, so the
    // page is made the zoomed picture's, in pixels: width x zoom by height
    // x zoom, rounded. The picture's size is read from the image matrix
    // that pnmtops writes ("[ width 0 0 -height 0 height ]"); its whole-
    // point %%BoundingBox would be up to a pixel short or long. At -r75 a
    // pixel of pnmtops's (0.96 point at zoom 1, a 75th of an inch) is one
    // pixel of the screen, on every display. pnmtops puts the picture in
    // the page's bottom left corner, and Ghostscript paints a pixel of the
    // screen when the picture covers its centre: a side whose zoomed
    // length ends in exactly half a pixel is rounded down, so that no
    // half-covered row or column is left white (at the top or right), and
    // a picture smaller than a pixel still gets one. -dFIXEDMEDIA keeps
    // the PostScript from changing the page. A file without the matrix is
    // shown on Ghostscript's default page.
    //
    // The device is x11 with a backing bitmap large enough for the whole
    // window (-dMaxBitmap, in bytes: 4 a pixel, the most an X display
    // takes, and a mebibyte for its table of rows): Ghostscript then draws
    // into memory and copies that to the window. Drawing straight onto
    // the window, as it does without one (and always on its default
    // x11alpha device, which ignores the parameter), crashes it on large
    // pixel blocks, such as a small picture at zoom 100 or more. The
    // bitmap is limited to what the machine's long holds, as Ghostscript's
    // own sizes are.
    //
    // Ghostscript is run directly, not through the shell: its own process
    // is the one the viewer waits for, so its end and its status are seen
    // as they happen.
    std::vector<std::string> gs_args = {"gs", "-sDEVICE=x11", "-r75"};
    {
        char head[4096] = "";
        int ps = open(name, O_RDONLY);
        ssize_t got = ps < 0 ? -1 : read(ps, head, sizeof head - 1);
        if (ps >= 0)
            close(ps);
        head[got > 0 ? got : 0] = '\0';
        const char *matrix = strstr(head, "\n[ ");
        long columns, rows, top;
        if (matrix && sscanf(matrix, "\n[ %ld 0 0 -%ld 0 %ld ]", &columns, &rows, &top) == 3 && columns > 0
            && rows > 0 && top == rows) {
            double factor = strtod(scale, nullptr);
            // A side of more than a billion pixels is kept at that: no
            // display shows one, and Ghostscript says so.
            auto pixels = [factor](long side) {
                double zoomed = std::ceil(double(side) * factor - 0.5);
                return zoomed < 1 ? 1L : zoomed > 1e9 ? 1000000000L : long(zoomed);
            };
            long width = pixels(columns), height = pixels(rows);
            double bitmap = 4.0 * double(width) * double(height) + 1048576;
            long max_bitmap = bitmap >= double(LONG_MAX) ? LONG_MAX : long(bitmap);
            gs_args.push_back("-g" + std::to_string(width) + "x" + std::to_string(height));
            gs_args.push_back("-dFIXEDMEDIA");
            gs_args.push_back("-dMaxBitmap=" + std::to_string(max_bitmap));
        }
    }
    gs_args.push_back(name);
    std::vector<char *> gs_argv;
    for (auto &arg : gs_args)
        gs_argv.push_back(arg.data());
    gs_argv.push_back(nullptr);
    // Whether Ghostscript could be run at all is told by a second pipe,
    // closed by a successful exec: a child that cannot run gs writes the
    // reason into it instead.
    int to_gs[2], exec_failure[2];
    pid_t gs = -1;
    int exec_errno = 0;
    if (pipe2(to_gs, O_CLOEXEC) == 0) {
        if (pipe2(exec_failure, O_CLOEXEC) != 0)
            exec_failure[0] = exec_failure[1] = -1;
        gs = fork();
        if (gs == 0) {
            int null = open("/dev/null", O_RDWR);
            if (dup2(to_gs[0], 0) < 0 || null < 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0)
                _exit(127);
            restore_signals(unblocked);
            execvp("gs", gs_argv.data());
            int error = errno;
            if (exec_failure[1] >= 0 && write(exec_failure[1], &error, sizeof error) < 0)
                _exit(127);
            _exit(error == ENOENT || error == ENOTDIR ? 127 : 126);
        }
        close(to_gs[0]);
        if (exec_failure[1] >= 0) {
            close(exec_failure[1]);
            if (gs > 0)
                while (read(exec_failure[0], &exec_errno, sizeof exec_errno) < 0 && errno == EINTR)
                    ;
            close(exec_failure[0]);
        }
        if (gs < 0)
            close(to_gs[1]);
    }
    if (gs < 0) {
        // No pipe or no process for Ghostscript: nothing can be shown, and
        // there is nothing to close either.
        unlink(name);
        return 0;
    }
    if (exec_errno != 0) {
        close(to_gs[1]);
        while (waitpid(gs, &status, 0) < 0 && errno == EINTR)
            ;
        unlink(name);
        // As the shell reports a command: 127 when there is no gs on PATH,
        // 126 when there is one that cannot be run.
        if (exec_errno == ENOENT || exec_errno == ENOTDIR) {
            fputs("numbraview: cannot show the picture: gs not found\n", stderr);
            return 127;
        }
        fputs("numbraview: cannot show the picture: gs cannot be run\n", stderr);
        return 126;
    }

    // The wait ends with a newline on standard input, its end or a read
    // error, an interrupt, or Ghostscript's own end. Closing Ghostscript's
    // window does not end it: it goes on reading its standard input. What
    // was typed at a terminal before the picture was there (an Enter
    // pressed while a large picture converts) answers nothing and is
    // discarded; piped input is all read, so that a script can pipe its
    // Enter in. Only a foreground job may flush its terminal: a background
    // one would be stopped for trying.
    if (isatty(0) && tcgetpgrp(0) == getpgrp())
        tcflush(0, TCIFLUSH);
    bool ended = false;
    pollfd in = {0, POLLIN, 0};
    char c = 0;
    while (!caught_signal && c != '\n') {
        if (waitpid(gs, &status, WNOHANG) == gs) {
            ended = true;
            break;
        }
        if (ppoll(&in, 1, nullptr, &unblocked) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (read(0, &c, 1) != 1)
            break;
    }
    // Ghostscript may have ended on its own while the Enter came.
    if (!ended && !caught_signal && waitpid(gs, &status, WNOHANG) == gs)
        ended = true;
    if (!ended && !caught_signal) {
        // Once the message is delivered, how Ghostscript ends is no
        // failure of the display: a window closed by the window manager
        // has cut its X connection, which it notices only now, and ends
        // with an X error. A message that meets a pipe closed a moment ago
        // must not kill the viewer before the file is removed.
        signal(SIGPIPE, SIG_IGN);
        static const char quit[] = "\nquit\n";
        ssize_t written = write(to_gs[1], quit, sizeof quit - 1);
        (void)written;
        close(to_gs[1]);
        // Ghostscript may still be drawing a large page before it reads the
        // message: an interrupt meanwhile must not wait for that.
        to_gs[1] = -1;
        while (!caught_signal && waitpid(gs, &status, WNOHANG) == 0)
            sigsuspend(&unblocked);
        if (!caught_signal)
            gs = -1; // reaped
    }
    // An interrupt that came with the end of the wait is still pending.
    sigset_t pending;
    if (!caught_signal && sigpending(&pending) == 0)
        for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP})
            if (!caught_signal && sigismember(&pending, sig))
                caught_signal = sig;
    if (caught_signal) {
        // The display closes now, whatever Ghostscript is doing (Ctrl-C at
        // the terminal has reached it too, but a signal sent to the viewer
        // alone has not), and nothing it started stays.
        if (to_gs[1] >= 0)
            close(to_gs[1]);
        end_children(ended ? -1 : gs);
        unlink(name);
        return 128 + caught_signal;
    }
    unlink(name);
    if (ended) {
        // Ghostscript ended on its own, before Enter: the picture was not
        // shown. Its messages went to /dev/null, so the viewer says what
        // the status and the environment tell.
        int code = exit_code(status);
        const char *display = getenv("DISPLAY");
        if (code == 127)
            fputs("numbraview: cannot show the picture: gs not found\n", stderr);
        else if (!display || !*display)
            fputs("numbraview: cannot show the picture: no display\n", stderr);
        else
            fputs("numbraview: cannot show the picture: Ghostscript failed\n", stderr);
        return code >= 1 && code <= 255 ? code : 255;
    }
    return 0;
}
