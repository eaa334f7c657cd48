#include "stops.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "pm.h"

// Lock-free, as the handler needs, and read by the other threads too.
static std::atomic<int> asked{0};
// Lock-free, so that a handler may read them, and so may the pipeline's
// writer.
static std::atomic<int> reading[2] = {-1, -1};
static int empty = -1;  // the read end of a pipe with no writer: at its end at once
// Orders a thread's emptying of the inputs and the close of one: an input
// is emptied before it is closed or not at all, never once its number may
// name another file. The handler cannot wait on a lock and does without:
// after a stop, no input is read for another frame.
static std::mutex swapping;

static void emptynow()
{
    const int error = errno;  // the code a handler broke into may be about to read it
    for (const std::atomic<int>& fd : reading)
        if (const int now = fd.load(); now >= 0 && empty >= 0)
            dup2(empty, now);
    errno = error;
}

static void note(int number)
{
    asked = number;
    emptynow();
}

void emptyreads()
{
    const std::lock_guard<std::mutex> held(swapping);
    emptynow();
}

void readingfrom(int which, int fd)
{
    const std::lock_guard<std::mutex> held(swapping);
    reading[which] = fd;
}

// A read broken off by a stop ends as a read error, which the report takes
// for the stop; any other signal's is resumed.
static int stopping()
{
    return asked != 0;
}

void catchstops()
{
    pm_interrupted = stopping;
    int ends[2];
    if (pipe(ends) == 0) {
        close(ends[1]);
        empty = ends[0];
    }
    for (const int number : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old = {};
        if (sigaction(number, nullptr, &old) != 0 || old.sa_handler == SIG_IGN)
            continue;
        struct sigaction action = {};
        action.sa_handler = note;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        sigaction(number, &action, nullptr);
    }
}

int stopsignal()
{
    return asked;
}

void stopifasked(frames* out)
{
    const int number = asked;
    if (number == 0)
        return;
    // The stop may come from a fatal report (a read the signal broke off),
    // with the output already closed by an earlier one.
    if (out->fd >= 0)
        closeframes(out);
    std::fprintf(stderr, "%s: interrupted after %lld frame%s\n", progname, out->count, out->count == 1 ? "" : "s");
    std::exit(128 + number);
}
