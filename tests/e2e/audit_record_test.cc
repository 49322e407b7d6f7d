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

#include <map>
#include <regex>
#include <string>
#include <vector>

namespace {

const char *const kPath = "PATH=/usr/bin:/bin";
// Standard output of a run that ends with status 3 and no -d. The comparisons with it are exact,
// so any extra byte on that stream fails the test.
const char kNotice3[] = "QEV Error: wrapper - the application ended with status 3; start it with -d to see its "
                        "messages.\n";

// In the namespace: /dev as a tmpfs holding every entry of the real one,
// and /dev/log, when asked for, a link to the test's socket; for "journal"
// a tmpfs on /run whose systemd/journal/socket is a link to the test's
// other socket, and /dev/log too. $1 the work directory, $2 "log", "none"
// or "journal", $3 the name the program is started under, then the program
// and its arguments.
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
if [ "$want" != none ]; then ln -s "$W/log.sock" /dev/log; fi
if [ "$want" = journal ]; then
  mount -t tmpfs -o mode=0755 tmpfs /run
  mkdir -p /run/systemd/journal
  ln -s "$W/journal.sock" /run/systemd/journal/socket
fi
)";

// One datagram taken apart: "<84>cqev[123]: refused: ..." gives pri 84, ident "cqev", pid 123 and
// the rest as text. The pid ties an end record to its start record.
struct Record {
    int pri = -1;
    std::string ident;
    long pid = 0;
    std::string text;
};

