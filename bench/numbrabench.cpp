// SPDX-License-Identifier: ISC
// The converter's benchmark: generates the standard inputs, runs the
// converter, the two reference programs and cat on each, alternating them
// in rounds on one core, and prints medians, ratios measured in the same
// round and how far apart the rounds were.
//
//   numbrabench [--quick] [--runs N] [--case NAME]... [--cpu N] [--wall]
//               SCRATCH_DIR NUMBRAPIX BASELINE PROBE [PNMTONUMBRA PNM_BASELINE]
//
// --runs sets the rounds (default 5); --cpu N (or NUMBRA_BENCH_CPU=N) the
// core, by default the idlest one this process may use; --wall times wall
// clock instead of CPU time.
//
// With the last two, the reverse direction too: the 4096 x 4096 black and
// white, gray and colour pictures, made from their numbra files by the
// converter, written back as numbra files by pnmtonumbra and by its
// straightforward counterpart.
//
// The inputs are the same bytes on every run (a fixed pseudo-random
// sequence). --quick uses tiny images and checks only that everything runs
// and that the converter and the baseline agree.
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sched.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

[[noreturn]] static void die(const std::string &msg)
{
    fprintf(stderr, "numbrabench: %s\n", msg.c_str());
    exit(1);
}

// ---------------------------------------------------------------------------
// Inputs

enum map_kind { black_white, gray_256, color_256 };
enum value_form { integers, exponent_form, digits_17 };

struct input_case {
    const char *name;
    map_kind map;
    value_form form;
    int side;         // full size; --quick divides it by 32
    const char *what; // for the report
};

static const input_case cases[] = {
    {"bw4096", black_white, integers, 4096, "integers, black and white map"},
    {"gray4096", gray_256, integers, 4096, "integers, 256-level gray map"},
    {"color4096", color_256, integers, 4096, "integers, 256-colour map"},
    {"color2048e", color_256, exponent_form, 2048, "exponent form, 256-colour map"},
    {"color2048d", color_256, digits_17, 2048, "17 significant digits, 256-colour map"},
    {"gray1024", gray_256, integers, 1024, "integers, 256-level gray map"},
    {"gray8192", gray_256, integers, 8192, "integers, 256-level gray map"},
};

static uint64_t rng_state;

static uint64_t next_random() // splitmix64
{
    uint64_t z = (rng_state += 0x9e3779b97f4a7c15);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
    z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
    return z ^ (z >> 31);
}

struct out_file {
    FILE *f;
    std::vector<char> buf = std::vector<char>(1 << 20);
    size_t len = 0;
    void flush()
    {
        if (fwrite(buf.data(), 1, len, f) != len)
            die("cannot write input file");
        len = 0;
    }
    void put(const char *s, size_t n)
    {
        if (len + n > buf.size())
            flush();
        memcpy(buf.data() + len, s, n);
        len += n;
    }
    void put(const std::string &s) { put(s.data(), s.size()); }
};

static std::string format(const char *fmt, double v)
{
    char text[64];
    snprintf(text, sizeof text, fmt, v);
    return text;
}

// One image row per line, a blank before each value, as numerical tools
// write matrices.
static void generate(const std::string &path, const input_case &c, int side)
{
    rng_state = uint64_t(c.map) * 1000003 + uint64_t(c.form) * 101 + uint64_t(side);
    out_file out{fopen(path.c_str(), "w")};
    if (!out.f)
        die("cannot create " + path);
    int n = c.map == black_white ? 2 : 256;
    out.put("# name: map\n# type: matrix\n# rows: " + std::to_string(n) + "\n# columns: 3\n");
    for (int i = 0; i < n; i++) {
        for (int k = 0; k < 3; k++) {
            double v = c.map == black_white ? i
                : c.map == gray_256        ? i / 255.0
                                           : double(next_random() % 1001) / 1000;
            if (c.map == color_256 && i == 0 && k == 0)
                v = 0.25; // at least one entry not gray
            out.put(c.map == black_white ? (i ? " 1" : " 0") : format(" %.6f", v));
        }
        out.put("\n", 1);
    }
    out.put("\n\n# name: X\n# type: matrix\n# rows: " + std::to_string(side) + "\n# columns: "
            + std::to_string(side) + "\n");
    for (int row = 0; row < side; row++) {
        for (int col = 0; col < side; col++) {
            unsigned index = unsigned(next_random() % unsigned(n)) + 1;
            if (c.form == integers) {
                char text[8], *p = text + sizeof text;
                do
                    *--p = char('0' + index % 10);
                while (index /= 10);
                *--p = ' ';
                out.put(p, size_t(text + sizeof text - p));
            } else if (c.form == exponent_form) {
                out.put(format(" %.10e", index));
            } else {
                // a value inside [index, index + 1) with 17 significant digits
                double v = index + double(next_random() >> 11) / 9007199254740992.0 * 0.999;
                out.put(format(v < 10 ? " %.16f" : v < 100 ? " %.15f" : " %.14f", v));
            }
        }
        out.put("\n", 1);
    }
    out.flush();
    if (fclose(out.f) != 0)
        die("cannot write " + path);
}

