// RunPerl of libqev.so, driven by a host program of the tests' own that
// calls it the way the wrapper does.
#include "app_record.h"
#include "child.h"
#include "files.h"
#include "oracle.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Keeps two statuses apart: result.exitStatus is the host's own, 0 when its vectors and
// environment came back intact and 99 when not, while status is the value RunPerl returned. After
// "exit 3;" in the application they are 0 and 3. If the host ended before printing its line,
// returned stays false and status stays -1.
struct HostRun {
    ChildResult result;
    AppRecord record;
    bool returned = false; // the host printed RunPerl's result
    int status = -1;       // what RunPerl returned
};

class LibqevRunPerl : public ::testing::Test {
protected:
    TempDir tmp;
    std::string app = tmp / "app";
    std::string script = app + "/main.pl";

    void SetUp() override
    {
        makeDirs(app);
        copyFile(QEV_RECORDER_PL, script, 0644);
    }

    // The added line makes the file end in a true value, which Perl's require demands, whatever
    // the snippet itself ends with. The newline before it keeps it out of a comment on the
    // snippet's last line.
    void behaviour(const std::string &perl) { writeFile(app + "/behaviour.pl", perl + "\n1;\n"); }

    // Runs the host with RunPerl's arguments {args[0], args[1], ...} and env;
    // the host's own environment is different on purpose.
    HostRun run(const std::vector<std::string> &args, const std::vector<std::string> &env,
                const char *host = QEV_TEST_RUNPERL_HOST, const std::vector<std::string> &hostEnv = {})
    {
        ProgramRun p;
        // The count tells the host where the environment entries stop and the arguments begin. One
        // entry and the arguments {script, script} give: host, 1, PATH=..., script, script.
        p.argv = {host, std::to_string(env.size())};
        p.argv.insert(p.argv.end(), env.begin(), env.end());
        p.argv.insert(p.argv.end(), args.begin(), args.end());
        // Neither entry belongs to what the tests hand to RunPerl, so a leak from the host's
        // environment shows up in the recorded one. ZeroTakesTheCommandLinesAndEnvironmentsSpace
        // counts the bytes of these strings, so a change here has to be made there too.
        p.env = {"HOST_ONLY=1", "PATH=/host/bin"};
        p.env.insert(p.env.end(), hostEnv.begin(), hostEnv.end());
        // Relative module paths and a "." in PERL5LIB are resolved against this directory, which
        // is not the module's own.
        p.cwd = tmp.path();
        HostRun h;
        h.result = runProgram(p);
        // A record left by an earlier run in the same test would be taken for this run's, so a
        // test that expects none after a run that wrote one has to delete the file first.
        h.record = readAppRecord(app + "/record.txt");
        const std::string mark = "RunPerl returned ";
        // Searches from the end because the application writes to the same output before the host
        // prints its line.
        size_t at = h.result.out.rfind(mark);
        if (at != std::string::npos) {
            h.returned = true;
            // The conversion stops at the first character that is not part of the number, so the
            // newline and anything after it do no harm: "255\n" gives 255.
            h.status = std::stoi(h.result.out.substr(at + mark.size()));
        }
        return h;
    }

    HostRun runScript(const std::vector<std::string> &userArgs = {})
    {
        // RunPerl takes args[0] as the name of the command and args[1] as the program to run. The
        // user's arguments start at args[2] and are what the application sees in @ARGV.
        std::vector<std::string> args = {script, script};
        args.insert(args.end(), userArgs.begin(), userArgs.end());
        return run(args, {"PATH=/usr/bin:/bin"});
    }
};

// Works on a copy, so the caller's vector keeps its order. It serves comparisons where the order
// of the entries does not matter.
std::vector<std::string> sorted(std::vector<std::string> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

TEST_F(LibqevRunPerl, ArgumentsReachTheApplicationUntouched)
{
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"plain"},
        {"-e", "print 42"},
        {"--", "-d", "-x"},
        {"", "middle", ""},
        {"--run0123", "--localCmdDir=/home/u", "--starttime=12"},
        {"-I/elsewhere", "-Mstrict", "-w"},
        {"with space", "a=b", "\xc3\xa9"},
    };
    for (const auto &userArgs : cases) {
        SCOPED_TRACE(::testing::PrintToString(userArgs));
        HostRun h = runScript(userArgs);
        ASSERT_TRUE(h.record.present) << h.result.err;
        EXPECT_EQ(h.record.argv, userArgs);
        EXPECT_EQ(h.record.zero, script);
        EXPECT_EQ(h.status, 0);
        EXPECT_EQ(h.result.exitStatus, 0) << h.result.err;
    }
}

