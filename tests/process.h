// Test helpers for processes: code or a program run in a child with its
// output captured, and the library's start-up under a fixed name.
#pragma once

#include <sys/resource.h>

#include <functional>
#include <string>
#include <vector>

struct Outcome {
    int status = -1;    // exit status, or -1 when the child did not exit normally
    std::string out;    // standard output
    std::string err;    // standard error
    long maxrsskb = 0;  // the child's peak resident memory
    int signal = 0;     // the signal that ended the child, 0 when it exited
    int execerror = 0;  // errno of an exec that failed (status 127 then)
};

// Runs body in a forked child with standard output and standard error
// captured; the child exits 0 when body returns.
Outcome runforked(const std::function<void()>& body);

// Runs program with args (argv[0] given separately) in folder dir, with
// standard input from the file stdinpath ("" for an empty pipe that is
// closed at once, "-closed" for a closed descriptor).
Outcome runprogram(const std::string& program, const std::vector<std::string>& args,
                   const std::string& dir, const std::string& stdinpath = "",
                   const std::string& argv0 = "");

// The process a program is started in, for runs in hostile surroundings.
struct StartOptions {
    std::string stdinpath;                       // as runprogram's stdinpath above
    int stdinfd = -1;                            // standard input from this open descriptor instead
    int stdoutfd = -1;                           // standard output to this descriptor, not captured
    std::string argv0;                           // "" for the program's path
    bool closed[3] = {};                         // descriptors 0, 1 and 2 closed at the start
    bool brokenerr = false;                      // standard error a pipe whose reader has gone
    std::vector<std::pair<int, rlim_t>> limits;  // resource, soft and hard limit
};
Outcome runprogram(const std::string& program, const std::vector<std::string>& args,
                   const std::string& dir, const StartOptions& options);

// A pseudo-terminal in raw mode, so that bytes pass through it unchanged:
// terminal is the side a program is given, as standard input or output.
struct PseudoTerminal {
    PseudoTerminal();  // fails the test where the system has none to give
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;
    // Typed at the keyboard: the whole text is waiting to be read on
    // terminal when this returns.
    void type(const std::string& text) const;
    std::string shown() const;   // what was written to terminal since the last call
    std::string unread() const;  // what was typed and no one has read, taken now
    int master = -1, terminal = -1;
};

// The library's start-up for a program called "tool", for tests whose
// messages begin "tool: ".
void startastool();

// The program as a shell may start it: its own path, or in a cross build
// that runs under an emulator, a script that starts it there.
std::string inshell(const std::string& program);

// Whether the programs run under an emulator: a cross build's.
bool emulated();