// ---------------------------------------------------------------------------
// Running

// Every program the benchmark starts runs on this core alone (in the child,
// before exec): a program that moves between cores finds cold caches, and
// on a shared machine two unpinned runs of the same converter minutes apart
// differ by a factor of two.
static int bench_cpu = -1;

// The figures come from CPU time unless --wall asks for wall time: on a
// shared machine a pinned program's wall time also counts whatever else
// the scheduler ran on its core.
static bool use_wall = false;

// The most timed runs of a program in one round (one in the quick mode,
// whose figures mean nothing).
static int most_times = 9;

struct measure {
    double cpu;  // user + system time of the child: what it cost
    double wall; // fork to exit: counts the time the core ran others too
    long max_rss_kb;
};

static double seconds_of(const timeval &t)
{
    return double(t.tv_sec) + double(t.tv_usec) * 1e-6;
}

static measure run(const std::vector<std::string> &argv, const char *out_path)
{
    std::vector<char *> args;
    for (auto &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    timespec t0, t1;
    fflush(stdout); // or the child's freopen would print it again
    clock_gettime(CLOCK_MONOTONIC, &t0);
    pid_t pid = fork();
    if (pid < 0)
        die("fork failed");
    if (pid == 0) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(bench_cpu, &one);
        if (sched_setaffinity(0, sizeof one, &one) != 0)
            _exit(125);
        if (!freopen(out_path, "w", stdout))
            _exit(126);
        execv(args[0], args.data());
        _exit(127);
    }
    int status;
    rusage usage;
    while (wait4(pid, &status, 0, &usage) < 0)
        if (errno != EINTR)
            die("wait4 failed");
    clock_gettime(CLOCK_MONOTONIC, &t1);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 125)
        die("cannot run on core " + std::to_string(bench_cpu));
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        die(argv[0] + " failed on " + argv.back());
    return {seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime),
            double(t1.tv_sec - t0.tv_sec) + double(t1.tv_nsec - t0.tv_nsec) * 1e-9, usage.ru_maxrss};
}

// The core to run on: the one asked for, or of the cores this process may
// use the one idlest over a fifth of a second (the last one on a tie, as
// the first cores tend to take the interrupts).
static int choose_cpu(const char *asked)
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        die("cannot read the cores this process may use");
    if (asked && *asked) {
        char *end;
        errno = 0;
        long n = strtol(asked, &end, 10);
        if (*end || errno || n < 0 || n >= CPU_SETSIZE || !CPU_ISSET(int(n), &allowed))
            die(std::string("core ") + asked + " does not exist or is not allowed to this process");
        return int(n);
    }
    auto idle_times = [] {
        std::vector<unsigned long long> idle(CPU_SETSIZE, 0);
        if (FILE *f = fopen("/proc/stat", "r")) {
            char line[512];
            while (fgets(line, sizeof line, f)) {
                int n;
                unsigned long long user, nice, system, idle_t, iowait;
                if (sscanf(line, "cpu%d %llu %llu %llu %llu %llu", &n, &user, &nice, &system, &idle_t, &iowait) == 6
                    && n >= 0 && n < CPU_SETSIZE)
                    idle[size_t(n)] = idle_t + iowait;
            }
            fclose(f);
        }
        return idle;
    };
    std::vector<unsigned long long> before = idle_times();
    timespec fifth = {0, 200000000};
    nanosleep(&fifth, nullptr);
    std::vector<unsigned long long> after = idle_times();
    int best = -1;
    unsigned long long best_idle = 0;
    for (int n = 0; n < CPU_SETSIZE; n++)
        if (CPU_ISSET(n, &allowed) && (best < 0 || after[size_t(n)] - before[size_t(n)] >= best_idle)) {
            best = n;
            best_idle = after[size_t(n)] - before[size_t(n)];
        }
    if (best < 0)
        die("no core allowed to this process");
    return best;
}

