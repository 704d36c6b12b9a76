// SPDX-License-Identifier: ISC
// numbraview: show a numbra image file on screen at a zoom factor.
//
// The viewer does no image work of its own. It runs the converter
// (numbrapix -a) on the file and pipes the plain PNM into Netpbm's pnmtops,
// which scales it and writes PostScript into a temporary file in the
// current directory (10000001.tmp, or the next free name). Ghostscript then
// shows that file until Enter is pressed on the viewer's standard input;
// the viewer tells it to quit, waits for it to end and removes the file.

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

static volatile sig_atomic_t caught_signal;

static void catch_signal(int sig)
{
    caught_signal = sig;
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
    if (!(zoom > 0)) {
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
    // portrait page: -noturn keeps it upright. Its output goes into the
    // descriptor of the file reserved above rather than to the file's name,
    // so the shell opens nothing that could have been put there since.
    char scale[64];
    snprintf(scale, sizeof scale, "%f", double(zoom));
    std::string conversion = converter + " -a -- " + quote(argv[1]) + " | pnmtops -noturn -scale " + scale
        + " >&" + std::to_string(fd);
    // A termination or hangup signal during the conversion (system holds
    // off SIGINT itself) is taken when the conversion is over: the file is
    // removed and nothing is shown.
    struct sigaction action = {};
    action.sa_handler = catch_signal;
    sigemptyset(&action.sa_mask);
    sigset_t interrupts, unblocked;
    sigemptyset(&interrupts);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        sigaction(sig, &action, nullptr);
        sigaddset(&interrupts, sig);
    }
    int status = system(conversion.c_str());
    close(fd);
    if (caught_signal) {
        unlink(name);
        return 128 + caught_signal;
    }
    if (status != 0)
        return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : 255;

    /* display */
    // An interrupt while the picture is shown ends the wait as Enter does,
    // so that the display is closed and the file removed all the same. The
    // signals stay blocked except inside ppoll, so none can slip in between
    // the test of caught_signal and the wait.
    std::string display = std::string("gs ") + name + " 2>/dev/null >/dev/null";
    FILE *gs = popen(display.c_str(), "w");
    if (gs) {
        sigprocmask(SIG_BLOCK, &interrupts, &unblocked);
        pollfd in = {0, POLLIN, 0};
        char c = 0;
        while (!caught_signal && c != '\n') {
            if (ppoll(&in, 1, nullptr, &unblocked) < 0) {
                if (errno == EINTR)
                    continue;
                break;
            }
            // End of input, or a read error, ends the wait too.
            if (read(0, &c, 1) != 1)
                break;
        }
        sigprocmask(SIG_SETMASK, &unblocked, nullptr);
        // Ghostscript may have ended already (its window closed): the
        // message then meets a closed pipe, which must not kill the viewer
        // before the file is removed.
        signal(SIGPIPE, SIG_IGN);
        fputs("\nquit\n", gs);
        pclose(gs);
    }
    unlink(name);
    return caught_signal ? 128 + caught_signal : 0;
}
