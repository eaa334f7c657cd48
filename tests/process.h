// Test helpers for processes: code or a program run in a child with its
// output captured, and the library's start-up under a fixed name.
#pragma once

#include <functional>
#include <string>
#include <vector>

struct Outcome {
    int status = -1;    // exit status, or -1 when the child did not exit normally
    std::string out;    // standard output
    std::string err;    // standard error
    long maxrsskb = 0;  // the child's peak resident memory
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

// The library's start-up for a program called "tool", for tests whose
// messages begin "tool: ".
void startastool();
