// The colour spaces against a real peer: ffmpeg's box-filtered conversion of
// detailed images, the round trip back to RGB through ffmpeg, and the tags an
// encoder writes from a hand-made Y4M stream. Skipped without ffmpeg.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "conversion.h"
#include "files.h"
#include "images.h"
#include "process.h"
#include "tools.h"

namespace {

// An RGB image, cut to even size as the planes are.
struct Rgb {
    int w = 0, h = 0;
    std::vector<pixel> pixels;
};

// A raw pixmap with maxval 255, as ffmpeg and ImageMagick write one.
Rgb readppm(const std::string& bytes)
{
    Rgb image;
    int width = 0, height = 0, maxval = 0, offset = 0;
    if (std::sscanf(bytes.c_str(), "P6 %d %d %d%n", &width, &height, &maxval, &offset) != 3 || maxval != 255)
        return image;
    image.w = width & ~1, image.h = height & ~1;
    const unsigned char* raster = reinterpret_cast<const unsigned char*>(bytes.data()) + offset + 1;
    if (size_t(offset + 1) + size_t(3 * width * height) > bytes.size())
        return Rgb{};
    for (int y = 0; y < image.h; ++y)
        for (int x = 0; x < image.w; ++x) {
            const unsigned char* p = raster + 3 * (y * width + x);
            image.pixels.push_back({p[0], p[1], p[2]});
        }
    return image;
}

std::string rgbbytes(const Rgb& image)
{
    return std::string(reinterpret_cast<const char*>(image.pixels.data()), 3 * image.pixels.size());
}

// Y, U and V planes, one after the other, through the fast kernel.
std::string convert(const format& space, const Rgb& image)
{
    const int w = image.w, cw = w / 2, ch = image.h / 2;
    std::string planes(size_t(w * image.h + 2 * cw * ch), '\0');
    gray* y = reinterpret_cast<gray*>(planes.data());
    gray* u = y + w * image.h;
    gray* v = u + cw * ch;
    converter c;
    chooseconverter(&c, space, true);
    for (int row = 0; row < image.h; row += 2)
        convertpixels(c, &image.pixels[size_t(row * w)], &image.pixels[size_t((row + 1) * w)], w, y + row * w, y + (row + 1) * w,
                      u + row / 2 * cw, v + row / 2 * cw);
    return planes;
}

const char* matrixname(const format& s)
{
    return s.matrix == 2020 ? "bt2020" : s.matrix == 709 ? "bt709"
                                                         : "bt601";
}

const char* rangename(const format& s)
{
    return s.fullrange ? "pc" : "tv";
}

std::string size(const Rgb& image)
{
    return std::to_string(image.w) + "x" + std::to_string(image.h);
}

// ffmpeg's conversion of the even-size image: area filter, accurate rounding.
std::string ffmpegplanes(const format& space, const Rgb& image, const TempDir& dir)
{
    writefile(dir / "even.rgb", rgbbytes(image));
    runtool(ffmpeg, {"-y", "-v", "error", "-f", "rawvideo", "-pix_fmt", "rgb24", "-s", size(image), "-i", "even.rgb", "-sws_flags", "area+accurate_rnd", "-vf", std::string("scale=out_color_matrix=") + matrixname(space) + ":out_range=" + rangename(space), "-pix_fmt", "yuv420p", "-f", "rawvideo", "ffmpeg.yuv"},
            dir);
    return readfile(dir / "ffmpeg.yuv");
}

// Planes decoded back to RGB by ffmpeg with the matching matrix and range.
std::string decode(const format& space, const Rgb& image, const std::string& planes, const TempDir& dir)
{
    writefile(dir / "decode.yuv", planes);
    runtool(ffmpeg, {"-y", "-v", "error", "-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", size(image), "-i", "decode.yuv", "-sws_flags", "bicubic+accurate_rnd+full_chroma_int", "-vf", std::string("scale=in_color_matrix=") + matrixname(space) + ":in_range=" + rangename(space), "-pix_fmt", "rgb24", "-f", "rawvideo", "decoded.rgb"},
            dir);
    return readfile(dir / "decoded.rgb");
}

// Largest difference in each plane.
struct Largest {
    int y = 0, u = 0, v = 0;
};

Largest largest(const std::string& a, const std::string& b, const Rgb& image)
{
    Largest l;
    const size_t ys = size_t(image.w * image.h), cs = ys / 4;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        const int d = std::abs(int(uint8_t(a[i])) - int(uint8_t(b[i])));
        int& plane = i < ys ? l.y : i < ys + cs ? l.u
                                                : l.v;
        plane = std::max(plane, d);
    }
    return l;
}

