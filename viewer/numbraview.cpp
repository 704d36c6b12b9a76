// SPDX-License-Identifier: ISC
// numbraview: show a numbra image file on screen at a zoom factor.
//
// The converter's PNM piped into pnmtops, the PostScript in a temporary
// file shown by Ghostscript until Enter, then the file removed: main reads
// as these steps. numbraview(1) says what each does, HACKING.md ("The
// viewer's design") why.

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <string>
#include <vector>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

// The signals that end a run at any moment: every one whose default
// action ends the process and that comes from outside (those of a fault of
// the viewer's own keep their default).
static const std::vector<int> ending_signals = [] {
    std::vector<int> signals = {SIGHUP,  SIGINT,    SIGQUIT, SIGTERM, SIGALRM, SIGUSR1, SIGUSR2,
                                SIGPIPE, SIGVTALRM, SIGPROF, SIGIO,   SIGXCPU, SIGXFSZ,
#ifdef SIGPWR
                                SIGPWR,
#endif
#ifdef SIGSTKFLT
                                SIGSTKFLT,
#endif
    };
    // Below SIGRTMIN are the C library's own, which sigaction refuses.
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; sig++)
        signals.push_back(sig);
    return signals;
}();

static const char usage_line[] = "usage: numbraview pnm-file zoom-factor\n";

// The viewer's exit statuses; a child that failed passes its own on
// (exit_code).
enum : int {
    exit_shown = 0,
    exit_too_large = 1,    // a window Ghostscript cannot draw, as it ended itself on one
    exit_cannot_run = 126, // the shell's, for a command found but not run
    exit_not_found = 127,  // the shell's, for a command not found
    exit_failure = 255,    // a wrong command line, or a failure of the viewer's own
};

// The status of a run ended by a signal, as the shell reports a command's.
static int signal_status(int sig)
{
    return 128 + sig;
}

// How long Ghostscript is given to end once told to quit, before it is
// ended: a hung one must not keep the view open after Enter.
static const int quit_grace_seconds = 5;

// What Ghostscript prints on its standard error once the page is on
// screen, told so by the PostScript that the viewer gives it (see
// page_program).
static const char drawn_mark[] = "\n[numbraview page drawn]\n";

static volatile sig_atomic_t caught_signal;
static sigset_t inherited_mask; // the signal mask the viewer was started with
static sigset_t wait_mask;      // the mask inside the waits
static char temporary[16];      // the temporary file's name, once reserved
static struct stat temporary_made; // its device and inode, as made
static pid_t waited_for = -1;   // the child started last, until it is reaped

static void catch_signal(int sig)
{
    caught_signal = sig;
}

static void note_child(int) {}

// Tries to write all of `data` to `fd`, and returns whether it did; a
// write that fails ends nothing. A descriptor whose reader has gone (a
// closed pipe) raises SIGPIPE, which would end the run as a signal from
// outside does: it is held back for the write, and the one the write
// raised is taken back, so that the write only fails.
static bool try_write_all(int fd, const char *data, size_t size)
{
    sigset_t pipe_signal, mask;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    sigprocmask(SIG_BLOCK, &pipe_signal, &mask);
    ssize_t written = 0;
    while (size > 0 && ((written = write(fd, data, size)) > 0 || (written < 0 && errno == EINTR)))
        if (written > 0) {
            data += written;
            size -= size_t(written);
        }
    if (written < 0 && errno == EPIPE) {
        const timespec at_once = {0, 0};
        while (sigtimedwait(&pipe_signal, nullptr, &at_once) < 0 && errno == EINTR)
            ;
    }
    sigprocmask(SIG_SETMASK, &mask, nullptr);
    return size == 0;
}

// A message of the viewer's on standard error, after its name: one that
// cannot be written (an error output nobody reads any more) costs nothing
// else.
__attribute__((format(printf, 1, 2))) static void say(const char *format, ...)
{
    static const char name[] = "numbraview: ";
    const size_t name_length = sizeof name - 1;
    char message[512];
    memcpy(message, name, name_length);
    va_list args;
    va_start(args, format);
    int length = vsnprintf(message + name_length, sizeof message - name_length, format, args);
    va_end(args);
    if (length > 0)
        try_write_all(2, message, std::min(name_length + size_t(length), sizeof message - 1));
}

// What pnmtops is given as its -scale: "%f" of the zoom.
struct zoom_factor {
    char scale[64];
};

// A closed standard descriptor would be handed out for the temporary
// file, and messages would land in the PostScript: /dev/null takes it.
static bool open_standard_descriptors()
{
    for (int std_fd = 0; std_fd <= 2; std_fd++)
        if (fcntl(std_fd, F_GETFD) < 0 && open("/dev/null", O_RDWR) < 0)
            return false;
    return true;
}

