// SPDX-License-Identifier: ISC
// The converter's benchmark: generates the standard inputs, runs the
// converter, the two reference programs and cat on each, alternating them,
// and prints medians and ratios measured in the same run.
//
//   numbrabench [--quick] [--runs N] [--case NAME]... SCRATCH_DIR NUMBRAPIX BASELINE PROBE
//               [PNMTONUMBRA PNM_BASELINE]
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

struct measure {
    double seconds;
    long max_rss_kb;
};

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
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        die(argv[0] + " failed on " + argv.back());
    return {double(t1.tv_sec - t0.tv_sec) + double(t1.tv_nsec - t0.tv_nsec) * 1e-9, usage.ru_maxrss};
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

static double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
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
    double seconds[programs];
    double rss_mb[programs];
};

static const char *verdict(bool met)
{
    return met ? "met" : "MISSED";
}

static void print_targets(const std::vector<result> &results)
{
    printf("\ntargets (ratios of medians from this run)\n");
    const result *small = nullptr, *big = nullptr;
    for (const auto &r : results) {
        const double *s = r.seconds;
        double vs_base = s[baseline_program] / s[raw_program];
        double vs_probe = s[probe_program] / s[raw_program];
        double of_cat = s[cat_program] / s[raw_program] * 100;
        double plain = s[plain_program] / s[raw_program];
        if (r.c->form == integers)
            printf("  %-11s baseline/numbrapix %6.1f (>= 15 %s)  probe/numbrapix %5.2f (>= 2 %s)"
                   "  %% of cat %5.1f (>= 10 %s)\n",
                   r.c->name, vs_base, verdict(vs_base >= 15), vs_probe, verdict(vs_probe >= 2), of_cat,
                   verdict(of_cat >= 10));
        else
            printf("  %-11s baseline/numbrapix %6.1f (>= 4 %s)   probe/numbrapix %5.2f (>= 1 %s)\n",
                   r.c->name, vs_base, verdict(vs_base >= 4), vs_probe, verdict(vs_probe >= 1));
        // The converter keeps one byte a cell for every map of at most 256
        // entries, as all of these are.
        double bound = r.values / 1e6 + 16;
        printf("  %-11s -a/raw %.2f (<= 1.3 %s)  peak RSS %.1f MB (<= %.1f %s)\n", "", plain,
               verdict(plain <= 1.3), r.rss_mb[raw_program], bound, verdict(r.rss_mb[raw_program] <= bound));
        if (r.c->side == 1024)
            small = &r;
        if (r.c->side == 8192)
            big = &r;
    }
    if (small && big) {
        double ns_small = small->seconds[raw_program] / small->values * 1e9;
        double ns_big = big->seconds[raw_program] / big->values * 1e9;
        printf("  growth: %.2f ns/value at %d x %d, %.2f at %d x %d: %+.0f%% (within 20%% %s)\n", ns_small,
               small->side, small->side, ns_big, big->side, big->side, (ns_big / ns_small - 1) * 100,
               verdict(ns_big <= ns_small * 1.2));
    }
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
        double mb_out, seconds[2], rss_mb[2];
    };
    std::vector<reverse_result> results;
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
        std::vector<std::string> argvs[2] = {{pnm_baseline, pnm}, {pnmtonumbra, pnm}};
        // Both must write the same file, and it must convert back to the
        // same picture.
        double mb_out;
        long entries = 0;
        {
            run(argvs[1], out_path.c_str());
            std::string ours = read_all(out_path);
            mb_out = double(ours.size()) / 1e6;
            sscanf(ours.c_str(), "# name: map\n# type: matrix\n# rows: %ld", &entries);
            run(argvs[0], out_path.c_str());
            if (read_all(out_path) != ours)
                die(std::string("pnmtonumbra and its baseline differ on ") + pnm);
            run({numbrapix, out_path}, (dir + "/again.pnm").c_str());
            if (read_all(dir + "/again.pnm") != read_all(pnm))
                die(std::string("pnmtonumbra's file does not convert back to ") + pnm);
            remove((dir + "/again.pnm").c_str());
        }
        // The baseline takes half a minute on the random colours: one run
        // there, for the memory figures more than the times.
        std::vector<double> times[2], rss[2];
        for (int i = 0; i < (&c == &photo ? 1 : runs); i++)
            for (int p = 0; p < 2; p++) {
                measure m = run(argvs[p], "/dev/null");
                times[p].push_back(m.seconds);
                rss[p].push_back(double(m.max_rss_kb) / 1024);
            }
        stat(pnm.c_str(), &st);
        reverse_result r{c.name, mb_out, {}, {}};
        printf("\n%s back: %d x %d PNM of %.1f MB to a numbra file of %.1f MB, %ld colours\n", c.name, side,
               side, double(st.st_size) / 1e6, mb_out, entries);
        printf("  %-13s %9s %9s %9s %11s\n", "program", "median s", "MB/s out", "peak MB", "baseline/x");
        static const char *const names[2] = {"pnm baseline", "pnmtonumbra"};
        for (int p = 0; p < 2; p++) {
            r.seconds[p] = median(times[p]);
            r.rss_mb[p] = *std::max_element(rss[p].begin(), rss[p].end());
        }
        for (int p = 0; p < 2; p++)
            printf("  %-13s %9.4f %9.1f %9.1f %11.2f\n", names[p], r.seconds[p], mb_out / r.seconds[p], r.rss_mb[p],
                   r.seconds[0] / r.seconds[p]);
        results.push_back(r);
    }
    remove(out_path.c_str());
    if (quick || results.empty())
        return;
    printf("\ntargets of pnmtonumbra (ratios of medians from this run)\n");
    for (const auto &r : results) {
        if (strcmp(r.name, "photo4096") == 0) {
            printf("  %-11s %6.1f MB/s  peak RSS %.0f MB (<= 400 %s)\n", r.name, r.mb_out / r.seconds[1],
                   r.rss_mb[1], verdict(r.rss_mb[1] <= 400));
            continue;
        }
        double rate = r.mb_out / r.seconds[1], ratio = r.seconds[0] / r.seconds[1];
        bool aimed = strcmp(r.name, "bw4096") != 0;
        if (aimed)
            printf("  %-11s %6.1f MB/s (>= 300 %s)  baseline/pnmtonumbra %5.2f (>= 5 %s)\n", r.name, rate,
                   verdict(rate >= 300), ratio, verdict(ratio >= 5));
        else
            printf("  %-11s %6.1f MB/s  baseline/pnmtonumbra %5.2f (no aim)\n", r.name, rate, ratio);
    }
}

