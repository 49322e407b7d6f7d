/* Runs commands side by side: every round runs each command once, the order
 * rotating from round to round, so that a noisy shared machine slows all of
 * them alike. Prints the median wall time of each and the asked-for ratios.
 *
 *   qev_bench_runner [--rounds N] [--warmup N] [--cwd DIR] [--end-mark]
 *       --cmd NAME PROGRAM ARG... ---   (one or more)
 *       --ratio A/B[<=GOAL|>=GOAL]       (zero or more)
 *
 * With --end-mark each program prints, as the last line of its standard
 * output, its CLOCK_MONOTONIC time in seconds when its work is done; what is
 * measured is the time from there until the runner has reaped it: the
 * program's end.
 */
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// Parses the command line into commands and ratios, then starts one child at a time and waits for
// it before starting the next, so the measured programs never compete with each other. Each
// measured run appends one sample to its command, which leaves equal indices in the sample lists
// belonging to the same round; the paired ratios depend on that. Ratio names are resolved before
// the first run, and a child that cannot start, fails or prints no mark ends the whole program, so
// results come only from complete sets of samples.
extern char **environ;

namespace {

struct Command {
    std::string name;
    // The pointers borrow main's argv strings. The first entry is also the path given to
    // posix_spawn, which does not search PATH.
    std::vector<char *> argv; /* null-terminated */
    std::vector<double> ms;
};

struct Ratio {
    std::string a, b;
    // Empty means the ratio is printed without a verdict.
    std::string op; /* "", "<=" or ">=" */
    double goal = 0;
};

double now_ms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Sorts its own copy, so the caller's samples stay in round order. An even count averages the
// middle two: 1, 2, 4, 10 gives 3. The input must not be empty, which main ensures by refusing
// fewer than one round.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

[[noreturn]] void usage(const char *why)
{
    fprintf(stderr, "qev_bench_runner: %s\n", why);
    exit(2);
}

// The last line of what came through fd, read to its end, as a time in ms.
double last_mark_ms(int fd, const Command &c)
{
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) != 0;) {
        if (n < 0) {
            perror("qev_bench_runner: read");
            exit(1);
        }
        out.append(buf, static_cast<size_t>(n));
    }
    // Trailing newlines go first, or the last line would be empty: "done\n12.5\n\n" becomes
    // "done\n12.5", and the text after the remaining newline is "12.5".
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    size_t nl = out.rfind('\n');
    const char *line = out.c_str() + (nl == std::string::npos ? 0 : nl + 1);
    char *end = nullptr;
    double s = strtod(line, &end);
    if (end == line || s <= 0) {
        fprintf(stderr, "qev_bench_runner: %s printed no end mark (last line \"%s\")\n", c.name.c_str(), line);
        exit(1);
    }
    // Seconds to the milliseconds of now_ms, which reads the same clock, so the two can be
    // subtracted: 12.5 becomes 12500.
    return s * 1e3;
}

double run_once(Command &c, const posix_spawn_file_actions_t *fa, bool endMark)
{
    pid_t pid;
    int pipefd[2] = {-1, -1};
    posix_spawn_file_actions_t marked;
    if (endMark) {
        if (pipe(pipefd) != 0) {
            perror("qev_bench_runner: pipe");
            exit(1);
        }
        posix_spawn_file_actions_init(&marked);
        posix_spawn_file_actions_addopen(&marked, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&marked, pipefd[1], 1);
        posix_spawn_file_actions_addopen(&marked, 2, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addclose(&marked, pipefd[0]);
        posix_spawn_file_actions_addclose(&marked, pipefd[1]);
        // Takes the place of the caller's actions, which would send standard output to /dev/null
        // and lose the mark.
        fa = &marked;
    }
    double t0 = now_ms();
    int err = posix_spawn(&pid, c.argv[0], fa, nullptr, c.argv.data(), environ);
    if (err != 0) {
        fprintf(stderr, "qev_bench_runner: cannot start %s (%s): %s\n", c.name.c_str(), c.argv[0],
                strerror(err));
        exit(1);
    }
    if (endMark) {
        posix_spawn_file_actions_destroy(&marked);
        // The parent's write end has to be closed before reading, or the read below would never
        // see the end of the pipe.
        close(pipefd[1]);
        // Replaces the spawn time as the starting point: a mark of 12.5 s and a reaping at 12503
        // ms give 3 ms. Draining the pipe before waitpid also keeps a child with much output from
        // blocking on a full pipe.
        t0 = last_mark_ms(pipefd[0], c);
        close(pipefd[0]);
    }
    int status;
    if (waitpid(pid, &status, 0) != pid) {
        perror("qev_bench_runner: waitpid");
        exit(1);
    }
    double t = now_ms() - t0;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "qev_bench_runner: %s failed (status 0x%x); run it by hand:", c.name.c_str(),
                status);
        for (char *const *a = c.argv.data(); *a != nullptr; ++a)
            fprintf(stderr, " %s", *a);
        fputc('\n', stderr);
        exit(1);
    }
    return t;
}