// The zoom is read as "%f" reads a number, without the nan, inf and
// hexadecimal forms; what counts is the text pnmtops is given. Returns 0,
// or the status of a wrong command line, its message printed.
static int read_command_line(int argc, char **argv, zoom_factor &zoom)
{
    if (argc < 3) {
        try_write_all(2, usage_line, sizeof usage_line - 1);
        return exit_failure;
    }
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
    float value = number ? strtof(std::string(start, end).c_str(), nullptr) : 0;
    snprintf(zoom.scale, sizeof zoom.scale, "%f", double(value));
    if (!(std::isfinite(value) && strtod(zoom.scale, nullptr) > 0)) {
        say("zoom must be positve.\n");
        return exit_failure;
    }
    return 0;
}

// Where a program may be: each directory of PATH (an empty one is the
// current directory), in order, with the program's name. The viewer looks
// for gs itself, since execvp would hand a gs it cannot run to /bin/sh,
// whose failure would pass for it; and for pnmtops before the shell does.
static std::vector<std::string> path_candidates(const char *program)
{
    const char *path = getenv("PATH");
    std::string dirs = path ? path : "/bin:/usr/bin";
    std::vector<std::string> candidates;
    for (size_t start = 0;;) {
        size_t colon = dirs.find(':', start);
        std::string dir = dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        candidates.push_back((dir.empty() ? "." : dir) + "/" + program);
        if (colon == std::string::npos)
            return candidates;
        start = colon + 1;
    }
}

// pnmtops is looked for on PATH before anything is made, as the shell will
// look for it (an empty entry is the current directory; what is not a
// file is passed over): without it (no netpbm) the shell's "not found"
// came after the file was made, and each try left one. With PATH unset
// the shell's own default is left to it. Returns 0, or the shell's status
// for a command not found or one that cannot be run, the message printed.
static int find_pnmtops()
{
    if (!getenv("PATH"))
        return 0;
    bool unrunnable = false;
    for (const auto &candidate : path_candidates("pnmtops")) {
        struct stat st;
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            if (access(candidate.c_str(), X_OK) == 0)
                return 0;
            unrunnable = true;
        }
    }
    if (unrunnable) {
        say("cannot show the picture: pnmtops cannot be run\n");
        return exit_cannot_run;
    }
    say("cannot show the picture: pnmtops not found\n");
    return exit_not_found;
}

// Creating the file reserves its name: O_EXCL refuses any entry already
// there (even a dangling link), so nothing of anyone else's is touched.
// Returns its descriptor, which the viewer holds open to its end (see
// remove_temporary_file), or -1 with the message printed.
static int reserve_temporary_file()
{
    int fd = -1;
    for (long counter = 10000001; fd < 0 && counter <= 99999999; counter++) {
        snprintf(temporary, sizeof temporary, "%ld.tmp", counter);
        fd = open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        temporary[0] = '\0';
        say("cannot create temporary file\n");
    } else if (fstat(fd, &temporary_made) != 0) {
        temporary_made.st_ino = 0;
    }
    return fd;
}

// The signals the viewer takes stay blocked but inside the waits (ppoll,
// given wait_mask), so that none slips in between a test of caught_signal
// and the wait. One it was started ignoring stays ignored, but SIGCHLD,
// without which the waits would never hear of a child's end.
static void take_over_signals()
{
    sigset_t handled;
    sigemptyset(&handled);
    struct sigaction action = {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = catch_signal;
    for (int sig : ending_signals) {
        struct sigaction old;
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler != SIG_IGN) {
            sigaction(sig, &action, nullptr);
            sigaddset(&handled, sig);
        }
    }
    action.sa_handler = note_child;
    sigaction(SIGCHLD, &action, nullptr);
    sigaddset(&handled, SIGCHLD);
    sigprocmask(SIG_BLOCK, &handled, &inherited_mask);
    wait_mask = inherited_mask;
    for (int sig = 1; sig < NSIG; sig++)
        if (sigismember(&handled, sig) == 1)
            sigdelset(&wait_mask, sig);
    prctl(PR_SET_CHILD_SUBREAPER, 1); // what the children leave is the viewer's, for end_children
}

// In a child, before its exec: the signals' usual meaning back first, then
// the mask, so that one arriving meanwhile ends the child rather than
// running the viewer's handler in it.
static void restore_signals()
{
    for (int sig : ending_signals) {
        struct sigaction old;
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler != SIG_IGN)
            signal(sig, SIG_DFL);
    }
    signal(SIGCHLD, SIG_DFL);
    sigprocmask(SIG_SETMASK, &inherited_mask, nullptr);
}

