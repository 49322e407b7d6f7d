// What an application's run ends with through the real chain, compared with
// perl running the same file: exit statuses, forked children, Perls started
// through $^X, @INC and $0.
#include "chain_support.h"
#include "files.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <string>
#include <vector>

namespace {

const char kNotice[] = "QEV Error: wrapper - the application ended with status %d; start it with -d to see "
                       "its messages.\n";

std::string noticeFor(int status)
{
    std::string line = kNotice;
    line.replace(line.find("%d"), 2, std::to_string(status));
    return line;
}

class AppOutcome : public ::testing::Test {
protected:
    TempDir tmp;
    std::string inst = tmp / "app";
    std::string home = tmp / "home";

    void SetUp() override
    {
        std::string empty = tmp / "empty.pl";
        writeFile(empty, "1;\n");
        stageInstallation(inst, builtChain(empty));
        makeDirs(home);
    }

    // The program as bin/QEV.pm of a signed installation.
    void install(const std::string &program)
    {
        writeFile(inst + "/bin/QEV.pm", program);
        signApplication(inst);
    }

    ChildResult chain(const std::vector<std::string> &args = {}, const std::vector<std::string> &env = {})
    {
        std::vector<std::string> all = {"PATH=/usr/bin:/bin"};
        all.insert(all.end(), env.begin(), env.end());
        return runChain(inst, args, all, home);
    }

    // perl on the same file, in the directory the chain runs it in.
    ChildResult perl()
    {
        ProgramRun p;
        p.argv = {QEV_SYSTEM_PERL, inst + "/bin/QEV.pm"};
        p.env = {"PATH=/usr/bin:/bin"};
        p.cwd = inst;
        return runProgram(p);
    }