// A figure over the rounds: its median and how far apart the rounds were.
struct spread {
    double median, min, max;
    double percent() const { return median > 0 ? (max - min) / median * 100 : 0; }
};

static spread spread_of(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    size_t m = v.size() / 2;
    return {v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2, v.front(), v.back()};
}

// The runs of the programs that are compared, in rounds: in each round
// every program runs once untimed and then timed, one program after the
// other. The untimed run is there because a run's time depends on the
// program before it: the converter's first run after the baseline takes up
// to twice as long, its kernel time spent finding large pages among the
// small ones the baseline freed. After a run of its own a program finds
// the memory as it leaves it. A short program runs timed several times in
// its turn, an odd number of times up to nine that take about half a
// second, and the median of these is the round's time: a single run of a
// few milliseconds catches a moment of another process's load as a whole.
// The programs compared run next to one another in every round, so a
// change of the machine's speed slower than their turn cancels out of the
// round's ratios.
struct timings {
    // [program][round]: the clock the figures come from, and the other one
    std::vector<std::vector<double>> time, other;
    std::vector<double> rss_mb; // [program], the largest
    std::vector<int> runs;      // [program], timed runs in a round, the most
};

static timings time_rounds(const std::vector<std::vector<std::string>> &argvs, int rounds)
{
    size_t n = argvs.size();
    timings t{std::vector<std::vector<double>>(n), std::vector<std::vector<double>>(n), std::vector<double>(n),
              std::vector<int>(n)};
    for (int i = 0; i < rounds; i++)
        for (size_t p = 0; p < n; p++) {
            measure first = run(argvs[p], "/dev/null");
            double took = use_wall ? first.wall : first.cpu;
            int times = took > 0 ? int(std::min(double(most_times), 0.5 / took)) : most_times;
            times = std::max(1, times - (times + 1) % 2); // odd: a run's own time is the median
            t.runs[p] = std::max(t.runs[p], times);
            std::vector<double> time, other;
            for (int k = 0; k < times; k++) {
                measure m = run(argvs[p], "/dev/null");
                time.push_back(use_wall ? m.wall : m.cpu);
                other.push_back(use_wall ? m.cpu : m.wall);
                t.rss_mb[p] = std::max(t.rss_mb[p], double(m.max_rss_kb) / 1024);
            }
            t.time[p].push_back(spread_of(time).median);
            t.other[p].push_back(spread_of(other).median);
        }
    return t;
}

// The programs [from, from + n) of timings taken together.
static timings slice(const timings &t, size_t from, size_t n)
{
    auto part = [&](const auto &v) { return std::vector(v.begin() + long(from), v.begin() + long(from + n)); };
    return {part(t.time), part(t.other), part(t.rss_mb), part(t.runs)};
}

static std::string read_all(const std::string &path)
{
    std::string data;
    FILE *f = fopen(path.c_str(), "r");
    if (!f)
        die("cannot read " + path);
    char buf[1 << 16];
    for (size_t got; (got = fread(buf, 1, sizeof buf, f)) > 0;)
        data.append(buf, got);
    fclose(f);
    return data;
}

// a[i] / b[i] for every round, times scale
static spread ratio_of(const std::vector<double> &a, const std::vector<double> &b, double scale = 1)
{
    std::vector<double> r;
    for (size_t i = 0; i < a.size(); i++)
        r.push_back(a[i] / b[i] * scale);
    return spread_of(r);
}

// "41.9 (40.1-43.0)": a median and the range of the rounds
static std::string range_text(const spread &s, const char *fmt)
{
    char median[32], lo[32], hi[32];
    snprintf(median, sizeof median, fmt, s.median);
    snprintf(lo, sizeof lo, fmt, s.min);
    snprintf(hi, sizeof hi, fmt, s.max);
    return std::string(median) + " (" + lo + "-" + hi + ")";
}

// ---------------------------------------------------------------------------
// Report

enum program { cat_program, baseline_program, probe_program, raw_program, plain_program, programs };
static const char *const program_names[programs] = {"cat FILE", "baseline", "probe", "numbrapix", "numbrapix -a"};