TEST_F(LibqevRunPerl, EnvironmentIsExactlyTheGivenOneForPerlAndItsChildren)
{
    std::string lib = tmp / "lib";
    makeDirs(lib);
    const std::vector<std::string> env = {
        "PATH=/usr/bin:/bin", "A=1", "EMPTY=", "WITH_EQUALS=a=b", "PERL5LIB=" + lib};
    HostRun h = run({script, script}, env);
    ASSERT_TRUE(h.record.present) << h.result.err;
    EXPECT_EQ(sorted(h.record.env), sorted(env));
    EXPECT_EQ(sorted(h.record.childEnv), sorted(env));
    // Perl read the environment at start-up: PERL5LIB follows the module's directory.
    ASSERT_GE(h.record.inc.size(), 2u);
    EXPECT_EQ(h.record.inc[0], app);
    EXPECT_EQ(h.record.inc[1], lib);
    EXPECT_EQ(h.result.exitStatus, 0) << h.result.err;
}

TEST_F(LibqevRunPerl, ChangesTheApplicationMakesStayOffTheCallersVectors)
{
    // Assigning $0 writes into Perl's argument strings; %ENV changes go
    // through setenv. The host exits 99 if its own vectors changed.
    behaviour(R"(
        $0 = 'x' x 300;
        $ENV{A} = 'changed' x 20;
        delete $ENV{B};
        $ENV{NEW} = 'n';
        system("env -0 > '$dir/after.txt'") == 0 or die "env: $?";
    )");
    HostRun h = run({script, script, "arg"}, {"PATH=/usr/bin:/bin", "A=1", "B=2"});
    EXPECT_EQ(h.status, 0);
    EXPECT_EQ(h.result.exitStatus, 0) << h.result.err;
    std::string after = readFile(app + "/after.txt");
    std::string changed = "A=";
    for (int i = 0; i < 20; i++)
        changed += "changed";
    EXPECT_NE(after.find(changed + '\0'), std::string::npos);
    EXPECT_NE(after.find(std::string("NEW=n") + '\0'), std::string::npos);
    EXPECT_EQ(after.find("B=2"), std::string::npos);
}

// perl's own @INC in an environment, one entry a line.
std::vector<std::string> perlsInc(const std::vector<std::string> &env, const std::string &cwd)
{
    ProgramRun p;
    // The doubled backslash leaves \n for Perl to interpret inside qq{}, which puts each directory
    // on a line of its own.
    p.argv = {QEV_SYSTEM_PERL, "-e", "print qq{$_\\n} for @INC"};
    p.env = env;
    p.cwd = cwd;
    ChildResult r = runProgram(p);
    // An ASSERT macro cannot be used here: it returns without a value, and this function has to
    // return a vector.
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    std::vector<std::string> inc;
    size_t at = 0;
    // Takes the text up to each newline, so "a\nb\n" gives {"a", "b"}. Empty output gives an empty
    // list.
    for (size_t eol; (eol = r.out.find('\n', at)) != std::string::npos; at = eol + 1)
        inc.push_back(r.out.substr(at, eol - at));
    return inc;
}

