// The Ansible role and playbook of deploy/ansible, run against this machine:
// every host of the inventory is a local connection with its own remote
// directory, all started at once.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "files.h"
#include "packaging_support.h"

namespace {

namespace fs = std::filesystem;

const char kPlaybook[] = QEV_SOURCE_DIR "/deploy/ansible/qev-remote.yml";
const char kGreeting[] = "Hello from the QEV demo application.";
const char kGenuine[] = "Launch token: token genuine";
const char kStatusPath[] = "qev-remote-results/ApplicationLogs/status.txt";
const std::vector<std::string> kShipped = {"cqev-remote", "qev.sig", "lib64.tar.gz", "bin.tar.gz"};
const std::vector<std::string> kCopyTasks = {"Create the remote directory", "Copy the launcher",
                                             "Copy the signature file and the archives"};

// The full path of a program on the tests' fixed PATH, or "".
std::string findTool(const std::string &name)
{
    for (const char *dir : {"/usr/local/bin", "/usr/bin", "/bin"}) {
        std::string path = std::string(dir) + "/" + name;
        if (access(path.c_str(), X_OK) == 0)
            return path;
    }
    return "";
}

// A hermetic environment for Ansible's programs: their home, caches,
// temporary directories and configuration inside home, no byte code beside
// the callback in the source tree. Ansible insists on a UTF-8 locale.
std::vector<std::string> ansibleEnv(const std::string &home, const std::vector<std::string> &extra = {})
{
    makeDirs(home, 0700);
    writeFile(home + "/ansible.cfg", "");
    std::vector<std::string> env = packagingEnv(
        {"HOME=" + home, "ANSIBLE_HOME=" + home + "/.ansible", "ANSIBLE_CONFIG=" + home + "/ansible.cfg",
         "ANSIBLE_LOCAL_TEMP=" + home + "/local-tmp", "ANSIBLE_REMOTE_TEMP=" + home + "/remote-tmp",
         "XDG_CACHE_HOME=" + home + "/cache", "ANSIBLE_NOCOLOR=1", "PYTHONDONTWRITEBYTECODE=1"});
    for (std::string &entry : env)
        if (entry.rfind("LC_ALL=", 0) == 0)
            entry = "LC_ALL=C.UTF-8";
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

// Why the fleet cannot run here, or "".
std::string fleetSkipReason()
{
    if (findTool("ansible-playbook").empty())
        return "ansible-playbook is not installed (Debian package ansible-core)";
    if (getuid() != 0)
        return "the role makes root-owned directories and starts the chain as root: run the suite as root";
    std::string missing = missingChainPieces() + missingToolPieces();
    if (!missing.empty())
        return missing;
    if (demoBinDir().empty())
        return "the demo application is not in this build (" QEV_DEMO_BIN_DIR ")";
    return "";
}

// A release as a packager ships it: the build's chain and tools installed,
// qev-package run on the application (the demo unless given).
std::string stageRelease(const TempDir &tmp, const std::string &appBin = demoBinDir())
{
    std::string inst = tmp / "release";
    ChildResult r = installComponent("chain", inst);
    if (r.exitStatus != 0)
        throw std::runtime_error("installing the chain failed: " + r.out + r.err);
    ProgramRun run;
    run.argv = {installTools(tmp / "tools") + "/qev-package", inst, appBin};
    run.env = packagingEnv();
    ChildResult p = runProgram(run);
    if (p.exitStatus != 0)
        throw std::runtime_error("qev-package failed: " + p.out + p.err);
    return inst;
}

std::string jsonString(const std::string &text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

// host -> its own variables; the group holds what all share.
using Hosts = std::map<std::string, std::map<std::string, std::string>>;

// A YAML (here: JSON) inventory of local hosts in the group qev.
std::string writeInventory(const TempDir &tmp, const Hosts &hosts, const std::string &release)
{
    std::ostringstream inv;
    inv << "{\"qev\": {\"hosts\": {";
    const char *sep = "";
    for (const auto &[host, vars] : hosts) {
        inv << sep << jsonString(host) << ": {";
        const char *vsep = "";
        for (const auto &[name, value] : vars) {
            inv << vsep << jsonString(name) << ": " << jsonString(value);
            vsep = ", ";
        }
        inv << "}";
        sep = ", ";
    }
    // Root needs no password for su, and su is there on every machine.
    inv << "}, \"vars\": {\"ansible_connection\": \"local\", \"ansible_become_method\": \"su\", "
        << "\"ansible_python_interpreter\": \"/usr/bin/python3\", "
        << "\"qev_release_dir\": " << jsonString(release) << ", "
        << "\"qev_results_dir\": " << jsonString(tmp / "results") << "}}}\n";
    std::string path = tmp / "inventory.yml";
    writeFile(path, inv.str());
    return path;
}

// host -> its own remote directory below tmp/hosts.
Hosts localHosts(const TempDir &tmp, const std::vector<std::string> &names)
{
    Hosts hosts;
    for (const std::string &name : names)
        hosts[name]["qev_remote_dir"] = tmp / ("hosts/" + name);
    return hosts;
}

struct TaskResult {
    std::string status; // ok, changed, failed, skipped, unreachable
    std::string rc, msg, out;
};

struct PlayRun {
    int exitStatus = -1;
    std::string log; // everything ansible-playbook printed, for failure messages
    std::map<std::pair<std::string, std::string>, TaskResult> results; // (host, task)

    // The result of task on host; status "" when it did not run there.
    TaskResult at(const std::string &host, const std::string &task) const
    {
        auto it = results.find({host, task});
        return it == results.end() ? TaskResult{} : it->second;
    }
    // The hosts that reported, sorted.
    std::vector<std::string> hosts() const
    {
        std::vector<std::string> names;
        for (const auto &entry : results)
            if (names.empty() || names.back() != entry.first.first)
                names.push_back(entry.first.first);
        return names;
    }
};

// ansible-playbook on the playbook, hermetic: its home, temporary
// directories and configuration all inside tmp, its results through the
// recording callback.
PlayRun runPlaybook(const TempDir &tmp, const std::string &inventory,
                    const std::vector<std::string> &extra = {})
{
    ProgramRun run;
    run.argv = {findTool("ansible-playbook"), "-i", inventory, "--forks", "10", kPlaybook};
    run.argv.insert(run.argv.end(), extra.begin(), extra.end());
    run.env = ansibleEnv(tmp / "ansible-home", {"ANSIBLE_CALLBACK_PLUGINS=" QEV_FLEET_CALLBACK_DIR,
                                                "ANSIBLE_STDOUT_CALLBACK=fleet_record",
                                                "ANSIBLE_RETRY_FILES_ENABLED=0"});
    run.cwd = tmp.path();
    ChildResult r = runProgram(run);
    PlayRun play;
    play.exitStatus = r.exitStatus;
    play.log = r.out + r.err;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> f;
        std::istringstream fields(line);
        for (std::string field; std::getline(fields, field, '\t');)
            f.push_back(unescaped(field));
        if (f.size() >= 3) {
            f.resize(6);
            play.results[{f[0], f[1]}] = TaskResult{f[2], f[3], f[4], f[5]};
        }
    }
    return play;
}

std::string firstLine(const std::string &text)
{
    return text.substr(0, text.find('\n'));
}

// What the report says for the status file at path.
std::string reportedStatus(const std::string &path)
{
    if (!fileExists(path))
        return "(no status file)";
    std::string status = readFile(path);
    return status.empty() ? "(empty status file)" : firstLine(status);
}

unsigned permsOf(const std::string &path)
{
    return modeOf(path) & 07777;
}

// Every entry below root with its mode, owner, size, modification time and
// content: any change to the tree shows.
std::string snapshot(const std::string &root)
{
    std::ostringstream s;
    if (!fileExists(root))
        return "(missing)";
    for (const std::string &rel : treeEntries(root)) {
        struct stat st;
        std::string path = root + "/" + rel;
        if (lstat(path.c_str(), &st) != 0)
            continue;
        s << rel << " " << std::oct << st.st_mode << std::dec << " " << st.st_uid << ":" << st.st_gid
          << " " << st.st_size << " " << st.st_mtim.tv_sec << "." << st.st_mtim.tv_nsec;
        if (S_ISREG(st.st_mode))
            s << " " << std::hash<std::string>{}(readFile(path));
        s << "\n";
    }
    return s.str();
}

// The processes whose working directory is dir or below it.
std::vector<std::string> processesIn(const std::string &dir)
{
    std::vector<std::string> found;
    for (const fs::directory_entry &e : fs::directory_iterator("/proc")) {
        std::error_code ec;
        fs::path cwd = fs::read_symlink(e.path() / "cwd", ec);
        if (!ec && (cwd.string() == dir || cwd.string().rfind(dir + "/", 0) == 0))
            found.push_back(e.path().filename().string() + " " + readFile((e.path() / "cmdline").string()));
    }
    return found;
}

std::vector<std::string> numberedHosts(int count)
{
    std::vector<std::string> names;
    for (int i = 1; i <= count; ++i)
        names.push_back("host" + std::string(i < 10 ? "0" : "") + std::to_string(i));
    return names;
}

// A host that started the demo: the chain's output in the play, the files
// in place with their modes, the results fetched and reported.
void expectStarted(const TempDir &tmp, const PlayRun &play, const std::string &host,
                   const std::string &release)
{
    SCOPED_TRACE(host);
    TaskResult start = play.at(host, "Start cqev-remote");
    EXPECT_EQ(start.rc, "0") << start.out;
    EXPECT_NE(start.out.find(kGreeting), std::string::npos) << start.out;
    EXPECT_NE(start.out.find(kGenuine), std::string::npos) << start.out;
    std::string dir = tmp / ("hosts/" + host);
    EXPECT_EQ(modeOf(dir), S_IFDIR | 0755u);
    for (const std::string &f : kShipped) {
        EXPECT_EQ(readFile(dir + "/" + f), readFile(release + "/" + f)) << f;
        EXPECT_EQ(permsOf(dir + "/" + f), f == "cqev-remote" ? 0755u : 0644u) << f;
        EXPECT_EQ(ownerOf(dir + "/" + f), 0u) << f;
    }
    std::string fetched = tmp / ("results/" + host + "/" + kStatusPath);
    ASSERT_TRUE(fileExists(fetched)) << play.log;
    EXPECT_EQ(readFile(fetched), readFile(dir + "/" + kStatusPath));
    TaskResult report = play.at(host, "Report the start");
    EXPECT_EQ(report.status, "ok") << report.msg;
    EXPECT_EQ(report.msg, "cqev-remote exit status 0; status: " + reportedStatus(fetched));
}

} // namespace

// Eight hosts and one whose release has a damaged archive, all at once; then
// the same again, which copies nothing; then the damaged one alone, repaired.
TEST(RemoteFleet, StartsEveryHostAndFailsOnlyTheOneWithADamagedArchive)
{
    std::string skip = fleetSkipReason();
    if (!skip.empty())
        GTEST_SKIP() << skip;
    TempDir tmp;
    std::string release = stageRelease(tmp);
    // The damaged release: bin.tar.gz cut to its first bytes, so its
    // signature is no longer the one qev.sig lists.
    std::string damaged = tmp / "damaged";
    makeDirs(damaged);
    for (const std::string &f : kShipped)
        copyFile(release + "/" + f, damaged + "/" + f, f == "cqev-remote" ? 0755 : 0644);
    writeFile(damaged + "/bin.tar.gz", readFile(release + "/bin.tar.gz").substr(0, 12));

    std::vector<std::string> good = numberedHosts(8);
    std::vector<std::string> all = good;
    all.insert(all.begin(), "damaged"); // sorted
    Hosts hosts = localHosts(tmp, all);
    hosts["damaged"]["qev_release_dir"] = damaged;
    makeDirs(tmp / "hosts");
    std::string inventory = writeInventory(tmp, hosts, release);

    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        PlayRun play = runPlaybook(tmp, inventory);
        EXPECT_EQ(play.exitStatus, 2) << play.log; // some host failed
        ASSERT_EQ(play.hosts(), all) << play.log;
        for (const std::string &host : good)
            expectStarted(tmp, play, host, release);
        for (const std::string &host : all)
            for (const std::string &task : kCopyTasks)
                EXPECT_EQ(play.at(host, task).status, round == 1 ? "changed" : "ok") << host << ": " << task;

        // Everything below each host's results comes back, each to its
        // own host's directory: a file of each host's own, left by round 1.
        for (const std::string &host : all) {
            std::string mine = "qev-remote-results/ApplicationLogs/" + host + ".log";
            if (round == 1)
                writeFile(tmp / ("hosts/" + host + "/" + mine), host + "\n");
            else
                EXPECT_EQ(readFile(tmp / ("results/" + host + "/" + mine)), host + "\n");
        }

        TaskResult start = play.at("damaged", "Start cqev-remote");
        EXPECT_EQ(start.rc, "1") << start.out;
        EXPECT_NE(start.out.find("QEV Error: launcher - bin.tar.gz is not signed. Exiting."), std::string::npos)
            << start.out;
        std::string fetched = tmp / (std::string("results/damaged/") + kStatusPath);
        TaskResult report = play.at("damaged", "Report the start");
        EXPECT_EQ(report.status, "failed");
        EXPECT_EQ(report.msg, "cqev-remote exit status 1; status: " + reportedStatus(fetched));
    }

