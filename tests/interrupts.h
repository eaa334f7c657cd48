// Test helpers for signals that break off reads and writes, as a caller of
// the library may have them: SIGALRM caught without SA_RESTART, sent to a
// thread each time that thread is found asleep, blocked in a read of an
// empty pipe or a write to a full one. The verdicts never wait on a clock:
// each signal waits for the thread to be asleep, and then for the signal's
// delivery.
#pragma once

#include <sys/types.h>

#include <pthread.h>

#include <cstddef>
#include <string>

// Catches SIGALRM in this process, without SA_RESTART.
void catchalarms();
// The signals that interrupt has delivered.
long interruptions();

// A thread that others interrupt.
struct Sleeper {
    pthread_t thread;
    pid_t tid;
};
Sleeper thisthread();

// Waits until s is asleep, sends it SIGALRM and waits for the signal to
// have been delivered.
void interrupt(const Sleeper& s);

// Writes bytes to fd in pieces of piece bytes, interrupting s before each,
// then closes fd: a read of s's waiting on the pipe is broken off before
// every piece. Each piece must fit in the pipe.
void feedinterrupted(int fd, const std::string& bytes, size_t piece, const Sleeper& s);

// Reads what each of count pipes holds until all are at their end,
// interrupting s before each round: a write of s's waiting on a full pipe
// is broken off. Returns what each pipe gave, and closes them.
void draininterrupted(const int* fds, std::string* got, int count, const Sleeper& s);