TEST_F(LibqevRunPerl, IncIsPerlsAfterTheModulesDirectory)
{
    // The module's directory, then what perl itself searches in the same
    // environment, in its order; PERL_USE_UNSAFE_INC adds no ".".
    std::string lib = tmp / "lib", lib2 = tmp / "lib2";
    makeDirs(lib);
    makeDirs(lib2);
    struct Case {
        const char *what;
        std::vector<std::string> env;
        std::vector<std::string> perlEnv;
    };
    const Case cases[] = {
        {"plain", {"PATH=/usr/bin:/bin"}, {"PATH=/usr/bin:/bin"}},
        {"PERL5LIB", {"PERL5LIB=" + lib + ":" + lib2}, {"PERL5LIB=" + lib + ":" + lib2}},
        {"PERLLIB", {"PERLLIB=" + lib}, {"PERLLIB=" + lib}},
        {"PERL_USE_UNSAFE_INC", {"PERL_USE_UNSAFE_INC=1"}, {}},
        {"PERL_USE_UNSAFE_INC with PERL5LIB", {"PERL5LIB=" + lib, "PERL_USE_UNSAFE_INC=1"}, {"PERL5LIB=" + lib}},
        {"a \".\" PERL5LIB asks for", {"PERL5LIB=.", "PERL_USE_UNSAFE_INC=1"}, {"PERL5LIB=."}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        HostRun h = run({script, script}, c.env);
        ASSERT_TRUE(h.record.present) << h.result.err;
        std::vector<std::string> want = {app};
        for (const std::string &dir : perlsInc(c.perlEnv, tmp.path()))
            want.push_back(dir);
        EXPECT_EQ(h.record.inc, want);
        EXPECT_EQ(h.status, 0);
    }
    // Without a "." of the environment's, there is none at all.
    HostRun h = run({script, script}, {"PERL_USE_UNSAFE_INC=1"});
    EXPECT_EQ(std::count(h.record.inc.begin(), h.record.inc.end(), "."), 0);
}

TEST_F(LibqevRunPerl, ZeroTakesTheCommandLinesAndEnvironmentsSpace)
{
    // Handed copies, as from the wrapper, the application's $0 takes the
    // host's argument and environment strings, as under perl: ps shows the
    // title alone, up to the whole space less its NUL. The host's own
    // environment must still read as it was after RunPerl returned (it
    // exits 99 otherwise).
    behaviour(R"(
        for my $title ('name', 'qev worker 7', 'y' x 302, 'x' x 10000) {
            $0 = $title;
            open(my $in, '<', "/proc/$$/cmdline") or die;
            my $shown = do { local $/; <$in> };
            open(my $out, '>>', "$dir/titles.txt") or die;
            print {$out} length($title), ' ', unpack('H*', $shown), "
";
        }
    )");
    const std::vector<std::string> titles = {"name", "qev worker 7", std::string(302, 'y'), std::string(10000, 'x')};
    const std::vector<std::string> args = {script, script};
    const std::vector<std::string> env = {"PATH=/usr/bin:/bin", "FILLER=" + std::string(500, 'f')};
    HostRun h = run(args, env, QEV_TEST_RUNPERL_HOST, {"HOST_COPY_VECTORS=1"});
    ASSERT_EQ(h.status, 0) << h.result.err;
    EXPECT_EQ(h.result.exitStatus, 0) << h.result.err;

    // The space: the host's argument strings, then its environment's.
    size_t space = 0;
    std::vector<std::string> hostArgv = {QEV_TEST_RUNPERL_HOST, std::to_string(env.size())};
    hostArgv.insert(hostArgv.end(), env.begin(), env.end());
    hostArgv.insert(hostArgv.end(), args.begin(), args.end());
    for (const std::string &s : hostArgv)
        space += s.size() + 1;
    for (const char *s : {"HOST_ONLY=1", "PATH=/host/bin", "HOST_COPY_VECTORS=1"})
        space += strlen(s) + 1;
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    ASSERT_LT(space, page); // so the long title is cut by the space alone
    ASSERT_GT(space, 302u + 1);

    std::string want;
    for (const std::string &t : titles) {
        std::string kept = t.substr(0, std::min(t.size(), space - 1)) + '\0';
        want += std::to_string(t.size()) + " " +
                hexOf(reinterpret_cast<const unsigned char *>(kept.data()), kept.size()) + "\n";
    }
    EXPECT_EQ(readFile(app + "/titles.txt"), want);
}

TEST_F(LibqevRunPerl, XsModulesLoad)
{
    behaviour(R"(
        use POSIX ();
        use List::Util ();
        open(my $f, '>', "$dir/xs.txt") or die;
        print {$f} POSIX::floor(2.5), ' ', List::Util::sum(1 .. 4);
        close $f;
    )");
    HostRun h = runScript();
    EXPECT_EQ(h.status, 0) << h.result.err;
    EXPECT_EQ(readFile(app + "/xs.txt"), "2 10");
}

TEST_F(LibqevRunPerl, ModulesBesideTheMainModuleLoad)
{
    makeDirs(app + "/QEV");
    writeFile(app + "/QEV/Helper.pm", "package QEV::Helper;\nsub answer { 42 }\n1;\n");
    behaviour(R"(
        require QEV::Helper;
        open(my $f, '>', "$dir/helper.txt") or die;
        print {$f} QEV::Helper::answer();
        close $f;
    )");
    HostRun h = runScript();
    EXPECT_EQ(h.status, 0) << h.result.err;
    EXPECT_EQ(readFile(app + "/helper.txt"), "42");
}

TEST_F(LibqevRunPerl, ExitStatusAndEndBlocks)
{
    struct Case {
        const char *code;
        int status;
        const char *stderrHas;
    };
    const Case cases[] = {
        {"", 0, ""},
        {"exit 3;", 3, ""},
        // What perl itself exits with: the low byte.
        {"exit 256;", 0, ""},
        {"exit 258;", 2, ""},
        {"exit -1;", 255, ""},
        {"$! = 0; $? = 0; die \"boom\\n\";", 255, "boom"},
        {"$! = 5; die \"with errno\\n\";", 5, "with errno"},
        {"END { $? = 7 }", 7, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        behaviour(std::string("END { open(my $f, '>', \"$dir/end.txt\") or die; close $f }\n") + c.code);
        (void)::unlink((app + "/end.txt").c_str());
        HostRun h = runScript();
        ASSERT_TRUE(h.returned) << h.result.out << h.result.err;
        EXPECT_EQ(h.status, c.status);
        EXPECT_NE(h.result.err.find(c.stderrHas), std::string::npos) << h.result.err;
        EXPECT_TRUE(fileExists(app + "/end.txt"));
        EXPECT_EQ(h.result.exitStatus, 0) << h.result.err;
    }
}

TEST_F(LibqevRunPerl, ForkedChildEndsInsideRunPerl)
{
    // Each child ends inside RunPerl with its own status: the host prints
    // its line once, and the parent sees every child's status.
    behaviour(R"(
        my @got;
        for my $code (0, 7, 300) {
            my $pid = fork // die "fork: $!";
            exit $code if $pid == 0;
            waitpid($pid, 0);
            push @got, $? >> 8;
        }
        my $pid = fork // die "fork: $!";
        if ($pid == 0) { print "child writes\n"; $! = 0; $? = 0; die "child dies\n" }
        waitpid($pid, 0);
        push @got, $? >> 8;
        open(my $f, '>', "$dir/children.txt") or die;
        print {$f} "@got";
        close $f;
    )");
    HostRun h = runScript();
    EXPECT_EQ(readFile(app + "/children.txt"), "0 7 44 255");
    EXPECT_EQ(h.status, 0);
    const std::string mark = "RunPerl returned";
    size_t first = h.result.out.find(mark);
    EXPECT_NE(first, std::string::npos) << h.result.out;
    EXPECT_EQ(h.result.out.find(mark, first + 1), std::string::npos) << h.result.out;
    EXPECT_NE(h.result.out.find("child writes\n"), std::string::npos) << h.result.out;
    EXPECT_EQ(h.result.exitStatus, 0) << h.result.err;
}

// As perl's main() does: Perl's own signal handlers go before global
// destruction, so a signal then ends the process by default (the host has
// no disposition of its own to put back), while one ignored stays ignored.
TEST_F(LibqevRunPerl, SignalsInGlobalDestructionFindNoPerlHandler)
{
    struct Case {
        const char *what;
        const char *disposition;
        int termSignal;
    };
    const Case cases[] = {
        {"a handler of the application's", "sub { open(my $f, '>>', \"$dir/handled.txt\"); close $f }", SIGUSR1},
        {"ignored", "'IGNORE'", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        (void)::unlink((app + "/handled.txt").c_str());
        behaviour(std::string("$SIG{USR1} = ") + c.disposition +
                  ";\nkill 'USR1', $$;\n"
                  "our $guard = bless {}, 'Guard';\n"
                  "sub Guard::DESTROY { kill 'USR1', $$; open(my $f, '>', \"$dir/after.txt\"); close $f }\n");
        (void)::unlink((app + "/after.txt").c_str());
        HostRun h = runScript();
        EXPECT_EQ(h.result.termSignal, c.termSignal) << h.result.out << h.result.err;
        EXPECT_EQ(h.returned, c.termSignal == 0);
        EXPECT_EQ(fileExists(app + "/after.txt"), c.termSignal == 0);
        // A handler still runs while the program does.
        EXPECT_EQ(fileExists(app + "/handled.txt"), c.termSignal != 0);
    }
}

// perl's main() ends with no full teardown: a large heap is left to the
// process's exit, not freed value by value, unless PERL_DESTRUCT_LEVEL in
// the program's environment asks for one, as it does under perl.
TEST_F(LibqevRunPerl, EndsWithoutFreeingTheHeapValueByValue)
{
    behaviour("our %big; $big{$_} = $_ for 1 .. 200000;");
    const unsigned long long held = 8ULL * 1024 * 1024; // the hash takes about twice that
    for (bool asked : {false, true}) {
        SCOPED_TRACE(asked ? "PERL_DESTRUCT_LEVEL=1" : "no PERL_DESTRUCT_LEVEL");
        std::vector<std::string> env = {"PATH=/usr/bin:/bin"};
        if (asked)
            env.push_back("PERL_DESTRUCT_LEVEL=1");
        HostRun h = run({script, script}, env, QEV_TEST_RUNPERL_HOST, {"HOST_HEAP=1"});
        ASSERT_TRUE(h.returned) << h.result.out << h.result.err;
        if (h.result.out.find("heap unknown") != std::string::npos)
            GTEST_SKIP() << "a sanitizer's allocator keeps the heap's figures";
        unsigned long long before = 0, after = 0;
        const char *line = strstr(h.result.out.c_str(), "heap before ");
        ASSERT_NE(line, nullptr) << h.result.out;
        ASSERT_EQ(sscanf(line, "heap before %llu after %llu", &before, &after), 2) << line;
        if (asked)
            EXPECT_LT(after, before + held) << "a full teardown was asked for";
        else
            EXPECT_GT(after, before + held) << "the interpreter's values were freed at its end";
    }
}

TEST_F(LibqevRunPerl, CaretXIsTheSystemPerlFromTheFirstBeginBlock)
{
    writeFile(script, "my $atBegin;\nBEGIN { $atBegin = $^X }\n"
                      "open(my $f, '>', \"$1/caretx.txt\") or die if $0 =~ m{^(.*)/};\n"
                      "print {$f} \"$atBegin $^X\";\n");
    HostRun h = runScript();
    EXPECT_EQ(h.status, 0) << h.result.err;
    EXPECT_EQ(readFile(app + "/caretx.txt"), std::string(QEV_SYSTEM_PERL) + " " + QEV_SYSTEM_PERL);
}

TEST_F(LibqevRunPerl, SweepOfTheModulesDirectoryComesBeforePerlReadsIt)
{
    // With the wrapper's sweep in the program, it gets the main module's
    // directory first; when it ends the process, nothing of Perl ran.
    HostRun passed = run({script, script}, {"PATH=/usr/bin:/bin"}, QEV_TEST_RUNPERL_SWEEP_HOST);
    EXPECT_EQ(passed.result.out.rfind("sweep " + app + "\n", 0), 0u) << passed.result.out;
    EXPECT_TRUE(passed.record.present);
    EXPECT_EQ(passed.status, 0);

    (void)::unlink((app + "/record.txt").c_str());
    HostRun failed = run({script, script}, {"PATH=/usr/bin:/bin"}, QEV_TEST_RUNPERL_SWEEP_HOST, {"HOST_SWEEP_FAIL=1"});
    EXPECT_EQ(failed.result.exitStatus, 1);
    EXPECT_EQ(failed.result.out, "sweep " + app + "\nsweep failed\n");
    EXPECT_FALSE(failed.record.present);
    EXPECT_FALSE(failed.returned);
}

TEST_F(LibqevRunPerl, WithoutTheWrappersSweepNothingRuns)
{
    // A program that cannot verify the modules must not run them unverified.
    HostRun h = run({script, script}, {"PATH=/usr/bin:/bin"}, QEV_TEST_RUNPERL_NOSWEEP_HOST);
    EXPECT_TRUE(h.returned) << h.result.out << h.result.err;
    EXPECT_EQ(h.status, 1);
    EXPECT_EQ(h.result.err, "QEV Error: libqev - cannot verify the application's modules: the wrapper's "
                            "sweepStartupModules is not in this program. Not starting.\n");
    EXPECT_FALSE(h.record.present);
}

TEST_F(LibqevRunPerl, SyntaxErrorReturnsFailureWithoutCrashing)
{
    writeFile(script, "use strict;\nsub broken {\n");
    HostRun h = runScript();
    ASSERT_TRUE(h.returned) << h.result.err;
    EXPECT_EQ(h.status, 255);
    EXPECT_NE(h.result.err.find("Missing right curly"), std::string::npos) << h.result.err;
    EXPECT_EQ(h.result.termSignal, 0);
    EXPECT_EQ(h.result.exitStatus, 0);
}

TEST_F(LibqevRunPerl, ModuleNamedLikeASwitchIsRunAsTheModule)
{
    // A relative module path beside the host's working directory (tmp).
    copyFile(QEV_RECORDER_PL, tmp / "-e", 0644);
    HostRun h = run({"-e", "-e", "-v"}, {"PATH=/usr/bin:/bin"});
    AppRecord r = readAppRecord(tmp / "record.txt");
    ASSERT_TRUE(r.present) << h.result.out << h.result.err;
    EXPECT_EQ(r.zero, "-e");
    EXPECT_EQ(r.argv, std::vector<std::string>{"-v"});
    EXPECT_EQ(r.inc.at(0), ".");
    EXPECT_EQ(h.status, 0);
}

TEST_F(LibqevRunPerl, NoProgramIsRefused)
{
    HostRun h = run({script}, {});
    EXPECT_EQ(h.status, 2);
    EXPECT_NE(h.result.err.find("QEV Error: libqev - no Perl program to run."), std::string::npos);
    EXPECT_FALSE(h.record.present);
}

TEST_F(LibqevRunPerl, RuntimeOperationsDieWithoutTheWrapper)
{
    // The host has the start-up sweep (it could not start otherwise), none
    // of the wrapper's other operations.
    behaviour(R"(
        use QEV::Runtime;
        open(my $f, '>', "$dir/croak.txt") or die;
        for my $call (sub { QEV::Runtime::removePlaintextPerl($dir) },
                      sub { QEV::Runtime::checkIfFipsMode($dir) },
                      sub { QEV::Runtime::checkXserver() },
                      sub { QEV::Runtime::checkXserver(1) },
                      sub { QEV::Runtime::removePlaintextPerl("a\0b") }) {
            eval { $call->() };
            print {$f} $@;
        }
        close $f;
    )");
    HostRun h = runScript();
    EXPECT_EQ(h.status, 0) << h.result.err;
    std::string said = readFile(app + "/croak.txt");
    for (const char *want : {
             "QEV::Runtime::removePlaintextPerl: the wrapper's removePlaintextPerl is not available in this program at ",
             "QEV::Runtime::checkIfFipsMode: the wrapper's checkIfFipsMode is not available in this program at ",
             "QEV::Runtime::checkXserver: the wrapper's checkXserver is not available in this program at ",
             "Usage: QEV::Runtime::checkXserver() at ",
             "QEV::Runtime::removePlaintextPerl: the directory path contains a NUL byte at "})
        EXPECT_NE(said.find(want), std::string::npos) << want << "\n---\n" << said;
}

} // namespace