int main(int argc, char **argv)
{
    bool quick = false;
    int runs = 5;
    std::vector<std::string> chosen; // cases by name, all when empty
    int arg = 1;
    for (; arg < argc && argv[arg][0] == '-'; arg++) {
        if (strcmp(argv[arg], "--quick") == 0)
            quick = true;
        else if (strcmp(argv[arg], "--runs") == 0 && arg + 1 < argc)
            runs = atoi(argv[++arg]);
        else if (strcmp(argv[arg], "--case") == 0 && arg + 1 < argc)
            chosen.push_back(argv[++arg]);
        else
            die(std::string("unknown option ") + argv[arg]);
    }
    if ((argc - arg != 4 && argc - arg != 6) || runs < 1)
        die("usage: numbrabench [--quick] [--runs N] [--case NAME]... SCRATCH_DIR NUMBRAPIX BASELINE PROBE"
            " [PNMTONUMBRA PNM_BASELINE]");
    if (quick)
        runs = std::min(runs, 2);
    std::string dir = argv[arg], numbrapix = argv[arg + 1], baseline = argv[arg + 2], probe = argv[arg + 3];
    mkdir(dir.c_str(), 0777);
    // One core for everything: the programs are single-threaded, and
    // staying put keeps caches warm and figures steady.
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    sched_setaffinity(0, sizeof one, &one);
    const std::string out_path = dir + "/output.pnm";

    printf("numbrabench: %ld cores online, %d runs per program, medians; programs alternate\n",
           sysconf(_SC_NPROCESSORS_ONLN), runs);
    std::vector<result> results;
    for (const auto &c : cases) {
        if (!chosen.empty() && std::find(chosen.begin(), chosen.end(), c.name) == chosen.end())
            continue;
        int side = quick ? c.side / 32 : c.side;
        std::string path = dir + "/" + c.name + (quick ? "-quick" : "") + ".txt";
        generate(path, c, side);
        struct stat st;
        stat(path.c_str(), &st);

        std::vector<std::string> argvs[programs] = {
            {"/bin/cat", path}, {baseline, path}, {probe, path}, {numbrapix, path}, {numbrapix, "-a", path}};
        // The converter and the baseline must agree, or the figures mean
        // nothing. The copies are gone before the timed runs: a child
        // forked from a big parent would count the parent's pages.
        {
            run(argvs[raw_program], out_path.c_str());
            std::string ours = read_all(out_path);
            run(argvs[baseline_program], out_path.c_str());
            if (read_all(out_path) != ours)
                die(std::string("numbrapix and baseline differ on ") + path);
        }

        result r{&c, side, double(st.st_size) / 1e6, double(side) * side, {}, {}};
        std::vector<double> times[programs], rss[programs];
        for (int i = 0; i < runs; i++)
            for (int p = 0; p < programs; p++) {
                measure m = run(argvs[p], "/dev/null");
                times[p].push_back(m.seconds);
                rss[p].push_back(double(m.max_rss_kb) / 1024);
            }
        printf("\n%s: %d x %d %s; %.0f values, %.1f MB\n", c.name, side, side, c.what, r.values, r.mb);
        printf("  %-13s %9s %9s %9s %9s %11s %9s %9s\n", "program", "median s", "MB/s", "ns/value",
               "peak MB", "baseline/x", "probe/x", "% of cat");
        for (int p = 0; p < programs; p++) {
            r.seconds[p] = median(times[p]);
            r.rss_mb[p] = *std::max_element(rss[p].begin(), rss[p].end());
        }
        for (int p = 0; p < programs; p++) {
            double s = r.seconds[p];
            printf("  %-13s %9.4f %9.1f %9.2f %9.1f %11.2f %9.2f %9.1f\n", program_names[p], s, r.mb / s,
                   s / r.values * 1e9, r.rss_mb[p], r.seconds[baseline_program] / s,
                   r.seconds[probe_program] / s, r.seconds[cat_program] / s * 100);
        }
        results.push_back(r);
    }
    if (argc - arg == 6)
        run_reverse(dir, numbrapix, argv[arg + 4], argv[arg + 5], quick, runs, chosen);
    remove(out_path.c_str());
    if (quick)
        printf("\nquick mode: tiny inputs, the figures above say nothing about speed\n");
    else
        print_targets(results);
    fflush(stdout);
    return 0;
}