// One word for /bin/sh: inside single quotes nothing is special, and a
// single quote itself is written as '\'' (end quote, escaped quote, quote).
static std::string quote(const std::string &word)
{
    std::string quoted = "'";
    for (char c : word)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// The converter beside this program's own executable comes first, so that
// a build tree and an installed pair each use their own; otherwise the
// shell finds numbrapix on PATH.
static std::string converter_command()
{
    std::string self(256, '\0');
    ssize_t length;
    while ((length = readlink("/proc/self/exe", self.data(), self.size())) == ssize_t(self.size()))
        self.resize(2 * self.size());
    if (length > 0) {
        self.resize(size_t(length));
        std::string beside = self.substr(0, self.rfind('/') + 1) + "numbrapix";
        struct stat st;
        if (stat(beside.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(beside.c_str(), X_OK) == 0)
            return quote(beside);
    }
    return "numbrapix";
}

// The exit code a failed child's wait status stands for, as the shell
// reports a command's; one that ended with 0 where it must not (a
// Ghostscript that ended before Enter) is no success.
static int exit_code(int status)
{
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : signal_status(WTERMSIG(status));
    return code == 0 ? exit_failure : code;
}

// Every child is started here: the one started last is the one the viewer
// waits for, and end_children ends it first.
static pid_t start_child()
{
    pid_t child = fork();
    if (child > 0)
        waited_for = child;
    return child;
}

// waitpid, retried when a signal interrupts it; the child it reaps is no
// longer waited for.
static pid_t reap(pid_t child, int *status, int options)
{
    pid_t got;
    while ((got = waitpid(child, status, options)) < 0 && errno == EINTR)
        ;
    if (got > 0 && got == waited_for)
        waited_for = -1;
    return got;
}

// What Ghostscript says, read from its pipe as it comes (so that it never
// waits to write) and shown nowhere, but for two texts: the mark of the
// drawn page (page_program), and the depth of a display it cannot draw on.
// A call reads at most 64 KiB, so that a Ghostscript that says much holds
// up no wait, and returns whether it read anything.
struct ghostscript_output {
    int fd = -1;
    bool marked = false; // the mark was read: the page is on the screen
    bool drawn = false;  // marked, or the output ended: the terminal may be read
    int depth = 0;
    std::string tail; // the end of what was read, for a line cut in two
};

static bool read_output(ghostscript_output &out)
{
    static const char depth[] = "Unsupported X visual depth: ";
    char block[4096];
    ssize_t got = -1;
    int blocks = 0;
    for (; blocks < 16 && (got = read(out.fd, block, sizeof block)) > 0; blocks++) {
        out.tail.append(block, size_t(got));
        if (out.tail.find(drawn_mark) != std::string::npos)
            out.marked = out.drawn = true;
        size_t at = out.tail.find(depth);
        if (at != std::string::npos && out.tail.find('\n', at) != std::string::npos)
            out.depth = atoi(out.tail.c_str() + at + sizeof depth - 1);
        if (out.tail.size() > 256)
            out.tail.erase(0, out.tail.size() - 128);
    }
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
        // Its end: Ghostscript is ending, and has said all it will.
        close(out.fd);
        out.fd = -1;
        out.drawn = true;
    }
    return blocks > 0;
}

// Waits for `child` to end (true, its status in *status), for an
// interrupt, or, with `seconds` of 0 or more, until they have passed.
// With `out`, what Ghostscript says meanwhile is read.
static bool wait_for(pid_t child, int *status, int seconds = -1, ghostscript_output *out = nullptr)
{
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += seconds;
    while (!caught_signal) {
        if (reap(child, status, WNOHANG) == child)
            return true;
        timespec now, left;
        clock_gettime(CLOCK_MONOTONIC, &now);
        left.tv_sec = deadline.tv_sec - now.tv_sec;
        left.tv_nsec = deadline.tv_nsec - now.tv_nsec;
        if (left.tv_nsec < 0) {
            left.tv_sec--;
            left.tv_nsec += 1000000000;
        }
        if (seconds >= 0 && left.tv_sec < 0)
            return false;
        pollfd said = {out ? out->fd : -1, POLLIN, 0};
        if (ppoll(&said, 1, seconds >= 0 ? &left : nullptr, &wait_mask) > 0 && out)
            read_output(*out);
    }
    return false;
}

// Ends every child the viewer has, and theirs: as a subreaper the viewer
// inherits the converter and pnmtops once their shell is gone, and the
// kernel's list of its children names them. Each round kills all it lists
// and reaps one, until none is left.
static void end_children()
{
    if (waited_for > 0)
        kill(waited_for, SIGKILL);
    std::string list = "/proc/self/task/" + std::to_string(getpid()) + "/children";
    for (;;) {
        std::ifstream children(list);
        for (long pid; children >> pid;)
            kill(pid_t(pid), SIGKILL);
        if (reap(-1, nullptr, 0) < 0 && errno == ECHILD)
            break;
    }
}

// Runs the conversion into the temporary file (its descriptor `file`,
// which stays open) and waits for it, in the viewer's own process group,
// so that Ctrl-C at the terminal reaches all of it at once. pnmtops's
// page of a million inches is larger than any picture Ghostscript can
// show, so that none is shrunk.
// Returns 0, the status of a failed conversion (with the file left), or
// -1 when no process could be had for it (the message printed).
static int convert(const char *file_name, const zoom_factor &zoom, int file)
{
    std::string conversion = converter_command() + " -a -- " + quote(file_name) +
        " | pnmtops -quiet -noturn -nocenter -width 1000000 -height 1000000 -scale " + zoom.scale;
    pid_t shell = start_child();
    if (shell == 0) {
        restore_signals();
        if (dup2(file, 1) == 1)
            execl("/bin/sh", "sh", "-c", conversion.c_str(), (char *)nullptr);
        _exit(exit_not_found);
    }
    if (shell < 0) {
        say("cannot start the conversion: %s\n", strerror(errno));
        return -1;
    }
    int status = 0;
    if (!wait_for(shell, &status) || status == 0)
        return 0;
    if (WIFEXITED(status))
        return exit_code(status);
    // A shell ended by a signal from outside leaves the pipeline without an
    // exit code, and its programs running, which are the viewer's now.
    end_children();
    return exit_failure;
}

// The window Ghostscript is to show the picture on, in whole pixels of
// the screen at -r75 (0 when the PostScript is not pnmtops's picture: it
// is shown on Ghostscript's default page), and the scale that fits the
// picture to it.
struct window_size {
    double width = 0, height = 0;
    double x_scale = 1, y_scale = 1;
    long columns = 0, rows = 0; // the picture's own size
};

// A side's length in whole pixels of the screen for its length in points
// as pnmtops printed it (`digits`, "%g": digits, a point, an exponent):
// points x 75/72 rounded, down at exactly half a pixel, and at least 1.
// It is decided on the decimal digits themselves, since in binary
// floating point 25.92 x 75/72 (27 pixels at zoom 0.5) lands a hair above
// 13.5; a length of more digits than pnmtops prints, or too long to be
// shown anyway, is worked out in floating point.
static double whole_pixels(const std::string &digits, double points)
{
    long long mantissa = 0;
    int exponent = 0, significant = 0;
    size_t at = 0;
    bool point = false;
    for (; at < digits.size() && (isdigit((unsigned char)digits[at]) || (digits[at] == '.' && !point)); at++) {
        if (digits[at] == '.') {
            point = true;
            continue;
        }
        if (significant < 9) {
            mantissa = 10 * mantissa + (digits[at] - '0');
            significant += mantissa > 0;
            exponent -= point;
        } else {
            exponent += !point;
            significant = 99; // more digits than are kept
        }
    }
    if (at < digits.size() && (digits[at] == 'e' || digits[at] == 'E'))
        exponent += atoi(digits.c_str() + at + 1);
    // The length is mantissa x 10^exponent points; the side is the least
    // whole number of pixels not below it less half a pixel:
    // ceil((75 x points - 36) / 72).
    if (significant <= 9 && exponent >= -12 && exponent <= 0) {
        long long scale = 1;
        for (int i = 0; i < -exponent; i++)
            scale *= 10;
        long long over = 75 * mantissa - 36 * scale, per = 72 * scale;
        long long side = over > 0 ? (over + per - 1) / per : 0;
        return double(std::max(side, 1LL));
    }
    if (significant <= 9 && exponent < -12)
        return 1; // under a millionth of a pixel
    return std::max(std::ceil(points * 75 / 72 - 0.5), 1.0);
}

// The size is the one pnmtops draws, not the zoom times the picture's: it
// scales the unit square to the picture's width and height in points
// ("sx sy scale" on the line before the image's "columns rows bits" and
// its matrix "[ columns 0 0 -rows 0 rows ]"), with six significant digits.
static window_size zoomed_picture()
{
    window_size window;
    char head[4096] = "";
    int ps = open(temporary, O_RDONLY | O_CLOEXEC);
    ssize_t got = ps < 0 ? -1 : read(ps, head, sizeof head - 1);
    if (ps >= 0)
        close(ps);
    head[got > 0 ? got : 0] = '\0';
    const char *matrix = strstr(head, "\n[ ");
    long columns, rows, top;
    if (!matrix || sscanf(matrix, "\n[ %ld 0 0 -%ld 0 %ld ]", &columns, &rows, &top) != 3 || columns <= 0 ||
        rows <= 0 || top != rows)
        return window;
    auto line_before = [&head](const char *end) {
        const char *start = end;
        while (start > head && start[-1] != '\n')
            start--;
        return start;
    };
    const char *bits_line = line_before(matrix);
    if (bits_line == head)
        return window;
    const char *scale_line = line_before(bits_line - 1);
    long bits_columns, bits_rows;
    int bits, x_end = -1, y_start = -1, used = -1;
    double x_points, y_points;
    std::string scale_text(scale_line, bits_line - 1);
    if (sscanf(bits_line, "%ld %ld %d\n", &bits_columns, &bits_rows, &bits) != 3 || bits_columns != columns ||
        bits_rows != rows ||
        sscanf(scale_text.c_str(), "%lf%n %n%lf scale%n", &x_points, &x_end, &y_start, &y_points, &used) != 2 ||
        used != int(scale_text.size()) || !(x_points > 0 && y_points > 0 && std::isfinite(x_points) &&
                                              std::isfinite(y_points)))
        return window;
    // A side is rounded, down at half a pixel, to at least one pixel, and
    // the picture fitted to end 1/32 of a pixel short of the window's
    // edges, so that whichever way Ghostscript draws it no row or column is
    // left white; one pixel wide it ends 1/32 past the right edge, since
    // Ghostscript then paints only the columns it covers whole.
    const double sliver = 1.0 / 32;
    auto pixels = [](const std::string &digits, double points, double *scale, double past) {
        double extent = points * 75 / 72, side = whole_pixels(digits, points);
        *scale = (side + past) / extent;
        return side;
    };
    std::string x_digits = scale_text.substr(0, size_t(x_end)), y_digits = scale_text.substr(size_t(y_start));
    window.columns = columns;
    window.rows = rows;
    window.width = pixels(x_digits, x_points, &window.x_scale, columns == 1 && rows > 1 ? sliver : -sliver);
    window.height = pixels(y_digits, y_points, &window.y_scale, -sliver);
    return window;
}

// A window Ghostscript cannot draw is refused before it starts: it crashes
// past 2^29 pixels (its copy of the window passes 2 GiB), and the X
// protocol's coordinates end at 32767. The message names the zoomed
// picture's size, the picture's times the zoom, since pnmtops shrinks a
// picture larger than its page (a million inches a side) to fit it.
// Returns 0 when it can be shown.
static int refuse_too_large(const window_size &window, const zoom_factor &zoom)
{
    const double most_pixels = 536870912; // 2^29
    const double longest_side = 32767;
    if (window.width <= 0 ||
        (window.width <= longest_side && window.height <= longest_side && window.width * window.height <= most_pixels))
        return 0;
    double factor = strtod(zoom.scale, nullptr);
    auto zoomed = [factor](long side) { return std::max(std::ceil(double(side) * factor - 0.5), 1.0); };
    say("cannot show the picture: a window of %.0f x %.0f pixels is too large\n", zoomed(window.columns),
        zoomed(window.rows));
    return exit_too_large;
}

// A window Ghostscript has too little address space for (ulimit -v) is
// refused before it starts: it does not fail then, but shows a window
// white or scrambled, and says nothing. What it takes, measured with
// Ghostscript 10.0 on a 24-bit display, is about 56 MiB of its own and 7
// bytes a pixel (its bitmap of 4 and the copy to the display); a little
// less is asked here, so that no window it can draw is refused. Returns 0
// when it can be shown.
static int refuse_over_address_limit(const window_size &window)
{
    struct rlimit limit;
    if (window.width <= 0 || getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return 0;
    const double mebibyte = 1048576;
    double need = 52 * mebibyte + 7 * window.width * window.height;
    if (double(limit.rlim_cur) >= need)
        return 0;
    double need_mib = std::ceil(need / mebibyte), limit_mib = std::floor(double(limit.rlim_cur) / mebibyte);
    say("cannot show the picture: a window of %.0f x %.0f pixels needs about %.0f MiB, more than the address-space limit of %.0f MiB\n",
        window.width, window.height, need_mib, limit_mib);
    return exit_too_large;
}

// The PostScript Ghostscript runs before the file: the page scaled to fit
// the picture to the window, and a showpage that copies the page to the
// window and then prints the mark, which tells the viewer the page is
// drawn whatever the user's GS_OPTIONS do with Ghostscript's own prompts.
// Under -dNOPAUSE it first reads a character (the quit message's first
// newline), as Ghostscript's pause does, so the window is not cleared;
// under -dTTYPAUSE it reads it in place of Ghostscript's pause, which
// would read the terminal. On a device that is no window (-dNODISPLAY)
// Ghostscript ends with a failure, the page not drawn.
static std::string page_program(const window_size &window)
{
    char scale[96] = "";
    if (window.width > 0)
        snprintf(scale, sizeof scale, "%.9g %.9g scale ", window.x_scale, window.y_scale);
    std::string program = scale;
    std::string mark;
    for (const char *c = drawn_mark; *c; c++)
        mark += *c == '\n' ? std::string("\\n") : std::string(1, *c);
    return program +
           "/showpage { currentpagedevice /OutputDevice get /x11 ne { /showpage 1 .quit } if "
           "flushpage (%stderr) (w) file dup (" +
           mark +
           ") writestring flushfile systemdict /NOPAUSE get systemdict /TTYPAUSE get or "
           "{ (%stdin) (r) file read { pop } if } if "
           "systemdict /TTYPAUSE get not { systemdict /showpage get exec } if } def";
}

// Ghostscript's arguments: the x11 device at -r75 (a pixel of pnmtops's is
// then one of the screen) on a page of the window's size, the PostScript
// above and the file. What the user's GS_OPTIONS, read before them, would
// change of the page is set back after them: the page's size also in
// points (which the size in pixels does not override), the file run as it
// is (-dNOEPS: -dEPSCrop and -dEPSFitPage would set another page), its one
// page shown (-sPageList=1, over -dFirstPage and a PageList) and the
// picture not smoothed (-dNOINTERPOLATE, over -dDOINTERPOLATE).
static std::vector<std::string> ghostscript_arguments(const window_size &window)
{
    std::vector<std::string> args = {"gs", "-sDEVICE=x11", "-r75"};
    if (window.width > 0) {
        // A backing bitmap for the whole window (4 bytes a pixel and a
        // mebibyte): drawing straight onto the window crashes Ghostscript
        // on large blocks of pixels.
        long width = long(window.width), height = long(window.height);
        // A pixel at -r75 is 0.96 point, so the points have two decimals.
        auto points = [](long pixels) {
            char text[32];
            snprintf(text, sizeof text, "%ld.%02ld", pixels * 96 / 100, pixels * 96 % 100);
            return std::string(text);
        };
        args.push_back("-g" + std::to_string(width) + "x" + std::to_string(height));
        args.push_back("-dDEVICEWIDTHPOINTS=" + points(width));
        args.push_back("-dDEVICEHEIGHTPOINTS=" + points(height));
        args.push_back("-dFIXEDMEDIA");
        args.push_back("-dMaxBitmap=" + std::to_string(4LL * width * height + 1048576));
    }
    args.insert(args.end(), {"-dNOEPS", "-sPageList=1", "-dNOINTERPOLATE", "-c", page_program(window), "-f", temporary});
    return args;
}

// Whether a file that execve cannot run is a script without a "#!" line,
// which the shell runs, rather than a program (of another machine): as the
// shells tell them, a NUL byte in its first line makes it a program.
static bool shell_script(const std::string &file)
{
    char head[80];
    int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ssize_t got = fd < 0 ? -1 : read(fd, head, sizeof head);
    if (fd >= 0)
        close(fd);
    if (got < 0)
        return false;
    const char *end = static_cast<const char *>(memchr(head, '\n', size_t(got)));
    return !memchr(head, '\0', end ? size_t(end - head) : size_t(got));
}

// In the child: runs the first gs on PATH that can be run, passing over
// what is not a file, as the shells look for a command. Returns only when
// none could be run, with the shell's status for none or for one that
// cannot be run.
static int exec_ghostscript(const std::vector<std::string> &candidates, char **argv)
{
    int code = exit_not_found;
    for (const auto &candidate : candidates) {
        execve(candidate.c_str(), argv, environ);
        bool not_executable = errno == ENOEXEC;
        struct stat st;
        if (stat(candidate.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        if (not_executable && shell_script(candidate)) {
            // After "--" no path is one of sh's options, whatever it
            // begins with.
            std::vector<char *> by_shell = {const_cast<char *>("/bin/sh"), const_cast<char *>("--"),
                                            const_cast<char *>(candidate.c_str())};
            for (char **arg = argv + 1; *arg; arg++)
                by_shell.push_back(*arg);
            by_shell.push_back(nullptr);
            execve("/bin/sh", by_shell.data(), environ);
        }
        code = exit_cannot_run;
    }
    return code;
}

// Starts Ghostscript with `args`, not through the shell, so that its end
// and status are seen as they happen: its input a pipe (the end for
// writing to *input), its output and messages another (the end for
// reading, which never blocks, to *output). A third pipe, closed by a
// successful exec, brings the status of a gs that could not be run
// (*exec_failure). Returns its process id, or -1 with errno.
static pid_t start_ghostscript(std::vector<std::string> args, int *input, int *output, int *exec_failure)
{
    std::vector<char *> argv;
    for (auto &arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> candidates = path_candidates("gs");
    int to_gs[2], from_gs[2], failure[2];
    if (pipe2(to_gs, O_CLOEXEC) != 0)
        return -1;
    if (pipe2(from_gs, O_CLOEXEC) != 0) {
        int why = errno;
        close(to_gs[0]);
        close(to_gs[1]);
        errno = why;
        return -1;
    }
    fcntl(from_gs[0], F_SETFL, O_NONBLOCK);
    if (pipe2(failure, O_CLOEXEC) != 0)
        failure[0] = failure[1] = -1;
    pid_t gs = start_child();
    if (gs == 0) {
        if (dup2(to_gs[0], 0) < 0 || dup2(from_gs[1], 1) < 0 || dup2(from_gs[1], 2) < 0)
            _exit(exit_not_found);
        restore_signals();
        int code = exec_ghostscript(candidates, argv.data());
        if (failure[1] >= 0 && write(failure[1], &code, sizeof code) < 0)
            _exit(exit_not_found);
        _exit(code);
    }
    int why = errno;
    close(to_gs[0]);
    close(from_gs[1]);
    *exec_failure = 0;
    if (failure[1] >= 0) {
        close(failure[1]);
        if (gs > 0)
            while (read(failure[0], exec_failure, sizeof *exec_failure) < 0 && errno == EINTR)
                ;
        close(failure[0]);
    }
    if (gs < 0) {
        close(to_gs[1]);
        close(from_gs[0]);
        errno = why;
    }
    *input = to_gs[1];
    *output = from_gs[0];
    return gs;
}

// The wait for the user: a newline on standard input, its end or a read
// error, an interrupt, or Ghostscript's own end (true, its status in
// *status). A terminal is read, and flushed, only once the page is drawn,
// so that an Enter pressed before ends no view unseen; piped input is read
// from the start, and so is a terminal of a background job, which would be
// stopped for flushing it.
static bool wait_for_enter(pid_t gs, ghostscript_output &out, int *status)
{
    bool terminal = isatty(0) && tcgetpgrp(0) == getpgrp();
    bool flushed = false;
    char c = 0;
    bool ended = false;
    while (!caught_signal && c != '\n' && !(ended = reap(gs, status, WNOHANG) == gs)) {
        bool reading = !terminal || out.drawn;
        if (terminal && out.drawn && !flushed) {
            if (tcgetpgrp(0) == getpgrp())
                tcflush(0, TCIFLUSH);
            flushed = true;
        }
        pollfd fds[2] = {{reading ? 0 : -1, POLLIN, 0}, {out.fd, POLLIN, 0}};
        if (ppoll(fds, 2, nullptr, &wait_mask) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[1].revents)
            read_output(out);
        if (fds[0].revents && read(0, &c, 1) != 1)
            break;
    }
    // Ghostscript may have ended on its own while the Enter came.
    if (!ended && !caught_signal)
        ended = reap(gs, status, WNOHANG) == gs;
    if (ended) {
        // What it said last, a reason for its end among it, is in the pipe
        // (which what it started may still hold open).
        if (out.fd >= 0)
            read_output(out);
    }
    return ended;
}

// Tells Ghostscript to quit and waits for it to end, reading what it says
// meanwhile, to the last of it. Returns true when it ended of itself, its
// status in *status (what that means is show's to judge).
static bool close_display(pid_t gs, int input, ghostscript_output &out, int *status)
{
    static const char quit[] = "\nquit\n";
    try_write_all(input, quit, sizeof quit - 1);
    close(input);
    // One still drawing a large page may not read it for a while: an
    // interrupt ends the wait, and one not ended in time is ended.
    if (wait_for(gs, status, quit_grace_seconds, &out)) {
        while (out.fd >= 0 && !out.marked && read_output(out))
            ;
        return true;
    }
    if (!caught_signal)
        end_children();
    return false;
}

// Why the picture could not be shown: Ghostscript could not be run (`ran`
// false), or it ended before Enter with the exit code `code`, and its
// words (a display of a depth it cannot draw on) or the environment tell
// more. Returns `code`.
static int not_shown(int code, bool ran, int depth)
{
    const char *display = getenv("DISPLAY");
    if (code == exit_not_found)
        say("cannot show the picture: gs not found\n");
    else if (!ran)
        say("cannot show the picture: gs cannot be run\n");
    else if (!display || !*display)
        say("cannot show the picture: no display\n");
    else if (depth > 0)
        say("cannot show the picture: Ghostscript does not support a display of depth %d\n", depth);
    else
        say("cannot show the picture: Ghostscript failed\n");
    return code;
}

// Shows the picture until the user is done with it. Returns 0, or the
// status of a picture that could not be shown.
static int show(const std::vector<std::string> &args)
{
    int input = -1, exec_failure = 0, status = 0;
    ghostscript_output out;
    pid_t gs = start_ghostscript(args, &input, &out.fd, &exec_failure);
    if (gs < 0) {
        say("cannot show the picture: gs cannot be started: %s\n", strerror(errno));
        return exit_failure;
    }
    if (exec_failure != 0) {
        close(input);
        close(out.fd);
        reap(gs, &status, 0);
        return not_shown(exec_failure, false, 0);
    }
    // Ended before Enter, it has failed; once told to quit, how it ends is
    // no failure when the page was drawn (a window closed by the window
    // manager has cut its connection, which it notices only now), but one
    // that fails before that has shown nothing, whatever ended the wait
    // (piped input is read at once).
    bool failed = wait_for_enter(gs, out, &status);
    if (!failed && !caught_signal)
        failed = close_display(gs, input, out, &status) && !out.marked && status != 0;
    else
        close(input);
    if (out.fd >= 0)
        close(out.fd);
    // A signal that came with the end of the wait is still pending.
    sigset_t pending;
    if (sigpending(&pending) == 0)
        for (int sig : ending_signals)
            if (!caught_signal && sigismember(&pending, sig))
                caught_signal = sig;
    return failed && !caught_signal ? not_shown(exit_code(status), true, out.depth) : exit_shown;
}

// Ends the viewer by `sig` as if it had not caught it, so that its parent
// sees the signal: a shell stops a loop on Ctrl-C only when the interrupt
// ended the command, and takes an exit with 128 + n for one handled. The
// signal's default action comes back (a core where the limit allows one,
// for those that dump it), and the signal is raised and let through.
// Returns only if that did not end the viewer.
static void end_by_signal(int sig)
{
    signal(sig, SIG_DFL);
    raise(sig);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
}

// Removes the temporary file if its name still holds the file the viewer
// made, by device and inode: the user may have removed it meanwhile (rm
// *.tmp), and another viewer taken the name. Held open since its making,
// the file keeps its inode, which no file made meanwhile can then have.
// One already gone is passed over in silence.
static void remove_temporary_file()
{
    struct stat now;
    if (lstat(temporary, &now) == 0 && now.st_ino != 0 && now.st_ino == temporary_made.st_ino &&
        now.st_dev == temporary_made.st_dev)
        unlink(temporary);
}

// The one way out once the file holds the picture: after a signal that
// ends the run nothing the viewer started stays (a signal sent to the
// viewer alone has reached none of it), the file goes, and the signal
// then ends the viewer.
static int finish(int status)
{
    if (caught_signal)
        end_children();
    remove_temporary_file();
    if (caught_signal) {
        end_by_signal(caught_signal);
        status = signal_status(caught_signal);
    }
    return status;
}

int main(int argc, char **argv)
{
    if (!open_standard_descriptors())
        return exit_failure;
    zoom_factor zoom;
    if (int wrong = read_command_line(argc, argv, zoom))
        return wrong;
    if (int missing = find_pnmtops())
        return missing;
    take_over_signals();
    int file = reserve_temporary_file();
    if (file < 0)
        return exit_failure;
    int failed = convert(argv[1], zoom, file);
    if (failed > 0 && !caught_signal)
        return failed; // the file stays, with what the conversion made of it
    if (failed < 0 || caught_signal)
        return finish(exit_failure); // nothing converted, or an interrupt
    window_size window = zoomed_picture();
    if (int refused = refuse_too_large(window, zoom))
        return finish(refused);
    if (int refused = refuse_over_address_limit(window))
        return finish(refused);
    return finish(show(ghostscript_arguments(window)));
}
