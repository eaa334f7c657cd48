// The recipes for many machines run on the engines they are written for: a
// one-node Slurm cluster started here from Debian's slurm-wlm and munge
// (the daemons in a temporary folder, a slurm.conf written for them), and
// GNU parallel over a real ssh to this host (an sshd of the test's own,
// with a key made for it). Each runs the commands docs/recipes.md prints,
// as printed, with pm420y4m found on PATH, and the joined stream must be
// the one-machine run's bytes.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "files.h"
#include "images.h"
#include "process.h"
#include "tools.h"

namespace {

const std::string y4m = PM420Y4M_BINARY;
constexpr int P5 = 'P' * 256 + '5', P6 = 'P' * 256 + '6';

std::string folderof(const std::string& path)
{
    return path.substr(0, path.rfind('/'));
}

// The part of text from the line head to the next heading of its level
// or above (a line of at most as many #s and a space, outside code
// blocks), and the sh blocks in it.
std::vector<std::string> shblocks(const std::string& text, const std::string& head)
{
    std::vector<std::string> blocks;
    const size_t level = head.find(' ');
    bool in = false, code = false;
    for (size_t at = 0; at < text.size();) {
        const size_t eol = std::min(text.find('\n', at), text.size());
        const std::string line = text.substr(at, eol - at);
        at = eol + 1;
        if (!in) {
            in = line == head;
            continue;
        }
        if (line.rfind("```", 0) == 0) {
            code = !code;
            if (code && line == "```sh")
                blocks.emplace_back();
            else if (code)
                blocks.emplace_back(1, '\0');  // not sh: dropped below
            continue;
        }
        if (code) {
            blocks.back() += line + "\n";
            continue;
        }
        const size_t hashes = line.find_first_not_of('#');
        if (hashes != 0 && hashes <= level && hashes < line.size() && line[hashes] == ' ')
            break;
    }
    std::erase_if(blocks, [](const std::string& b) { return b.rfind('\0', 0) == 0; });
    return blocks;
}

// A recipe's files and commands: the scripts of "A task and the join",
// each a block that starts "#!/bin/sh" and names its file on its next line
// ("# task.sh K N: ..."), and the blocks of the engine's own section, run
// in the folder in turn.
struct Recipe {
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<std::string> commands;

    void writefiles(const TempDir& dir) const
    {
        for (const auto& [name, text] : files)
            writefile(dir / name, text);
    }
};

Recipe recipein(const std::string& heading)
{
    const std::string text = readfile(PM420_SOURCE_DIR "/docs/recipes.md");
    Recipe recipe;
    for (const std::string& block : shblocks(text, "### A task and the join"))
        if (block.rfind("#!/bin/sh\n# ", 0) == 0) {
            const size_t name = 12, end = block.find_first_of(" :", name);
            recipe.files.emplace_back(block.substr(name, end - name), block);
        }
    recipe.commands = shblocks(text, heading);
    return recipe;
}

// Why these daemons cannot be started here: the first program missing of
// the packages named, or not being root; "" when they can.
std::string cannotstart(std::initializer_list<const char*> programs, const char* packages, const char* asroot)
{
    for (const char* program : programs)
        if (access(program, X_OK) != 0)
            return std::string(program) + " is not installed (" + packages + ")";
    return geteuid() != 0 ? asroot : "";
}

// A shell script's outcome in dir with pm420y4m's folder first on PATH.
Outcome shell(const TempDir& dir, const std::string& script)
{
    setenv("PATH", (folderof(y4m) + ":" + std::getenv("PATH")).c_str(), 1);
    return runprogram("/bin/sh", {"-c", script}, dir.path);
}

// Runs the recipe's commands in turn, each to succeed; false at the first
// that fails.
bool runcommands(const TempDir& dir, const Recipe& recipe)
{
    for (const std::string& command : recipe.commands) {
        const Outcome ran = shell(dir, command);
        if (ran.status != 0) {
            ADD_FAILURE() << command << ran.err;
            return false;
        }
    }
    return true;
}

// Frames for a run: count random images of one size, raw P6 and P5, in
// frames.ppm, and the one-machine stream of them.
std::string makeframes(const TempDir& dir, int count)
{
    std::mt19937 rng(28);
    std::string all;
    for (int i = 0; i < count; ++i)
        all += writepnm(randomimage(rng, i % 3 ? P6 : P5, 34, 20), {true, &rng});
    writefile(dir / "frames.ppm", all);
    const Outcome whole = runprogram(y4m, {"frames.ppm"}, dir.path);
    EXPECT_EQ(whole.status, 0) << whole.err;
    return whole.out;
}

// Runs body until it is true or seconds have passed; returns its last value.
template <typename Body>
bool within(double seconds, Body body)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        if (body())
            return true;
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

// munged, slurmctld and slurmd on this host, everything of theirs in one
// temporary folder, SLURM_CONF set for the commands; stopped when it goes.
struct Cluster {
    TempDir state;
    std::string skip;  // why no cluster runs here, or ""

