// The audit records through the built programs: a private /dev/log (a
// datagram socket of the test's, in a mount namespace of its own) receives
// what the chain refuses and each run's start and end; the machine's own log
// is never touched.
#include "build_settings.h"
#include "chain_support.h"
#include "files.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

namespace {

const char *const kPath = "PATH=/usr/bin:/bin";
const char kNotice3[] = "QEV Error: wrapper - the application ended with status 3; start it with -d to see its "
                        "messages.\n";

// In the namespace: /dev as a tmpfs holding every entry of the real one,
// and /dev/log, when asked for, a link to the test's socket. $1 the work
// directory, $2 "log" or "none", $3 the name the program is started under,
// then the program and its arguments.
const char kSetup[] = R"(set -e
W=$1; want=$2; name=$3; shift 3
mount --make-rprivate /
mkdir -p "$W/olddev"
mount --rbind /dev "$W/olddev"
mount -t tmpfs -o mode=0755 tmpfs /dev
for e in "$W"/olddev/*; do
  n=${e##*/}
  [ "$n" = log ] && continue
  if [ -L "$e" ]; then cp -P "$e" "/dev/$n"
  elif [ -d "$e" ]; then mkdir "/dev/$n"; mount --rbind "$e" "/dev/$n"
  else touch "/dev/$n"; mount --bind "$e" "/dev/$n"; fi
done
if [ "$want" = log ]; then ln -s "$W/log.sock" /dev/log; fi
)";

struct Record {
    int pri = -1;
    std::string ident;
    long pid = 0;
    std::string text;
};

