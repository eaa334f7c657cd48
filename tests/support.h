// Test helpers: running code or the program in a child process, temporary
// folders, and a writer of portable maps.
#pragma once

#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

struct Outcome {
    int status = -1;  // exit status, or -1 when the child did not exit normally
    std::string out;  // standard output
    std::string err;  // standard error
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

// A fresh empty folder under the system's temporary folder, removed with
// everything in it when the object goes.
struct TempDir {
    std::string path;
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string operator/(const std::string& name) const { return path + "/" + name; }
};

// The library's start-up for a program called "tool", for tests whose
// messages begin "tool: ".
void startastool();

// A stream holding bytes, read from its start (a real file, so that its
// descriptor can be read too).
FILE* streamof(const std::string& bytes);

// count bytes of one value.
std::string same(size_t count, int value);

std::string readfile(const std::string& path);  // "" when it cannot be read
void writefile(const std::string& path, const std::string& bytes);
bool exists(const std::string& path);

// An image as samples: 3 per pixel for pixmaps, 1 for graymaps, 0 or 1 (1
// black) for bitmaps.
struct Image {
    int format = 0;  // the format code, 'P' * 256 + '1' to '6'
    int width = 0, height = 0, maxval = 255;
    std::vector<int> samples;
};

// Options of the writer: plain rasters with random separators and comments.
struct WriteStyle {
    bool noisy = false;  // random white space, comments and line ends
    std::mt19937* rng = nullptr;
};
std::string writepnm(const Image& image, const WriteStyle& style = {});

// A random image of the given format with random maxval and samples.
Image randomimage(std::mt19937& rng, int format, int width, int height);

// Expected planes from an independent double-precision model of the
// conversion: exact fractions evaluated with floor and truncation.
struct Planes {
    std::string y, u, v;
};
Planes modelplanes(const Image& image);
