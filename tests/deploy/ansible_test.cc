// The Ansible role and playbook of deploy/ansible, run against this machine:
// every host of the inventory is a local connection with its own remote
// directory, all started at once, or an sshd on the loopback address in a
// mount namespace of its own, reached as root with a key and become through
// sudo.
#include <arpa/inet.h>
#include <string.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "build_settings.h"
#include "files.h"
#include "packaging_support.h"

namespace {

namespace fs = std::filesystem;

const char kPlaybook[] = QEV_SOURCE_DIR "/deploy/ansible/qev-remote.yml";
const char kGreeting[] = "Hello from the QEV demo application.";
const char kGenuine[] = "Launch token: token genuine";
const char kStatusPath[] = "qev-remote-results/ApplicationLogs/status.txt";
// What a release holds; qev.sig.ed25519 where the build checks the packager's signature.
const std::vector<std::string> kShipped = [] {
    std::vector<std::string> files = {"cqev-remote", "qev.sig", "lib64.tar.gz", "bin.tar.gz"};
    if (QEV_TRUSTED_KEY_COUNT > 0)
        files.push_back("qev.sig.ed25519");
    return files;
}();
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
        return "the demo application is not in this build (" QEV_TEST_DEMO_BIN ")";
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
    run.argv = qevPackageArgv(installTools(tmp / "tools") + "/qev-package", {inst, appBin});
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

// A YAML (here: JSON) inventory of local hosts in the group qev. A value
// that starts with "[" is a JSON list, written as it is.
std::string writeInventory(const TempDir &tmp, const Hosts &hosts, const std::string &release)
{
    std::ostringstream inv;
    inv << "{\"qev\": {\"hosts\": {";
    const char *sep = "";
    for (const auto &[host, vars] : hosts) {
        inv << sep << jsonString(host) << ": {";
        const char *vsep = "";
        for (const auto &[name, value] : vars) {
            inv << vsep << jsonString(name) << ": " << (value.rfind('[', 0) == 0 ? value : jsonString(value));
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
    // The hosts that reported, sorted; not the controller, which checks
    // that the pattern matches hosts.
    std::vector<std::string> hosts() const
    {
        std::vector<std::string> names;
        for (const auto &entry : results)
            if (entry.first.first != "localhost" && (names.empty() || names.back() != entry.first.first))
                names.push_back(entry.first.first);
        return names;
    }
};

// ansible-playbook on the playbook, hermetic: its home, temporary
// directories and configuration all inside tmp, its results through the
// recording callback.
// Hands path and everything below it to uid:gid.
void chownTree(const std::string &path, unsigned uid, unsigned gid)
{
    for (const auto &e : fs::recursive_directory_iterator(path))
        if (lchown(e.path().c_str(), uid, gid) != 0)
            throw std::runtime_error("lchown " + e.path().string() + ": " + strerror(errno));
    if (lchown(path.c_str(), uid, gid) != 0)
        throw std::runtime_error("lchown " + path + ": " + strerror(errno));
}

// With controllerHome set, the controller is the unprivileged test user
// with that home, which it owns.
PlayRun runPlaybook(const TempDir &tmp, const std::string &inventory,
                    const std::vector<std::string> &extra = {}, const std::string &controllerHome = "")
{
    ProgramRun run;
    run.argv = {findTool("ansible-playbook"), "-i", inventory, "--forks", "10", kPlaybook};
    run.argv.insert(run.argv.end(), extra.begin(), extra.end());
    const std::string home = controllerHome.empty() ? tmp / "ansible-home" : controllerHome;
    run.env = ansibleEnv(home, {"ANSIBLE_CALLBACK_PLUGINS=" QEV_FLEET_CALLBACK_DIR,
                                "ANSIBLE_STDOUT_CALLBACK=fleet_record", "ANSIBLE_RETRY_FILES_ENABLED=0"});
    run.cwd = tmp.path();
    if (!controllerHome.empty()) {
        run.unprivileged = true;
        run.cwd = home;
        chownTree(home, testUserUid(), testUserGid());
    }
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
        // The programs and the archive that hold the key are root's alone to read.
        EXPECT_EQ(permsOf(dir + "/" + f), f == "cqev-remote" ? 0711u : f == "lib64.tar.gz" ? 0600u : 0644u) << f;
        EXPECT_EQ(ownerOf(dir + "/" + f), 0u) << f;
    }
    std::string fetched = tmp / ("results/" + host + "/" + kStatusPath);
    ASSERT_TRUE(fileExists(fetched)) << play.log;
    EXPECT_EQ(readFile(fetched), readFile(dir + "/" + kStatusPath));
    TaskResult report = play.at(host, "Report the start");
    EXPECT_EQ(report.status, "ok") << report.msg;
    EXPECT_EQ(report.msg, "cqev-remote exit status 0; status: " + reportedStatus(fetched));
}

// What a host's sshd namespace holds besides the machine's own tree.
struct SshHostSetup {
    unsigned optMode = 0755;     // the mode of its own /opt (a tmpfs)
    bool optQevRemote = false;   // /opt/qev-remote exists there
};

// An sshd in a mount and PID namespace of its own: its /opt, /run and
// /etc/sudoers are its own, and killing it ends every process started
// through it.
struct SshHost {
    pid_t pid = -1; // sshd, the namespace's first process
    int port = 0;
    std::string log;
};

// The keys, authorized_keys and sudoers that every sshd of a test shares.
struct SshKeys {
    std::string dir, clientKey, knownHosts;
};

// Why sshd hosts cannot run here, or "".
std::string sshSkipReason()
{
    if (access("/usr/sbin/sshd", X_OK) != 0)
        return "sshd is not installed (Debian package openssh-server)";
    if (findTool("ssh").empty() || findTool("ssh-keygen").empty())
        return "ssh is not installed (Debian package openssh-client)";
    if (findTool("sudo").empty())
        return "sudo is not installed";
    return "";
}

SshKeys makeSshKeys(const TempDir &tmp)
{
    SshKeys keys;
    keys.dir = tmp / "ssh";
    makeDirs(keys.dir, 0700);
    for (const char *name : {"host_key", "client_key"}) {
        ProgramRun run;
        run.argv = {findTool("ssh-keygen"), "-q", "-t", "ed25519", "-N", "", "-C", name, "-f", keys.dir + "/" + name};
        run.env = packagingEnv();
        ChildResult r = runProgram(run);
        if (r.exitStatus != 0)
            throw std::runtime_error("ssh-keygen failed: " + r.out + r.err);
    }
    keys.clientKey = keys.dir + "/client_key";
    keys.knownHosts = keys.dir + "/known_hosts";
    writeFile(keys.dir + "/authorized_keys", readFile(keys.clientKey + ".pub"), 0600);
    writeFile(keys.dir + "/sudoers", "root ALL=(ALL:ALL) NOPASSWD: ALL\n", 0440);
    return keys;
}

// A loopback port that nothing listens on at the moment.
int freePort()
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error("socket failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    (void)close(fd); /* only asked for a number */
    if (port == 0)
        throw std::runtime_error("no free loopback port");
    return port;
}

bool portAccepts(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    (void)close(fd); /* only tried */
    return ok;
}

[[noreturn]] void setupFailed(const char *what)
{
    dprintf(2, "sshd host set-up: %s: %s\n", what, strerror(errno));
    _exit(127);
}

// The namespace's first process: its own mounts, then sshd in the foreground.
[[noreturn]] void runSshHost(const SshKeys &keys, const SshHostSetup &setup, const std::string &config,
                             const std::string &log)
{
    int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0)
        _exit(127);
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
        setupFailed("PR_SET_PDEATHSIG");
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        setupFailed("making / private");
    if (mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
        setupFailed("mounting /proc");
    char optOptions[32];
    snprintf(optOptions, sizeof optOptions, "mode=%o", setup.optMode);
    if (mount("tmpfs", "/opt", "tmpfs", 0, optOptions) != 0)
        setupFailed("mounting /opt");
    if (setup.optQevRemote && mkdir("/opt/qev-remote", 0755) != 0)
        setupFailed("making /opt/qev-remote");
    if (mount("tmpfs", "/run", "tmpfs", MS_NOSUID | MS_NODEV, "mode=755") != 0 || mkdir("/run/sshd", 0755) != 0)
        setupFailed("making /run/sshd");
    if (mount((keys.dir + "/sudoers").c_str(), "/etc/sudoers", nullptr, MS_BIND, nullptr) != 0)
        setupFailed("mounting /etc/sudoers");
    execl("/usr/sbin/sshd", "/usr/sbin/sshd", "-D", "-e", "-f", config.c_str(), static_cast<char *>(nullptr));
    setupFailed("exec sshd");
}

SshHost startSshHost(const TempDir &tmp, const SshKeys &keys, const std::string &name, const SshHostSetup &setup)
{
    SshHost host;
    host.port = freePort();
    host.log = tmp / ("ssh/" + name + ".log");
    std::string config = tmp / ("ssh/" + name + ".conf");
    writeFile(config, "Port " + std::to_string(host.port) +
                          "\nListenAddress 127.0.0.1\nHostKey " + keys.dir + "/host_key\n"
                          "AuthorizedKeysFile " + keys.dir + "/authorized_keys\n"
                          "PubkeyAuthentication yes\nPasswordAuthentication no\n"
                          "KbdInteractiveAuthentication no\nPermitRootLogin prohibit-password\n"
                          "UsePAM no\nStrictModes no\nPidFile none\nSubsystem sftp internal-sftp\n",
              0600);
    fflush(nullptr);
    // A fork into new namespaces: the child is their first process.
    long pid = syscall(SYS_clone, CLONE_NEWNS | CLONE_NEWPID | SIGCHLD, nullptr, nullptr, nullptr, nullptr);
    if (pid < 0)
        throw std::runtime_error(std::string("clone failed: ") + strerror(errno));
    if (pid == 0)
        runSshHost(keys, setup, config, host.log);
    host.pid = static_cast<pid_t>(pid);
    // Bounded: sshd listens within moments or has died.
    for (int i = 0; i < 200 && !portAccepts(host.port); ++i) {
        int status;
        if (waitpid(host.pid, &status, WNOHANG) == host.pid) {
            host.pid = -1;
            throw std::runtime_error("sshd for " + name + " ended: " + readFile(host.log));
        }
        usleep(50 * 1000);
    }
    return host;
}

// Ends each sshd and with it everything that ran in its namespace.
struct SshHosts {
    std::map<std::string, SshHost> hosts;
    ~SshHosts()
    {
        for (auto &[name, host] : hosts) {
            if (host.pid <= 0)
                continue;
            (void)kill(host.pid, SIGKILL); /* it may have ended: the wait tells nothing more */
            (void)waitpid(host.pid, nullptr, 0); /* SIGKILL cannot be caught: this returns */
        }
    }
    // path as the host sees it, through its namespace.
    std::string inside(const std::string &name, const std::string &path) const
    {
        return "/proc/" + std::to_string(hosts.at(name).pid) + "/root" + path;
    }
};

// The connection variables of a host reached through sshd at port.
void sshVars(std::map<std::string, std::string> &vars, const SshKeys &keys, int port)
{
    vars["ansible_connection"] = "ssh";
    vars["ansible_host"] = "127.0.0.1";
    vars["ansible_port"] = std::to_string(port);
    vars["ansible_user"] = "root";
    vars["ansible_become_method"] = "sudo";
    vars["ansible_ssh_private_key_file"] = keys.clientKey;
    vars["ansible_ssh_common_args"] = "-F /dev/null -o IdentitiesOnly=yes -o BatchMode=yes -o ConnectTimeout=10 "
                                      "-o StrictHostKeyChecking=accept-new -o UserKnownHostsFile=" +
                                      keys.knownHosts;
}

// The user's arguments as the application printed them, one "arg<...>" line each.
std::vector<std::string> printedArgs(const std::string &out)
{
    std::vector<std::string> args;
    for (const std::string &line : splitLines(out))
        if (line.rfind("arg<", 0) == 0 && line.size() >= 5 && line.back() == '>')
            args.push_back(line.substr(4, line.size() - 5));
    return args;
}

std::string jsonList(const std::vector<std::string> &items)
{
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i)
        out += (i ? ", " : "") + jsonString(items[i]);
    return out + "]";
}

// A copy of release in tmp/damaged with bin.tar.gz cut to its first bytes,
// so that its signature is no longer the one qev.sig lists.
std::string damagedRelease(const TempDir &tmp, const std::string &release)
{
    std::string damaged = tmp / "damaged";
    makeDirs(damaged);
    for (const std::string &f : kShipped)
        copyFile(release + "/" + f, damaged + "/" + f, f == "cqev-remote" ? 0755 : 0644);
    writeFile(damaged + "/bin.tar.gz", readFile(release + "/bin.tar.gz").substr(0, 12));
    return damaged;
}

// Runs the fleet on this machine; skips where it cannot (see fleetSkipReason).
class RemoteFleet : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string skip = fleetSkipReason();
        if (!skip.empty())
            GTEST_SKIP() << skip;
    }
};

} // namespace