struct result {
    const input_case *c;
    int side;
    double mb;
    double values;
    spread seconds[programs]; // CPU time
    double rss_mb[programs];
    // per round, against the converter's raw run
    spread vs_base, vs_probe, of_cat, plain;
};

static const char *verdict(bool met)
{
    return met ? "met" : "MISSED";
}

// The growth of the time a value from 1024 x 1024 to 8192 x 8192: the two
// sizes alternated as the programs are, the ratio taken in each round.
struct growth {
    spread ns_small, ns_big, ratio;
};

static void print_targets(const std::vector<result> &results, const growth *g)
{
    printf("\ntargets (medians of the ratios of the rounds; their range in parentheses)\n");
    for (const auto &r : results) {
        if (r.c->form == integers)
            printf("  %-11s baseline/numbrapix %s (>= 15 %s)  probe/numbrapix %s (>= 2 %s)"
                   "  %% of cat %s (>= 10 %s)\n",
                   r.c->name, range_text(r.vs_base, "%.1f").c_str(), verdict(r.vs_base.median >= 15),
                   range_text(r.vs_probe, "%.2f").c_str(), verdict(r.vs_probe.median >= 2),
                   range_text(r.of_cat, "%.1f").c_str(), verdict(r.of_cat.median >= 10));
        else
            printf("  %-11s baseline/numbrapix %s (>= 4 %s)  probe/numbrapix %s (>= 1 %s)\n", r.c->name,
                   range_text(r.vs_base, "%.1f").c_str(), verdict(r.vs_base.median >= 4),
                   range_text(r.vs_probe, "%.2f").c_str(), verdict(r.vs_probe.median >= 1));
        // The converter keeps one byte a cell for every map of at most 256
        // entries, as all of these are.
        double bound = r.values / 1e6 + 16;
        printf("  %-11s -a/raw %s (<= 1.3 %s)  peak RSS %.1f MB (<= %.1f %s)\n", "",
               range_text(r.plain, "%.2f").c_str(), verdict(r.plain.median <= 1.3), r.rss_mb[raw_program], bound,
               verdict(r.rss_mb[raw_program] <= bound));
    }
    if (g)
        printf("  growth: %s ns/value at 1024 x 1024, %s at 8192 x 8192: %+.0f%% (%+.0f%% to %+.0f%%; within 20%% %s)\n",
               range_text(g->ns_small, "%.2f").c_str(), range_text(g->ns_big, "%.2f").c_str(),
               (g->ratio.median - 1) * 100, (g->ratio.min - 1) * 100, (g->ratio.max - 1) * 100,
               verdict(g->ratio.median <= 1.2));
}

// ---------------------------------------------------------------------------
// The reverse direction: PNM pictures to numbra files. The figure that
// counts is MB/s of text written; the aims are for the gray and colour
// pictures.

