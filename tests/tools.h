// Real tools in the tests (ffmpeg, ffprobe, ImageMagick, the video
// encoders and dav1d): finding them, running them, and comparing what they
// give.
#pragma once

#include <string>
#include <vector>

#include "files.h"

// The first of the names found on PATH, as a path; "" when none is.
std::string findtool(const std::vector<std::string>& names);

extern const std::string ffmpeg, ffprobe, imagemagick;
// Debian's encoders (x264, x265, aom-tools, svt-av1, rav1e) and AV1 decoder.
extern const std::string x264, x265, aomenc, svtav1, rav1e, dav1d;

// Skips the test where the tool is not installed.
#define NEED(tool, name) \
    if ((tool).empty())  \
    GTEST_SKIP() << name " is not installed: working with it is not tested"

// Runs the tool in dir and returns its standard output; a failure fails the
// test with the tool's standard error.
std::string runtool(const std::string& tool, const std::vector<std::string>& args, const TempDir& dir);

// Peak signal-to-noise ratio of two strings of samples of one length, in
// dB: bytes at depth 8, little-endian 16-bit words above.
double psnr(const std::string& a, const std::string& b, int depth = 8);
