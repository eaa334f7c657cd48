/*
 * Starts children with fork, their output on pipes, and gathers what they wrote and how they ended
 * in an Outcome; it also opens pseudo-terminals. runforked calls a function in the child, while
 * runprogram arranges descriptors, folder and limits there and then executes a program. Both end
 * in collect, which relies on the parent having closed its copies of the write ends. A failed
 * set-up leaves runprogram's child through _exit, so that it never returns into the caller's code.
 */
#include "process.h"

#include "pm.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

// Reads both pipes to their end without letting either fill up.
static Outcome collect(pid_t pid, int outfd, int errfd)
{
    Outcome outcome;
    std::string* texts[2] = {&outcome.out, &outcome.err};
    int fds[2] = {outfd, errfd};
    int open = 2;
    // Output is drained before wait4, because a child blocked on a full pipe would never exit. End
    // of file comes only when every copy of a write end is closed, so a process the child leaves
    // behind holding one keeps this loop going.
    while (open > 0) {
        fd_set set;
        FD_ZERO(&set);
        for (int fd : fds)
            if (fd >= 0)
                FD_SET(fd, &set);
        if (select(std::max(fds[0], fds[1]) + 1, &set, nullptr, nullptr, nullptr) < 0)
            break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i] < 0 || !FD_ISSET(fds[i], &set))
                continue;
            char buffer[4096];
            const ssize_t n = read(fds[i], buffer, sizeof buffer);
            if (n > 0) {
                texts[i]->append(buffer, static_cast<size_t>(n));
            } else {
                close(fds[i]);
                fds[i] = -1;
                --open;
            }
        }
    }
    int status = 0;
    struct rusage usage;
    wait4(pid, &status, 0, &usage);
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    outcome.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    outcome.maxrsskb = usage.ru_maxrss;
    return outcome;
}

Outcome runforked(const std::function<void()>& body)
{
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0)
        std::abort();
    std::fflush(nullptr);  // nothing buffered may be written twice
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(err[1], 2);
        close(out[0]), close(out[1]), close(err[0]), close(err[1]);
        body();
        // exit, not _exit: it flushes what body printed into the pipes. A body that exits by
        // itself gives its own status.
        std::exit(0);
    }
    close(out[1]), close(err[1]);
    return collect(pid, out[0], err[0]);
}

Outcome runprogram(const std::string& program, const std::vector<std::string>& args,
                   const std::string& dir, const std::string& stdinpath, const std::string& argv0)
{
    StartOptions options;
    options.stdinpath = stdinpath;
    options.argv0 = argv0;
    return runprogram(program, args, dir, options);
}

Outcome runprogram(const std::string& program, const std::vector<std::string>& args,
                   const std::string& dir, const StartOptions& options)
{
    // The child tells through report why its exec failed; the pipe closes
    // unread when the exec succeeds.
    int out[2], err[2], report[2];
    if (pipe(out) != 0 || pipe(err) != 0 || pipe2(report, O_CLOEXEC) != 0)
        std::abort();
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(report[0]);
        // The signal dispositions a shell gives a program, whatever the
        // test runner's are.
        std::signal(SIGPIPE, SIG_DFL);
        std::signal(SIGXFSZ, SIG_DFL);
        if (options.stdinfd >= 0) {
            dup2(options.stdinfd, 0);
        } else if (options.stdinpath == "-closed") {
            close(0);
        } else {
            const std::string path = options.stdinpath.empty() ? "/dev/null" : options.stdinpath;
            // Opened before chdir, so a relative stdinpath starts from the caller's folder, while
            // a relative program path starts from dir.
            const int in = open(path.c_str(), O_RDONLY);
            if (in < 0)
                _exit(127);
            dup2(in, 0);
            close(in);
        }
        // With stdoutfd set the child keeps no copy of out's write end, so the captured output is
        // empty.
        dup2(options.stdoutfd >= 0 ? options.stdoutfd : out[1], 1);
        dup2(err[1], 2);
        close(out[0]), close(out[1]), close(err[0]), close(err[1]);
        if (options.brokenerr) {
            int gone[2];
            if (pipe(gone) != 0)
                _exit(127);
            close(gone[0]);
            dup2(gone[1], 2);
            close(gone[1]);
        }
        // Comes after the last dup2 and pipe, which could otherwise fill the closed numbers again.
        for (int fd = 0; fd < 3; ++fd)
            if (options.closed[fd])
                close(fd);
        if (chdir(dir.c_str()) != 0)
            _exit(127);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(options.argv0.empty() ? program.c_str() : options.argv0.c_str()));
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        // Limits are set last, so that a low one on open files does not hinder the set-up above.
        // Soft and hard are equal, so an unprivileged program cannot raise them.
        for (const auto& [resource, value] : options.limits) {
            const struct rlimit limit = {value, value};
            if (setrlimit(resource, &limit) != 0)
                _exit(127);
        }
        execv(program.c_str(), argv.data());