// Never returns null, since an unknown name exits through usage. With duplicate names the first
// one wins. The pointer goes into the vector, so it holds only while no command is added.
Command *find(std::vector<Command> &cmds, const std::string &name)
{
    for (Command &c : cmds)
        if (c.name == name)
            return &c;
    usage(("no command named " + name).c_str());
}

} // namespace

int main(int argc, char **argv)
{
    int rounds = 200, warmup = 5;
    const char *cwd = nullptr;
    bool endMark = false;
    std::vector<Command> cmds;
    std::vector<Ratio> ratios;

    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--rounds" && i + 1 < argc)
            rounds = atoi(argv[++i]);
        else if (a == "--warmup" && i + 1 < argc)
            warmup = atoi(argv[++i]);
        else if (a == "--cwd" && i + 1 < argc)
            cwd = argv[++i];
        else if (a == "--end-mark")
            endMark = true;
        else if (a == "--cmd" && i + 2 < argc) {
            Command c;
            c.name = argv[++i];
            // Stops on the "---", which the outer loop's increment then skips; without one, the
            // command takes all remaining arguments.
            while (++i < argc && strcmp(argv[i], "---") != 0)
                c.argv.push_back(argv[i]);
            if (c.argv.empty())
                usage("--cmd needs a program");
            c.argv.push_back(nullptr);
            cmds.push_back(std::move(c));
        } else if (a == "--ratio" && i + 1 < argc) {
            std::string s = argv[++i];
            Ratio r;
            size_t g = s.find_first_of("<>");
            // For "A/B<=1.5" the operator is at index 3: op becomes "<=", goal 1.5, and s is cut
            // back to "A/B".
            if (g != std::string::npos) {
                r.op = s.substr(g, 2);
                r.goal = atof(s.c_str() + g + 2);
                s.resize(g);
            }
            size_t slash = s.find('/');
            if (slash == std::string::npos)
                usage("--ratio wants A/B");
            r.a = s.substr(0, slash);
            r.b = s.substr(slash + 1);
            ratios.push_back(r);
        } else
            usage(("unknown argument " + a).c_str());
    }
    if (cmds.empty() || rounds < 1)
        usage("nothing to run");
    for (const Ratio &r : ratios) {
        (void)find(cmds, r.a); /* fail before measuring, not after */
        (void)find(cmds, r.b);
    }
    // Done before any spawn, so the children inherit the directory and relative program paths are
    // resolved from it.
    if (cwd != nullptr && chdir(cwd) != 0) {
        perror("qev_bench_runner: chdir");
        return 1;
    }

    /* The programs' own output would only add terminal time. */
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);

    size_t n = cmds.size();
    // Negative rounds are the warm-up: they run in full, but their times are dropped.
    for (int r = -warmup; r < rounds; ++r) {
        for (size_t k = 0; k < n; ++k) {
            // With three commands the order is 0 1 2, then 1 2 0, then 2 0 1.
            Command &c = cmds[(k + static_cast<size_t>(r + warmup)) % n];
            double t = run_once(c, &fa, endMark);
            if (r >= 0)
                c.ms.push_back(t);
        }
    }
    posix_spawn_file_actions_destroy(&fa);

    for (Command &c : cmds)
        printf("  %-22s median %10.3f ms  (%d rounds)\n", c.name.c_str(), median(c.ms), rounds);
    int missed = 0;
    for (const Ratio &r : ratios) {
        Command *a = find(cmds, r.a), *b = find(cmds, r.b);
        // Dividing round by round cancels slowness that hit both runs of a round. It can differ
        // from the ratio of medians: 10, 20, 30 against 10, 5, 30 gives 1, 4, 1, a paired median
        // of 1, while the medians give 20/10 = 2.
        std::vector<double> paired;
        for (size_t k = 0; k < a->ms.size(); ++k)
            paired.push_back(a->ms[k] / b->ms[k]);
        double ratio = median(a->ms) / median(b->ms);
        printf("  %-22s %10.3f ms / %10.3f ms = %6.3f x (paired median %.3f)", (r.a + "/" + r.b).c_str(),
               median(a->ms), median(b->ms), ratio, median(paired));
        if (!r.op.empty()) {
            // The goal is judged on the ratio of medians; the paired median is only printed.
            bool met = r.op == "<=" ? ratio <= r.goal : ratio >= r.goal;
            printf("  goal %s %.2f: %s", r.op.c_str(), r.goal, met ? "met" : "MISSED");
            missed += !met;
        }
        putchar('\n');
    }
    return 0;
}