    // Runs the program both ways: the same status, the same output, and the
    // notice after it when the status is not 0.
    void expectLikePerl(const std::string &program, int status)
    {
        install(program);
        ChildResult p = perl();
        ASSERT_EQ(p.exitStatus, status) << "perl itself: " << p.out << p.err;
        ChildResult c = chain();
        EXPECT_EQ(c.exitStatus, status) << c.out << c.err;
        EXPECT_EQ(c.out, p.out + (status != 0 ? noticeFor(status) : ""));
    }
};

TEST_F(AppOutcome, ExitStatusIsPerls)
{
    struct Case {
        const char *what;
        const char *program;
        int status;
    };
    const Case cases[] = {
        {"falls off the end", "print \"done\\n\";\n", 0},
        {"exit N", "print \"before\\n\";\nexit 3;\n", 3},
        {"exit 256 wraps to 0", "exit 256;\n", 0},
        {"exit -1", "exit -1;\n", 255},
        {"die", "print \"before\\n\";\ndie \"boom\\n\";\n", 255},
        {"die with errno", "$! = 5;\ndie \"with errno\\n\";\n", 5},
        {"die after a failed open", "open(my $f, '<', '/nonexistent/x') or die \"cannot: $!\\n\";\n", 2},
        {"END changes $?", "END { $? = 9 }\nprint \"body\\n\";\n", 9},
        {"END clears a failure", "END { $? = 0 }\nexit 4;\n", 0},
        {"syntax error", "use strict;\nsub broken {\n", 255},
        {"#!perl -T refused", "#!perl -T\nprint \"tainted\\n\";\n", 255},
        {"output without newline flushed", "print \"no newline\";\nexit 2;\n", 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        expectLikePerl(c.program, c.status);
    }
}

TEST_F(AppOutcome, ForkedChildrenEndWithTheirOwnStatus)
{
    struct Case {
        const char *what;
        const char *program;
    };
    const Case cases[] = {
        {"exit in a child",
         "my $p = fork // die;\nif (!$p) { exit 7 }\nwaitpid($p, 0);\nprint $? >> 8, \"\\n\";\n"},
        {"die in a child",
         "my $p = fork // die;\nif (!$p) { die \"child\\n\" }\nwaitpid($p, 0);\nprint $? >> 8, \"\\n\";\n"},
        {"END in a child",
         "my $parent = $$;\nEND { $? = 4 if $$ != $parent }\nmy $p = fork // die;\nif (!$p) { exit 0 }\n"
         "waitpid($p, 0);\nprint $? >> 8, \"\\n\";\n"},
        {"child of open '-|'",
         "my $p = open(my $fh, '-|') // die;\nif (!$p) { print \"from the child\\n\"; exit 6 }\n"
         "my $line = <$fh>;\nclose $fh;\nprint \"got $line\", $? >> 8, \"\\n\";\n"},
        {"five workers",
         "my %status;\nfor my $n (1 .. 5) {\n  my $p = fork // die;\n  if (!$p) { exit 10 + $n }\n"
         "  $status{$p} = $n;\n}\nmy @seen;\nwhile ((my $p = wait) > 0) { push @seen, \"$status{$p}:\" . ($? >> 8) }\n"
         "print join(' ', sort @seen), \"\\n\";\n"},
        {"child output without newline",
         "my $p = fork // die;\nif (!$p) { print \"child's part\"; exit 0 }\nwaitpid($p, 0);\nprint \"\\n\";\n"},
        {"child that fails, parent that succeeds",
         "my $p = fork // die;\nif (!$p) { exit 3 }\nwaitpid($p, 0);\nexit 0;\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // No notice and no second status from a child: the output is perl's.
        expectLikePerl(c.program, 0);
    }
}

// A signal that arrives while the program ends finds the disposition perl
// leaves for global destruction: Perl's own handlers are gone, the rest
// stays. The same output and the same wait status as under perl.
TEST_F(AppOutcome, SignalsWhileEndingAreAsUnderPerl)
{
    const std::string guard = "package Guard;\nsub new { bless {}, shift }\n";
    struct Case {
        const char *what;
        std::string program;
        int termSignal; // under perl, which the case checks first
    };
    const Case cases[] = {
        {"DESTROY signals itself, a handler set",
         "$| = 1;\n$SIG{USR1} = sub { print \"handled in ${^GLOBAL_PHASE}\\n\" };\nkill 'USR1', $$;\n" + guard +
             "sub DESTROY { print \"destroying\\n\"; kill 'USR1', $$; print \"after the signal\\n\" }\n"
             "package main;\nour $g = Guard->new;\nprint \"main done\\n\";\n",
         SIGUSR1},
        {"DESTROY signals itself, no handler",
         "$| = 1;\n" + guard + "sub DESTROY { kill 'USR1', $$; print \"after the signal\\n\" }\n"
                               "package main;\nour $g = Guard->new;\nprint \"main done\\n\";\n",
         SIGUSR1},
        {"DESTROY signals itself, the signal ignored",
         "$| = 1;\n$SIG{USR1} = 'IGNORE';\n" + guard +
             "sub DESTROY { kill 'USR1', $$; print \"after the signal\\n\" }\n"
             "package main;\nour $g = Guard->new;\nprint \"main done\\n\";\n",
         0},
        {"a handler set back to the default",
         "$| = 1;\n$SIG{TERM} = sub { print \"handled\\n\" };\n$SIG{TERM} = 'DEFAULT';\n" + guard +
             "sub DESTROY { kill 'TERM', $$; print \"after the signal\\n\" }\n"
             "package main;\nour $g = Guard->new;\nprint \"main done\\n\";\n",
         SIGTERM},
        {"a child signals its parent while the parent ends",
         "use POSIX ();\n$| = 1;\n$SIG{USR1} = sub { print \"handled in ${^GLOBAL_PHASE}\\n\" };\n" + guard +
             "sub DESTROY {\n  my $p = fork // die;\n  if (!$p) { kill 'USR1', getppid; POSIX::_exit(0) }\n"
             "  waitpid($p, 0);\n  print \"after the child\\n\";\n}\n"
             "package main;\nour $g = Guard->new;\nprint \"main done\\n\";\n",
         SIGUSR1},
        {"a child ends by a signal in its own global destruction",
         "$| = 1;\n$SIG{USR1} = sub { print \"handled in ${^GLOBAL_PHASE}\\n\" };\n" + guard +
             "sub DESTROY { if ($$ != $main::parent) { kill 'USR1', $$; print \"child after the signal\\n\" } }\n"
             "package main;\nour $parent = $$;\nour $g = Guard->new;\nmy $p = fork // die;\nexit 0 if !$p;\n"
             "waitpid($p, 0);\nprint \"child: signal \", $? & 127, \"\\n\";\n",
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        install(c.program);
        ChildResult p = perl();
        ASSERT_EQ(p.termSignal, c.termSignal) << "perl itself: " << p.out << p.err;
        ChildResult r = chain();
        EXPECT_EQ(r.termSignal, p.termSignal) << r.out << r.err;
        EXPECT_EQ(r.exitStatus, p.exitStatus) << r.out << r.err;
        EXPECT_EQ(r.out, p.out);
    }
}

// Signals the caller ignores (nohup's SIGHUP, a background job's SIGINT)
// stay ignored in the application, as under perl: the wrapper's handlers
// for the end record never take their place.
TEST_F(AppOutcome, SignalsTheCallerIgnoresStayIgnored)
{
    install("$| = 1;\nkill 'HUP', $$;\nkill 'INT', $$;\nprint \"survived\\n\";\n");
    auto ignoring = [&](const std::string &program) {
        ProgramRun p;
        p.argv = {"/bin/sh", "-c", "trap '' HUP INT; exec \"$@\"", "sh", program};
        if (program == QEV_SYSTEM_PERL)
            p.argv.push_back(inst + "/bin/QEV.pm");
        p.env = {"PATH=/usr/bin:/bin"};
        p.cwd = home;
        return runProgram(p);
    };
    ChildResult p = ignoring(QEV_SYSTEM_PERL);
    ASSERT_EQ(p.exitStatus, 0) << "perl itself: " << p.out << p.err;
    ChildResult c = ignoring(inst + "/cqev");
    EXPECT_EQ(c.termSignal, 0) << c.out << c.err;
    EXPECT_EQ(c.exitStatus, 0) << c.out << c.err;
    EXPECT_EQ(c.out, p.out);
}

TEST_F(AppOutcome, CaretXIsTheSystemPerl)
{
    // BEGIN: before anything of the application, $^X is already perl's.
    expectLikePerl("BEGIN { print \"begin $^X\\n\" }\nprint \"run $^X\\n\";\n"
                   "system $^X, '-le', 'print 42';\nprint $? >> 8, \"\\n\";\n",
                   0);
    ChildResult c = chain();
    EXPECT_EQ(c.out, std::string("begin ") + QEV_SYSTEM_PERL + "\nrun " + QEV_SYSTEM_PERL + "\n42\n0\n");
}

TEST_F(AppOutcome, ProveRunsTestFilesInPlainPerls)
{
    std::string t = tmp / "t";
    makeDirs(t);
    writeFile(t + "/pass.t", "use strict;\nuse Test::More tests => 2;\nok(1, 'one');\nis($^X, '" QEV_SYSTEM_PERL
                             "', 'a plain perl');\n");
    writeFile(t + "/fail.t", "use Test::More tests => 1;\nok(0, 'meant to fail');\n");
    struct Case {
        std::vector<std::string> files;
        int status;
        const char *result;
    };
    const Case cases[] = {
        {{"pass.t"}, 0, "Result: PASS\n"},
        {{"pass.t", "fail.t"}, 1, "Result: FAIL\n"},
    };
    for (const Case &c : cases) {
        std::string list;
        for (const std::string &f : c.files)
            list += "'" + t + "/" + f + "', ";
        SCOPED_TRACE(list);
        install("use App::Prove;\nmy $app = App::Prove->new;\n$app->process_args('--norc', " + list +
                ");\nexit($app->run ? 0 : 1);\n");
        ChildResult p = perl();
#ifdef __SANITIZE_ADDRESS__
        // TAP::Harness localises entries of %ENV, and libperl leaks the
        // strings of a localised environment entry (a bare embedding of perl
        // does as well): not a leak of ours, and it would turn the status to 1.
        ChildResult r = chain({}, {"ASAN_OPTIONS=detect_leaks=0"});
#else
        ChildResult r = chain();
#endif
        EXPECT_EQ(p.exitStatus, c.status) << p.out << p.err;
        EXPECT_EQ(r.exitStatus, c.status) << r.out << r.err;
        EXPECT_NE(r.out.find(c.result), std::string::npos) << r.out;
        for (const std::string &f : c.files)
            EXPECT_NE(r.out.find(f), std::string::npos) << r.out;
        // The wrapper's own output never appears: no second start of the chain.
        EXPECT_EQ(r.out.find("QEV Error: wrapper - cannot"), std::string::npos) << r.out;
    }
}

TEST_F(AppOutcome, AssignedZeroShowsInPs)
{
    // The former command line is gone, as under perl (IncAndZeroAreAsUnderPerl
    // compares the exact bytes and the lengths titles are cut to).
    const char *const titles[] = {"qev-worker", "x"};
    for (const char *title : titles) {
        SCOPED_TRACE(title);
        expectLikePerl(std::string("$0 = '") + title +
                           "';\n"
                           "open(my $f, '<', \"/proc/$$/cmdline\") or die;\n"
                           "my $line = do { local $/; <$f> };\n$line =~ s/[\\0 ]+\\z//;\n"
                           "my $ps = `ps -o args= -p $$`;\n$ps =~ s/\\s+\\z//;\n"
                           "my $comm = `ps -o comm= -p $$`;\n$comm =~ s/\\s+\\z//;\n"
                           "print \"cmdline [$line] ps [$ps] comm [$comm]\\n\";\n",
                       0);
        std::string t = title;
        EXPECT_EQ(chain().out, "cmdline [" + t + "] ps [" + t + "] comm [" + t + "]\n");
    }
}

TEST_F(AppOutcome, IncAndZeroAreAsUnderPerl)
{
    // The fixture prints @INC, where core modules came from and what ps and
    // /proc/PID/cmdline show for titles of several lengths. The space a
    // title may take differs between the two (the wrapper's command line
    // and environment against perl's), so each case gives both the same
    // environment, large enough for the titles the fixture shows as they
    // are; longer ones must be cut by the rule it checks.
    install(readFile(QEV_PERL_VARIABLES_PL));
    struct Case {
        const char *what;
        size_t filler;
    };
    const Case cases[] = {
        {"a title longer than the space", 1000},
        {"a title longer than a page", 6000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> env = {"PATH=/usr/bin:/bin", "FILLER=" + std::string(c.filler, 'f')};
        ProgramRun p;
        p.argv = {QEV_SYSTEM_PERL, inst + "/bin/QEV.pm"};
        p.env = env;
        p.cwd = inst;
        ChildResult perl = runProgram(p);
        ASSERT_EQ(perl.exitStatus, 0) << perl.out << perl.err;
        ChildResult r = runChain(inst, {}, env, home);
        ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;

        // The application's bin/ comes first, then exactly perl's @INC.
        size_t eol = r.out.find('\n');
        ASSERT_NE(eol, std::string::npos) << r.out;
        std::string first = r.out.substr(0, eol);
        ASSERT_EQ(first.rfind("inc ", 0), 0u) << r.out;
        EXPECT_EQ(canonical(first.substr(4)), canonical(inst + "/bin"));
        EXPECT_EQ(r.out.substr(eol + 1), perl.out);

        // Nothing after the title: no blanks, no NULs.
        EXPECT_NE(r.out.find("title [name] cmdline [name\\x00] ps [name\\x0a] comm [name\\x0a]\n"),
                  std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find("title [y x 302] cmdline [y{302}\\x00] ps [y{302}\\x0a] comm [y{15}\\x0a]\n"),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(r.out.find("cut to the space: no"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("cut to the space: yes"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("inc .\n"), std::string::npos) << r.out;
    }
}

TEST_F(AppOutcome, NoticeOnlyWhenStandardErrorWasMuted)
{
    install("print \"out\\n\";\nprint STDERR \"the reason\\n\";\nexit 5;\n");
    struct Case {
        std::vector<std::string> args;
        bool noticed;
    };
    const Case cases[] = {{{}, true}, {{"-d"}, false}, {{"x--guiy"}, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        ChildResult r = chain(c.args);
        EXPECT_EQ(r.exitStatus, 5);
        EXPECT_EQ(r.out.find(noticeFor(5)) != std::string::npos, c.noticed) << r.out;
        EXPECT_EQ(r.err.find("the reason\n") != std::string::npos, !c.noticed) << r.err;
    }
}

} // namespace