#ifdef PM420_EMULATOR
        // A cross build without binfmt_misc: the program, of the target's
        // machine, runs under the emulator (qemu-user: -0 passes argv[0]).
        if (errno == ENOEXEC) {
            // The words come out as emulator, -0, argv[0], program, then the arguments. The
            // program's path is passed apart from argv[0], which may be another name.
            std::vector<char*> emulated;
            for (const char* word : {PM420_EMULATOR, "-0"})
                emulated.push_back(const_cast<char*>(word));
            emulated.push_back(argv[0]);
            emulated.push_back(const_cast<char*>(program.c_str()));
            emulated.insert(emulated.end(), argv.begin() + 1, argv.end());
            execvp(emulated[0], emulated.data());
        }
#endif
        // Saved first, since write may change errno.
        const int error = errno;
        const ssize_t told = write(report[1], &error, sizeof error);
        static_cast<void>(told);
        _exit(127);
    }
    // Without these closes the read below and collect would wait forever for an end of file.
    close(out[1]), close(err[1]), close(report[1]);
    int error = 0;
    // Blocks until the child executes the program or exits. A set-up that fails before the exec
    // writes nothing here, so it shows as status 127 with execerror 0.
    const bool refused = read(report[0], &error, sizeof error) == static_cast<ssize_t>(sizeof error);
    close(report[0]);
    Outcome outcome = collect(pid, out[0], err[0]);
    if (refused)
        outcome.execerror = error;
    return outcome;
}

std::string inshell(const std::string& program)
{
#ifdef PM420_EMULATOR
    std::string command;
    // Each word goes between single quotes, so neither the emulator's words nor the program's path
    // may hold one.
    for (const char* word : {PM420_EMULATOR})
        command += std::string("'") + word + "' ";
    // The process id keeps test processes that run at once from writing the same script.
    const std::string script = program + ".emulated." + std::to_string(getpid());
    if (FILE* file = std::fopen(script.c_str(), "w")) {
        std::fprintf(file, "#!/bin/sh\nexec %s'%s' \"$@\"\n", command.c_str(), program.c_str());
        std::fclose(file);
        chmod(script.c_str(), 0755);
    }
    return script;
#else
    return program;
#endif
}

bool emulated()
{
#ifdef PM420_EMULATOR
    return true;
#else
    return false;
#endif
}

void startastool()
{
    static char name[] = "tool";
    static char* argv[] = {name, nullptr};
    int argc = 1;
    ppm_init(&argc, argv);
}

PseudoTerminal::PseudoTerminal()
{
    // Nonblocking, so that shown can stop when nothing more is there; O_NOCTTY keeps the terminal
    // from becoming the test's controlling one.
    master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    EXPECT_GE(master, 0) << "no pseudo-terminal";
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        return;
    terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
    EXPECT_GE(terminal, 0) << "no pseudo-terminal";
    termios raw;
    if (terminal >= 0 && tcgetattr(terminal, &raw) == 0) {
        // Without raw mode the terminal would echo typed bytes, hold them until a line end and
        // write line feeds as CR LF.
        cfmakeraw(&raw);
        EXPECT_EQ(tcsetattr(terminal, TCSANOW, &raw), 0);
    }
}

PseudoTerminal::~PseudoTerminal()
{
    if (terminal >= 0)
        close(terminal);
    if (master >= 0)
        close(master);
}

// The bytes waiting to be read on a terminal's side.
static int waiting(int fd)
{
    int count = 0;
    return ioctl(fd, FIONREAD, &count) == 0 ? count : -1;
}

// The wait counts all bytes on the terminal's side, so earlier typing must have been read for it
// to cover this text. It gives up after 1000 waits of 10 ms, about ten seconds.
void PseudoTerminal::type(const std::string& text) const
{
    ASSERT_EQ(write(master, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    // The system hands typed bytes on to the terminal's side a moment later.
    for (int tries = 0; waiting(terminal) < static_cast<int>(text.size()); ++tries) {
        ASSERT_LT(tries, 1000) << "the typing never reached the terminal";
        poll(nullptr, 0, 10);
    }
}

std::string PseudoTerminal::shown() const
{
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(n));
    return text;
}

std::string PseudoTerminal::unread() const
{
    // A read of an empty terminal would block, so only the bytes already waiting are asked for; a
    // failed count of -1 becomes an empty text.
    std::string text(static_cast<size_t>(std::max(waiting(terminal), 0)), '\0');
    const ssize_t n = text.empty() ? 0 : read(terminal, text.data(), text.size());
    text.resize(static_cast<size_t>(std::max<ssize_t>(n, 0)));
    return text;
}