    Cluster()
    {
        skip = cannotstart({"/usr/sbin/munged", "/usr/sbin/slurmctld", "/usr/sbin/slurmd", "/usr/bin/sbatch"},
                           "Debian's slurm-wlm and munge", "slurmd starts jobs as root alone");
        if (!skip.empty())
            return;
        char host[256] = {};
        gethostname(host, sizeof host - 1);
        const std::string short_host = std::string(host).substr(0, std::string(host).find('.'));
        const std::string d = state.path;
        mkdir((d + "/munge").c_str(), 0700);
        mkdir((d + "/spool").c_str(), 0755);
        mkdir((d + "/save").c_str(), 0755);
        std::mt19937_64 rng(std::random_device{}());
        std::string key;
        for (int i = 0; i < 1024; ++i)
            key += static_cast<char>(rng());
        writefile(d + "/munge/key", key);
        chmod((d + "/munge/key").c_str(), 0600);
        const Outcome munged =
            runprogram("/usr/sbin/munged", {"--key-file=" + d + "/munge/key", "--socket=" + d + "/munge/socket", "--pid-file=" + d + "/munge/pid", "--log-file=" + d + "/munge/log", "--seed-file=" + d + "/munge/seed", "--force"},
                       d);
        if (munged.status != 0) {
            skip = "munged did not start: " + munged.err + readfile(d + "/munge/log");
            return;
        }
        // Ports of its own, so that a cluster of the machine's is not in the
        // way; room for many tasks at once whatever the processors.
        const int port = 20000 + static_cast<int>(getpid() % 20000);
        writefile(d + "/slurm.conf",
                  "ClusterName=pm420test\nSlurmctldHost=" + short_host + "(127.0.0.1)\n"
                                                                         "SlurmUser=root\nSlurmdUser=root\n"
                                                                         "SlurmctldPort=" +
                      std::to_string(port) + "\nSlurmdPort=" + std::to_string(port + 1) + "\n"
                                                                                          "AuthType=auth/munge\nCredType=cred/munge\nAuthInfo=socket=" +
                      d + "/munge/socket\n"
                          "StateSaveLocation=" +
                      d + "/save\nSlurmdSpoolDir=" + d + "/spool\n"
                                                         "SlurmctldPidFile=" +
                      d + "/slurmctld.pid\nSlurmdPidFile=" + d + "/slurmd.pid\n"
                                                                 "SlurmctldLogFile=" +
                      d + "/slurmctld.log\nSlurmdLogFile=" + d + "/slurmd.log\n"
                                                                 "ProctrackType=proctrack/linuxproc\nTaskPlugin=task/none\nMpiDefault=none\n"
                                                                 "SelectType=select/cons_tres\nSelectTypeParameters=CR_Core\n"
                                                                 "SchedulerType=sched/builtin\nSchedulerParameters=sched_interval=1,batch_sched_delay=0\nKillWait=10\n"
                                                                 "SlurmdParameters=config_overrides\nReturnToService=2\n"
                                                                 "JobAcctGatherType=jobacct_gather/none\nAccountingStorageType=accounting_storage/none\n"
                                                                 "NodeName=" +
                      short_host + " NodeAddr=127.0.0.1 CPUs=16 State=UNKNOWN\n"
                                   "PartitionName=test Nodes=" +
                      short_host + " Default=YES MaxTime=INFINITE State=UP\n");
        setenv("SLURM_CONF", (d + "/slurm.conf").c_str(), 1);
        for (const char* daemon : {"/usr/sbin/slurmctld", "/usr/sbin/slurmd"}) {
            const Outcome started = runprogram(daemon, {"-f", d + "/slurm.conf"}, d);
            if (started.status != 0) {
                skip = std::string(daemon) + " did not start: " + started.err;
                return;
            }
        }
        if (!within(30, [&] { return runprogram("/usr/bin/sinfo", {"-h", "-o", "%t"}, d).out == "idle\n"; }))
            skip = "the node did not come up: " + readfile(d + "/slurmd.log") + readfile(d + "/slurmctld.log");
    }