static void run_reverse(const std::string &dir, const std::string &numbrapix, const std::string &pnmtonumbra,
                        const std::string &pnm_baseline, bool quick, int runs, const std::vector<std::string> &chosen)
{
    const std::string out_path = dir + "/output.txt";
    struct reverse_result {
        const char *name;
        double mb_out;
        spread seconds[2]; // CPU time
        double rss_mb[2];
        spread ratio; // baseline/pnmtonumbra by round
        int side;
        double mb_in;
        long entries;
        bool photo;
    };
    std::vector<reverse_result> results;
    std::vector<std::vector<std::string>> argvs;
    // The pictures of the three 4096 x 4096 inputs of integers, and one of
    // 4096 x 4096 pixels of random colours, about 10.6 million of them
    // distinct: the worst case for the colour table's memory.
    std::vector<const input_case *> pictures;
    for (const auto &c : cases)
        if (c.side == 4096 && c.form == integers)
            pictures.push_back(&c);
    static const input_case photo = {"photo4096", color_256, integers, 4096, "random colours"};
    pictures.push_back(&photo);
    for (const input_case *picture : pictures) {
        const input_case &c = *picture;
        if (!chosen.empty() && std::find(chosen.begin(), chosen.end(), c.name) == chosen.end())
            continue;
        int side = quick ? c.side / 32 : c.side;
        std::string text = dir + "/" + c.name + (quick ? "-quick" : "") + ".txt";
        std::string pnm = dir + "/" + c.name + (quick ? "-quick" : "") + ".pnm";
        struct stat st;
        if (&c == &photo) {
            out_file out{fopen(pnm.c_str(), "w")};
            if (!out.f)
                die("cannot create " + pnm);
            out.put("P6\n" + std::to_string(side) + " " + std::to_string(side) + "\n255\n");
            rng_state = 4096;
            for (long i = 0; i < long(side) * side; i++) {
                uint64_t r = next_random();
                out.put(reinterpret_cast<const char *>(&r), 3);
            }
            out.flush();
            if (fclose(out.f) != 0)
                die("cannot write " + pnm);
        } else {
            if (stat(text.c_str(), &st) != 0)
                generate(text, c, side);
            run({numbrapix, text}, pnm.c_str());
        }
        const std::vector<std::string> these[2] = {{pnm_baseline, pnm}, {pnmtonumbra, pnm}};
        // Both must write the same file, and it must convert back to the
        // same picture.
        double mb_out;
        long entries = 0;
        {
            run(these[1], out_path.c_str());
            std::string ours = read_all(out_path);
            mb_out = double(ours.size()) / 1e6;
            sscanf(ours.c_str(), "# name: map\n# type: matrix\n# rows: %ld", &entries);
            run(these[0], out_path.c_str());
            if (read_all(out_path) != ours)
                die(std::string("pnmtonumbra and its baseline differ on ") + pnm);
            run({numbrapix, out_path}, (dir + "/again.pnm").c_str());
            if (read_all(dir + "/again.pnm") != read_all(pnm))
                die(std::string("pnmtonumbra's file does not convert back to ") + pnm);
            remove((dir + "/again.pnm").c_str());
        }
        stat(pnm.c_str(), &st);
        results.push_back({c.name, mb_out, {}, {}, {}, side, double(st.st_size) / 1e6, entries, &c == &photo});
        argvs.insert(argvs.end(), these, these + 2);
    }
    // Every picture's two programs in each round, as in the other
    // direction. The baseline takes half a minute on the random colours:
    // one round there, for the memory figures more than the times.
    size_t rounded = results.size() - (!results.empty() && results.back().photo);
    timings all = time_rounds(std::vector(argvs.begin(), argvs.begin() + long(2 * rounded)), runs);
    timings photo_times = time_rounds(std::vector(argvs.begin() + long(2 * rounded), argvs.end()), 1);
    for (size_t i = 0; i < results.size(); i++) {
        reverse_result &r = results[i];
        timings t = i < rounded ? slice(all, 2 * i, 2) : photo_times;
        printf("\n%s back: %d x %d PNM of %.1f MB to a numbra file of %.1f MB, %ld colours\n", r.name, r.side,
               r.side, r.mb_in, r.mb_out, r.entries);
        printf("  %-13s %9s %7s %9s %7s %9s %9s %5s\n", "program", use_wall ? "wall s" : "cpu s", "range",
               use_wall ? "cpu s" : "wall s", "range", "MB/s out", "peak MB", "runs");
        static const char *const names[2] = {"pnm baseline", "pnmtonumbra"};
        for (int p = 0; p < 2; p++) {
            r.seconds[p] = spread_of(t.time[size_t(p)]);
            r.rss_mb[p] = t.rss_mb[size_t(p)];
            spread other = spread_of(t.other[size_t(p)]);
            printf("  %-13s %9.4f %6.1f%% %9.4f %6.1f%% %9.1f %9.1f %3dx%d\n", names[p], r.seconds[p].median,
                   r.seconds[p].percent(), other.median, other.percent(), r.mb_out / r.seconds[p].median,
                   r.rss_mb[p], int(t.time[size_t(p)].size()), t.runs[size_t(p)]);
        }
        r.ratio = ratio_of(t.time[0], t.time[1]);
        printf("  baseline/pnmtonumbra by round: %s, %.1f%% apart\n", range_text(r.ratio, "%.2f").c_str(),
               r.ratio.percent());
    }
    remove(out_path.c_str());
    if (quick || results.empty())
        return;
    printf("\ntargets of pnmtonumbra (medians; the range of the rounds in parentheses)\n");
    for (const auto &r : results) {
        spread rate = {r.mb_out / r.seconds[1].median, r.mb_out / r.seconds[1].max, r.mb_out / r.seconds[1].min};
        if (strcmp(r.name, "photo4096") == 0) {
            printf("  %-11s %6.1f MB/s  peak RSS %.0f MB (<= 400 %s)\n", r.name, rate.median, r.rss_mb[1],
                   verdict(r.rss_mb[1] <= 400));
            continue;
        }
        bool aimed = strcmp(r.name, "bw4096") != 0;
        if (aimed)
            printf("  %-11s %s MB/s (>= 300 %s)  baseline/pnmtonumbra %s (>= 5 %s)\n", r.name,
                   range_text(rate, "%.0f").c_str(), verdict(rate.median >= 300), range_text(r.ratio, "%.2f").c_str(),
                   verdict(r.ratio.median >= 5));
        else
            printf("  %-11s %s MB/s  baseline/pnmtonumbra %s (no aim)\n", r.name, range_text(rate, "%.0f").c_str(),
                   range_text(r.ratio, "%.2f").c_str());
    }
}

