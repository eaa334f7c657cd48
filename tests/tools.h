// Real tools in the tests (ffmpeg, ffprobe, ImageMagick): finding them,
// running them, and comparing what they give.
#pragma once

#include <string>
#include <vector>

#include "files.h"

// The first of the names found on PATH, as a path; "" when none is.
std::string findtool(const std::vector<std::string>& names);

extern const std::string ffmpeg, ffprobe, imagemagick;

// Skips the test where the tool is not installed.
#define NEED(tool, name) \
    if ((tool).empty())  \
    GTEST_SKIP() << name " is not installed: working with it is not tested"

// Runs the tool in dir and returns its standard output; a failure fails the
// test with the tool's standard error.
std::string runtool(const std::string& tool, const std::vector<std::string>& args, const TempDir& dir);

// Peak signal-to-noise ratio of two byte strings of one length, in dB.
double psnr(const std::string& a, const std::string& b);
