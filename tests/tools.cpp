/*
 * Looks external tools up on PATH while the globals are initialised, runs one in a test's folder,
 * failing the test on a non-zero status, and scores two sample strings by their mean squared
 * error.
 */
#include "tools.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <sstream>

#include "process.h"

std::string findtool(const std::vector<std::string>& names)
{
    const char* path = std::getenv("PATH");
    // The order of names outranks the order of folders: magick in the last folder wins over
    // convert in the first.
    for (const std::string& name : names) {
        std::stringstream folders(path ? path : "");
        std::string folder;
        while (std::getline(folders, folder, ':'))
            if (!folder.empty() && access((folder + "/" + name).c_str(), X_OK) == 0)
                return folder + "/" + name;
    }
    return "";
}

const std::string ffmpeg = findtool({"ffmpeg"});
const std::string ffprobe = findtool({"ffprobe"});
const std::string imagemagick = findtool({"magick", "convert"});
const std::string x264 = findtool({"x264"});
const std::string x265 = findtool({"x265"});
const std::string aomenc = findtool({"aomenc"});
const std::string svtav1 = findtool({"SvtAv1EncApp"});
const std::string rav1e = findtool({"rav1e"});
const std::string dav1d = findtool({"dav1d"});

std::string runtool(const std::string& tool, const std::vector<std::string>& args, const TempDir& dir)
{
    const Outcome got = runprogram(tool, args, dir.path);
    // Not fatal, so the caller still gets the output of a failed run, perhaps empty.
    EXPECT_EQ(got.status, 0) << tool << " failed:\n"
                             << got.err;
    return got.out;
}

double psnr(const std::string& a, const std::string& b, int depth)
{
    const size_t width = depth > 8 ? 2 : 1;
    const auto sample = [width](const std::string& s, size_t i) {
        return width == 1 ? double(uint8_t(s[i])) : double(uint8_t(s[i]) | uint8_t(s[i + 1]) << 8);
    };
    double sum = 0;
    // The length of a sets the bounds, so b must be at least as long.
    for (size_t i = 0; i + width <= a.size(); i += width) {
        const double d = sample(a, i) - sample(b, i);
        sum += d * d;
    }
    const double peak = double((1 << depth) - 1);
    // Equal non-empty inputs divide by zero and give infinity; every byte off by one at depth 8
    // gives 10 log10(65025), about 48.13 dB.
    return 10 * std::log10(peak * peak / (sum / double(a.size() / width)));
}