    ~Cluster()
    {
        for (const char* pid : {"/slurmd.pid", "/slurmctld.pid", "/munge/pid"}) {
            const std::string text = readfile(state.path + pid);
            if (!text.empty()) {
                const pid_t p = std::atoi(text.c_str());
                kill(p, SIGTERM);
                within(10, [p] { return kill(p, 0) != 0; });
            }
        }
        unsetenv("SLURM_CONF");
    }

    // Whether every job has left the queue within seconds.
    bool drained(double seconds) const
    {
        return within(seconds, [&] {
            const Outcome q = runprogram("/usr/bin/squeue", {"-h"}, state.path);
            return q.status == 0 && q.out.empty();
        });
    }
};

TEST(Slurm, ArrayRecipeJoinsIntoTheOneMachineRun)
{
    const Cluster cluster;
    if (!cluster.skip.empty())
        GTEST_SKIP() << cluster.skip;
    const Recipe recipe = recipein("### On a Slurm cluster");
    ASSERT_FALSE(recipe.files.empty() || recipe.commands.empty()) << "no Slurm recipe in docs/recipes.md";
    TempDir dir;
    const std::string whole = makeframes(dir, 230);
    recipe.writefiles(dir);
    ASSERT_TRUE(runcommands(dir, recipe));
    ASSERT_TRUE(cluster.drained(300)) << "the jobs did not end";
    EXPECT_TRUE(readfile(dir / "all.y4m") == whole) << readfile(dir / "all.y4m").size() << " bytes against "
                                                    << whole.size();
}

// Files of dir whose names begin with prefix.
std::vector<std::string> named(const TempDir& dir, const std::string& prefix)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path))
        if (entry.path().filename().string().rfind(prefix, 0) == 0)
            names.push_back(entry.path().filename().string());
    return names;
}

// A task of the recipe's array cancelled while it writes its piece leaves
// no piece and no line under their names, and nothing of its own, and the
// array submitted again makes the piece the one-machine run's bytes.
TEST(Slurm, CancelledTaskLeavesNoPieceAndItsRerunMakesIt)
{
    const Cluster cluster;
    if (!cluster.skip.empty())
        GTEST_SKIP() << cluster.skip;
    const Recipe recipe = recipein("### On a Slurm cluster");
    ASSERT_FALSE(recipe.files.empty()) << "no task in docs/recipes.md";
    TempDir dir;
    recipe.writefiles(dir);
    // Long enough to be caught writing: 60 frames of 1080p, 373 MB.
    std::mt19937 rng(28);
    const std::string image = writepnm(randomimage(rng, P6, 1920, 1080), {true, &rng});
    {
        std::string all;
        all.reserve(image.size() * 60);
        for (int i = 0; i < 60; ++i)
            all += image;
        writefile(dir / "frames.ppm", all);
    }
    const std::string submit = "sbatch --parsable --array=0 --wrap 'sh task.sh \"$SLURM_ARRAY_TASK_ID\" 1'";
    const Outcome job = shell(dir, submit);
    ASSERT_EQ(job.status, 0) << job.err;
    bool writing = false;
    within(120, [&] {
        writing = !named(dir, ".part.0000.y4m.").empty();
        return writing || exists(dir / "part.0000.y4m");
    });
    ASSERT_TRUE(writing) << "the task ended before it was seen writing";
    const Outcome cancelled = runprogram("/usr/bin/scancel", {job.out.substr(0, job.out.find('\n'))}, dir.path);
    ASSERT_EQ(cancelled.status, 0) << cancelled.err;
    ASSERT_TRUE(cluster.drained(120)) << "the cancelled task did not end";
    EXPECT_FALSE(exists(dir / "part.0000.y4m")) << "a cancelled task left its piece";
    EXPECT_FALSE(exists(dir / "part.0000.y4m.sha256")) << "a cancelled task left its manifest line";
    EXPECT_TRUE(named(dir, ".part.0000.y4m.").empty()) << "a cancelled task left its temporary file";

    const Outcome again = shell(dir, submit);
    ASSERT_EQ(again.status, 0) << again.err;
    ASSERT_TRUE(cluster.drained(300)) << "the task run again did not end";
    const Outcome whole = runprogram(y4m, {"--no-header", "frames.ppm"}, dir.path);
    ASSERT_EQ(whole.status, 0) << whole.err;
    EXPECT_TRUE(readfile(dir / "part.0000.y4m") == whole.out) << "the piece made again is not the one-machine run's";
    EXPECT_EQ(shell(dir, "sha256sum -c --quiet part.0000.y4m.sha256").status, 0);
}

