// pm420 among real tools: ImageMagick and ffmpeg as producers of its input,
// ffmpeg as the consumer of its planes. Skipped where a tool is missing.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "files.h"
#include "images.h"
#include "process.h"
#include "tools.h"

namespace {

const std::string pm420 = PM420_BINARY;

// A smooth colour image: gradients, no noise.
Image smooth(int width, int height)
{
    // The format is the two magic bytes as one number, 'P' * 256 + '6', and samples takes red,
    // green and blue of each pixel in turn, row by row.
    Image image{'P' * 256 + '6', width, height, 255, {}};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Each ramp ends at exactly 255: with width 64 the last column gives 63 * 255 / 63.
            // Width and height must therefore be at least 2, or a divisor becomes 0.
            image.samples.push_back(x * 255 / (width - 1));
            image.samples.push_back(y * 255 / (height - 1));
            image.samples.push_back((x + y) * 255 / (width + height - 2));
        }
    return image;
}

Image graylevel(const Image& colour, bool bitmap)
{
    Image image{'P' * 256 + (bitmap ? '4' : '5'), colour.width, colour.height, bitmap ? 1 : 255, {}};
    for (size_t i = 0; i < colour.samples.size(); i += 3) {
        const int g = (colour.samples[i] + colour.samples[i + 1] + colour.samples[i + 2]) / 3;
        // The mean of the three samples is the gray level. In a bitmap 1 is black, so a mean of
        // 127 gives 1 and a mean of 128 gives 0.
        image.samples.push_back(bitmap ? g < 128 : g);
    }
    return image;
}

// Runs pm420 in dir and joins the frame.Y, frame.U and frame.V it leaves there, in that order.
// Later calls in the same folder use the same names, so the planes are read back before returning.
std::string planes(const TempDir& dir, const std::string& input)
{
    const Outcome got = runprogram(pm420, {"frame", input}, dir.path, "", "pm420");
    EXPECT_EQ(got.status, 0) << input << ": " << got.err;
    return readfile(dir / "frame.Y") + readfile(dir / "frame.U") + readfile(dir / "frame.V");
}

// One way to have a tool rewrite a source file. magic is what the output must begin with, which
// tells the plain encoding from the raw one.
struct Producer {
    const std::string* tool;
    const char* name;
    const char* source;             // our own file of the kind
    std::vector<std::string> args;  // "IN" and "OUT" stand for the files
    const char* magic;
};