// What the chain's records of a caller's text look like.
std::string escaped(const std::string &s)
{
    std::string out;
    for (unsigned char c : s) {
        if (c < 0x20 || c >= 0x7f || c == '\\' || c == '"') {
            char hex[5];
            snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string quoted(const std::string &s)
{
    return "\"" + escaped(s) + "\"";
}

struct passwd *nobody()
{
    return getpwnam("nobody");
}

std::string asNobody()
{
    return "setpriv --reuid=nobody --regid=nogroup --clear-groups -- ";
}

class AuditRecordTest : public ::testing::Test {
protected:
    TempDir work;
    int sock = -1;

    void SetUp() override
    {
        if (getuid() != 0)
            GTEST_SKIP() << "needs root for a private mount namespace with a /dev/log of its own";
        if (system("unshare -m true >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "no private mount namespace here (unshare -m failed)";
        sock = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        ASSERT_GE(sock, 0);
        struct sockaddr_un addr = {};
        addr.sun_family = AF_UNIX;
        std::string path = work / "log.sock";
        ASSERT_LT(path.size(), sizeof addr.sun_path);
        memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        ASSERT_EQ(bind(sock, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr), 0) << strerror(errno);
        ASSERT_EQ(chmod(path.c_str(), 0666), 0); // the refused callers are not root
    }

    void TearDown() override
    {
        if (sock >= 0)
            close(sock);
    }

    // Runs the shell text command (after the namespace set-up; "$@" holds
    // program and arguments, "$name" the name to start it under) in cwd.
    ChildResult run(bool withLog, const std::string &command, const std::vector<std::string> &program,
                    const std::string &cwd, const std::string &name = "")
    {
        ProgramRun p;
        p.argv = {"/usr/bin/unshare", "-m", "/bin/bash", "-c", std::string(kSetup) + command, "bash", work.path(),
                  withLog ? "log" : "none", name.empty() ? program.at(0) : name};
        p.argv.insert(p.argv.end(), program.begin(), program.end());
        p.env = {kPath};
        p.cwd = cwd;
        return runProgram(p);
    }

    // The chain's records received so far (sudo's own left out).
    std::vector<Record> records()
    {
        static const std::regex form(R"(<([0-9]+)>([a-z0-9-]+)\[([0-9]+)\]: (.*))");
        std::vector<Record> out;
        char buf[65536];
        for (;;) {
            ssize_t n = recv(sock, buf, sizeof buf, 0);
            if (n < 0)
                break;
            std::string d(buf, static_cast<size_t>(n));
            std::smatch m;
            if (!std::regex_match(d, m, form))
                continue; // sudo's and PAM's, with their timestamps: not ours to check
            Record r;
            r.pri = std::stoi(m[1]);
            r.ident = m[2];
            r.pid = std::stol(m[3]);
            r.text = m[4];
            if (r.ident == "cqev" || r.ident == "qev" || r.ident == "cqev-remote" || r.ident == "cqev64")
                out.push_back(r);
        }
        return out;
    }

    // A signed installation of the built chain running program as QEV.pm.
    std::string install(const std::string &dir, const std::string &program)
    {
        std::string main = work / "main.pm";
        writeFile(main, program);
        stageInstallation(dir, builtChain(main));
        signApplication(dir);
        return canonical(dir);
    }
};

const char kWarning = 10 * 8 + 4; // authpriv.warning
const char kNotice = 10 * 8 + 5;  // authpriv.notice

std::string loginuidField()
{
    std::string id = fileExists("/proc/self/loginuid") ? readFile("/proc/self/loginuid") : "";
    if (id.empty() || id == "4294967295")
        return "";
    return " loginuid=" + id;
}

TEST_F(AuditRecordTest, StartThroughSudoNamesTheCallerAndTheArgumentsTheApplicationGets)
{
    if (access("/usr/bin/sudo", X_OK) != 0)
        GTEST_SKIP() << "sudo is not installed (scripts/bootstrap installs it)";
    struct passwd *pw = nobody();
    ASSERT_NE(pw, nullptr) << "no user nobody";
    const std::string real = install(work / "inst", "1;\n");
    const std::string home = work / "home";
    makeDirs(home);
    const std::string sudoers = work / "sudoers";
    writeFile(sudoers, "Defaults !lecture\nnobody ALL=(root) NOPASSWD: " + real + "/cqev\n", 0440);
    makeDirs(work / "sudoers.d");
    const std::string command =
        "mount --bind '" + sudoers + "' /etc/sudoers\n"
        "if [ -d /etc/sudoers.d ]; then mount --bind '" + (work / "sudoers.d") + "' /etc/sudoers.d; fi\n" +
        "exec " + asNobody() + "sudo -n \"$@\"\n";
    // A tab is dropped by the filter: the record shows what the application gets.
    ChildResult r = run(true, command, {real + "/cqev", "a b", "q\"u\\o", "t\tab"}, home);
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;

    std::vector<Record> recs = records();
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[0].ident, "cqev64");
    EXPECT_EQ(recs[0].pri, kNotice);
    EXPECT_EQ(recs[0].text, "start: dir=" + quoted(real + "/") + " mode=command-line user=\"root\" uid=0"
                                " sudo_user=\"nobody\" sudo_uid=\"" + std::to_string(pw->pw_uid) + "\"" +
                                loginuidField() + " cwd=" + quoted(canonical(home)) + " args: " +
                                quoted("a b") + " " + quoted("q\"u\\o") + " " + quoted("tab"));
    EXPECT_EQ(recs[1].ident, "cqev64");
    EXPECT_EQ(recs[1].pid, recs[0].pid);
    EXPECT_EQ(recs[1].pri, kNotice);
    EXPECT_TRUE(std::regex_match(recs[1].text, std::regex(R"(end: status=0 elapsed=[0-9]+\.[0-9]{3}s)")))
        << recs[1].text;
}

TEST_F(AuditRecordTest, EveryRefusalIsRecordedAsPrinted)
{
    ASSERT_NE(nobody(), nullptr) << "no user nobody";
    const std::string real = install(work / "inst", "1;\n");
    // An installation whose path holds a control byte and a quote, writable by its group.
    const std::string odd = work / "in\001st\"x";
    const std::string oddreal = install(odd, "1;\n");
    ASSERT_EQ(chmod(odd.c_str(), 0775), 0);
    const std::string nobodyUid = std::to_string(nobody()->pw_uid);
    const std::string privilege = "QEV Error: You must run qev / cqev as root, or via sudo! Exiting.";
    // One whose qev.sig lost the packager's signature.
    const std::string unsignedReal = install(work / "unsigned", "1;\n");
    const std::string notSigned = "QEV Error: wrapper - the packager's signature " + unsignedReal +
                                  "//qev.sig.ed25519 cannot be read: No such file or directory. Please reinstall "
                                  "QEV. Exiting.";
    if (QEV_TRUSTED_KEY_COUNT > 0) {
        ASSERT_EQ(unlink((unsignedReal + "/qev.sig.ed25519").c_str()), 0);
    }

    struct Row {
        const char *name;
        std::string command; // after the set-up
        std::vector<std::string> program;
        std::string startName; // argv[0], when not the program's path
        std::string out, err;  // what the program prints, unchanged by the record
        std::string ident, text;
    } rows[] = {
        {"a launcher without privilege", "exec " + asNobody() + "\"$@\"\n", {real + "/cqev"}, "", privilege + "\n",
         "", "cqev", "refused: uid=" + nobodyUid + " message=" + quoted(privilege)},
        {"under the name qev", "exec " + asNobody() + "\"$@\"\n", {real + "/qev"}, "", privilege + "\n", "", "qev",
         "refused: uid=" + nobodyUid + " message=" + quoted(privilege)},
        {"the remote launcher", "exec " + asNobody() + "\"$@\"\n", {real + "/cqev-remote"}, "", privilege + "\n",
         "", "cqev-remote", "refused: uid=" + nobodyUid + " message=" + quoted(privilege)},
        {"the wrapper's message of two lines, its status line first",
         "exec " + asNobody() + "\"$@\"\n",
         {real + "/lib64/cqev64"},
         "",
         "QEV Error:\nNote: You must run qev / cqev as root, or via sudo! Exiting.\n",
         "",
         "cqev64",
         "refused: uid=" + nobodyUid + " message=" +
             quoted("QEV Error:\nNote: You must run qev / cqev as root, or via sudo! Exiting.")},
        {"a caller's bytes in the refused path", "exec \"$@\"\n", {oddreal + "/cqev"}, "",
         "QEV Error: launcher - " + oddreal + " is writable by its group. Exiting.\n", "", "cqev",
         "refused: uid=0 message=" + quoted("QEV Error: launcher - " + oddreal + " is writable by its group. Exiting.")},
        {"perror's form on standard error", "exec -a \"$name\" \"$@\"\n", {real + "/lib64/cqev64"},
         "/nonexistent/lib64/cqev64", "", "QEV Error: wrapper - realpath failed: No such file or directory\n",
         "cqev64", "refused: uid=0 message=" + quoted("QEV Error: wrapper - realpath failed: No such file or directory")},
        {"a qev.sig without the packager's signature", "exec \"$@\"\n", {unsignedReal + "/cqev"}, "",
         notSigned + "\n", "", "cqev64", "refused: uid=0 message=" + quoted(notSigned)},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        if (row.program[0] == unsignedReal + "/cqev" && QEV_TRUSTED_KEY_COUNT == 0)
            continue; // this build checks no signature
        ChildResult r = run(true, row.command, row.program, work.path(), row.startName);
        EXPECT_EQ(r.exitStatus, 1) << r.out << r.err;
        EXPECT_EQ(r.out, row.out);
        EXPECT_EQ(r.err, row.err);
        std::vector<Record> recs = records();
        ASSERT_EQ(recs.size(), 1u);
        EXPECT_EQ(recs[0].pri, kWarning);
        EXPECT_EQ(recs[0].ident, row.ident);
        EXPECT_EQ(recs[0].text, row.text);
    }
}

TEST_F(AuditRecordTest, EachRunEndsInOneRecordOfItsOwnProcess)
{
    struct Row {
        const char *name;
        const char *program;
        int exitStatus, termSignal;
        const char *out;
        const char *end; // pattern of the end record
    } rows[] = {
        {"exit status 3", "exit 3;\n", 3, 0, kNotice3, R"(end: status=3 elapsed=[0-9]+\.[0-9]{3}s)"},
        // Children that end by exit and by a signal, inside RunPerl, record nothing.
        {"forked children",
         "my $a = fork(); if ($a == 0) { exit 7 } waitpid($a, 0);\n"
         "my $b = fork(); if ($b == 0) { kill 'TERM', $$; sleep 5; exit 9 } waitpid($b, 0);\n"
         "exit 3;\n",
         3, 0, kNotice3, R"(end: status=3 elapsed=[0-9]+\.[0-9]{3}s)"},
        {"a fatal signal", "kill 'TERM', $$; sleep 5; exit 4;\n", -1, SIGTERM, "",
         R"(end: signal=SIGTERM elapsed=[0-9]+\.[0-9]{3}s)"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        TempDir tmp;
        const std::string real = install(tmp / "inst", row.program);
        ChildResult r = run(true, "exec \"$@\"\n", {real + "/cqev"}, work.path());
        EXPECT_EQ(r.exitStatus, row.exitStatus) << r.out << r.err;
        EXPECT_EQ(r.termSignal, row.termSignal);
        EXPECT_EQ(r.out, row.out);
        std::vector<Record> recs = records();
        ASSERT_EQ(recs.size(), 2u);
        EXPECT_EQ(recs[0].text.rfind("start: dir=" + quoted(real + "/") + " mode=command-line", 0), 0u)
            << recs[0].text;
        EXPECT_EQ(recs[1].pid, recs[0].pid);
        EXPECT_TRUE(std::regex_match(recs[1].text, std::regex(row.end))) << recs[1].text;
    }
}

TEST_F(AuditRecordTest, NoLogOrAFullOneChangesNothing)
{
    ASSERT_NE(nobody(), nullptr) << "no user nobody";
    const std::string real = install(work / "inst", "exit 3;\n");
    struct Start {
        const char *name;
        std::string command;
        int exitStatus;
        std::string out;
    } starts[] = {
        {"a run", "exec \"$@\"\n", 3, kNotice3},
        {"a refusal", "exec " + asNobody() + "\"$@\"\n", 1,
         "QEV Error: You must run qev / cqev as root, or via sudo! Exiting.\n"},
    };
    for (const Start &s : starts) {
        SCOPED_TRACE(s.name);
        ChildResult without = run(false, s.command, {real + "/cqev"}, work.path());
        EXPECT_EQ(without.exitStatus, s.exitStatus) << without.out << without.err;
        EXPECT_EQ(without.out, s.out);
        EXPECT_EQ(without.err, "");
        EXPECT_TRUE(records().empty());

        // A log that takes nothing more: the records are dropped, the start
        // goes on (a blocking write would hang here for good).
        int filler = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        ASSERT_GE(filler, 0);
        struct sockaddr_un addr = {};
        addr.sun_family = AF_UNIX;
        std::string path = work / "log.sock";
        memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        ASSERT_EQ(connect(filler, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr), 0);
        int sent = 0;
        while (send(filler, "<13>filler[1]: x", 16, MSG_DONTWAIT) == 16 && sent < 100000)
            ++sent;
        close(filler);
        ChildResult full = run(true, s.command, {real + "/cqev"}, work.path());
        EXPECT_EQ(full.exitStatus, s.exitStatus) << full.out << full.err;
        EXPECT_EQ(full.out, s.out);
        EXPECT_EQ(full.err, "");
        for (const Record &rec : records())
            ADD_FAILURE() << "a record past a full log: " << rec.text;
    }
}

} // namespace