    // The repaired release reaches only the host that --limit names, and
    // only the file that differs is copied.
    copyFile(release + "/bin.tar.gz", damaged + "/bin.tar.gz", 0644);
    std::string before = snapshot(tmp / "hosts/host01");
    PlayRun play = runPlaybook(tmp, inventory, {"--limit", "damaged"});
    EXPECT_EQ(play.exitStatus, 0) << play.log;
    EXPECT_EQ(play.hosts(), std::vector<std::string>{"damaged"}) << play.log;
    EXPECT_EQ(play.at("damaged", "Copy the signature file and the archives").status, "changed");
    EXPECT_EQ(play.at("damaged", "Copy the launcher").status, "ok");
    expectStarted(tmp, play, "damaged", release);
    EXPECT_EQ(snapshot(tmp / "hosts/host01"), before);
}

// Check mode on hosts never deployed and on hosts whose copy is out of date:
// it tells what would change, and changes, starts and fetches nothing.
TEST(RemoteFleet, CheckModeChangesNothing)
{
    std::string skip = fleetSkipReason();
    if (!skip.empty())
        GTEST_SKIP() << skip;
    TempDir tmp;
    std::string release = stageRelease(tmp);
    std::vector<std::string> names = numberedHosts(8);
    std::vector<std::string> deployed(names.begin(), names.begin() + 4);
    makeDirs(tmp / "hosts");
    std::string inventory = writeInventory(tmp, localHosts(tmp, names), release);
    std::string limit;
    for (const std::string &host : deployed)
        limit += (limit.empty() ? "" : ",") + host;
    PlayRun first = runPlaybook(tmp, inventory, {"--limit", limit});
    ASSERT_EQ(first.exitStatus, 0) << first.log;

    // A newer signature file on the controller; the hosts still have the old.
    writeFile(release + "/qev.sig", readFile(release + "/qev.sig") + std::string(64, 'a') + "\n");
    std::string hostsBefore = snapshot(tmp / "hosts");
    std::string resultsBefore = snapshot(tmp / "results");

    PlayRun check = runPlaybook(tmp, inventory, {"--check"});
    EXPECT_EQ(check.exitStatus, 0) << check.log;
    ASSERT_EQ(check.hosts(), names) << check.log;
    for (const std::string &host : names) {
        SCOPED_TRACE(host);
        bool wasDeployed = std::find(deployed.begin(), deployed.end(), host) != deployed.end();
        EXPECT_EQ(check.at(host, "Create the remote directory").status, wasDeployed ? "ok" : "changed");
        EXPECT_EQ(check.at(host, "Copy the launcher").status, wasDeployed ? "ok" : "changed");
        EXPECT_EQ(check.at(host, "Copy the signature file and the archives").status, "changed");
        EXPECT_EQ(check.at(host, "Start cqev-remote").status, "skipped");
        EXPECT_EQ(check.at(host, "Fetch the results").status, "skipped");
    }
    EXPECT_EQ(snapshot(tmp / "hosts"), hostsBefore);
    EXPECT_EQ(snapshot(tmp / "results"), resultsBefore);
}

