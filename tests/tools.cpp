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

std::string runtool(const std::string& tool, const std::vector<std::string>& args, const TempDir& dir)
{
    const Outcome got = runprogram(tool, args, dir.path);
    EXPECT_EQ(got.status, 0) << tool << " failed:\n"
                             << got.err;
    return got.out;
}

double psnr(const std::string& a, const std::string& b)
{
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const double d = double(uint8_t(a[i])) - double(uint8_t(b[i]));
        sum += d * d;
    }
    return 10 * std::log10(255.0 * 255.0 / (sum / double(a.size())));
}