// What the chain's records of a caller's text look like.
std::string escaped(const std::string &s)
{
    // The loop variable is unsigned so that bytes from 0x80 up compare as large values and print
    // as two hex digits; a signed char would be negative and print sign-extended.
    std::string out;
    for (unsigned char c : s) {
        // The backslash and the quote are escaped along with control and non-ASCII bytes, so a
        // quoted field can't be closed early by its content: q"u\o becomes q\x22u\x5co, and a
        // newline becomes \x0a.
        if (c < 0x20 || c >= 0x7f || c == '\\' || c == '"') {
            // Backslash, x, two digits and the terminating NUL: exactly five bytes.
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

// A command prefix, hence the space at its end. It belongs after the namespace set-up, because the
// mounts there need root; supplementary groups are dropped too, so none of root's group rights
// remain.
std::string asNobody()
{
    return "setpriv --reuid=nobody --regid=nogroup --clear-groups -- ";
}

// A datagram socket of the test's at path, readable by everyone.
int listenAt(const std::string &path)
{
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path)
        return -1;
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    if (bind(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) != 0 ||
        chmod(path.c_str(), 0666) != 0) // the refused callers are not root
        return -1;
    return fd;
}

class AuditRecord : public ::testing::Test {
protected:
    TempDir work;
    int sock = -1;
    int journal = -1;
    std::vector<std::string> raw; // every datagram the log received, sudo's too

    void SetUp() override
    {
        if (getuid() != 0)
            GTEST_SKIP() << "needs root for a private mount namespace with a /dev/log of its own";
        if (system("unshare -m true >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "no private mount namespace here (unshare -m failed)";
        sock = listenAt(work / "log.sock");
        ASSERT_GE(sock, 0) << strerror(errno);
        journal = listenAt(work / "journal.sock");
        ASSERT_GE(journal, 0) << strerror(errno);
    }

    void TearDown() override
    {
        if (sock >= 0)
            close(sock);
        if (journal >= 0)
            close(journal);
    }

    // Runs the shell text command (after the namespace set-up; "$@" holds
    // program and arguments, "$name" the name to start it under) in cwd.
    ChildResult run(bool withLog, const std::string &command, const std::vector<std::string> &program,
                    const std::string &cwd, const std::string &name = "")
    {
        return runWith(withLog ? "log" : "none", command, program, cwd, name);
    }

    ChildResult runWith(const std::string &logs, const std::string &command, const std::vector<std::string> &program,
                        const std::string &cwd, const std::string &name = "")
    {
        ProgramRun p;
        p.argv = {"/usr/bin/unshare", "-m", "/bin/bash", "-c", std::string(kSetup) + command, "bash", work.path(),
                  logs, name.empty() ? program.at(0) : name};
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
            raw.push_back(d);
            std::smatch m;
            if (d.size() > 2048)
                ADD_FAILURE() << "a datagram of " << d.size() << " bytes";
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

    // The journal's datagrams received so far, each as its fields.
    std::vector<std::map<std::string, std::string>> journalEntries()
    {
        std::vector<std::map<std::string, std::string>> out;
        char buf[65536];
        for (;;) {
            ssize_t n = recv(journal, buf, sizeof buf, 0);
            if (n < 0)
                break;
            std::map<std::string, std::string> entry;
            std::string d(buf, static_cast<size_t>(n));
            size_t at = 0;
            while (at < d.size()) {
                size_t nl = d.find('\n', at);
                std::string line = d.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
                size_t eq = line.find('=');
                if (eq == std::string::npos)
                    ADD_FAILURE() << "not a simple journal field: " << line;
                else
                    entry[line.substr(0, eq)] = line.substr(eq + 1);
                at = nl == std::string::npos ? d.size() : nl + 1;
            }
            out.push_back(entry);
        }
        return out;
    }

    // A signed installation of the built chain running program as QEV.pm.
    std::string install(const std::string &dir, const std::string &program)
    {
        // Signing comes last, after the staged files are in place. The resolved path is returned
        // because the expected messages and dir= fields are built from it, and the temporary
        // directory may be reached through a link.
        std::string main = work / "main.pm";
        writeFile(main, program);
        stageInstallation(dir, builtChain(main));
        signApplication(dir);
        return canonical(dir);
    }
};

// Facility times 8 plus severity, as in the number between the angle brackets: a refusal arrives
// as <84>, a start or end as <85>.
const char kWarning = 10 * 8 + 4; // authpriv.warning
const char kNotice = 10 * 8 + 5;  // authpriv.notice

// Child processes inherit the login uid, so the test's own value is the one expected in the
// record. With 1000 this gives " loginuid=1000", with its leading space ready for appending;
// 4294967295 is (uid_t)-1, meaning not set, and the field is then left out.
std::string loginuidField()
{
    std::string id = fileExists("/proc/self/loginuid") ? readFile("/proc/self/loginuid") : "";
    if (id.empty() || id == "4294967295")
        return "";
    return " loginuid=" + id;
}

// The fields every record carries after its kind. sudo: its two fields or "".
std::string identity(const std::string &dir, const std::string &mode, const std::string &launcher,
                     const std::string &user, unsigned uid, const std::string &sudo, long ppid)
{
    return " dir=" + quoted(dir) + " mode=" + mode + " launcher=" + launcher + " user=" + quoted(user) +
           " uid=" + std::to_string(uid) + sudo + loginuidField() + " ppid=" + std::to_string(ppid);
}

// The parent PID a record names: under sudo, sudo's own (its line names
// none, so records join it by user, directory, command and time).
long ppidOf(const std::string &text)
{
    std::smatch m;
    static const std::regex form(R"( ppid=([0-9]+))");
    return std::regex_search(text, m, form) ? std::stol(m[1]) : -1;
}

// sudo's line of the command: its own header has a timestamp and no PID.
std::string sudoLine(const std::vector<std::string> &raw)
{
    for (const std::string &d : raw)
        if (d.find(" sudo: ") != std::string::npos && d.find("COMMAND=") != std::string::npos)
            return d;
    return "";
}

// sudo in the namespace with a rule of its own letting nobody run command.
std::string sudoAsNobody(const TempDir &work, const std::string &command)
{
    const std::string sudoers = work / "sudoers";
    writeFile(sudoers, "Defaults !lecture\nnobody ALL=(root) NOPASSWD: " + command + "\n", 0440);
    makeDirs(work / "sudoers.d");
    return "mount --bind '" + sudoers + "' /etc/sudoers\n"
           "if [ -d /etc/sudoers.d ]; then mount --bind '" + (work / "sudoers.d") + "' /etc/sudoers.d; fi\n" +
           "exec " + asNobody() + "sudo -n \"$@\"\n";
}

TEST_F(AuditRecord, StartThroughSudoNamesTheCallerAndTheArgumentsTheApplicationGets)
{
    if (access("/usr/bin/sudo", X_OK) != 0)
        GTEST_SKIP() << "sudo is not installed (scripts/bootstrap installs it)";
    struct passwd *pw = nobody();
    ASSERT_NE(pw, nullptr) << "no user nobody";
    const std::string real = install(work / "inst", "1;\n");
    // The caller's real directory, a line break in its name: never the
    // filtered copy the wrapper's argument holds.
    const std::string home = work / "ho\nme";
    makeDirs(home);
    ASSERT_EQ(chmod(home.c_str(), 0755), 0);
    // A tab is dropped by the filter: the record shows what the application gets.
    ChildResult r = run(true, sudoAsNobody(work, real + "/cqev"), {real + "/cqev", "a b", "q\"u\\o", "t\tab"}, home);
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;

    std::vector<Record> recs = records();
    ASSERT_EQ(recs.size(), 2u);
    // The chain's parent is sudo, not this test.
    const long sudo = ppidOf(recs[0].text);
    EXPECT_NE(sudo, static_cast<long>(getpid()));
    const std::string id = identity(real + "/", "command-line", "cqev", "root", 0,
                                    " sudo_user=\"nobody\" sudo_uid=\"" + std::to_string(pw->pw_uid) + "\"", sudo);
    EXPECT_EQ(recs[0].ident, "cqev64");
    EXPECT_EQ(recs[0].pri, kNotice);
    EXPECT_EQ(recs[0].text, "start:" + id + " cwd=" + quoted(canonical(home)) + " args: " + quoted("a b") + " " +
                                quoted("q\"u\\o") + " " + quoted("tab"));
    EXPECT_EQ(recs[1].ident, "cqev64");
    EXPECT_EQ(recs[1].pid, recs[0].pid);
    EXPECT_EQ(recs[1].pri, kNotice);
    EXPECT_TRUE(std::regex_match(recs[1].text, std::regex("end:" + std::regex_replace(id, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
                                                          R"( status=0 elapsed=[0-9]+\.[0-9]{3}s)")))
        << recs[1].text;
}

TEST_F(AuditRecord, RefusalUnderSudoSaysWhoAskedWhereAndWithWhat)
{
    if (access("/usr/bin/sudo", X_OK) != 0)
        GTEST_SKIP() << "sudo is not installed (scripts/bootstrap installs it)";
    struct passwd *pw = nobody();
    ASSERT_NE(pw, nullptr) << "no user nobody";
    // Refused as untrusted: writable by its group.
    const std::string real = install(work / "inst", "1;\n");
    ASSERT_EQ(chmod(real.c_str(), 0775), 0);
    const std::string home = work / "home";
    makeDirs(home);
    ChildResult r = run(true, sudoAsNobody(work, real + "/cqev"), {real + "/cqev", "-x", "a\033b"}, home);
    const std::string message = "QEV Error: launcher - " + real + " is writable by its group. Exiting.";
    ASSERT_EQ(r.exitStatus, 1) << r.out << r.err;
    EXPECT_EQ(r.out, message + "\n");
    std::vector<Record> recs = records();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].ident, "cqev");
    EXPECT_EQ(recs[0].pri, kWarning);
    // Joined with sudo's line by the caller, the directory and the command.
    const std::string line = sudoLine(raw);
    EXPECT_NE(line.find("nobody : PWD=" + canonical(home) + " ; USER=root ; COMMAND=" + real + "/cqev -x"),
              std::string::npos)
        << line;
    const long sudo = ppidOf(recs[0].text);
    EXPECT_NE(sudo, static_cast<long>(getpid()));
    EXPECT_EQ(recs[0].text, "refused:" +
                                identity(real + "/", "command-line", "cqev", "root", 0,
                                         " sudo_user=\"nobody\" sudo_uid=\"" + std::to_string(pw->pw_uid) + "\"",
                                         sudo) +
                                " cwd=" + quoted(canonical(home)) + " message=" + quoted(message) + " args: " +
                                quoted("-x") + " " + quoted("a\033b"));
}

TEST_F(AuditRecord, EveryRefusalIsRecordedAsPrinted)
{
    ASSERT_NE(nobody(), nullptr) << "no user nobody";
    const std::string real = install(work / "inst", "1;\n");
    // An installation whose path holds a control byte and a quote, writable by its group.
    const std::string odd = work / "in\001st\"x";
    const std::string oddreal = install(odd, "1;\n");
    ASSERT_EQ(chmod(odd.c_str(), 0775), 0);
    // An installation whose wrapper is gone: the wrapper cannot be started
    // (as when its exec fails, say with E2BIG).
    const std::string gone = install(work / "gone", "1;\n");
    ASSERT_EQ(unlink((gone + "/lib64/cqev64").c_str()), 0);
    const std::string noWrapper = "QEV Error: launcher - cannot start the wrapper " + gone +
                                  "/lib64/cqev64: No such file or directory. Exiting.";
    const unsigned nobodyUid = nobody()->pw_uid;
    const long me = static_cast<long>(getpid()); // the programs' parent: unshare and bash exec them
    const std::string privilege = "QEV Error: You must run qev / cqev as root, or via sudo! Exiting.";
    const std::string cwd = " cwd=" + quoted(canonical(work.path()));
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
        // Refused before the installation is resolved: no directory yet.
        {"a launcher without privilege", "exec " + asNobody() + "\"$@\"\n", {real + "/cqev", "x y"}, "",
         privilege + "\n", "", "cqev",
         "refused:" + identity("", "command-line", "cqev", "nobody", nobodyUid, "", me) + cwd +
             " message=" + quoted(privilege) + " args: " + quoted("x y")},
        {"under the name qev", "exec " + asNobody() + "\"$@\"\n", {real + "/qev"}, "", privilege + "\n", "", "qev",
         "refused:" + identity("", "gui", "qev", "nobody", nobodyUid, "", me) + cwd + " message=" + quoted(privilege) +
             " args:"},
        {"the remote launcher", "exec " + asNobody() + "\"$@\"\n", {real + "/cqev-remote"}, "", privilege + "\n",
         "", "cqev-remote",
         "refused:" + identity("", "remote", "cqev-remote", "nobody", nobodyUid, "", me) + cwd +
             " message=" + quoted(privilege) + " args:"},
        {"--gui on the command line is graphical too", "exec " + asNobody() + "\"$@\"\n", {real + "/cqev", "--gui"},
         "", privilege + "\n", "", "cqev",
         "refused:" + identity("", "gui", "cqev", "nobody", nobodyUid, "", me) + cwd + " message=" + quoted(privilege) +
             " args: " + quoted("--gui")},
        {"the wrapper's message of two lines, its status line first",
         "exec " + asNobody() + "\"$@\"\n",
         {real + "/lib64/cqev64", "-rs"},
         "",
         "QEV Error:\nNote: You must run qev / cqev as root, or via sudo! Exiting.\n",
         "",
         "cqev64",
         "refused:" + identity("", "remote", "none", "nobody", nobodyUid, "", me) + cwd + " message=" +
             quoted("QEV Error:\nNote: You must run qev / cqev as root, or via sudo! Exiting.") + " args: " +
             quoted("-rs")},
        {"a caller's bytes in the refused path", "exec \"$@\"\n", {oddreal + "/cqev"}, "",
         "QEV Error: launcher - " + oddreal + " is writable by its group. Exiting.\n", "", "cqev",
         "refused:" + identity(oddreal + "/", "command-line", "cqev", "root", 0, "", me) + cwd + " message=" +
             quoted("QEV Error: launcher - " + oddreal + " is writable by its group. Exiting.") + " args:"},
        {"a wrapper that cannot be started", "exec \"$@\"\n", {gone + "/cqev"}, "", noWrapper + "\n", "", "cqev",
         "refused:" + identity(gone + "/", "command-line", "cqev", "root", 0, "", me) + cwd + " message=" +
             quoted(noWrapper) + " args:"},
        {"perror's form on standard error", "exec -a \"$name\" \"$@\"\n", {real + "/lib64/cqev64"},
         "/nonexistent/lib64/cqev64", "", "QEV Error: wrapper - realpath failed: No such file or directory\n",
         "cqev64",
         "refused:" + identity("", "command-line", "none", "root", 0, "", me) + cwd + " message=" +
             quoted("QEV Error: wrapper - realpath failed: No such file or directory") + " args:"},
        {"a qev.sig without the packager's signature", "exec \"$@\"\n", {unsignedReal + "/cqev"}, "",
         notSigned + "\n", "", "cqev64",
         "refused:" + identity(unsignedReal + "/", "command-line", "cqev", "root", 0, "", me) + cwd + " message=" +
             quoted(notSigned) + " args:"},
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

TEST_F(AuditRecord, EachRunEndsInOneRecordOfItsOwnProcess)
{
    const long me = static_cast<long>(getpid());
    struct Row {
        const char *name;
        const char *program;
        const char *start; // the name started under
        const char *mode;
        int exitStatus, termSignal;
        const char *out;
        const char *end; // pattern of the end record's own fields
    } rows[] = {
        {"exit status 3", "exit 3;\n", "cqev", "command-line", 3, 0, kNotice3,
         R"( status=3 elapsed=[0-9]+\.[0-9]{3}s)"},
        // Children that end by exit and by a signal, inside RunPerl, record nothing.
        {"forked children",
         "my $a = fork(); if ($a == 0) { exit 7 } waitpid($a, 0);\n"
         "my $b = fork(); if ($b == 0) { kill 'TERM', $$; sleep 5; exit 9 } waitpid($b, 0);\n"
         "exit 3;\n",
         "cqev", "command-line", 3, 0, kNotice3, R"( status=3 elapsed=[0-9]+\.[0-9]{3}s)"},
        {"a fatal signal", "kill 'TERM', $$; sleep 5; exit 4;\n", "cqev", "command-line", -1, SIGTERM, "",
         R"( signal=SIGTERM elapsed=[0-9]+\.[0-9]{3}s)"},
        // The application's handler is gone by then, as under perl; ours is back.
        {"a signal in global destruction", "$SIG{USR1} = sub {};\nsub G::DESTROY { kill 'USR1', $$ }\n"
         "our $g = bless {}, 'G';\n", "cqev", "command-line", -1, SIGUSR1, "",
         R"( signal=SIGUSR1 elapsed=[0-9]+\.[0-9]{3}s)"},
        // Graphical through its name alone: the wrapper has no --gui to go by.
        {"started as qev", "exit 0;\n", "qev", "gui", 0, 0, "", R"( status=0 elapsed=[0-9]+\.[0-9]{3}s)"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        TempDir tmp;
        const std::string real = install(tmp / "inst", row.program);
        ChildResult r = run(true, "exec \"$@\"\n", {real + "/" + row.start}, work.path());
        EXPECT_EQ(r.exitStatus, row.exitStatus) << r.out << r.err;
        EXPECT_EQ(r.termSignal, row.termSignal);
        EXPECT_EQ(r.out, row.out);
        std::vector<Record> recs = records();
        ASSERT_EQ(recs.size(), 2u);
        const std::string id = identity(real + "/", row.mode, row.start, "root", 0, "", me);
        EXPECT_EQ(recs[0].text, "start:" + id + " cwd=" + quoted(canonical(work.path())) + " args:");
        EXPECT_EQ(recs[1].pid, recs[0].pid);
        ASSERT_EQ(recs[1].text.rfind("end:" + id, 0), 0u) << recs[1].text;
        EXPECT_TRUE(std::regex_match(recs[1].text.substr(4 + id.size()), std::regex(row.end))) << recs[1].text;
    }
}

TEST_F(AuditRecord, ALongRecordEndsWithWhatWasLeftOutAndNeverCutsAnArgument)
{
    const std::string real = install(work / "inst", "1;\n");
    std::vector<std::string> program = {real + "/cqev"};
    size_t total = 0;
    for (int i = 0; i < 1200; ++i) {
        program.push_back("arg-" + std::to_string(i) + (i % 7 == 0 ? "\"\\" : "")); // escaped in the record
        total += program.back().size();
    }
    ChildResult r = run(true, "exec \"$@\"\n", program, work.path());
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
    std::vector<Record> recs = records(); // and every datagram at most 2,048 bytes
    ASSERT_EQ(recs.size(), 2u);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(recs[0].text, m,
                                 std::regex(R"(start: .* args:((?: "[^"]*")*) \[left out: ([0-9]+) arguments, ([0-9]+) bytes\])")))
        << recs[0].text;
    // The arguments shown are the first ones, each whole; the marker counts the rest.
    std::string shown = m[1];
    size_t count = 0, bytes = 0;
    const std::regex one(R"( ("[^"]*"))");
    for (std::sregex_iterator it(shown.begin(), shown.end(), one), end; it != end; ++it) {
        ASSERT_LT(count, program.size() - 1);
        EXPECT_EQ((*it)[1].str(), ::quoted(program[count + 1]));
        bytes += program[count + 1].size();
        ++count;
    }
    EXPECT_GT(count, 10u);
    EXPECT_EQ(std::stoul(m[2]), 1200 - count);
    EXPECT_EQ(std::stoul(m[3]), total - bytes);
}

TEST_F(AuditRecord, WhereTheJournalRunsItGetsTheRecordsWithTheirFields)
{
    ASSERT_NE(nobody(), nullptr) << "no user nobody";
    const std::string real = install(work / "inst", "exit 3;\n");
    ChildResult r = runWith("journal", "exec \"$@\"\n", {real + "/cqev", "x"}, work.path());
    ASSERT_EQ(r.exitStatus, 3) << r.out << r.err;
    ChildResult refused = runWith("journal", "exec " + asNobody() + "\"$@\"\n", {real + "/qev"}, work.path());
    ASSERT_EQ(refused.exitStatus, 1) << refused.out << refused.err;
    EXPECT_TRUE(records().empty()) << "the journal's records went to /dev/log too";

    std::vector<std::map<std::string, std::string>> entries = journalEntries();
    ASSERT_EQ(entries.size(), 3u);
    const std::string id = identity(real + "/", "command-line", "cqev", "root", 0, "", static_cast<long>(getpid()));
    struct Expected {
        const char *kind, *messageId, *priority, *ident, *mode, *user, *status;
    } want[] = {
        {"start:", "c84df4cd8ee1414d87383a5b86980f2e", "5", "cqev64", "command-line", "root", nullptr},
        {"end:", "1b21415f83c54181a22bb2a29a8fb3c2", "5", "cqev64", "command-line", "root", "3"},
        {"refused:", "941a526228434940a0d78a58d475f0f7", "4", "qev", "gui", "nobody", nullptr},
    };
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(want[i].kind);
        std::map<std::string, std::string> &e = entries[i];
        EXPECT_EQ(e["MESSAGE"].rfind(want[i].kind, 0), 0u) << e["MESSAGE"];
        EXPECT_EQ(e["MESSAGE_ID"], want[i].messageId);
        EXPECT_EQ(e["PRIORITY"], want[i].priority);
        EXPECT_EQ(e["SYSLOG_FACILITY"], "10");
        EXPECT_EQ(e["SYSLOG_IDENTIFIER"], want[i].ident);
        EXPECT_EQ(e["QEV_MODE"], want[i].mode);
        EXPECT_EQ(e["QEV_USER"], want[i].user);
        EXPECT_EQ(e.count("QEV_SUDO_USER"), 0u);
        if (want[i].status != nullptr)
            EXPECT_EQ(e["QEV_STATUS"], want[i].status);
        else
            EXPECT_EQ(e.count("QEV_STATUS"), 0u);
    }
    EXPECT_EQ(entries[0]["MESSAGE"], "start:" + id + " cwd=" + quoted(canonical(work.path())) + " args: \"x\"");
    EXPECT_EQ(entries[0]["QEV_DIR"], escaped(real + "/"));
    EXPECT_EQ(entries[0]["SYSLOG_PID"], entries[1]["SYSLOG_PID"]);
    EXPECT_EQ(entries[2]["QEV_DIR"], "") << "refused before the directory is resolved";
}

TEST_F(AuditRecord, ARefusalWithinASmallStackStillGivesItsMessageAndRecord)
{
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the sanitizers' own stack frames do not fit in 64 KB";
#endif
    ASSERT_NE(nobody(), nullptr) << "no user nobody";
    const std::string real = install(work / "inst", "1;\n");
    ASSERT_EQ(chmod(work.path().c_str(), 0755), 0);
    // Refused by the trust check, deeper in the stack: writable by its group.
    const std::string open = install(work / "open", "1;\n");
    ASSERT_EQ(chmod(open.c_str(), 0775), 0);
    struct Row {
        const char *name;
        std::string as, program, out;
    } rows[] = {
        {"the launcher without privilege", asNobody(), real + "/cqev",
         "QEV Error: You must run qev / cqev as root, or via sudo! Exiting.\n"},
        {"the wrapper without privilege", asNobody(), real + "/lib64/cqev64",
         "QEV Error:\nNote: You must run qev / cqev as root, or via sudo! Exiting.\n"},
        {"the launcher's trust check", "", open + "/cqev",
         "QEV Error: launcher - " + open + " is writable by its group. Exiting.\n"},
        {"the wrapper's trust check", "", open + "/lib64/cqev64",
         "QEV Error: wrapper - " + open + " is writable by its group. Exiting.\n"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        ChildResult r = run(true, "ulimit -s 64\nexec " + row.as + "\"$@\"\n", {row.program, "an argument"},
                            work.path());
        EXPECT_EQ(r.termSignal, 0);
        EXPECT_EQ(r.exitStatus, 1) << r.out << r.err;
        EXPECT_EQ(r.out, row.out);
        std::vector<Record> recs = records();
        ASSERT_EQ(recs.size(), 1u);
        EXPECT_EQ(recs[0].text.rfind("refused:", 0), 0u);
        EXPECT_NE(recs[0].text.find(" args: \"an argument\""), std::string::npos) << recs[0].text;
    }
}

TEST_F(AuditRecord, NothingIsReadOrOpenedForRecordsWithoutALog)
{
    if (access("/usr/bin/strace", X_OK) != 0)
        GTEST_SKIP() << "strace is not installed (scripts/bootstrap installs it)";
    const std::string real = install(work / "inst", "1;\n");
    const std::string trace = work / "trace";
#ifdef __SANITIZE_ADDRESS__
    const std::string traced = "export ASAN_OPTIONS=detect_leaks=0\n"; // the leak checker refuses to run traced
#else
    const std::string traced;
#endif
    for (const char *logs : {"none", "log"}) {
        SCOPED_TRACE(logs);
        ChildResult r = runWith(logs, traced + "exec strace -f -qq -o '" + trace + "' -e trace=socket,open,openat \"$@\"\n",
                                {real + "/cqev"}, work.path());
        ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
        const std::string calls = readFile(trace);
        const bool log = std::string(logs) == "log";
        // One socket for the run's two records, made by the wrapper; none without a log.
        size_t sockets = 0;
        for (size_t at = 0; (at = calls.find("socket(AF_UNIX", at)) != std::string::npos; ++at)
            ++sockets;
        EXPECT_EQ(sockets, log ? 1u : 0u) << calls;
        EXPECT_EQ(calls.find("/etc/passwd") != std::string::npos, log) << calls;
        EXPECT_EQ(calls.find("/proc/self/loginuid") != std::string::npos, log) << calls;
        EXPECT_EQ(records().size(), log ? 2u : 0u);
    }
}

TEST_F(AuditRecord, NoLogOrAFullOneChangesNothing)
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