// Eight hosts and one whose release has a damaged archive, all at once; then
// the same again, which copies nothing; then the damaged one alone, repaired.
TEST_F(RemoteFleet, StartsEveryHostAndFailsOnlyTheOneWithADamagedArchive)
{
    TempDir tmp;
    std::string release = stageRelease(tmp);
    std::string damaged = damagedRelease(tmp, release);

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
        // The launcher's own reason, not the status file's silence.
        TaskResult report = play.at("damaged", "Report the start");
        EXPECT_EQ(report.status, "failed");
        EXPECT_EQ(report.msg, "cqev-remote exit status 1; QEV Error: launcher - bin.tar.gz is not signed. Exiting.");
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
TEST_F(RemoteFleet, CheckModeChangesNothing)
{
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
TEST_F(RemoteFleet, EndsAStartThatOutlastsItsTimeout)
{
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

// A release of stand-ins: its cqev-remote a shell script (script), the
// rest empty.
static std::string fakeRelease(const std::string &dir, const std::string &script)
{
    makeDirs(dir);
    writeFile(dir + "/cqev-remote", "#!/bin/sh\n" + script, 0755);
    writeFile(dir + "/qev.sig", std::string(64, 'a') + "\n");
    writeFile(dir + "/lib64.tar.gz", "");
    writeFile(dir + "/bin.tar.gz", "");
    return dir;
}

// Remote directories and arguments the role refuses before it touches the
// host, one host each, and a release that qev-package did not fill.
TEST(AnsibleFleet, RefusesBadRemoteDirectoriesArgumentsAndIncompleteReleases)
{
    if (findTool("ansible-playbook").empty())
        GTEST_SKIP() << "ansible-playbook is not installed (Debian package ansible-core)";
    if (getuid() != 0 || !canDropPrivileges())
        GTEST_SKIP() << "the role runs as root: run the suite as root";
    TempDir tmp;
    makeDirs(tmp / "hosts");
    // A release that lacks bin.tar.gz, and a complete one.
    std::string release = fakeRelease(tmp / "release", "exit 0\n");
    ASSERT_EQ(unlink((release + "/bin.tar.gz").c_str()), 0);
    std::string complete = fakeRelease(tmp / "complete", "exit 0\n");
    // A user's own directory, and the remote directories that lead to it or are like it.
    const std::string mine = tmp / "users/mine";
    makeDirs(mine, 0755);
    ASSERT_EQ(chown(mine.c_str(), testUserUid(), testUserGid()), 0);
    ASSERT_EQ(symlink(mine.c_str(), (tmp / "hosts/link").c_str()), 0);
    makeDirs(tmp / "hosts/users_own", 0755);
    ASSERT_EQ(chown((tmp / "hosts/users_own").c_str(), testUserUid(), testUserGid()), 0);
    makeDirs(tmp / "hosts/open", 0757);
    ASSERT_EQ(chmod((tmp / "hosts/open").c_str(), 0757), 0);

    // host -> remote directory ("@" stands for tmp/hosts), its arguments
    // (JSON, or "" for the default), the task that refuses it and what its
    // message names.
    struct Case {
        const char *host, *remoteDir, *args, *task, *named;
    } const cases[] = {
        {"relative", "hosts/relative", "", "Check the remote directory", "'hosts/relative'"},
        {"space", "@/with space", "", "Check the remote directory", "/with space'"},
        {"shared_object", "@/app.so.1", "", "Check the remote directory", "/app.so.1'"},
        {"dot_dot", "@/a/../b", "", "Check the remote directory", "/a/../b'"},
        {"trailing_slash", "@/slash/", "", "Check the remote directory", "/slash/'"},
        {"root", "/", "", "Check the remote directory", "'/'"},
        {"incomplete_release", "@/incomplete", "", "Check the release on the controller",
         "/release/bin.tar.gz (qev_release_dir"},
        // The directory itself, before anything is created, chowned or copied.
        {"link", "@/link", "", "Check the remote directory and its parents", "/hosts/link is a symbolic link"},
        {"users_own", "@/users_own", "", "Check the remote directory and its parents",
         "/hosts/users_own is not owned by root"},
        {"open", "@/open", "", "Check the remote directory and its parents", "/hosts/open is writable by others"},
        // A string is refused, not split into characters; so is a number.
        {"string_args", "@/string_args", "\"hello\"", "Check the arguments",
         "qev_args must be a list, not str 'hello'"},
        {"number_arg", "@/number_arg", "[\"-rs\", 42]", "Check the arguments",
         "qev_args[1] must be a string, not int 42"},
    };
    Hosts hosts;
    for (const Case &c : cases) {
        std::string dir = c.remoteDir;
        if (dir[0] == '@')
            dir = tmp / ("hosts" + dir.substr(1));
        hosts[c.host]["qev_remote_dir"] = dir;
        if (std::string(c.host) != "incomplete_release")
            hosts[c.host]["qev_release_dir"] = complete;
        if (c.args[0] == '[')
            hosts[c.host]["qev_args"] = c.args;
    }
    const std::string before = snapshot(tmp / "hosts");
    const std::string mineBefore = snapshot(tmp / "users");
    // A string as a list would be written: JSON's own string, not this writer's.
    std::string inventory = writeInventory(tmp, hosts, release);
    std::string text = readFile(inventory);
    const std::string plain = "\"qev_remote_dir\": " + jsonString(tmp / "hosts/string_args");
    ASSERT_NE(text.find(plain), std::string::npos);
    text.replace(text.find(plain), plain.size(), plain + ", \"qev_args\": \"hello\"");
    writeFile(inventory, text);

    PlayRun play = runPlaybook(tmp, inventory);
    EXPECT_EQ(play.exitStatus, 2) << play.log;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.host);
        TaskResult check = play.at(c.host, c.task);
        EXPECT_EQ(check.status, "failed") << play.log;
        EXPECT_NE(check.msg.find(c.named), std::string::npos) << check.msg;
        EXPECT_EQ(play.at(c.host, "Create the remote directory").status, "") << "went on after the refusal";
    }
    EXPECT_EQ(snapshot(tmp / "hosts"), before);
    EXPECT_EQ(snapshot(tmp / "users"), mineBefore) << "the user's directory was changed";
    EXPECT_FALSE(fileExists(tmp / "results"));
}

// A failed start's line: the chain's last QEV Error line and the last lines
// of its standard error (a tool's reason, here tar's), timeout's own left
// out; and the arguments exactly as listed, templates and all.
TEST(AnsibleFleet, AFailedStartNamesItsLastErrorAndStandardErrorAndArgumentsStayUntemplated)
{
    if (findTool("ansible-playbook").empty())
        GTEST_SKIP() << "ansible-playbook is not installed (Debian package ansible-core)";
    if (getuid() != 0)
        GTEST_SKIP() << "the role runs as root: run the suite as root";
    TempDir tmp;
    makeDirs(tmp / "hosts");
    std::string release = fakeRelease(tmp / "release",
                                      "for a in \"$@\"; do printf 'arg<%s>\\n' \"$a\"; done\n"
                                      "echo 'QEV Error: first'\n"
                                      "echo 'QEV Error: launcher - library extraction failed. Exiting.'\n"
                                      "echo 'an early line' >&2\n"
                                      "echo 'timeout: not ours' >&2\n"
                                      "echo 'tar: lib64/x: Cannot write: No space left on device' >&2\n"
                                      "echo 'tar: Exiting with failure status due to previous errors' >&2\n"
                                      "echo 'gzip: stdout: Broken pipe' >&2\n"
                                      "exit 1\n");
    const std::vector<std::string> args = {"-rs", "{{ 6*7 }}", "{{ undefined_here }}", "{% raw %}", "{# x #}",
                                           "a b", ""};
    Hosts hosts = localHosts(tmp, {"full"});
    hosts["full"]["qev_args"] = jsonList(args);
    PlayRun play = runPlaybook(tmp, writeInventory(tmp, hosts, release));
    EXPECT_EQ(play.exitStatus, 2) << play.log;
    EXPECT_EQ(printedArgs(play.at("full", "Start cqev-remote").out), args) << play.log;
    EXPECT_EQ(play.at("full", "Report the start").msg,
              "cqev-remote exit status 1; QEV Error: launcher - library extraction failed. Exiting.; standard error: "
              "tar: lib64/x: Cannot write: No space left on device | tar: Exiting with failure status due to "
              "previous errors | gzip: stdout: Broken pipe")
        << play.log;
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

// Batches of one host each, the first two failing whole: the later batches
// still start, and the run fails with the status Ansible gives a failed host.
TEST_F(RemoteFleet, SerialBatchesGoOnAfterABatchThatFailsWhole)
{
    TempDir tmp;
    std::string release = stageRelease(tmp);
    std::string damaged = damagedRelease(tmp, release);
    makeDirs(tmp / "hosts");
    // Sorted, so in this order in the inventory: both failing ones first.
    Hosts hosts = localHosts(tmp, {"a_damaged", "b_refused", "c_good", "d_good"});
    hosts["a_damaged"]["qev_release_dir"] = damaged;
    hosts["b_refused"]["qev_remote_dir"] = "relative";
    PlayRun play = runPlaybook(tmp, writeInventory(tmp, hosts, release), {"-e", "qev_serial=1"});
    EXPECT_EQ(play.exitStatus, 2) << play.log;
    EXPECT_EQ(play.hosts(), (std::vector<std::string>{"a_damaged", "b_refused", "c_good", "d_good"})) << play.log;
    for (const char *host : {"c_good", "d_good"})
        expectStarted(tmp, play, host, release);
    struct Case {
        const char *host, *msg;
    } const cases[] = {
        {"a_damaged", "cqev-remote exit status 1; QEV Error: launcher - bin.tar.gz is not signed. Exiting."},
        {"b_refused", "qev_remote_dir 'relative' must be an absolute path"},
    };
    for (const Case &c : cases) {
        TaskResult report = play.at(c.host, "Report the start");
        EXPECT_EQ(report.status, "failed") << c.host;
        EXPECT_EQ(report.msg.rfind(c.msg, 0), 0u) << c.host << ": " << report.msg;
    }
}

// An inventory without the group qev fails the run, saying so, instead of
// starting nothing with status 0; the README's command finds the example
// inventory's hosts from a fresh clone.
TEST(AnsibleFleet, NoMatchingHostFailsAndTheExampleInventoryIsFound)
{
    if (findTool("ansible-playbook").empty())
        GTEST_SKIP() << "ansible-playbook is not installed (Debian package ansible-core)";
    TempDir tmp;
    writeFile(tmp / "inventory.yml", "{\"other\": {\"hosts\": {\"elsewhere\": {}}}}\n");
    PlayRun none = runPlaybook(tmp, tmp / "inventory.yml", {"-e", "qev_release_dir=" + tmp.path()});
    EXPECT_EQ(none.exitStatus, 2) << none.log;
    TaskResult check = none.at("localhost", "Check that the host pattern matches hosts");
    EXPECT_EQ(check.status, "failed") << none.log;
    EXPECT_NE(check.msg.find("no host of the inventory matches 'qev'"), std::string::npos) << check.msg;
    EXPECT_EQ(none.hosts(), std::vector<std::string>{}) << none.log;

    // As the README has it, with --list-hosts so that nothing is contacted.
    copyFile(QEV_SOURCE_DIR "/deploy/ansible/inventory.example.ini", tmp / "inventory.ini", 0644);
    ProgramRun run;
    run.argv = {findTool("ansible-playbook"), "-i", "inventory.ini", "-f", "20", kPlaybook,
                "-e", "qev_release_dir=/srv/stage/qev", "--list-hosts"};
    run.env = ansibleEnv(tmp / "ansible-home");
    run.cwd = tmp.path();
    ChildResult r = runProgram(run);
    EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
    for (const char *host : {"app1.example.org", "app2.example.org", "app3.example.org"})
        EXPECT_NE(r.out.find(host), std::string::npos) << host << "\n" << r.out;
}

// Hosts reached over SSH as root with a key, become through sudo, one batch
// each: one whose /opt/qev-remote exists, one whose /opt the chain would not
// trust, one plain, and one that nothing answers. Arguments reach the
// application as listed; check mode refuses the untrusted host too.
TEST_F(RemoteFleet, OverSshWithSudo)
{
    std::string skip = sshSkipReason();
    if (!skip.empty())
        GTEST_SKIP() << skip;
    TempDir tmp;
    makeDirs(tmp / "app");
    writeFile(tmp / "app/QEV.pm", "print \"arg<$_>\\n\" for @ARGV[6 .. $#ARGV];\n");
    std::string release = stageRelease(tmp, tmp / "app");
    SshKeys keys = makeSshKeys(tmp);
    SshHosts ssh;
    ssh.hosts["b_untrusted"] = startSshHost(tmp, keys, "b_untrusted", {0775, false});
    ssh.hosts["c_opt_status"] = startSshHost(tmp, keys, "c_opt_status", {0755, true});
    ssh.hosts["d_plain"] = startSshHost(tmp, keys, "d_plain", {0755, false});

    // Nothing a shell, the command module, timeout or Ansible's templating
    // would change on the way.
    const std::vector<std::string> args = {"-rs", "$HOME;id", "~", "~root/x", "a b", "it's", "say \"hi\"",
                                           "${PATH}", "*", "$(id)", "`id`", "back\\slash", "", "{{ 6*7 }}",
                                           "{% raw %}"};
    Hosts hosts;
    for (const auto &[name, host] : ssh.hosts)
        sshVars(hosts[name], keys, host.port);
    sshVars(hosts["a_gone"], keys, freePort());
    for (auto &[name, vars] : hosts)
        vars["qev_args"] = jsonList(args);
    std::string inventory = writeInventory(tmp, hosts, release);
    const char untrusted[] = "the chain would not trust /opt/qev-remote-app: /opt is writable by its group";

    // Check mode: the untrusted host fails at once, the others would copy.
    PlayRun check = runPlaybook(tmp, inventory, {"--check", "--limit", "b_untrusted,d_plain"});
    EXPECT_EQ(check.exitStatus, 2) << check.log;
    EXPECT_EQ(check.at("b_untrusted", "Check the remote directory and its parents").status, "failed") << check.log;
    EXPECT_EQ(check.at("b_untrusted", "Report the start").msg.rfind(untrusted, 0), 0u) << check.log;
    EXPECT_EQ(check.at("d_plain", "Copy the launcher").status, "changed") << check.log;
    EXPECT_EQ(check.at("d_plain", "Report the start").status, "ok") << check.log;
    EXPECT_FALSE(fileExists(ssh.inside("d_plain", "/opt/qev-remote-app")));

    PlayRun play = runPlaybook(tmp, inventory, {"-e", "qev_serial=1"});
    EXPECT_EQ(play.exitStatus, 4) << play.log; // a host was unreachable, which outranks a failed one
    EXPECT_EQ(play.hosts(), (std::vector<std::string>{"a_gone", "b_untrusted", "c_opt_status", "d_plain"}))
        << play.log;
    EXPECT_EQ(play.at("a_gone", "Reach the unreachable host again").status, "unreachable") << play.log;

    TaskResult refused = play.at("b_untrusted", "Report the start");
    EXPECT_EQ(refused.status, "failed") << play.log;
    EXPECT_EQ(refused.msg.rfind(untrusted, 0), 0u) << refused.msg;
    EXPECT_EQ(play.at("b_untrusted", "Create the remote directory").status, "") << "went on after the refusal";
    EXPECT_FALSE(fileExists(ssh.inside("b_untrusted", "/opt/qev-remote-app")));

    struct Case {
        const char *host;
        bool optStatus; // /opt/qev-remote's status file fetched too
    } const started[] = {{"c_opt_status", true}, {"d_plain", false}};
    for (const Case &c : started) {
        SCOPED_TRACE(c.host);
        TaskResult start = play.at(c.host, "Start cqev-remote");
        EXPECT_EQ(start.rc, "0") << start.out;
        EXPECT_EQ(printedArgs(start.out), args) << start.out;
        std::string dir = ssh.inside(c.host, "/opt/qev-remote-app");
        for (const std::string &f : kShipped)
            EXPECT_EQ(readFile(dir + "/" + f), readFile(release + "/" + f)) << f;
        std::string fetched = tmp / ("results/" + std::string(c.host) + "/" + kStatusPath);
        EXPECT_EQ(readFile(fetched), readFile(dir + "/" + kStatusPath));
        std::string optFile = "/opt/qev-remote/" + std::string(kStatusPath);
        std::string optFetched = tmp / ("results/" + std::string(c.host) + optFile);
        std::string expected = "cqev-remote exit status 0; status: " + reportedStatus(fetched);
        if (c.optStatus) {
            // The launcher's first line, before it knew its installation.
            EXPECT_EQ(firstLine(readFile(optFetched)), "launcher: determine base path.");
            EXPECT_EQ(readFile(optFetched), readFile(ssh.inside(c.host, optFile)));
            expected += "; /opt/qev-remote status: " + reportedStatus(optFetched);
        } else {
            EXPECT_FALSE(fileExists(optFetched));
        }
        EXPECT_EQ(firstLine(readFile(fetched)), "Wrapper: initialization complete. Start application.");
        EXPECT_EQ(play.at(c.host, "Report the start").msg, expected);
    }
}

// The README's route for a controller that is not root: the installed
// release is root's (cqev-remote 0711), so the controller's user stages a
// copy of its own as the README's commands make it, and starts a host over
// SSH with it; pointed at the installed release, every host fails at once,
// naming the files it cannot read.
TEST_F(RemoteFleet, AControllerThatIsNotRootStartsAReleaseStagedAsTheReadmeSays)
{
    std::string skip = sshSkipReason();
    if (!skip.empty())
        GTEST_SKIP() << skip;
    if (!canDropPrivileges())
        GTEST_SKIP() << "needs root to run the controller as the unprivileged test user";
    TempDir tmp;
    ASSERT_EQ(chmod(tmp.path().c_str(), 0755), 0); // the controller reaches its home below it
    makeDirs(tmp / "app");
    writeFile(tmp / "app/QEV.pm", "print \"arg<$_>\\n\" for @ARGV[6 .. $#ARGV];\n");
    std::string release = stageRelease(tmp, tmp / "app");
    ASSERT_EQ(permsOf(release + "/cqev-remote"), 0711u);
    SshKeys keys = makeSshKeys(tmp);
    SshHosts ssh;
    ssh.hosts["plain"] = startSshHost(tmp, keys, "plain", {0755, false});

    // The controller's home: its key, its known hosts and its results.
    const std::string home = tmp / "controller";
    makeDirs(home, 0700);
    SshKeys own{home, home + "/key", home + "/known_hosts"};
    copyFile(keys.clientKey, own.clientKey, 0600);
    const std::string user = std::to_string(testUserUid());
    // The README's two commands, as root (here without sudo).
    const std::string staged = home + "/qev-release";
    ProgramRun stage;
    stage.argv = {"/bin/sh", "-c",
                  "install -d -m 0700 -o \"$1\" \"$2\" && install -m 0600 -o \"$1\" \"$3/cqev-remote\" \"$3/qev.sig\" "
                  "\"$3/qev.sig.ed25519\" \"$3/lib64.tar.gz\" \"$3/bin.tar.gz\" \"$2/\"",
                  "sh", user, staged, release};
    stage.env = packagingEnv();
    ChildResult staging = runProgram(stage);
    ASSERT_EQ(staging.exitStatus, 0) << staging.out << staging.err;
    ASSERT_EQ(lchown(own.clientKey.c_str(), testUserUid(), testUserGid()), 0);
    ASSERT_EQ(lchown(home.c_str(), testUserUid(), testUserGid()), 0);

    Hosts hosts;
    sshVars(hosts["plain"], own, ssh.hosts["plain"].port);
    hosts["plain"]["qev_args"] = jsonList({"-rs", "a b"});
    hosts["plain"]["qev_results_dir"] = home + "/results";
    for (const auto &[dir, exitStatus] : std::vector<std::pair<std::string, int>>{{release, 2}, {staged, 0}}) {
        SCOPED_TRACE(dir);
        std::string inventory = writeInventory(tmp, hosts, dir);
        PlayRun play = runPlaybook(tmp, inventory, {}, home + "/ansible-home");
        EXPECT_EQ(play.exitStatus, exitStatus) << play.log;
        TaskResult report = play.at("plain", "Report the start");
        if (exitStatus != 0) {
            // Both files that hold the key are root's alone.
            EXPECT_EQ(report.msg.rfind("the controller's user cannot read " + canonical(release) + "/cqev-remote, " +
                                           canonical(release) + "/lib64.tar.gz: ",
                                       0),
                      0u)
                << report.msg;
            EXPECT_EQ(play.at("plain", "Create the remote directory").status, "") << "went on after the refusal";
            continue;
        }
        EXPECT_EQ(printedArgs(play.at("plain", "Start cqev-remote").out), (std::vector<std::string>{"-rs", "a b"}))
            << play.log;
        EXPECT_EQ(report.status, "ok") << play.log;
        const std::string remote = ssh.inside("plain", "/opt/qev-remote-app");
        EXPECT_EQ(permsOf(remote + "/cqev-remote"), 0711u);
        EXPECT_EQ(readFile(remote + "/cqev-remote"), readFile(release + "/cqev-remote"));
        EXPECT_TRUE(fileExists(home + "/results/plain/" + kStatusPath));
    }
}

// The role in a playbook of one's own, without the deferred report: a
// refused host fails at the role's end, an unreachable one is Ansible's
// unreachable host at once.
TEST(AnsibleFleet, TheRoleAloneFailsItsHostsItself)
{
    if (findTool("ansible-playbook").empty())
        GTEST_SKIP() << "ansible-playbook is not installed (Debian package ansible-core)";
    if (getuid() != 0)
        GTEST_SKIP() << "the role runs as root: run the suite as root";
    if (findTool("ssh").empty())
        GTEST_SKIP() << "ssh is not installed (Debian package openssh-client)";
    TempDir tmp;
    std::string release = tmp / "release";
    makeDirs(release);
    for (const std::string &f : kShipped)
        writeFile(release + "/" + f, "", 0644);
    Hosts hosts;
    hosts["refused"]["qev_remote_dir"] = "relative";
    SshKeys keys{tmp / "no-keys", tmp / "no-keys/key", tmp / "no-keys/known_hosts"};
    sshVars(hosts["gone"], keys, freePort());
    std::string inventory = writeInventory(tmp, hosts, release);
    std::string playbook = tmp / "own.yml";
    writeFile(playbook, "- name: Own\n  hosts: qev\n  become: true\n  gather_facts: false\n"
                        "  roles:\n    - role: qev_remote\n");
    ProgramRun run;
    run.argv = {findTool("ansible-playbook"), "-i", inventory, playbook};
    run.env = ansibleEnv(tmp / "ansible-home", {"ANSIBLE_CALLBACK_PLUGINS=" QEV_FLEET_CALLBACK_DIR,
                                                "ANSIBLE_STDOUT_CALLBACK=fleet_record",
                                                "ANSIBLE_RETRY_FILES_ENABLED=0",
                                                "ANSIBLE_ROLES_PATH=" QEV_SOURCE_DIR "/deploy/ansible/roles"});
    run.cwd = tmp.path();
    ChildResult r = runProgram(run);
    EXPECT_EQ(r.exitStatus, 4) << r.out << r.err;
    EXPECT_NE(r.out.find("gone\tReach the host\tunreachable"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("refused\tReport the start\tfailed\t\tqev_remote_dir 'relative'"), std::string::npos)
        << r.out;
}