int main(int argc, char **argv)
{
    bool quick = false;
    int runs = 5;
    const char *cpu_asked = getenv("NUMBRA_BENCH_CPU");
    std::vector<std::string> chosen; // cases by name, all when empty
    int arg = 1;
    for (; arg < argc && argv[arg][0] == '-'; arg++) {
        if (strcmp(argv[arg], "--quick") == 0)
            quick = true;
        else if (strcmp(argv[arg], "--runs") == 0 && arg + 1 < argc)
            runs = atoi(argv[++arg]);
        else if (strcmp(argv[arg], "--case") == 0 && arg + 1 < argc)
            chosen.push_back(argv[++arg]);
        else if (strcmp(argv[arg], "--cpu") == 0 && arg + 1 < argc)
            cpu_asked = argv[++arg];
        else if (strcmp(argv[arg], "--wall") == 0)
            use_wall = true;
        else
            die(std::string("unknown option ") + argv[arg]);
    }
    if ((argc - arg != 4 && argc - arg != 6) || runs < 1)
        die("usage: numbrabench [--quick] [--runs N] [--case NAME]... [--cpu N] [--wall] SCRATCH_DIR NUMBRAPIX"
            " BASELINE PROBE [PNMTONUMBRA PNM_BASELINE]");
    if (quick)
        runs = std::min(runs, 2), most_times = 1;
    std::string dir = argv[arg], numbrapix = argv[arg + 1], baseline = argv[arg + 2], probe = argv[arg + 3];
    mkdir(dir.c_str(), 0777);
    bench_cpu = choose_cpu(cpu_asked);
    const std::string out_path = dir + "/output.pnm";

    double load_start = 0, load_end = 0;
    getloadavg(&load_start, 1);
    printf("numbrabench: %ld cores online, load average %.1f; every program runs on core %d"
           " (--cpu N or NUMBRA_BENCH_CPU=N)\n"
           "%d rounds (--runs N); in each, every program runs once untimed, then timed (up to 9 times if short)\n"
           "times: medians of the %s\n"
           "ratios: medians of the rounds' ratios; range: how far apart the rounds were, (max - min) / median;\n"
           "runs: rounds x timed runs in a round\n",
           sysconf(_SC_NPROCESSORS_ONLN), load_start, bench_cpu, runs,
           use_wall ? "wall time (--wall)" : "CPU time, user + system (wall time beside it)");
    // Every input's programs in each round: a stretch of a minute in which
    // the machine slows some programs more than others then spoils a few
    // rounds of every input, which the medians leave out, instead of all
    // the rounds of one.
    std::vector<result> results;
    std::vector<std::vector<std::string>> argvs;
    std::string small_path, big_path; // for the growth
    double small_values = 0, big_values = 0;
    for (const auto &c : cases) {
        if (!chosen.empty() && std::find(chosen.begin(), chosen.end(), c.name) == chosen.end())
            continue;
        int side = quick ? c.side / 32 : c.side;
        std::string path = dir + "/" + c.name + (quick ? "-quick" : "") + ".txt";
        generate(path, c, side);
        struct stat st;
        stat(path.c_str(), &st);
        if (c.side == 1024)
            small_path = path, small_values = double(side) * side;
        if (c.side == 8192)
            big_path = path, big_values = double(side) * side;

        const std::vector<std::string> these[programs] = {
            {"/bin/cat", path}, {baseline, path}, {probe, path}, {numbrapix, path}, {numbrapix, "-a", path}};
        argvs.insert(argvs.end(), these, these + programs);
        // The converter and the baseline must agree, or the figures mean
        // nothing. The copies are gone before the timed runs: a child
        // forked from a big parent would count the parent's pages.
        {
            run(these[raw_program], out_path.c_str());
            std::string ours = read_all(out_path);
            run(these[baseline_program], out_path.c_str());
            if (read_all(out_path) != ours)
                die(std::string("numbrapix and baseline differ on ") + path);
        }
        results.push_back({&c, side, double(st.st_size) / 1e6, double(side) * side, {}, {}, {}, {}, {}, {}});
    }
    timings all = time_rounds(argvs, runs);
    for (size_t i = 0; i < results.size(); i++) {
        result &r = results[i];
        timings t = slice(all, i * programs, programs);
        printf("\n%s: %d x %d %s; %.0f values, %.1f MB\n", r.c->name, r.side, r.side, r.c->what, r.values, r.mb);
        printf("  %-13s %9s %7s %9s %7s %9s %9s %9s %5s\n", "program", use_wall ? "wall s" : "cpu s", "range",
               use_wall ? "cpu s" : "wall s", "range", "MB/s", "ns/value", "peak MB", "runs");
        for (int p = 0; p < programs; p++) {
            r.seconds[p] = spread_of(t.time[size_t(p)]);
            r.rss_mb[p] = t.rss_mb[size_t(p)];
            spread other = spread_of(t.other[size_t(p)]);
            double s = r.seconds[p].median;
            printf("  %-13s %9.4f %6.1f%% %9.4f %6.1f%% %9.1f %9.2f %9.1f %3dx%d\n", program_names[p], s,
                   r.seconds[p].percent(), other.median, other.percent(), r.mb / s, s / r.values * 1e9,
                   r.rss_mb[p], runs, t.runs[size_t(p)]);
        }
        const auto &raw = t.time[raw_program];
        r.vs_base = ratio_of(t.time[baseline_program], raw);
        r.vs_probe = ratio_of(t.time[probe_program], raw);
        r.of_cat = ratio_of(t.time[cat_program], raw, 100);
        r.plain = ratio_of(t.time[plain_program], raw);
        printf("  %-20s %9s %17s %7s\n", "by round", "median", "min-max", "range");
        const std::pair<const char *, const spread *> ratios[] = {{"baseline/numbrapix", &r.vs_base},
                                                                  {"probe/numbrapix", &r.vs_probe},
                                                                  {"% of cat", &r.of_cat},
                                                                  {"-a/raw", &r.plain}};
        for (const auto &[name, v] : ratios)
            printf("  %-20s %9.3f %8.3f-%-8.3f %6.1f%%\n", name, v->median, v->min, v->max, v->percent());
    }
    growth g{}, *have_growth = nullptr;
    if (!small_path.empty() && !big_path.empty()) {
        timings t = time_rounds({{numbrapix, small_path}, {numbrapix, big_path}}, runs);
        auto per_value = [](std::vector<double> v, double values) {
            for (double &x : v)
                x = x / values * 1e9;
            return spread_of(v);
        };
        g.ns_small = per_value(t.time[0], small_values);
        g.ns_big = per_value(t.time[1], big_values);
        g.ratio = ratio_of(t.time[1], t.time[0], small_values / big_values);
        have_growth = &g;
        printf("\ngrowth: numbrapix on gray1024 and gray8192 in turn; ns/value %s and %s, 8192/1024 %s\n",
               range_text(g.ns_small, "%.2f").c_str(), range_text(g.ns_big, "%.2f").c_str(),
               range_text(g.ratio, "%.3f").c_str());
    }
    if (argc - arg == 6)
        run_reverse(dir, numbrapix, argv[arg + 4], argv[arg + 5], quick, runs, chosen);
    remove(out_path.c_str());
    if (quick) {
        printf("\nquick mode: tiny inputs, the figures above say nothing about speed\n");
    } else {
        print_targets(results, have_growth);
        // Pinning and alternating cancel a drift of the machine's speed and
        // the time the core ran others, but not a contention (for caches, or
        // for a processor core shared under a virtual machine) that slows the
        // programs compared unequally: with more work than cores some ratios
        // moved by a quarter between runs.
        getloadavg(&load_end, 1);
        long cores = sysconf(_SC_NPROCESSORS_ONLN);
        printf("\nload average %.1f at the start, %.1f at the end, on %ld cores\n", load_start, load_end, cores);
        if (std::max(load_start, load_end) > double(cores) - 1)
            printf("the machine had about as much work as cores or more: ratios of programs that contend\n"
                   "differently for caches and memory may be off by a quarter; run again when it is quieter\n");
    }
    fflush(stdout);
    return 0;
}