// An application that outlasts the timeout is ended, and the report says so.
TEST(RemoteFleet, EndsAStartThatOutlastsItsTimeout)
{
    std::string skip = fleetSkipReason();
    if (!skip.empty())
        GTEST_SKIP() << skip;
    TempDir tmp;
    makeDirs(tmp / "app");
    writeFile(tmp / "app/QEV.pm", "print \"sleeping\\n\";\nsleep 120;\nprint \"woke up\\n\";\n");
    std::string release = stageRelease(tmp, tmp / "app");
    makeDirs(tmp / "hosts");
    Hosts hosts = localHosts(tmp, {"slow"});
    hosts["slow"]["qev_timeout"] = "1";
    PlayRun play = runPlaybook(tmp, writeInventory(tmp, hosts, release));
    EXPECT_EQ(play.exitStatus, 2) << play.log;
    TaskResult start = play.at("slow", "Start cqev-remote");
    EXPECT_EQ(start.rc, "124") << start.out;
    EXPECT_EQ(start.out.find("woke up"), std::string::npos) << start.out;
    TaskResult report = play.at("slow", "Report the start");
    EXPECT_EQ(report.status, "failed");
    EXPECT_EQ(report.msg, "cqev-remote exit status 124 (timed out after 1 s); status: " +
                              reportedStatus(tmp / (std::string("results/slow/") + kStatusPath)));
    EXPECT_EQ(processesIn(tmp / "hosts/slow"), std::vector<std::string>{}) << "the application still runs";
}