TEST(RealProducers, GiveTheSamePlanesAsOurOwnWriter)
{
    NEED(imagemagick, "ImageMagick");
    NEED(ffmpeg, "ffmpeg");
    const Producer producers[] = {
        {&imagemagick, "ImageMagick plain pixmap", "src.ppm", {"IN", "-compress", "none", "OUT.ppm"}, "P3"},
        {&imagemagick, "ImageMagick raw pixmap", "src.ppm", {"IN", "OUT.ppm"}, "P6"},
        {&imagemagick, "ImageMagick plain graymap", "src.pgm", {"IN", "-compress", "none", "OUT.pgm"}, "P2"},
        {&imagemagick, "ImageMagick raw graymap", "src.pgm", {"IN", "OUT.pgm"}, "P5"},
        {&imagemagick, "ImageMagick plain bitmap", "src.pbm", {"IN", "-compress", "none", "OUT.pbm"}, "P1"},
        {&imagemagick, "ImageMagick raw bitmap", "src.pbm", {"IN", "OUT.pbm"}, "P4"},
        {&ffmpeg, "ffmpeg pixmap", "src.ppm", {"-y", "-v", "error", "-i", "IN", "-c:v", "ppm", "-f", "image2", "OUT.ppm"}, "P6"},
        {&ffmpeg, "ffmpeg graymap", "src.pgm", {"-y", "-v", "error", "-i", "IN", "-c:v", "pgm", "-f", "image2", "OUT.pgm"}, "P5"},
        {&ffmpeg, "ffmpeg bitmap", "src.pbm", {"-y", "-v", "error", "-i", "IN", "-c:v", "pbm", "-f", "image2", "OUT.pbm"}, "P4"},
    };
    // The second size is odd both ways, so its last column and row have no partner in a 2x2 chroma
    // block, and a raw bitmap row of 33 pixels ends in a partly used fifth byte.
    for (const auto& [w, h] : {std::pair{64, 48}, {33, 17}}) {
        TempDir dir;
        const Image colour = smooth(w, h);
        writefile(dir / "src.ppm", writepnm(colour));
        writefile(dir / "src.pgm", writepnm(graylevel(colour, false)));
        writefile(dir / "src.pbm", writepnm(graylevel(colour, true)));
        for (const Producer& p : producers) {
            SCOPED_TRACE(testing::Message() << p.name << " " << w << "x" << h);
            std::vector<std::string> args;
            std::string out;
            for (const std::string& a : p.args) {
                // "IN" must match whole, while "OUT" is a prefix whose rest is kept: "OUT.ppm"
                // becomes "made.ppm", and out remembers it for the checks below.
                if (a == "IN")
                    args.push_back(p.source);
                else if (a.rfind("OUT", 0) == 0)
                    args.push_back(out = "made" + a.substr(3));
                else
                    args.push_back(a);
            }
            runtool(*p.tool, args, dir);
            // Without this, a tool that wrote another encoding could still pass, and the reader
            // this entry is meant for would go untested.
            ASSERT_EQ(readfile(dir / out).substr(0, 2), p.magic);
            EXPECT_EQ(planes(dir, out), planes(dir, p.source));
        }
    }
}

TEST(RealConsumers, FfmpegReadsThePlanesAsOneI420Frame)
{
    NEED(ffmpeg, "ffmpeg");
    TempDir dir;
    const int w = 96, h = 64;
    const Image colour = smooth(w, h);
    std::string rgb;
    for (int s : colour.samples)
        rgb += char(s);
    writefile(dir / "src.ppm", writepnm(colour));
    writefile(dir / "src.rgb", rgb);
    // The planes one after another are the layout of yuv420p: at 96x64 that is 6144 + 1536 + 1536
    // = 9216 bytes, without any header.
    writefile(dir / "frame.yuv", planes(dir, "src.ppm"));
    const std::string size = std::to_string(w) + "x" + std::to_string(h);

    runtool(ffmpeg, {"-y", "-v", "error", "-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", size, "-i", "frame.yuv", "-f", "rawvideo", "-pix_fmt", "rgb24", "back.rgb"}, dir);
    const std::string back = readfile(dir / "back.rgb");
    ASSERT_EQ(back.size(), rgb.size());
    const double quality = psnr(back, rgb);
    EXPECT_GE(quality, 35.0);

    // ffmpeg's own conversion of the same image agrees within two levels.
    runtool(ffmpeg, {"-y", "-v", "error", "-f", "rawvideo", "-pix_fmt", "rgb24", "-s", size, "-i", "src.rgb", "-f", "rawvideo", "-pix_fmt", "yuv420p", "ffmpeg.yuv"}, dir);
    const std::string ours = readfile(dir / "frame.yuv"), theirs = readfile(dir / "ffmpeg.yuv");
    ASSERT_EQ(ours.size(), theirs.size());
    int largest = 0;
    // The bytes go through uint8_t because char may be signed: 127 and 128 would then differ by
    // 255 instead of 1.
    for (size_t i = 0; i < ours.size(); ++i)
        largest = std::max(largest, std::abs(int(uint8_t(ours[i])) - int(uint8_t(theirs[i]))));
    EXPECT_LE(largest, 2);
    std::printf("round trip through ffmpeg: %.2f dB; largest difference from ffmpeg's conversion: %d\n", quality,
                largest);
}

}  // namespace