// An sshd of the test's own on a port of this host, with a host key and a
// user key made for it, and pm420y4m's folder first on its sessions' PATH;
// hosts, a GNU parallel login file that reaches it. Stopped when it goes.
struct Sshd {
    TempDir keys;
    std::string skip;  // why it does not run here, or ""

    Sshd()
    {
        skip = cannotstart({"/usr/sbin/sshd", "/usr/bin/ssh-keygen", "/usr/bin/ssh", "/usr/bin/parallel"},
                           "Debian's openssh-server and parallel", "sshd is started as root alone");
        if (!skip.empty())
            return;
        const std::string d = keys.path;
        for (const char* key : {"host", "user"}) {
            const Outcome made = runprogram("/usr/bin/ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-f", d + "/" + key}, d);
            if (made.status != 0) {
                skip = "ssh-keygen failed: " + made.err;
                return;
            }
        }
        writefile(d + "/authorized", readfile(d + "/user.pub"));
        mkdir("/run/sshd", 0755);  // its privilege separation folder
        const std::string port = std::to_string(40000 + getpid() % 20000);
        writefile(d + "/sshd_config", "Port " + port + "\nListenAddress 127.0.0.1\nHostKey " + d +
                                          "/host\nAuthorizedKeysFile " + d +
                                          "/authorized\nPasswordAuthentication no\nKbdInteractiveAuthentication no\n"
                                          "PermitRootLogin prohibit-password\nStrictModes no\nUsePAM no\nPidFile " +
                                          d + "/sshd.pid\nSetEnv PATH=" + folderof(y4m) + ":" + std::getenv("PATH") +
                                          "\nMaxStartups 100\nMaxSessions 100\n");
        const Outcome started = runprogram("/usr/sbin/sshd", {"-f", d + "/sshd_config", "-E", d + "/sshd.log"}, d);
        if (started.status != 0) {
            skip = "sshd did not start: " + started.err + readfile(d + "/sshd.log");
            return;
        }
        login = "ssh -i " + d + "/user -p " + port + " -o BatchMode=yes -o StrictHostKeyChecking=no -o UserKnownHostsFile=" +
                d + "/known 127.0.0.1";
        if (!within(10, [&] { return runprogram("/bin/sh", {"-c", login + " true"}, d).status == 0; }))
            skip = "ssh to the test's sshd fails: " + readfile(d + "/sshd.log");
    }

    ~Sshd()
    {
        const std::string pid = readfile(keys.path + "/sshd.pid");
        if (!pid.empty())
            kill(std::atoi(pid.c_str()), SIGTERM);
    }

    std::string login;  // the ssh command that logs in
};

TEST(Ssh, ParallelRecipeOverSshJoinsIntoTheOneMachineRun)
{
    const Sshd sshd;
    if (!sshd.skip.empty())
        GTEST_SKIP() << sshd.skip;
    const Recipe recipe = recipein("### GNU parallel over ssh");
    ASSERT_FALSE(recipe.files.empty() || recipe.commands.empty()) << "no ssh recipe in docs/recipes.md";
    TempDir dir;
    const std::string whole = makeframes(dir, 230);
    recipe.writefiles(dir);
    // Four logins of one host, each a machine of the recipe's hosts.
    writefile(dir / "hosts", "4/" + sshd.login + "\n");
    ASSERT_TRUE(runcommands(dir, recipe));
    EXPECT_TRUE(readfile(dir / "all.y4m") == whole) << readfile(dir / "all.y4m").size() << " bytes against "
                                                    << whole.size();
}

}  // namespace