// Remote directories the role refuses before it touches the host, one host
// each, and a release that qev-package did not fill.
TEST(AnsibleFleet, RefusesBadRemoteDirectoriesAndIncompleteReleases)
{
    if (findTool("ansible-playbook").empty())
        GTEST_SKIP() << "ansible-playbook is not installed (Debian package ansible-core)";
    if (getuid() != 0)
        GTEST_SKIP() << "the role runs as root: run the suite as root";
    TempDir tmp;
    makeDirs(tmp / "hosts");
    // A release that lacks bin.tar.gz.
    std::string release = tmp / "release";
    makeDirs(release);
    writeFile(release + "/cqev-remote", "#!/bin/sh\nexit 0\n", 0755);
    writeFile(release + "/qev.sig", std::string(64, 'a') + "\n");
    writeFile(release + "/lib64.tar.gz", "");

    // host -> remote directory ("@" stands for tmp/hosts), the task that
    // refuses it and what its message names.
    struct Case {
        const char *host, *remoteDir, *task, *named;
    } const cases[] = {
        {"relative", "hosts/relative", "Check the remote directory", "'hosts/relative'"},
        {"space", "@/with space", "Check the remote directory", "/with space'"},
        {"shared_object", "@/app.so.1", "Check the remote directory", "/app.so.1'"},
        {"dot_dot", "@/a/../b", "Check the remote directory", "/a/../b'"},
        {"trailing_slash", "@/slash/", "Check the remote directory", "/slash/'"},
        {"root", "/", "Check the remote directory", "'/'"},
        {"incomplete_release", "@/incomplete", "Check the release on the controller",
         "/release/bin.tar.gz (qev_release_dir"},
    };
    Hosts hosts;
    for (const Case &c : cases) {
        std::string dir = c.remoteDir;
        if (dir[0] == '@')
            dir = tmp / ("hosts" + dir.substr(1));
        hosts[c.host]["qev_remote_dir"] = dir;
    }
    PlayRun play = runPlaybook(tmp, writeInventory(tmp, hosts, release));
    EXPECT_EQ(play.exitStatus, 2) << play.log;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.host);
        TaskResult check = play.at(c.host, c.task);
        EXPECT_EQ(check.status, "failed") << play.log;
        EXPECT_NE(check.msg.find(c.named), std::string::npos) << check.msg;
        EXPECT_EQ(play.at(c.host, "Create the remote directory").status, "") << "went on after the refusal";
    }
    EXPECT_EQ(treeEntries(tmp / "hosts"), std::vector<std::string>{});
    EXPECT_FALSE(fileExists(tmp / "results"));
}

TEST(AnsibleFleet, RoleAndPlaybookPassAnsibleLint)
{
    std::string lint = findTool("ansible-lint");
    if (lint.empty())
        GTEST_SKIP() << "ansible-lint is not installed";
    TempDir tmp;
    ProgramRun run;
    run.argv = {lint, "--offline", "-p", "--nocolor", "qev-remote.yml", "roles/qev_remote"};
    run.env = ansibleEnv(tmp / "home");
    run.cwd = QEV_SOURCE_DIR "/deploy/ansible";
    ChildResult r = runProgram(run);
    EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
}
