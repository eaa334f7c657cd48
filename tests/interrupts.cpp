#include "interrupts.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

static std::atomic<long> delivered{0};

// Does nothing: what breaks a call off is a handler installed without
// SA_RESTART. interrupt waits for the signal's delivery, not for the
// handler, which a sanitizer's runtime may hold back until the thread next
// calls into it (a read blocked inside the C library does not).
static void ignore(int) {}

void catchalarms()
{
    struct sigaction action = {};
    action.sa_handler = ignore;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a blocked read or write returns EINTR
    if (sigaction(SIGALRM, &action, nullptr) != 0)
        std::abort();
}

long interruptions()
{
    return delivered.load();
}

Sleeper thisthread()
{
    return {pthread_self(), gettid()};
}

static void napbriefly()
{
    const timespec step = {0, 50000};
    nanosleep(&step, nullptr);
}

// A line of the thread's file in /proc/self/task, "" when it cannot be read.
static std::string procline(pid_t tid, const char* file, const char* start)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/%s", static_cast<int>(tid), file);
    FILE* in = std::fopen(path, "r");
    if (!in)
        return "";
    char line[512];
    std::string found;
    while (found.empty() && std::fgets(line, sizeof line, in))
        if (std::strncmp(line, start, std::strlen(start)) == 0)
            found = line;
    std::fclose(in);
    return found;
}

// The state letter of the thread, after its name in parentheses (which may
// hold any character); '?' when it cannot be read.
static char state(pid_t tid)
{
    const std::string line = procline(tid, "stat", "");
    const size_t end = line.rfind(") ");
    return end != std::string::npos && end + 2 < line.size() ? line[end + 2] : '?';
}

// Whether a signal sent to the thread waits to be delivered.
static bool pending(pid_t tid, int number)
{
    const std::string line = procline(tid, "status", "SigPnd:");
    const unsigned long long mask = line.empty() ? 0 : std::strtoull(line.c_str() + 7, nullptr, 16);
    return mask >> (number - 1) & 1;
}

void interrupt(const Sleeper& s)
{
    while (state(s.tid) != 'S')
        napbriefly();
    if (pthread_kill(s.thread, SIGALRM) != 0)
        std::abort();
    while (pending(s.tid, SIGALRM))
        napbriefly();
    ++delivered;
}

static void writeall(int fd, const char* bytes, size_t count)
{
    while (count > 0) {
        const ssize_t n = write(fd, bytes, count);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            std::abort();
        bytes += n;
        count -= static_cast<size_t>(n);
    }
}

void feedinterrupted(int fd, const std::string& bytes, size_t piece, const Sleeper& s)
{
    for (size_t at = 0; at < bytes.size(); at += piece) {
        interrupt(s);
        writeall(fd, bytes.data() + at, std::min(piece, bytes.size() - at));
    }
    close(fd);
}

void draininterrupted(const int* fds, std::string* got, int count, const Sleeper& s)
{
    std::vector<pollfd> open;
    for (int i = 0; i < count; ++i)
        open.push_back({fds[i], POLLIN, 0});
    std::vector<char> buffer(1 << 16);
    for (int left = count; left > 0;) {
        interrupt(s);
        if (poll(open.data(), open.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            std::abort();
        }
        for (size_t i = 0; i < open.size(); ++i) {
            if (open[i].fd < 0 || open[i].revents == 0)
                continue;
            const ssize_t n = read(open[i].fd, buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                std::abort();
            if (n == 0) {
                close(open[i].fd);
                open[i].fd = -1;
                --left;
            } else {
                got[i].append(buffer.data(), static_cast<size_t>(n));
            }
        }
    }
}