struct Source {
    const char* name;
    const std::string* tool;
    std::vector<std::string> args;  // writing src.ppm
};

const Source sources[] = {
    {"testsrc2", &ffmpeg, {"-y", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=320x240", "-frames:v", "1", "src.ppm"}},
    {"mandelbrot", &ffmpeg, {"-y", "-v", "error", "-f", "lavfi", "-i", "mandelbrot=size=320x240", "-frames:v", "1", "src.ppm"}},
    {"rose", &imagemagick, {"rose:", "src.ppm"}},
};

const std::span<const format> spaces = allspaces();

Rgb make(const Source& source, const TempDir& dir)
{
    runtool(*source.tool, source.args, dir);
    return readppm(readfile(dir / "src.ppm"));
}

// Every colour space differs from ffmpeg's box filter by at most a level in
// any sample, each image, rounding down as well as to nearest.
TEST(FfmpegPeer, BoxFilterWithinOneLevel)
{
    NEED(ffmpeg, "ffmpeg");
    for (const Source& source : sources) {
        if (source.tool->empty())
            continue;
        TempDir dir;
        const Rgb image = make(source, dir);
        ASSERT_GT(image.w, 0) << source.name;
        for (const format& space : spaces) {
            const std::string ours = convert(space, image), theirs = ffmpegplanes(space, image, dir);
            ASSERT_EQ(ours.size(), theirs.size());
            const Largest l = largest(ours, theirs, image);
            std::printf("%-10s %-20s largest difference from ffmpeg area: Y %d U %d V %d\n", source.name,
                        spacename(space), l.y, l.u, l.v);
            EXPECT_LE(std::max({l.y, l.u, l.v}), 1) << source.name << " " << spacename(space);
        }
    }
}

// ffmpeg's area filter sites chroma at the centre of each 2x2 block: its
// differences match the block average (our nearest planes) and not the
// average of three columns centred on the left one (MPEG-2 siting).
TEST(FfmpegPeer, AreaFilterSitesChromaAtTheCentre)
{
    NEED(ffmpeg, "ffmpeg");
    TempDir dir;
    const Rgb image = make(sources[0], dir);
    ASSERT_GT(image.w, 0);
    const format space{601, false, true};
    const std::string ours = convert(space, image), theirs = ffmpegplanes(space, image, dir);
    const int cw = image.w / 2, ch = image.h / 2;
    const size_t uplane = size_t(image.w * image.h);
    int centre = 0, left = 0;
    for (int q = 0; q < ch; ++q)
        for (int p = 0; p < cw; ++p) {
            // 1/4, 1/2, 1/4 over columns 2p - 1, 2p, 2p + 1, both rows.
            double sum[3] = {0, 0, 0};
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int x = std::clamp(2 * p + dx, 0, image.w - 1);
                    const pixel& px = image.pixels[size_t((2 * q + dy) * image.w + x)];
                    const double weight = dx == 0 ? 0.25 : 0.125;
                    sum[0] += weight * px.r, sum[1] += weight * px.g, sum[2] += weight * px.b;
                }
            const double y = 0.299 * sum[0] + 0.587 * sum[1] + 0.114 * sum[2];
            const int cosited = int(std::floor(128 + 224.0 / 255 * (sum[2] - y) / 1.772 + 0.5));
            const size_t i = uplane + size_t(q * cw + p);
            centre = std::max(centre, std::abs(int(uint8_t(theirs[i])) - int(uint8_t(ours[i]))));
            left = std::max(left, std::abs(int(uint8_t(theirs[i])) - cosited));
        }
    std::printf("ffmpeg area U against the 2x2 average: %d; against left-sited [1 2 1] / 4: %d\n", centre, left);
    EXPECT_LE(centre, 1);
    EXPECT_GT(left, 8);
}

// Round trip through ffmpeg's decoder: ours against ffmpeg's area filter
// decoded the same way. On detailed images the loss of 4:2:0 itself bounds
// both, so rounding down costs little here.
TEST(FfmpegPeer, RoundTripPsnr)
{
    NEED(ffmpeg, "ffmpeg");
    for (const Source& source : sources) {
        if (source.tool->empty())
            continue;
        TempDir dir;
        const Rgb image = make(source, dir);
        ASSERT_GT(image.w, 0) << source.name;
        const std::string original = rgbbytes(image);
        for (const format& space : spaces) {
            const double ours = psnr(decode(space, image, convert(space, image), dir), original);
            const double theirs = psnr(decode(space, image, ffmpegplanes(space, image, dir), dir), original);
            std::printf("%-10s %-20s round trip PSNR: ours %.2f dB, ffmpeg area %.2f dB\n", source.name,
                        spacename(space), ours, theirs);
            // Nearest rounds as ffmpeg does; floor leaves every sample up to a level low.
            EXPECT_GT(ours, theirs - (space.nearest ? 0.1 : 0.5)) << source.name << " " << spacename(space);
        }
    }
}

struct Tagging {
    int matrix;
    bool full;
    const char* space;  // ffmpeg's names of the matrix, the primaries and the transfer
    const char* primaries;
    const char* transfer;
};

std::vector<std::string> probe(const std::string& file, const TempDir& dir)
{
    const std::string out = runtool(ffprobe, {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=color_space,color_primaries,color_transfer,color_range,chroma_location", "-of", "default=nw=1", file},
                                    dir);
    std::vector<std::string> lines;
    std::stringstream text(out);
    std::string line;
    while (std::getline(text, line))
        lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

// The tagging commands of docs/colour.md: a Y4M stream as pm420y4m writes it,
// assembled here by hand, and the plane files, encoded with their tags.
TEST(FfmpegPeer, EncodedStreamsCarryTheTags)
{
    NEED(ffmpeg, "ffmpeg");
    NEED(ffprobe, "ffprobe");
    TempDir dir;
    const Rgb image = make(sources[0], dir);
    ASSERT_GT(image.w, 0);
    const Tagging taggings[] = {
        {601, false, "smpte170m", "smpte170m", "smpte170m"}, {601, true, "smpte170m", "smpte170m", "smpte170m"}, {709, false, "bt709", "bt709", "bt709"}, {709, true, "bt709", "bt709", "bt709"}, {2020, false, "bt2020nc", "bt2020", "bt2020-10"}, {2020, true, "bt2020nc", "bt2020", "bt2020-10"}};
    for (const Tagging& t : taggings) {
        SCOPED_TRACE(testing::Message() << t.matrix << (t.full ? " full" : " limited"));
        const std::string range = t.full ? "pc" : "tv";
        const std::string stream = "YUV4MPEG2 W" + std::to_string(image.w) + " H" + std::to_string(image.h) +
                                   " F25:1 Ip A1:1 C420jpeg XCOLORRANGE=" + (t.full ? "FULL" : "LIMITED") +
                                   "\nFRAME\n" + convert({t.matrix, t.full, true}, image);
        writefile(dir / "stream.y4m", stream);
        runtool(ffmpeg, {"-y", "-v", "error", "-i", "stream.y4m", "-c:v", "libx264", "-colorspace", t.space, "-color_primaries", t.primaries, "-color_trc", t.transfer, "-color_range", range, "-chroma_sample_location", "center", "out.mkv"},
                dir);
        const std::vector<std::string> want = {"chroma_location=center", "color_primaries=" + std::string(t.primaries),
                                               "color_range=" + range, "color_space=" + std::string(t.space),
                                               "color_transfer=" + std::string(t.transfer)};
        EXPECT_EQ(probe("out.mkv", dir), want);
    }
    // pm420's plane files, as one I420 frame, tagged BT.601.
    writefile(dir / "frame.yuv", convert({}, image));
    runtool(ffmpeg, {"-y", "-v", "error", "-f", "rawvideo", "-pixel_format", "yuv420p", "-video_size", size(image), "-framerate", "25", "-i", "frame.yuv", "-c:v", "libx264", "-colorspace", "smpte170m", "-color_primaries", "smpte170m", "-color_trc", "smpte170m", "-color_range", "tv", "-chroma_sample_location", "center", "planes.mp4"},
            dir);
    const std::vector<std::string> want = {"chroma_location=center", "color_primaries=smpte170m", "color_range=tv",
                                           "color_space=smpte170m", "color_transfer=smpte170m"};
    EXPECT_EQ(probe("planes.mp4", dir), want);
}

}  // namespace
