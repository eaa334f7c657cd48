// pm420y4m end to end: streams of images of every encoding against the
// independent model and against pm420, the failure promises (complete
// frames only, the file and image named, the statuses), the options, the
// progress line and the memory a stream takes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "conversion.h"
#include "convert.h"
#include "files.h"
#include "frames.h"
#include "images.h"
#include "instream.h"
#include "pipeline.h"
#include "process.h"
#include "racingread.h"
#include "stream.h"

using namespace std::string_literals;

namespace {

const std::string y4m = PM420Y4M_BINARY;
const std::string y4mreference = PM420Y4M_REFERENCE_BINARY;

constexpr int P1 = 'P' * 256 + '1', P2 = 'P' * 256 + '2', P3 = 'P' * 256 + '3', P4 = 'P' * 256 + '4',
              P5 = 'P' * 256 + '5', P6 = 'P' * 256 + '6';

std::string header(int w2, int h2, const std::string& rate = "25:1")
{
    return "YUV4MPEG2 W" + std::to_string(w2) + " H" + std::to_string(h2) + " F" + rate +
           " Ip A1:1 C420jpeg XCOLORRANGE=LIMITED\n";
}

// The frame the independent model gives for an image.
std::string frameof(const Image& image)
{
    const Planes p = modelplanes(image);
    return "FRAME\n" + p.y + p.u + p.v;
}

// Raw graymaps and pixmaps with two bytes a sample above maxval 255.
std::string writewide(const Image& image)
{
    if (image.maxval <= 255 || (image.format != P5 && image.format != P6))
        return writepnm(image);
    std::string text = "P"s + char(image.format & 0xff) + "\n" + std::to_string(image.width) + " " +
                       std::to_string(image.height) + "\n" + std::to_string(image.maxval) + "\n";
    for (int s : image.samples)
        text += char(s >> 8), text += char(s & 0xff);
    return text;
}

// The image as PAM: gray (P5) or colour (P6) samples, with an alpha sample
// of random bytes after each pixel's when alpha is given.
std::string writepam(const Image& image, const std::string& type, std::mt19937* alpha = nullptr)
{
    const int channels = image.format == P6 ? 3 : 1, depth = channels + (alpha ? 1 : 0);
    std::string text = "P7\nWIDTH " + std::to_string(image.width) + "\nHEIGHT " + std::to_string(image.height) +
                       "\nDEPTH " + std::to_string(depth) + "\nMAXVAL " + std::to_string(image.maxval) +
                       "\nTUPLTYPE " + type + "\nENDHDR\n";
    auto put = [&](int s) {
        if (image.maxval > 255)
            text += char(s >> 8);
        text += char(s & 0xff);
    };
    for (size_t i = 0; i < image.samples.size(); i += size_t(channels)) {
        for (int c = 0; c < channels; ++c)
            put(image.samples[i + size_t(c)]);
        if (alpha)
            put(int((*alpha)() % unsigned(image.maxval + 1)));
    }
    return text;
}

Image randomwide(std::mt19937& rng, int format, int width, int height, int maxval)
{
    Image image = randomimage(rng, format, width, height);
    image.maxval = maxval;
    for (int& s : image.samples)
        s = int(rng() % unsigned(maxval + 1));
    return image;
}

struct Result {
    Outcome outcome;
    std::string output;  // standard output, or the file of -o
};

Result run(const std::string& program, const std::vector<std::string>& args, const std::string& input,
           const std::string& output = "")
{
    TempDir dir;
    writefile(dir / "in", input);
    Result got{runprogram(program, args, dir.path, dir / "in", "pm420y4m"), ""};
    got.output = output.empty() ? got.outcome.out : readfile(dir / output);
    return got;
}

// Every encoding in one stream, 8-bit and 16-bit, PAM of every tuple type:
// each frame is the model's, through the fast and the plain paths, and the
// 8-bit portable maps give pm420's own planes.
TEST(Y4mStreams, EveryEncodingAgainstTheModelAndPm420)
{
    std::mt19937 rng(10);
    for (const auto& [w, h] : {std::pair{6, 4}, {17, 9}, {64, 2}}) {
        std::string input, want = header(w & ~1, h & ~1);
        std::vector<std::string> pm420frames;
        auto add = [&](const std::string& bytes, const Image& model) {
            input += bytes;
            want += frameof(model);
        };
        for (int format : {P1, P2, P3, P4, P5, P6}) {
            const Image image = randomimage(rng, format, w, h);
            add(writepnm(image), image);
            TempDir dir;
            writefile(dir / "in", writepnm(image));
            EXPECT_EQ(runprogram(PM420_BINARY, {"o", "in"}, dir.path).status, 0);
            pm420frames.push_back(readfile(dir / "o.Y") + readfile(dir / "o.U") + readfile(dir / "o.V"));
        }
        for (int format : {P2, P3, P5, P6})
            for (int maxval : {256, 1000, 65535}) {
                const Image image = randomwide(rng, format, w, h, maxval);
                add(writewide(image), image);
            }
        for (int maxval : {255, 40000}) {
            const Image gray = randomwide(rng, P5, w, h, maxval), colour = randomwide(rng, P6, w, h, maxval);
            add(writepam(gray, "GRAYSCALE"), gray);
            add(writepam(gray, "GRAYSCALE_ALPHA", &rng), gray);
            add(writepam(colour, "RGB"), colour);
            add(writepam(colour, "RGB_ALPHA", &rng), colour);
            const Image bw = randomwide(rng, P5, w, h, 1);
            add(writepam(bw, "BLACKANDWHITE"), bw);
            add(writepam(bw, "BLACKANDWHITE_ALPHA", &rng), bw);
        }
        for (const std::string& program : {y4m, y4mreference}) {
            SCOPED_TRACE(testing::Message() << program << " " << w << "x" << h);
            const Result got = run(program, {"-q"}, input);
            EXPECT_EQ(got.outcome.status, 0) << got.outcome.err;
            EXPECT_EQ(got.outcome.err, "");
            ASSERT_EQ(got.output.size(), want.size());
            EXPECT_TRUE(got.output == want);
            // The first six frames are the six encodings of up to 8 bits.
            const size_t frame = size_t(w & ~1) * size_t(h & ~1) * 3 / 2;
            for (size_t i = 0; i < pm420frames.size(); ++i)
                EXPECT_TRUE(got.output.substr(header(w & ~1, h & ~1).size() + i * (frame + 6) + 6, frame) ==
                            pm420frames[i])
                    << "frame " << i + 1;
        }
    }
}

// 16-bit samples that are 257 times 8-bit ones give the 8-bit image's
// bytes, raw, plain and as PAM; a PAM bitmap's 1 is white, a P4 bitmap's 1
// black.
TEST(Y4mStreams, SameBytesAtEverySampleDepth)
{
    std::mt19937 rng(11);
    for (int format : {P5, P6}) {
        const Image eight = randomwide(rng, format, 34, 6, 255);
        Image sixteen = eight;
        sixteen.maxval = 65535;
        for (int& s : sixteen.samples)
            s *= 257;
        Image plain16 = sixteen;
        plain16.format = format == P6 ? P3 : P2;
        const std::string type = format == P6 ? "RGB" : "GRAYSCALE";
        const std::string want = run(y4m, {}, writepnm(eight)).output;
        ASSERT_EQ(want.size(), header(34, 6).size() + 6 + 34 * 6 * 3 / 2);
        for (const std::string& bytes : {writewide(sixteen), writepnm(plain16), writepam(eight, type),
                                         writepam(sixteen, type), writepam(sixteen, type + "_ALPHA", &rng)})
            EXPECT_TRUE(run(y4m, {}, bytes).output == want) << bytes.substr(0, 40);
    }
    Image bits = randomimage(rng, P4, 20, 4), levels = bits;
    levels.format = P5;
    levels.maxval = 1;
    for (int& s : levels.samples)
        s = 1 - s;
    EXPECT_TRUE(run(y4m, {}, writepam(levels, "BLACKANDWHITE")).output == run(y4m, {}, writepnm(bits)).output);
    // With a MAXVAL other than 1, BLACKANDWHITE holds gray levels.
    const Image grays = randomwide(rng, P5, 20, 4, 200);
    const std::string asgray = run(y4m, {}, writepam(grays, "GRAYSCALE")).output;
    EXPECT_EQ(asgray.size(), header(20, 4).size() + 6 + 20 * 4 * 3 / 2);
    EXPECT_TRUE(run(y4m, {}, writepam(grays, "BLACKANDWHITE")).output == asgray);
}

TEST(Y4mStreams, InputsOptionsAndHeaders)
{
    const std::string a = "P6 2 2 255\n" + same(12, 255), b = "P5 2 2 255\n" + same(4, 0);
    const std::string white = "FRAME\n" + same(4, 234) + same(2, 128), black = "FRAME\n" + same(4, 16) + same(2, 128);
    TempDir dir;
    writefile(dir / "a", a);
    writefile(dir / "b", a + "\n\t \r\n" + b + "\n");
    writefile(dir / "-", b);
    const struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string out, file;  // standard output, and the file of -o
    } cases[] = {
        {"standard input", {}, header(2, 2) + black, ""},
        {"files in order, several images in one", {"a", "b", "a"}, header(2, 2) + white + white + black + white, ""},
        {"- among files", {"a", "-", "a"}, header(2, 2) + white + black + white, ""},
        {"a file named - after --", {"--", "./-"}, header(2, 2) + black, ""},
        {"options after names", {"a", "--raw"}, white.substr(6), ""},
        {"rate", {"-r", "30000:1001", "a"}, header(2, 2, "30000:1001") + white, ""},
        {"rate without a denominator", {"--rate=24", "a"}, header(2, 2, "24:1") + white, ""},
        {"raw frames, no header", {"--raw", "a", "b"}, white.substr(6) + white.substr(6) + black.substr(6), ""},
        {"output file", {"-o", "o.y4m", "a"}, "", header(2, 2) + white},
        {"output file, long", {"--output=o.y4m", "--raw", "a"}, "", white.substr(6)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        unlink((dir / "o.y4m").c_str());
        const Outcome got = runprogram(y4m, c.args, dir.path, dir / "-", "pm420y4m");
        EXPECT_EQ(got.status, 0);
        EXPECT_EQ(got.err, "");
        EXPECT_TRUE(got.out == c.out);
        if (!c.file.empty()) {
            EXPECT_TRUE(readfile(dir / "o.y4m") == c.file);
        }
    }
}

const std::string W = "P6 4 2 255\n" + same(24, 255);  // a white 4x2 image
const std::string whiteframe = "FRAME\n" + same(8, 234) + same(4, 128);
const std::string pamrgb = "P7\nWIDTH 4\nHEIGHT 2\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n" + same(24, 255);

std::string frames(int count)
{
    std::string text = count ? header(4, 2) : "";
    for (int i = 0; i < count; ++i)
        text += whiteframe;
    return text;
}

struct Failure {
    const char* name;
    std::vector<std::string> args;
    std::string input;  // the file "in"; standard input is the file "in2"
    std::string err;    // after "pm420y4m: "
    int frames;         // the complete frames the output holds
};

TEST(Y4mFailures, CompleteFramesOnlyAndTheImageNamed)
{
    const std::string P7 = "P7\nWIDTH 4\nHEIGHT 2\n";
    const Failure cases[] = {
        {"raster cut short", {"in"}, W + W.substr(0, 20), "in: image 2: EOF / read error", 1},
        {"header cut short", {"in"}, W + W + "P6 4", "in: image 3: EOF / read error", 2},
        {"16-bit raster cut short", {"in"}, W + "P6 4 2 65535\n" + same(47, 0), "in: image 2: EOF / read error", 1},
        {"PAM raster cut short", {"in"}, W + pamrgb.substr(0, pamrgb.size() - 1), "in: image 2: EOF / read error", 1},
        {"plain raster cut short", {"in"}, W + "P3 4 2 255 1 2 3", "in: image 2: EOF / read error", 1},
        {"size change", {"in"}, W + W + "P6 2 2 255\n" + same(12, 0), "in: image 3: size 2x2 differs from the first image's 4x2", 2},
        {"size change in the next file", {"in", "-"}, W, "standard input: image 1: size 2x4 differs from the first image's 4x2", 1},
        {"taller, same width", {"in"}, W + "P6 4 4 255\n" + same(48, 0), "in: image 2: size 4x4 differs from the first image's 4x2", 1},
        {"shorter, same width", {"in"}, W + "P6 4 1 255\n" + same(12, 0), "in: image 2: size 4x1 differs from the first image's 4x2", 1},
        {"junk after the last image", {"in"}, W + "\nxy", "in: image 2: bad magic number - not a pam, ppm, pgm, or pbm file", 1},
        {"a comment after the last image", {"in"}, W + "\n# end\n", "in: image 2: bad magic number - not a pam, ppm, pgm, or pbm file", 1},
        {"one stray byte", {"in"}, W + "P", "in: image 2: EOF / read error reading magic number", 1},
        {"no image", {"in"}, "", "in: image 1: EOF / read error reading magic number", 0},
        {"no image in the second input", {"in", "empty"}, W, "empty: image 1: EOF / read error reading magic number", 1},
        {"maxval 0", {"in"}, "P5 2 2 0\n\1\1\1\1"s, "in: image 1: maxval is 0 - there is no range to scale the samples from", 0},
        {"maxval above 65535", {"in"}, W + "P5 4 2 65536\n", "in: image 2: maxval is too large - above 65535", 1},
        {"PAM maxval above 65535", {"in"}, P7 + "DEPTH 1\nMAXVAL 70000\n", "in: image 1: maxval is too large - above 65535", 0},
        {"PAM without a tuple type", {"in"}, W + P7 + "DEPTH 3\nMAXVAL 255\nENDHDR\n", "in: image 2: PAM header without TUPLTYPE", 1},
        {"PAM without a width", {"in"}, "P7\nHEIGHT 2\nDEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\nENDHDR\n", "in: image 1: PAM header without WIDTH", 0},
        {"PAM tuple type unknown", {"in"}, P7 + "DEPTH 4\nMAXVAL 255\nTUPLTYPE CMYK\nENDHDR\n", "in: image 1: PAM tuple type CMYK is not BLACKANDWHITE, GRAYSCALE, RGB or one of their _ALPHA forms", 0},
        {"PAM tuple type on two lines", {"in"}, P7 + "DEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nTUPLTYPE X\nENDHDR\n", "in: image 1: PAM tuple type RGB X is not BLACKANDWHITE, GRAYSCALE, RGB or one of their _ALPHA forms", 0},
        {"PAM depth that does not fit", {"in"}, W + P7 + "DEPTH 4\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n", "in: image 2: PAM depth 4 does not fit tuple type RGB, which has 3", 1},
        {"PAM keyword unknown", {"in"}, P7 + "DEPTH 3\nCOLOURS 3\n", "in: image 1: unknown keyword in PAM header: COLOURS", 0},
        {"PAM header cut short", {"in"}, W + P7 + "DEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nEND", "in: image 2: EOF / read error", 1},
        {"PAM junk after ENDHDR", {"in"}, W + P7 + "DEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR x\n" + same(24, 255), "in: image 2: junk after ENDHDR in PAM header", 1},
        {"PAM ENDHDR ended by a lone CR", {"in"}, P7 + "DEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\r" + same(24, 255), "in: image 1: junk after ENDHDR in PAM header", 0},
        {"input cannot be opened", {"in", "missing"}, W, "missing - No such file or directory", 1},
        {"input is a folder", {"in", "folder"}, W, "folder - Is a directory", 1},
        {"standard input is a folder", {"in", "-"}, W, "standard input - Is a directory", 1},
        {"an image too small for a frame", {"in"}, "P5 1 1 255\nx", "in: image 1: a 1x1 image leaves no frame: a stream needs at least 2x2", 0},
        {"a frame of no rows", {"in"}, "P5 8 0 255\n", "in: image 1: a 8x0 image leaves no frame: a stream needs at least 2x2", 0},
        // Its bytes wrap past 2^64: counted so, they made a buffer of 1 GiB.
        {"a frame of more bytes than a size counts", {"--depth", "16", "--chroma", "444", "in"}, "P6 2147455269 1431674685 65535\n", "in: image 1: out of memory allocating a frame of 2147455269x1431674685", 0},
    };
    for (const Failure& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::string& program : {y4m, y4mreference}) {
            TempDir dir;
            writefile(dir / "in", c.input);
            writefile(dir / "in2", "P6 2 4 255\n" + same(24, 0));
            writefile(dir / "empty", "");
            mkdir((dir / "folder").c_str(), 0755);
            const std::string stdinpath = std::string(c.name) == "standard input is a folder" ? "folder" : "in2";
            const Outcome got = runprogram(program, c.args, dir.path, dir / stdinpath, "pm420y4m");
            EXPECT_EQ(got.status, 1);
            EXPECT_EQ(got.err, "pm420y4m: " + c.err + "\n");
            EXPECT_TRUE(got.out == frames(c.frames)) << got.out.size() << " bytes";
        }
    }
}

TEST(Y4mFailures, ThatEndWell)
{
    // The raster of a PAM starts after the line ENDHDR, however that line
    // ends; bytes of the raster that are white space stay the raster's.
    const std::string gray = "P7\nWIDTH 2\nHEIGHT 2\nDEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\n";
    const std::string crlf = "P7\r\nWIDTH 2\r\nHEIGHT 2\r\nDEPTH 1\r\nMAXVAL 255\r\nTUPLTYPE GRAYSCALE\r\nENDHDR\r\n";
    const std::string light = "\xff\xff\xff\n", blanks = "\n\r \t";
    const std::string lightframe = header(2, 2) + "FRAME\n\xea\xea\xea\x18\x80\x80";  // luma 234 234 234 24
    Image levels{P5, 2, 2, 255, {}};
    for (char c : blanks)
        levels.samples.push_back(static_cast<unsigned char>(c));
    const std::string blanksframe = header(2, 2) + frameof(levels);
    const struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string input, err, out;
    } cases[] = {
        {"white space after the last image", {"in"}, W + " \t\r\n\n", "", frames(1)},
        {"images with white space between", {"in"}, W + "\n\n" + W + " " + pamrgb + "\t" + W, "", frames(4)},
        {"odd sizes: one warning for the stream", {"in"}, "P5 5 3 255\n" + same(15, 255) + "P5 5 3 255\n" + same(15, 255), "pm420y4m: Warning: odd size 5x3, frames are 4x2\n", frames(2)},
        {"quiet", {"-q", "in"}, "P5 5 3 255\n" + same(15, 255), "", frames(1)},
        {"an image too small, raw", {"--raw", "in"}, "P5 1 1 255\nxP5 1 1 255\ny", "pm420y4m: Warning: odd size 1x1, frames are 0x0\n", ""},
        {"PAM ENDHDR LF", {"in"}, gray + "ENDHDR\n" + light, "", lightframe},
        {"PAM ENDHDR CR LF", {"in"}, gray + "ENDHDR\r\n" + light, "", lightframe},
        {"PAM ENDHDR and a blank", {"in"}, gray + "ENDHDR \n" + light, "", lightframe},
        {"PAM ENDHDR, blanks, a comment", {"in"}, gray + "ENDHDR \t# end\r\n" + light, "", lightframe},
        {"PAM header all CR LF", {"in"}, crlf + light, "", lightframe},
        {"PAM raster of white space", {"in"}, gray + "ENDHDR\r\n" + blanks, "", blanksframe},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        writefile(dir / "in", c.input);
        const Outcome got = runprogram(y4m, c.args, dir.path, "", "pm420y4m");
        EXPECT_EQ(got.status, 0);
        EXPECT_EQ(got.err, c.err);
        EXPECT_TRUE(got.out == c.out) << got.out.size() << " bytes";
    }
}

// A stream of three images of mixed encodings cut at every byte: the fast
// and the plain paths agree, and the output is every frame completed before
// the cut and nothing of the next, whose number the message gives.
TEST(Y4mFailures, CutAtEveryByte)
{
    std::mt19937 rng(12);
    for (const std::vector<int>& formats : {std::vector<int>{P6, P3, P5}, {P1, P4, P2}}) {
        std::vector<Image> images;
        std::string input, full = header(4, 2);
        std::vector<size_t> ends;
        for (int format : formats) {
            images.push_back(randomimage(rng, format, 5, 3));
            input += writepnm(images.back()) + "\n";
            ends.push_back(input.size());
            full += frameof(images.back());
        }
        images.push_back(randomwide(rng, P6, 5, 3, 4095));
        input += writewide(images.back());
        ends.push_back(input.size());
        full += frameof(images.back());
        const size_t framebytes = 6 + 12;
        for (size_t cut = 0; cut <= input.size(); ++cut) {
            SCOPED_TRACE(testing::Message() << "cut at " << cut);
            const Result fast = run(y4m, {"-q"}, input.substr(0, cut)), plain = run(y4mreference, {"-q"}, input.substr(0, cut));
            ASSERT_EQ(fast.outcome.status, plain.outcome.status);
            ASSERT_EQ(fast.outcome.err, plain.outcome.err);
            ASSERT_TRUE(fast.output == plain.output);
            const size_t k = fast.output.empty() ? 0 : (fast.output.size() - header(4, 2).size()) / framebytes;
            ASSERT_TRUE(fast.output == (k ? full.substr(0, header(4, 2).size() + k * framebytes) : ""));
            // Every image whose bytes all came is converted; none that lacks
            // more than the white space after its last sample.
            for (size_t i = 0; i < ends.size(); ++i) {
                if (cut >= ends[i]) {
                    ASSERT_GT(k, i);
                }
                if (cut + 3 < ends[i]) {
                    ASSERT_LE(k, i);
                }
            }
            if (fast.outcome.status == 0) {
                ASSERT_EQ(fast.outcome.err, "");
            } else {
                ASSERT_EQ(fast.outcome.err.rfind("pm420y4m: standard input: image " + std::to_string(k + 1) + ": ", 0), 0u)
                    << fast.outcome.err;
            }
        }
    }
}

// Random streams of every encoding, plain ones with random separators and
// comments, some with a damaged byte: the fast paths and the plain ones give
// the same output, message and status.
TEST(Y4mFailures, FastAndPlainAgreeOnRandomStreams)
{
    const char damage[] = {'\0', '\v', '#', '\n', ' ', '-', '2', '9', 'x', 'P', '\xff'};
    const int formats[] = {P1, P2, P3, P4, P5, P6, P2, P3, P5, P6};
    std::mt19937 rng(13);
    for (int trial = 0; trial < 150; ++trial) {
        const int w = 2 + int(rng() % 40), h = 2 + int(rng() % 12);
        std::string input;
        for (int n = 1 + int(rng() % 4); n > 0; --n) {
            const int format = formats[rng() % 10];
            const bool wide = format != P1 && format != P4 && rng() % 2;
            const Image image = wide ? randomwide(rng, format, w, h, 256 + int(rng() % 65280)) : randomimage(rng, format, w, h);
            input += rng() % 4 == 0 ? writepam(image.format == P3 || image.format == P6 ? image : randomwide(rng, P5, w, h, image.maxval),
                                               image.format == P3 || image.format == P6 ? "RGB_ALPHA" : "GRAYSCALE_ALPHA", &rng)
                     : wide && (format == P5 || format == P6) ? writewide(image)
                                                              : writepnm(image, {format <= P3, &rng});
            input += "\n";
        }
        if (trial % 3 == 0)
            input[rng() % input.size()] = damage[rng() % sizeof damage];
        SCOPED_TRACE(testing::Message() << "trial " << trial << " " << w << "x" << h);
        const Result fast = run(y4m, {}, input), plain = run(y4mreference, {}, input);
        ASSERT_EQ(fast.outcome.status, plain.outcome.status);
        ASSERT_EQ(fast.outcome.err, plain.outcome.err);
        ASSERT_TRUE(fast.output == plain.output);
        // Undamaged, the stream is whole unless a comment follows an image.
        if (trial % 3 && input.find('#') == std::string::npos) {
            ASSERT_EQ(fast.outcome.status, 0) << fast.outcome.err;
        }
    }
}

// Each colour space through the stream program: the header says its range,
// the frames are those of its plain kernel, for pixmaps, graymaps and 16-bit
// images alike, and the fast program agrees with the plain one. The default
// is pm420's own conversion, which the tests above hold to the model.
// The same run on one, two and four threads: the frames, the messages and
// the status, for streams whose images go to the threads' converters in
// bands (raw, of up to 255, an odd last row), are converted as they are
// read (plain, scaled, wide) or are skipped, and for failures in the third
// image, after two whole frames.
TEST(Y4mThreads, SameRunOnOneTwoAndFourThreads)
{
    std::mt19937 rng(20);
    const int w = 640, h = 481;  // two bands a pixmap, the second with the odd row
    Image rgb = randomimage(rng, P6, w, h), scaled = randomimage(rng, P6, w, h), gray = randomimage(rng, P5, w, h);
    rgb.maxval = 255;
    for (int& v : rgb.samples)
        v = int(rng() % 256);
    const Image plain = randomimage(rng, P3, w, h), wide = randomwide(rng, P6, w, h, 1000);
    const std::string images[] = {writepnm(rgb), writepnm(scaled), writepam(rgb, "RGB"), writepnm(gray),
                                  writepnm(plain), writewide(wide), writepnm(rgb)};
    std::string all, model = header(w, h - 1);
    for (const std::string& image : images)
        all += image;
    const Image* const order[] = {&rgb, &scaled, &rgb, &gray, &plain, &wide, &rgb};
    for (const Image* image : order)
        model += frameof(*image);
    const std::string two = images[0] + images[1];
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string input;
    };
    const Case cases[] = {
        {"every way", {"-q", "in"}, all},
        {"skipped and capped", {"-q", "--skip", "2", "--frames", "3", "in"}, all},
        {"raw frames", {"-q", "--raw", "in"}, all},
        {"raster cut short", {"-q", "in"}, two + images[0].substr(0, images[0].size() - w * 3 - 5)},
        {"header cut short", {"-q", "in"}, two + "P6 640"},
        {"bad magic number", {"-q", "in"}, two + "P9\n"},
        {"size change", {"-q", "in"}, two + "P5 2 2 255\n1234"},
        {"junk after the last image", {"-q", "in"}, two + "\nxy"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<Result> one;
        for (const char* threads : {"1", "2", "4"}) {
            SCOPED_TRACE(std::string("PM420_THREADS=") + threads);
            const char* before = std::getenv("PM420_THREADS");
            const std::string kept = before ? before : "";
            setenv("PM420_THREADS", threads, 1);
            const Result got = run(y4m, c.args, c.input);
            if (before)
                setenv("PM420_THREADS", kept.c_str(), 1);
            else
                unsetenv("PM420_THREADS");
            if (!one) {
                one = got;
                continue;
            }
            EXPECT_EQ(got.outcome.status, one->outcome.status);
            EXPECT_EQ(got.outcome.err, one->outcome.err);
            EXPECT_TRUE(got.output == one->output) << got.output.size() << " bytes, " << one->output.size();
        }
        // What one thread gives, against the model.
        const size_t frame = frameof(rgb).size();
        if (c.input == all && c.args.size() == 2) {
            EXPECT_EQ(one->outcome.status, 0);
            EXPECT_TRUE(one->output == model);
        } else if (c.input != all) {
            EXPECT_EQ(one->outcome.status, 1);
            EXPECT_TRUE(one->output == model.substr(0, header(w, h - 1).size() + 2 * frame));
            EXPECT_NE(one->outcome.err.find("pm420y4m: in: image 3: "), std::string::npos) << one->outcome.err;
        }
    }
}

// The stream of the file holding bytes on threads threads, its input cut
// to cut bytes before the run (race false) or while the band holding the
// cut is read (race true).
Result streamed(const std::string& bytes, const char* threads, long cut, bool race)
{
    TempDir dir;
    writefile(dir / "in", bytes);
    if (!race && cut >= 0 && truncate((dir / "in").c_str(), cut) != 0)
        std::abort();
    const Outcome got = runforked([&] {
        startinstream(dir.path, threads);
        if (race)
            racepath = dir / "in", racecut = cut, readrasterat = racingread;
        streaminstream({"in"});
    });
    return {got, readfile(dir / "out")};
}

TEST(Y4mThreads, ReadsThatRaceATruncation)
{
    // Rasters read at their offsets while the file is cut, anywhere in the
    // second image's raster or at the edges of its bands: the frames before
    // it and the message, as one thread gives for the file cut beforehand.
    // The frames of 13x9 are one band each, those of 640x481 two.
    std::mt19937 rng(22);
    for (const int w : {13, 640}) {
        const int h = w == 13 ? 9 : 481;
        Image image = randomimage(rng, P6, w, h);
        image.maxval = 255;
        const std::string one = writepnm(image), bytes = one + one + one;
        const size_t raster = size_t(w) * size_t(h) * 3, start = one.size() + one.size() - raster;
        std::vector<size_t> cuts;
        if (w == 13) {
            for (size_t n = start; n < start + raster; ++n)
                cuts.push_back(n);
        } else {
            const size_t band = size_t(w) * 3 * 272;  // rows of about 512 KB, even
            for (const size_t at : {size_t(0), band, raster - size_t(w) * 3, raster})
                for (const long by : {-2L, -1L, 0L, 1L})
                    if (long(at) + by >= 0 && size_t(long(at) + by) < raster)
                        cuts.push_back(start + size_t(long(at) + by));
        }
        for (const size_t n : cuts) {
            SCOPED_TRACE(std::to_string(w) + " columns, cut at " + std::to_string(n));
            const Result want = streamed(bytes, "1", long(n), false);
            ASSERT_EQ(want.outcome.status, 1);
            ASSERT_TRUE(want.output == header(w & ~1, h & ~1) + frameof(image));
            const Result got = streamed(bytes, "4", long(n), true);
            EXPECT_EQ(got.outcome.status, want.outcome.status);
            EXPECT_EQ(got.outcome.err, want.outcome.err);
            EXPECT_TRUE(got.output == want.output) << got.output.size() << " bytes, " << want.output.size();
        }
    }
}

// A regular input cut behind the bytes already read, then at its end at an
// image boundary: an error that names it, never a stream that passes for
// whole. The second image's raster is read from what the stream holds of
// it, since it cannot be read at its offsets, and the file is cut there, to
// anywhere from the start of the second image on.
std::string cutpath;
long cutto = -1;
bool cutandfail(FILE*, pm_rawfile*)
{
    if (truncate(cutpath.c_str(), cutto) != 0)
        std::abort();
    return false;
}

TEST(Y4mFailures, AnInputCutBehindTheReadingIsAFailure)
{
    std::mt19937 rng(27);
    Image image = randomimage(rng, P6, 13, 9);
    image.maxval = 255;
    const std::string one = writepnm(image), bytes = one + one;
    for (const size_t cut : {one.size(), one.size() + 1, one.size() + 20, bytes.size() - 1}) {
        SCOPED_TRACE("cut to " + std::to_string(cut) + " of " + std::to_string(bytes.size()));
        TempDir dir;
        writefile(dir / "in", bytes);
        const Outcome got = runforked([&] {
            startinstream(dir.path, "2");
            cutpath = dir / "in", cutto = long(cut);
            openrasterat = [](FILE* file, pm_rawfile* raw) {
                openrasterat = cutandfail;  // for the second raster
                return pm_openrawfile(file, raw);
            };
            streaminstream({"in"});
        });
        EXPECT_EQ(got.status, 1);
        EXPECT_EQ(got.err, "pm420y4m: Warning: odd size 13x9, frames are 12x8\npm420y4m: in: cut to " +
                               std::to_string(cut) + " bytes while read, below the " + std::to_string(bytes.size()) +
                               " bytes read\n");
    }
}

// A converter late for its turn to read a raster in band order. The first
// converter that is to read one in turn waits, before it waits for the
// turn, until the reading thread has read that raster without it and has
// begun to read the next one at its offsets; those reads wait in turn for
// the late converter to read too, so that bands of the new raster are left
// for it. The reading thread first waits for a converter to be late. Each
// wait is a hang guard of 10 s, never reached where the late converter
// reads as it should.
struct LateTurn {
    std::mutex lock;
    std::condition_variable changed;
    std::thread::id reading, late;  // the thread that reads the stream, the converter held back
    bool islate = false, nextbegun = false, lateread = false;
    int openings = 0;  // of rasters, for failfirstopening
    template <class Pred>
    void await(std::unique_lock<std::mutex>& held, Pred pred)
    {
        changed.wait_for(held, std::chrono::seconds(10), pred);
    }
};
LateTurn* lateturn = nullptr;

void comelate()
{
    LateTurn& t = *lateturn;
    std::unique_lock<std::mutex> held(t.lock);
    if (std::this_thread::get_id() == t.reading) {
        t.await(held, [&] { return t.islate; });
    } else if (!t.islate) {
        t.islate = true;
        t.late = std::this_thread::get_id();
        t.changed.notify_all();
        t.await(held, [&] { return t.nextbegun; });
    }
}

size_t readafterthelateone(const pm_rawfile& raw, size_t offset, unsigned char* bytes, size_t count)
{
    LateTurn& t = *lateturn;
    {
        std::unique_lock<std::mutex> held(t.lock);
        (std::this_thread::get_id() == t.late ? t.lateread : t.nextbegun) = true;
        t.changed.notify_all();
        t.await(held, [&] { return t.lateread; });
    }
    return pm_readrawfile(raw, offset, bytes, count);
}

// A regular file whose first raster cannot be read at its offsets (a seek
// or a stat that fails once); the next can.
bool failfirstopening(FILE* file, pm_rawfile* raw)
{
    return lateturn->openings++ > 0 && pm_openrawfile(file, raw);
}

enum class Source { pipe,
                    fifo,
                    file };

// The stream of the inputs, each of its bytes given as the end of a pipe, a
// FIFO or a regular file, on threads threads, in a child; late plays a
// converter late for its turn to read, failfirst a regular file whose first
// raster cannot be read at its offsets.
Result fromsources(const std::vector<std::pair<Source, std::string>>& inputs, const char* threads, bool late,
                   bool failfirst)
{
    TempDir dir;
    const Outcome got = runforked([&] {
        startinstream(dir.path, threads);
        lateturn = new LateTurn;
        lateturn->reading = std::this_thread::get_id();
        if (late)
            awaitingturn = comelate, readrasterat = readafterthelateone;
        if (failfirst)
            openrasterat = failfirstopening;
        auto put = [](int fd, const std::string& bytes) {
            for (size_t at = 0; at < bytes.size();) {
                const ssize_t n = write(fd, bytes.data() + at, bytes.size() - at);
                if (n <= 0)
                    std::abort();
                at += size_t(n);
            }
            close(fd);
        };
        std::vector<std::string> names;
        std::vector<std::thread> producers;
        for (const auto& given : inputs) {
            const std::string& bytes = given.second;
            std::string input = "in" + std::to_string(names.size());
            if (given.first == Source::file) {
                writefile(dir / input, bytes);
            } else if (given.first == Source::fifo) {
                if (mkfifo(input.c_str(), 0600) != 0)
                    std::abort();
                producers.emplace_back([&, input] { put(open(input.c_str(), O_WRONLY), bytes); });
            } else {
                int ends[2];
                if (pipe(ends) != 0)
                    std::abort();
                input = "/dev/fd/" + std::to_string(ends[0]);
                producers.emplace_back([&, fd = ends[1]] { put(fd, bytes); });
            }
            names.push_back(input);
        }
        streaminstream(names);
        for (std::thread& producer : producers)
            producer.join();
    });
    return {got, readfile(dir / "out")};
}

// A converter that waited for its turn to read a raster in band order while
// the reading thread read the last band and went on to the next raster,
// which lies at offsets in a regular file: it reads that raster as it lies,
// never in turn from the stream. Frames of 1920x1080, twelve bands each, a
// band for each of eight threads and more.
TEST(Y4mThreads, ALateConverterReadsEachRasterAsItLies)
{
    std::mt19937 rng(24);
    std::string a, b;
    for (std::string* bytes : {&a, &b}) {
        Image image = randomimage(rng, P6, 1920, 1080);
        image.maxval = 255;
        for (int& v : image.samples)
            v = int(rng() % 256);
        *bytes = writepnm(image);
    }
    const Result want = fromsources({{Source::file, a}, {Source::file, b}}, "1", false, false);
    ASSERT_EQ(want.outcome.status, 0) << want.outcome.err;
    ASSERT_EQ(want.output.size(), header(1920, 1080).size() + 2 * (6 + 1920 * 1080 * 3 / 2));
    const struct Case {
        const char* name;
        std::vector<std::pair<Source, std::string>> inputs;
        bool failfirst;
    } cases[] = {
        {"a pipe, then a regular file", {{Source::pipe, a}, {Source::file, b}}, false},
        {"a FIFO, then a regular file", {{Source::fifo, a}, {Source::file, b}}, false},
        {"a regular file whose first raster cannot be read at its offsets", {{Source::file, a + b}}, true},
    };
    for (const Case& c : cases)
        for (const char* threads : {"2", "3", "4", "8"}) {
            SCOPED_TRACE(std::string(c.name) + ", PM420_THREADS=" + threads);
            const Result got = fromsources(c.inputs, threads, true, c.failfirst);
            EXPECT_EQ(got.outcome.status, 0);
            EXPECT_EQ(got.outcome.err, "");
            EXPECT_TRUE(got.output == want.output) << got.output.size() << " bytes";
        }
}

// Four inputs of one image each, in every order of the four kinds: standard
// input a pipe (p), a FIFO (f), a pipe from a child by process substitution
// (s) and a regular file (r), the images always in the order of the inputs.
// Named on the command line (args) or in a --files-from list (list, where
// standard input is /dev/stdin), on each of the thread counts, 4 at a time.
// A line for each run: the names, the thread count, the order, the status,
// "same" where the output is want byte for byte, and the bytes of standard
// error.
const char* const mixedruns = R"sh(prog=$0 mode=$1; shift
orders="pfsr pfrs psfr psrf prfs prsf fpsr fprs fspr fsrp frps frsp spfr sprf sfpr sfrp srpf srfp rpfs rpsf rfps rfsp rspf rsfp"
for threads; do (
  for order in $orders; do
    run=$mode.$threads.$order names=() fds=() pipe=/dev/null
    for i in 0 1 2 3; do
      case ${order:i:1} in
      p) pipe=image$i; [ $mode = args ] && names+=(-) || names+=(/dev/stdin) ;;
      f) mkfifo $run.fifo$i; cat image$i >$run.fifo$i & names+=($run.fifo$i) ;;
      s) exec {fd}< <(cat image$i); fds+=($fd); names+=(/dev/fd/$fd) ;;
      r) names+=(image$i) ;;
      esac
    done
    if [ $mode = args ]; then
      cat $pipe | PM420_THREADS=$threads "$prog" -q -o $run "${names[@]}" 2>$run.err
    else
      printf '%s\n' "${names[@]}" >$run.list
      cat $pipe | PM420_THREADS=$threads "$prog" -q -o $run --files-from $run.list 2>$run.err
    fi
    status=$?
    kill $(jobs -p) 2>/dev/null; wait
    for fd in "${fds[@]}"; do exec {fd}<&-; done
    cmp -s $run want && same=same || same=differs
    echo "$mode $threads $order $status $same $(wc -c <$run.err)"
    rm -f $run $run.*
  done >runs.$mode.$threads ) &
done
wait
cat runs.$mode.*; rm runs.$mode.*)sh";

// Inputs of every kind in every order give one thread's stream, byte for
// byte, on every thread count: the way each raster is read is its own.
// Frames below 1 MiB (threaded only where PM420_THREADS asks) and above.
// The thread counts are PM420_THREADS's alone where the suite is run with
// it set.
TEST(Y4mThreads, InputsOfEveryKindInEveryOrder)
{
    std::vector<std::string> counts = {"1", "2", "3", "4", "8"};
    if (const char* threads = std::getenv("PM420_THREADS"))
        counts = {"1", threads};
    std::mt19937 rng(25);
    for (const auto& [w, h] : {std::pair{640, 480}, {1920, 1080}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        TempDir dir;
        std::vector<std::string> images;
        for (int i = 0; i < 4; ++i) {
            Image image = randomimage(rng, P6, w, h);
            image.maxval = 255;
            for (int& v : image.samples)
                v = int(rng() % 256);
            images.push_back("image" + std::to_string(i));
            writefile(dir / images.back(), writepnm(image));
        }
        std::vector<std::string> args = {"-q", "-o", "want"};
        args.insert(args.end(), images.begin(), images.end());
        StartOptions one;
        const char* before = std::getenv("PM420_THREADS");
        const std::string kept = before ? before : "";
        setenv("PM420_THREADS", "1", 1);
        const Outcome want = runprogram(y4m, args, dir.path, one);
        if (before)
            setenv("PM420_THREADS", kept.c_str(), 1);
        else
            unsetenv("PM420_THREADS");
        ASSERT_EQ(want.status, 0) << want.err;
        ASSERT_EQ(readfile(dir / "want").size(), header(w, h).size() + 4 * (6 + size_t(w * h) * 3 / 2));
        for (const char* mode : {"args", "list"}) {
            std::vector<std::string> script = {"-c", mixedruns, inshell(y4m), mode};
            script.insert(script.end(), counts.begin(), counts.end());
            const Outcome got = runprogram("/bin/bash", script, dir.path);
            ASSERT_EQ(got.status, 0) << got.err;
            size_t runs = 0;
            std::istringstream lines(got.out);
            for (std::string line; std::getline(lines, line); ++runs) {
                SCOPED_TRACE(line);
                std::istringstream fields(line);
                std::string name, threads, order, same;
                int status = -1;
                long errbytes = -1;
                fields >> name >> threads >> order >> status >> same >> errbytes;
                EXPECT_EQ(status, 0);
                EXPECT_EQ(same, "same");
                EXPECT_EQ(errbytes, 0);
            }
            EXPECT_EQ(runs, 24 * counts.size());
        }
    }
}

// Images of a raw 8-bit pixmap read from a pipe, which the threads read
// in turn band by band: on two and four threads the stream is one
// thread's and the plain program's, byte for byte. Sizes of several bands
// (about 512 KiB of raster each), with an odd last band and an odd last
// row; three images a stream, each image's bands different.
TEST(Y4mThreads, BandsOfARasterFromAPipe)
{
    std::mt19937 rng(26);
    for (const auto& [w, h] : {std::pair{1001, 1401}, {2050, 777}, {3, 200001}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        TempDir dir;
        std::string input;
        for (int i = 0; i < 3; ++i) {
            Image image = randomimage(rng, P6, w, h);
            image.maxval = 255;
            for (int& v : image.samples)
                v = int(rng() % 256);
            input += writepnm(image);
        }
        writefile(dir / "in", input);
        const Outcome plain = runprogram(y4mreference, {"-q", "-o", "want", "in"}, dir.path);
        ASSERT_EQ(plain.status, 0) << plain.err;
        const std::string want = readfile(dir / "want");
        ASSERT_EQ(want.size(), header(w & ~1, h & ~1).size() + 3 * (6 + size_t(w & ~1) * size_t(h & ~1) * 3 / 2));
        for (const char* threads : {"1", "2", "4"}) {
            SCOPED_TRACE(std::string("PM420_THREADS=") + threads);
            const Outcome got = runprogram(
                "/bin/bash", {"-c", "cat in | PM420_THREADS=$1 \"$0\" -q -o out", inshell(y4m), threads}, dir.path);
            EXPECT_EQ(got.status, 0);
            EXPECT_EQ(got.err, "");
            EXPECT_TRUE(readfile(dir / "out") == want);
        }
    }
}

// The stream of the file in in dir through program on threads threads,
// read from the file (named on the command line) or from a pipe, into out.
Result banded(const std::string& program, const std::vector<std::string>& args, const std::string& dir,
              const char* threads, bool pipe)
{
    const char* script = pipe ? "t=$1 p=$0; shift; cat in | { PM420_THREADS=$t exec -a pm420y4m \"$p\" \"$@\" -o out; }"
                              : "t=$1 p=$0; shift; PM420_THREADS=$t exec -a pm420y4m \"$p\" \"$@\" -o out in";
    std::vector<std::string> all = {"-c", script, inshell(program), threads};
    all.insert(all.end(), args.begin(), args.end());
    Result got{runprogram("/bin/bash", all, dir), ""};
    got.output = readfile(dir + "/out");
    unlink((dir + "/out").c_str());
    // Under an emulator the name given to exec is the emulator's, and the
    // program names itself by its file.
    const std::string own = "pm420y4m-reference: ";
    for (size_t at = 0; (at = got.outcome.err.find(own, at)) != std::string::npos;)
        got.outcome.err.replace(at, own.size(), "pm420y4m: ");
    return got;
}

// Raw rasters of every kind the converters read in bands (8-bit and 16-bit
// pixmaps and graymaps, scaled ones, PAM of gray and of colour), converted
// into every format on one, two and four threads, from a file and from a
// pipe: the stream, the messages and the status are one thread's and the
// plain program's. An odd size of three bands a raster, the last with the
// odd row; whole, and cut inside the second band of a 16-bit raster and
// of an 8-bit one after two whole images.
TEST(Y4mThreads, EveryFormatInBandsFromAFileAndAPipe)
{
    std::mt19937 rng(28);
    const int w = 641, h = 603;  // 272 rows a band: three bands, the last of 59 rows
    Image rgb = randomwide(rng, P6, w, h, 255), scaled = randomwide(rng, P6, w, h, 200),
          gray = randomwide(rng, P5, w, h, 255), deep = randomwide(rng, P6, w, h, 65535),
          deepscaled = randomwide(rng, P6, w, h, 1000), deepgray = randomwide(rng, P5, w, h, 4095);
    const std::string images[] = {writepnm(rgb), writewide(deep), writepnm(gray),
                                  writewide(deepgray), writepam(deepscaled, "RGB"), writepnm(scaled),
                                  writepam(gray, "GRAYSCALE"), writewide(deepscaled)};
    std::string all;
    for (const std::string& image : images)
        all += image;
    const std::string two = images[0] + images[2];
    const size_t band = size_t(w) * 272;  // a band of a graymap, in samples
    const std::string inputs[][2] = {
        {"whole", all},
        {"16-bit raster cut", two + images[1].substr(0, images[1].size() - size_t(w) * 6 * 300 - 7)},
        {"8-bit raster cut", two + images[5].substr(0, images[5].size() - (size_t(w) * 3 * 603 - band * 3 - 11))},
    };
    const std::vector<std::string> formats[] = {
        {},
        {"--depth", "10"},
        {"--depth", "16", "--chroma", "444", "--matrix", "2020", "--range", "full", "--rounding", "nearest"},
        {"--depth", "12", "--chroma", "422", "--siting", "left"},
        {"--chroma", "422", "--siting", "left"},
        {"--siting", "topleft"},
        {"--depth", "16", "--siting", "topleft", "--matrix", "2020", "--range", "full"},
        {"--chroma", "mono"},
        {"--depth", "10", "--chroma", "mono", "--range", "full"},
        {"--chroma", "444", "--matrix", "601"},
        {"--depth", "10", "--chroma", "444", "--matrix", "709", "--rounding", "nearest"},
    };
    TempDir dir;
    for (const auto& input : inputs) {
        writefile(dir / "in", input[1]);
        for (const std::vector<std::string>& format : formats) {
            std::vector<std::string> args = {"-q"};
            args.insert(args.end(), format.begin(), format.end());
            std::string name = input[0];
            for (const std::string& arg : format)
                name += " " + arg;
            for (const bool pipe : {false, true}) {
                SCOPED_TRACE(name + (pipe ? ", from a pipe" : ", from a file"));
                const Result plain = banded(y4mreference, args, dir.path, "1", pipe);
                if (input[1] == all) {
                    ASSERT_EQ(plain.outcome.status, 0) << plain.outcome.err;
                } else {
                    ASSERT_EQ(plain.outcome.status, 1);
                    ASSERT_NE(plain.outcome.err.find(": image 3: "), std::string::npos) << plain.outcome.err;
                }
                for (const char* threads : {"1", "2", "4"}) {
                    SCOPED_TRACE(std::string("PM420_THREADS=") + threads);
                    const Result got = banded(y4m, args, dir.path, threads, pipe);
                    EXPECT_EQ(got.outcome.status, plain.outcome.status);
                    EXPECT_EQ(got.outcome.err, plain.outcome.err);
                    EXPECT_TRUE(got.output == plain.output) << got.output.size() << " bytes, " << plain.output.size();
                }
            }
        }
    }
}

// Band reads at offsets, counted.
std::atomic<int> bandreads{0};
size_t countedread(const pm_rawfile& raw, size_t offset, unsigned char* bytes, size_t count)
{
    ++bandreads;
    return pm_readrawfile(raw, offset, bytes, count);
}

// A raw raster from a regular file goes to the converters in every format,
// whatever its samples: on four threads each of its three bands is read at
// its offset (where a raster converted as it is read has none), and the
// stream is one thread's.
TEST(Y4mThreads, EveryFormatIsReadInBands)
{
    std::mt19937 rng(29);
    const int w = 641, h = 603;  // 272 rows a band: three bands
    const std::pair<const char*, std::string> images[] = {
        {"8-bit pixmap", writepnm(randomwide(rng, P6, w, h, 255))},
        {"16-bit pixmap", writewide(randomwide(rng, P6, w, h, 65535))},
        {"8-bit graymap", writepnm(randomwide(rng, P5, w, h, 99))},
        {"16-bit PAM", writepam(randomwide(rng, P6, w, h, 3000), "RGB")},
    };
    const std::vector<std::pair<const char*, const char*>> formats[] = {
        {},
        {{"depth", "10"}},
        {{"depth", "16"}, {"chroma", "444"}, {"matrix", "2020"}, {"range", "full"}, {"rounding", "nearest"}},
        {{"chroma", "422"}, {"siting", "left"}},
        {{"siting", "topleft"}},
        {{"depth", "10"}, {"siting", "topleft"}, {"matrix", "2020"}},
        {{"depth", "12"}, {"chroma", "mono"}},
        {{"chroma", "444"}},
    };
    for (const auto& [kind, bytes] : images)
        for (const auto& settings : formats) {
            format conv;
            std::string name = kind;
            for (const auto& [option, value] : settings) {
                ASSERT_TRUE(setformat(&conv, option, value));
                name += std::string(" ") + option + " " + value;
            }
            SCOPED_TRACE(name);
            TempDir dir;
            writefile(dir / "in", bytes);
            std::string want;
            for (const char* threads : {"1", "4"}) {
                const Outcome got = runforked([&] {
                    startinstream(dir.path, threads);
                    readrasterat = countedread;
                    streaminstream({"in"}, conv);
                    std::fprintf(stderr, "%d", bandreads.load());
                });
                EXPECT_EQ(got.status, 0);
                if (threads[0] == '1') {
                    EXPECT_EQ(got.err.substr(got.err.rfind('\n') + 1), "0");
                    want = readfile(dir / "out");
                } else {
                    EXPECT_EQ(got.err.substr(got.err.rfind('\n') + 1), "3");
                    EXPECT_TRUE(readfile(dir / "out") == want);
                }
            }
        }
}

// The first band of each raster read late, after the bands behind it.
size_t slowfirstband(const pm_rawfile& raw, size_t offset, unsigned char* bytes, size_t count)
{
    if (offset == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return pm_readrawfile(raw, offset, bytes, count);
}

// A frame goes to a regular file a piece at a time as its rows convert:
// each piece only once every row before its end is converted, whatever
// order the bands complete in (the first one of each raster read last),
// so the file holds the bytes that a pipe, which takes whole frames, gets.
// Three different images, of six bands and Y planes of several pieces, in
// each kind of conversion, on one thread and on several.
TEST(Y4mThreads, PiecesFollowTheConvertedRows)
{
    std::mt19937 rng(31);
    const int w = 1280, h = 720;  // 136 rows a band
    std::string eight, deep;
    for (int i = 0; i < 3; ++i) {
        eight += writepnm(randomwide(rng, P6, w, h, 255));
        deep += writewide(randomwide(rng, P6, w, h, 65535));
    }
    const std::vector<std::pair<const char*, const char*>> formats[] = {
        {},
        {{"chroma", "444"}},
        {{"chroma", "mono"}},
        {{"depth", "10"}, {"chroma", "422"}},
    };
    for (const bool wide : {false, true})
        for (const auto& settings : formats) {
            format conv;
            std::string name = wide ? "16-bit" : "8-bit";
            std::vector<std::string> args = {"-c", "PM420_THREADS=1 \"$0\" -q \"$@\" in | cat >want", inshell(y4m)};
            for (const auto& [option, value] : settings) {
                ASSERT_TRUE(setformat(&conv, option, value));
                name += std::string(" ") + option + " " + value;
                args.insert(args.end(), {std::string("--") + option, value});
            }
            SCOPED_TRACE(name);
            TempDir dir;
            writefile(dir / "in", wide ? deep : eight);
            const Outcome piped = runprogram("/bin/bash", args, dir.path);
            ASSERT_EQ(piped.status, 0) << piped.err;
            const std::string want = readfile(dir / "want");
            ASSERT_GT(want.size(), 3 * size_t(w) * h);
            for (const char* threads : {"1", "2", "4", "8"}) {
                SCOPED_TRACE(std::string("PM420_THREADS=") + threads);
                const Outcome got = runforked([&] {
                    startinstream(dir.path, threads);
                    readrasterat = slowfirstband;
                    streaminstream({"in"}, conv);
                });
                EXPECT_EQ(got.status, 0);
                EXPECT_EQ(got.err, "");
                EXPECT_TRUE(readfile(dir / "out") == want);
            }
        }
}

// The first image of a raw pixmap in a regular file, whose bands the
// converters would read, gives the stream header alone: none of its rows
// is written, on any number of threads, run after run.
TEST(Y4mThreads, TheHeaderAloneOfALargeFrame)
{
    std::mt19937 rng(32);
    TempDir dir;
    writefile(dir / "in", writepnm(randomwide(rng, P6, 1920, 1080, 255)));
    for (const char* threads : {"1", "2", "4", "8"})
        for (int run = 0; run < 4; ++run) {
            SCOPED_TRACE(std::string("PM420_THREADS=") + threads + ", run " + std::to_string(run));
            const Outcome got = runprogram(
                "/bin/bash", {"-c", "PM420_THREADS=$1 \"$0\" -q --header-only -o out in", inshell(y4m), threads},
                dir.path);
            EXPECT_EQ(got.status, 0);
            EXPECT_EQ(got.err, "");
            EXPECT_EQ(readfile(dir / "out"), header(1920, 1080));
        }
}

TEST(Y4mStreams, ColourSpaces)
{
    std::mt19937 rng(21);
    Image colour = randomimage(rng, P6, 20, 6), graymap = randomimage(rng, P5, 20, 6);
    colour.maxval = graymap.maxval = 255;
    const Image wide = randomwide(rng, P6, 20, 6, 65535);
    const Image* const images[] = {&colour, &graymap, &wide};
    const std::string input = writepnm(colour) + writepnm(graymap) + writewide(wide);
    for (const char* matrix : {"601", "709", "2020"})
        for (const char* range : {"limited", "full"})
            for (const char* rounding : {"floor", "nearest"}) {
                format space;
                ASSERT_TRUE(setformat(&space, "matrix", matrix) && setformat(&space, "range", range) &&
                            setformat(&space, "rounding", rounding));
                SCOPED_TRACE(spacename(space));
                std::string want = header(20, 6);
                if (space.fullrange)
                    want.replace(want.find("LIMITED"), 7, "FULL");
                // The plain kernel on each image's pixels, scaled to 0..255 as
                // the program scales them.
                for (const Image* image : images) {
                    std::vector<pixel> rows(size_t(image->width * image->height));
                    for (size_t i = 0; i < rows.size(); ++i) {
                        const int channels = image->format == P6 ? 3 : 1;
                        gray s[3];
                        for (int c = 0; c < 3; ++c) {
                            const long v = image->samples[i * size_t(channels) + size_t(channels == 3 ? c : 0)];
                            s[c] = static_cast<gray>(std::min(255L, (v * 255 + image->maxval / 2) / image->maxval));
                        }
                        rows[i] = {s[0], s[1], s[2]};
                    }
                    std::string y, u, v;
                    for (int r = 0; r < image->height; r += 2) {
                        gray yu[20], yl[20], uu[10], vv[10];
                        referencekernel(space)(&rows[size_t(r * 20)], &rows[size_t((r + 1) * 20)], 20, yu, yl, uu, vv);
                        y += std::string(yu, yu + 20) + std::string(yl, yl + 20);
                        u += std::string(uu, uu + 10);
                        v += std::string(vv, vv + 10);
                    }
                    want += "FRAME\n" + y + u + v;
                }
                const std::vector<std::string> args = {"--matrix", matrix, "--range", range, "--rounding", rounding};
                const Result fast = run(y4m, args, input), plain = run(y4mreference, args, input);
                EXPECT_EQ(fast.outcome.status, 0) << fast.outcome.err;
                EXPECT_TRUE(fast.output == want);
                EXPECT_TRUE(plain.output == want);
            }
}

TEST(Y4mOptions, UsageErrors)
{
    const std::string hint = "Try 'pm420y4m --help' for more information.\n";
    const std::string rate = ": give N, N:D, N/D or a decimal such as 29.97, above 0";
    const std::string bounds = ": in lowest terms, its numerator and denominator must be at most 2147483647";
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"-x"}, "invalid option -x"},
        {{"--frobnicate"}, "invalid option --frobnicate"},
        {{"--raw=1"}, "invalid option --raw=1"},
        {{"--r", "1"}, "invalid option --r"},  // --rate or --raw
        {{"-quiet"}, "invalid option -u"},     // -q -u -i -e -t
        {{"-o"}, "option -o needs a value"},
        {{"--output=", "in"}, "invalid output '': give a file name"},
        {{"-o", "", "in"}, "invalid output '': give a file name"},
        {{"--rate"}, "option --rate needs a value"},
        {{"-r", "0"}, "invalid rate '0'" + rate},
        {{"-r", "25:0"}, "invalid rate '25:0'" + rate},
        {{"-r", "29.97.1"}, "invalid rate '29.97.1'" + rate},
        {{"-r", "-25"}, "invalid rate '-25'" + rate},
        {{"-r", "25:"}, "invalid rate '25:'" + rate},
        {{"-r", ":1"}, "invalid rate ':1'" + rate},
        {{"-r", ""}, "invalid rate ''" + rate},
        {{"-r", "25."}, "invalid rate '25.'" + rate},
        {{"-r", ".5"}, "invalid rate '.5'" + rate},
        {{"-r", "0.000"}, "invalid rate '0.000'" + rate},
        {{"-r", "1.5:2"}, "invalid rate '1.5:2'" + rate},
        {{"-r", "30/1.001"}, "invalid rate '30/1.001'" + rate},
        {{"-r", "30:1/2"}, "invalid rate '30:1/2'" + rate},
        {{"-r", "1e3"}, "invalid rate '1e3'" + rate},
        {{"-r", "+25"}, "invalid rate '+25'" + rate},
        {{"-r", "99999999999999999999"}, "invalid rate '99999999999999999999'" + rate},
        {{"-r", "2147483648"}, "invalid rate '2147483648'" + bounds},
        {{"-r", "1:2147483648"}, "invalid rate '1:2147483648'" + bounds},
        {{"-r", "4294967296/3"}, "invalid rate '4294967296/3'" + bounds},
        {{"-r", "0.0000000001"}, "invalid rate '0.0000000001'" + bounds},
        {{"--matrix", "2021"}, "invalid value '2021' for --matrix"},
        {{"--matrix", "bt2021"}, "invalid value 'bt2021' for --matrix"},
        {{"--matrix=pc"}, "invalid value 'pc' for --matrix"},
        {{"--range=TV"}, "invalid value 'TV' for --range"},
        {{"--range", "bt709"}, "invalid value 'bt709' for --range"},
        {{"--rounding", "up"}, "invalid value 'up' for --rounding"},
        {{"--matrix"}, "option --matrix needs a value"},
        {{"--depth", "9"}, "invalid value '9' for --depth"},
        {{"--depth=010"}, "invalid value '010' for --depth"},
        {{"--depth", "32"}, "invalid value '32' for --depth"},
        {{"--depth"}, "option --depth needs a value"},
        {{"--chroma", "411"}, "invalid value '411' for --chroma"},
        {{"--chroma", "400"}, "invalid value '400' for --chroma"},
        {{"--chroma=Mono"}, "invalid value 'Mono' for --chroma"},
        {{"--siting", "centre"}, "invalid value 'centre' for --siting"},
        {{"--siting=Left"}, "invalid value 'Left' for --siting"},
        {{"--siting", "top-left"}, "invalid value 'top-left' for --siting"},
        {{"--siting", "left", "--chroma", "444"}, "--siting left is for 4:2:0 and 4:2:2: 4:4:4 has a difference on every column"},
        {{"--chroma=mono", "--siting=left", "--depth=10"}, "--siting left is for 4:2:0 and 4:2:2: mono has no colour differences"},
        {{"--siting", "topleft", "--chroma", "444"}, "--siting topleft is for 4:2:0 and 4:2:2: 4:4:4 has a difference on every column"},
        {{"--chroma=mono", "--siting=topleft", "--depth=16"}, "--siting topleft is for 4:2:0 and 4:2:2: mono has no colour differences"},
    };
    for (const auto& [args, err] : cases) {
        TempDir dir;
        const Outcome got = runprogram(y4m, args, dir.path, "", "/usr/bin/pm420y4m");
        EXPECT_EQ(got.status, 2) << args[0];
        EXPECT_EQ(got.err, "pm420y4m: " + err + "\n" + hint);
        EXPECT_EQ(got.out, "");
    }
    TempDir dir;
    const Outcome help = runprogram(y4m, {"a", "--help", "-x"}, dir.path), version = runprogram(y4m, {"-V"}, dir.path);
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: pm420y4m [OPTION]... [FILE]...\n", 0), 0u);
    EXPECT_NE(help.out.find("--progress"), std::string::npos);
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "pm420y4m 1.0\n");
    EXPECT_EQ(runprogram(y4m, {"-r", "2147483647:2147483647", "--raw", "--quiet", "--progress"}, dir.path).status, 1);
}

// PM420_CPU: every level gives the processor's widest set's stream, at 8
// bits and above, in each chroma format and siting (the suites run again
// under each level for the rest); a value that names no level is a usage
// error, the message naming the variable and its values, before the output
// is made; --help and --version still answer.
TEST(Y4mOptions, InstructionSetsByName)
{
    std::mt19937 rng(25);
    const std::string input = writepnm(randomimage(rng, P6, 130, 6)) + writewide(randomwide(rng, P6, 130, 6, 1023)) +
                              writepnm(randomimage(rng, P3, 130, 6)) + writepnm(randomimage(rng, P2, 130, 6));
    const std::vector<std::vector<std::string>> formats = {
        {},
        {"--matrix=2020", "--depth=10"},
        {"--matrix=709", "--range=full", "--rounding=nearest", "--chroma=422", "--depth=12"},
        {"--siting=left"},
        {"--siting=left", "--depth=16"},
        {"--siting=topleft"},
        {"--siting=topleft", "--depth=10", "--matrix=2020"},
        {"--chroma=444", "--depth=10"},
        {"--chroma=mono"},
    };
    const char* inherited = std::getenv("PM420_CPU");
    const std::optional<std::string> kept = inherited ? std::optional<std::string>(inherited) : std::nullopt;
    unsetenv("PM420_CPU");
    std::vector<std::string> widest;
    for (const auto& format : formats) {
        std::vector<std::string> args = format;
        args.insert(args.end(), {"-o", "out", "in"});
        const Result got = run(y4m, args, input, "out");
        ASSERT_EQ(got.outcome.status, 0) << got.outcome.err;
        widest.push_back(got.output);
    }
    for (const std::string level : {"c", "avx2", "avx512", ""}) {
        SCOPED_TRACE("PM420_CPU='" + level + "'");
        ASSERT_EQ(setenv("PM420_CPU", level.c_str(), 1), 0);
        for (size_t i = 0; i < formats.size(); ++i) {
            std::vector<std::string> args = formats[i];
            args.insert(args.end(), {"-o", "out", "in"});
            const Result got = run(y4m, args, input, "out");
            EXPECT_EQ(got.outcome.status, 0) << i;
            EXPECT_EQ(got.outcome.err, "") << i;
            EXPECT_TRUE(got.output == widest[i]) << i;
        }
    }
    const std::string hint = "Try 'pm420y4m --help' for more information.\n";
    for (const std::string name : {"sse9", "AVX2", "avx2 ", " c", "c,avx2", "avx512bw", "avx", "none", "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"}) {
        SCOPED_TRACE("PM420_CPU='" + name + "'");
        ASSERT_EQ(setenv("PM420_CPU", name.c_str(), 1), 0);
        const std::string err =
            "pm420y4m: invalid value '" + name.substr(0, 64) + "' for PM420_CPU: give c, avx2 or avx512\n" + hint;
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"-o", "out", "in"}, {"-q", "--raw", "-o", "out"}, {"-o", "-", "in"}}) {
            TempDir dir;
            writefile(dir / "in", input);
            const Outcome got = runprogram(y4m, args, dir.path, dir / "in", "pm420y4m");
            EXPECT_EQ(got.status, 2) << args[1];
            EXPECT_EQ(got.err, err);
            EXPECT_EQ(got.out, "");
            EXPECT_FALSE(exists(dir / "out"));
        }
        TempDir dir;
        const Outcome help = runprogram(y4m, {"--help"}, dir.path), version = runprogram(y4m, {"--version"}, dir.path);
        EXPECT_EQ(help.status, 0);
        EXPECT_EQ(help.out.rfind("Usage: pm420y4m [OPTION]... [FILE]...\n", 0), 0u);
        EXPECT_EQ(version.status, 0);
        EXPECT_EQ(version.out, "pm420y4m 1.0\n");
    }
    unsetenv("PM420_CPU");
    if (kept)
        setenv("PM420_CPU", kept->c_str(), 1);
}

// Rates as video tools take them: decimals exactly as ffmpeg and x264 write
// them (29.97 is 2997/100, not 30000/1001), every form in lowest terms, the
// parts checked once reduced.
TEST(Y4mOptions, RatesInLowestTerms)
{
    const std::pair<const char*, const char*> cases[] = {
        {"30", "30:1"},
        {"007", "7:1"},
        {"60:2", "30:1"},
        {"60/2", "30:1"},
        {"30000/1001", "30000:1001"},
        {"60000:1001", "60000:1001"},
        {"24000/1001", "24000:1001"},
        {"29.97", "2997:100"},
        {"23.976", "2997:125"},
        {"59.94", "2997:50"},
        {"29.970", "2997:100"},
        {"12.5", "25:2"},
        {"25.0", "25:1"},
        {"25.000000000000000000000000", "25:1"},
        {"0.5", "1:2"},
        {"0.0000000005", "1:2000000000"},
        {"2147483647", "2147483647:1"},
        {"4294967294:2", "2147483647:1"},
        {"2147483649/3", "715827883:1"},
        {"2147483647:2147483647", "1:1"},
        {"6:4294967292", "1:715827882"},
    };
    const std::string image = "P5 2 2 255\n" + same(4, 9);
    for (const auto& [rate, want] : cases) {
        const Result got = run(y4m, {"-r", rate}, image);
        EXPECT_EQ(got.outcome.status, 0) << rate << ": " << got.outcome.err;
        EXPECT_EQ(got.output.substr(0, got.output.find('\n') + 1), header(2, 2, want)) << rate;
    }
}

// The names ffmpeg and x264 use give the bytes of the values they name, on
// an image whose colours every matrix and range convert differently.
TEST(Y4mOptions, ColourNamesOfOtherTools)
{
    std::mt19937 rng(18);
    const std::string image = writepnm(randomimage(rng, P6, 8, 4));
    const struct {
        const char* option;
        const char* name;
        const char* value;
    } cases[] = {
        {"--matrix", "bt601", "601"},
        {"--matrix", "smpte170m", "601"},
        {"--matrix", "bt709", "709"},
        {"--range", "tv", "limited"},
        {"--range", "mpeg", "limited"},
        {"--range", "pc", "full"},
        {"--range", "jpeg", "full"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.option) + " " + c.name);
        // From the other value, so that an alias that changed nothing shows.
        const char* other = std::string(c.option) == "--matrix" ? (c.value == "601"s ? "709" : "601")
                                                                : (c.value == "full"s ? "limited" : "full");
        const Result named = run(y4m, {c.option, other, c.option, c.name}, image);
        const Result valued = run(y4m, {c.option, c.value}, image);
        const Result otherwise = run(y4m, {c.option, other}, image);
        EXPECT_EQ(named.outcome.status, 0) << named.outcome.err;
        EXPECT_TRUE(named.output == valued.output);
        EXPECT_FALSE(valued.output == otherwise.output);
    }
}

// -o - is standard output, as the inputs' - is standard input: no file of
// that name, and a standard output closed at the start still refused.
TEST(Y4mOutputs, DashIsStandardOutput)
{
    TempDir dir;
    writefile(dir / "in", "P5 2 2 255\n" + same(4, 9));
    const Outcome plain = runprogram(y4m, {"in"}, dir.path);
    const Outcome dash = runprogram(y4m, {"-o", "-", "in"}, dir.path);
    const Outcome equals = runprogram(y4m, {"--output=-", "in"}, dir.path);
    EXPECT_EQ(dash.status, 0) << dash.err;
    EXPECT_EQ(dash.out, header(2, 2) + "FRAME\n" + same(4, 23) + same(2, 128));
    EXPECT_EQ(dash.out, plain.out);
    EXPECT_EQ(equals.out, plain.out);
    EXPECT_FALSE(exists(dir / "-"));
    StartOptions closed;
    closed.closed[1] = true;
    const Outcome gone = runprogram(y4m, {"-o", "-", "in"}, dir.path, closed);
    EXPECT_EQ(gone.status, 1);
    EXPECT_EQ(gone.err, "pm420y4m: standard output - Bad file descriptor\n");
    EXPECT_FALSE(exists(dir / "-"));
}

// Frames are not written to a terminal unless -o - asks for them: the
// refusal is a usage error before anything is read or written.
TEST(Y4mOutputs, NoFramesToATerminal)
{
    PseudoTerminal pty;
    auto shown = [&] { return pty.shown(); };
    TempDir dir;
    const std::string image = "P5 2 2 255\n" + same(4, 9);
    writefile(dir / "in", image);
    StartOptions start;
    start.stdoutfd = pty.terminal;
    start.argv0 = "pm420y4m";
    const std::string refusal =
        "pm420y4m: frames not written to a terminal: give -o FILE, a pipe, or -o - to force\n"
        "Try 'pm420y4m --help' for more information.\n";
    for (const std::vector<std::string>& args : {std::vector<std::string>{"in"}, {"--raw", "-q"}, {"missing"}}) {
        SCOPED_TRACE(args[0]);
        // Standard input is the image when no file is named: it stays unread.
        const int in = open((dir / "in").c_str(), O_RDONLY);
        start.stdinfd = in;
        const Outcome got = runprogram(y4m, args, dir.path, start);
        EXPECT_EQ(got.status, 2);
        EXPECT_EQ(got.err, refusal);
        EXPECT_EQ(lseek(in, 0, SEEK_CUR), 0);
        EXPECT_EQ(shown(), "");
        close(in);
    }
    start.stdinfd = -1;
    const Outcome forced = runprogram(y4m, {"-o", "-", "in"}, dir.path, start);
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_EQ(shown(), header(2, 2) + "FRAME\n" + same(4, 23) + same(2, 128));
    // A file or a pipe is no terminal, whatever standard error is.
    EXPECT_EQ(runprogram(y4m, {"-o", "out", "in"}, dir.path, start).status, 0);
    EXPECT_EQ(runprogram(y4m, {"in"}, dir.path).status, 0);
}

// Nor are images read from one: standard input that is a terminal, and is
// to give an image, is a usage error before any output is created or
// emptied, and what was typed stays unread. Named inputs, and a list of
// names, are read whatever standard input is.
TEST(Y4mInputs, NoImagesFromATerminal)
{
    PseudoTerminal pty;
    // Non-blocking, so that a program that reads the terminal takes what was
    // typed rather than waiting for more.
    ASSERT_EQ(fcntl(pty.terminal, F_SETFL, O_NONBLOCK), 0);
    const std::string image = "P5 2 2 255\n" + same(4, 9), frame = "FRAME\n" + same(4, 23) + same(2, 128);
    const std::string refusal =
        "pm420y4m: images not read from a terminal: give FILE, or a pipe or file as standard input\n"
        "Try 'pm420y4m --help' for more information.\n";
    const struct {
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {{"-o", "out"}, 2, refusal},
        {{"-o", "out", "in", "-"}, 2, refusal},
        {{"--raw", "-q", "-o", "out", "-"}, 2, refusal},
        {{"--header-only", "-o", "out"}, 2, refusal},
        {{"-o", "out", "in"}, 0, ""},
        {{"--files-from", "list", "-o", "out"}, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        TempDir dir;
        writefile(dir / "in", image);
        writefile(dir / "list", "in\n");
        writefile(dir / "out", "kept");
        pty.type(image);
        StartOptions start;
        start.stdinfd = pty.terminal;
        start.argv0 = "pm420y4m";
        const Outcome got = runprogram(y4m, c.args, dir.path, start);
        EXPECT_EQ(got.status, c.status);
        EXPECT_EQ(got.err, c.err);
        EXPECT_EQ(got.out, "");
        EXPECT_EQ(pty.unread(), image);
        EXPECT_EQ(pty.shown(), "");
        EXPECT_EQ(readfile(dir / "out"), c.status == 0 ? header(2, 2) + frame : "kept");
    }
    // The first command a newcomer types, the frames to a pipe.
    TempDir dir;
    StartOptions start;
    start.stdinfd = pty.terminal;
    start.argv0 = "pm420y4m";
    pty.type(image);
    const Outcome got = runprogram(y4m, {}, dir.path, start);
    EXPECT_EQ(got.status, 2);
    EXPECT_EQ(got.err, refusal);
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(pty.unread(), image);
}

TEST(Y4mOutputs, WriteFailuresAreReported)
{
    // Frames of 1.5 MB each, three of them: more than any pipe's buffer holds.
    const std::string image = "P5 1024 1024 255\n" + same(1 << 20, 7);
    TempDir dir;
    writefile(dir / "in", image);
    // A full disk, as a named output and as standard output.
    Outcome got = runprogram(y4m, {"-o", "/dev/full", "in"}, dir.path, "", "pm420y4m");
    EXPECT_EQ(got.status, 1);
    EXPECT_EQ(got.err, "pm420y4m: /dev/full - No space left on device\n");
    got = runprogram("/bin/sh", {"-c", "exec \"$0\" in > /dev/full", inshell(y4m)}, dir.path);
    EXPECT_EQ(got.status, 1);
    EXPECT_EQ(got.err, "pm420y4m: standard output - No space left on device\n");
    // An encoder that goes away after a byte: standard output and a FIFO.
    got = runprogram("/bin/bash", {"-c", "\"$0\" in in in | head -c 1 >/dev/null; exit ${PIPESTATUS[0]}", inshell(y4m)}, dir.path);
    EXPECT_EQ(got.status, 1);
    EXPECT_EQ(got.err, "pm420y4m: standard output - Broken pipe\n");
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
    std::thread reader([&] {
        const int fd = open((dir / "fifo").c_str(), O_RDONLY);
        char byte;
        EXPECT_EQ(read(fd, &byte, 1), 1);
        close(fd);
    });
    got = runprogram(y4m, {"-o", "fifo", "in", "in", "in"}, dir.path, "", "pm420y4m");
    reader.join();
    EXPECT_EQ(got.status, 1);
    EXPECT_EQ(got.err, "pm420y4m: fifo - Broken pipe\n");
    // An output that cannot be opened.
    got = runprogram(y4m, {"-o", "no/such/folder", "in"}, dir.path, "", "pm420y4m");
    EXPECT_EQ(got.status, 1);
    EXPECT_EQ(got.err, "pm420y4m: no/such/folder - No such file or directory\n");
}

// A writer of frames handed on to it is known to the frames by its settle
// call alone: closing the output settles it first, once, with the output
// still open for the frames it writes then, and a write of its that failed
// is the run's end, reported as a failed write of the frame's own.
TEST(Y4mOutputs, AWriterOfItsOwnSettlesBeforeTheOutputCloses)
{
    const struct {
        int error;  // what the settling writer's write failed with, 0 for none
        int status;
        std::string err;
    } cases[] = {
        {0, 0, ""},
        {ENOSPC, 1, "pm420y4m: out - No space left on device\n"},
        {EPIPE, 1, "pm420y4m: out - Broken pipe\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        TempDir dir;
        const Outcome got = runforked([&] {
            static char name[] = "pm420y4m";
            static char* argv[] = {name, nullptr};
            int argc = 1;
            ppm_init(&argc, argv);
            if (chdir(dir.path.c_str()) != 0)
                std::abort();
            static const int rate[2] = {25, 1};
            static ::frames out;
            openframes(&out, "out", false, rate, false);
            geometry planes;
            if (!planesof(format{}, 2, 2, &planes))
                std::abort();
            startframes(&out, format{}, planes);
            std::memset(out.buffer + 6, 'y', planes.framebytes);
            static int settled, error;
            settled = 0, error = c.error;
            out.writer = &out;
            out.settle = [](void* writer) {
                ::frames* mine = static_cast<::frames*>(writer);
                // The frame it holds, written while the output is open.
                if (++settled == 1 && !writebuffer(mine, mine->buffer))
                    std::abort();
                return settled == 1 ? error : 0;
            };
            closeframes(&out);
            if (settled != 1)
                std::abort();
            freeframes(&out);
            std::exit(0);
        });
        EXPECT_EQ(got.status, c.status);
        EXPECT_EQ(got.err, c.err);
        EXPECT_EQ(readfile(dir / "out"), header(2, 2) + "FRAME\nyyyyyy");
    }
}

TEST(Y4mOutputs, AnInputIsNeverEmptied)
{
    const std::string image = "P5 2 2 255\n" + same(4, 9);
    for (const auto& [args, fromstdin] : {std::pair{std::vector<std::string>{"-o", "in"}, true},
                                          {std::vector<std::string>{"a", "-o", "link", "in"}, false}}) {
        TempDir dir;
        writefile(dir / "in", image);
        writefile(dir / "a", image);
        link((dir / "in").c_str(), (dir / "link").c_str());
        const Outcome got = runprogram(y4m, args, dir.path, fromstdin ? dir / "in" : "", "pm420y4m");
        EXPECT_EQ(got.status, 1);
        EXPECT_EQ(got.err, "pm420y4m: " + args[args.size() - (fromstdin ? 1 : 2)] + " is both input and output\n");
        EXPECT_EQ(readfile(dir / "in"), image);
    }
}

namespace {

// Progress lines as a terminal shows them: the text each \r begins (the
// lines, their padding included), and the line on the screen at the end,
// where each \r returns to the start and each character overwrites the
// one there. text is what stands before the line end.
struct Shown {
    std::vector<std::string> lines;
    std::string screen;
    bool textbeforefirst = false;  // characters before the first \r
};

Shown asshown(const std::string& text)
{
    Shown shown;
    size_t at = 0;
    for (const char c : text) {
        if (c == '\r') {
            shown.lines.emplace_back(), at = 0;
            continue;
        }
        if (shown.lines.empty())
            shown.textbeforefirst = true;
        else
            shown.lines.back() += c;
        if (at < shown.screen.size())
            shown.screen[at] = c;
        else
            shown.screen += c;
        ++at;
    }
    return shown;
}

std::string withoutpadding(const std::string& line)
{
    return line.substr(0, line.find_last_not_of(' ') + 1);
}

}  // namespace

// The progress line: frames, frames a second and MB/s, rewritten in place at
// most four times a second after the first frame, and ended at the end of the run or before a
// message; never without a terminal or --progress, never with --quiet.
// The last line is read as a terminal shows it: where it is shorter than
// the one before, spaces after it cover that one.
TEST(Y4mOutputs, ProgressLine)
{
    TempDir dir;
    std::string input;
    for (int i = 0; i < 3000; ++i)
        input += "P5 2 2 255\n" + same(4, i % 256);
    writefile(dir / "in", input);
    const auto started = std::chrono::steady_clock::now();
    const Outcome got = runprogram(y4m, {"--progress", "in"}, dir.path, "", "pm420y4m");
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(got.status, 0);
    ASSERT_FALSE(got.err.empty());
    ASSERT_EQ(got.err.back(), '\n') << got.err;
    const Shown shown = asshown(got.err.substr(0, got.err.size() - 1));
    ASSERT_FALSE(shown.lines.empty()) << got.err;
    EXPECT_FALSE(shown.textbeforefirst) << got.err;
    EXPECT_EQ(shown.lines.back().find('\n'), std::string::npos) << got.err;
    const std::string last = withoutpadding(shown.lines.back());
    double persecond = -1, mbs = -1;
    int end = 0;
    EXPECT_EQ(std::sscanf(last.c_str(), "3000 frames, %lf frames/s, %lf MB/s%n", &persecond, &mbs, &end), 2) << last;
    EXPECT_EQ(size_t(end), last.size()) << last;
    EXPECT_GT(persecond, 0);
    EXPECT_GE(mbs, 0);
    EXPECT_EQ(withoutpadding(shown.screen), last) << got.err;
    EXPECT_LE(double(shown.lines.size()), 2 + 4 * elapsed);

    writefile(dir / "cut", input.substr(0, input.size() - 1));
    const Outcome failed = runprogram(y4m, {"--progress", "cut"}, dir.path, "", "pm420y4m");
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.err.substr(failed.err.rfind('\n', failed.err.size() - 2) + 1),
              "pm420y4m: cut: image 3000: EOF / read error\n");
    EXPECT_EQ(failed.err.rfind("\r1 frame, ", 0), 0u);  // shown from the first frame
    EXPECT_EQ(runprogram(y4m, {"in"}, dir.path).err, "");
    EXPECT_EQ(runprogram(y4m, {"--progress", "-q", "in"}, dir.path).err, "");
}

// A shorter progress line is padded over the longer one before it. The
// figures are rates since the start, so the start is moved: a first line
// of a thousand frames a millisecond after it (a million frames a second;
// a stall of the test's thread of up to seconds still leaves hundreds), a
// second one a million seconds after, whose rates are 0.0 and its line the
// shorter; a terminal then shows the second line alone.
TEST(Y4mOutputs, ProgressLineCoversTheLongerLineBefore)
{
    TempDir dir;
    const std::string log = dir / "progress";
    const int saved = dup(2), fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(dup2(fd, 2), 2);
    close(fd);
    static const int rate[2] = {25, 1};
    ::frames out;
    openframes(&out, "/dev/null", false, rate, true);
    geometry planes;
    ASSERT_TRUE(planesof(format{}, 200, 200, &planes));
    startframes(&out, format{}, planes);
    const auto now = [] {
        timespec t;
        clock_gettime(CLOCK_MONOTONIC, &t);
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
    };
    out.count = 999;
    out.started = now() - 0.001;
    out.shown = now() - 100;
    writeframe(&out);
    out.started = out.shown = now() - 1e6;
    writeframe(&out);
    endprogressline(&out);
    freeframes(&out);
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);

    const std::string err = readfile(log);
    ASSERT_FALSE(err.empty());
    ASSERT_EQ(err.back(), '\n');
    const Shown shown = asshown(err.substr(0, err.size() - 1));
    EXPECT_FALSE(shown.textbeforefirst) << err;
    ASSERT_EQ(shown.lines.size(), 2u) << err;
    const std::vector<std::string>& lines = shown.lines;
    EXPECT_EQ(lines[0].rfind("1000 frames, ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind("1001 frames, 0.0 frames/s, 0.0 MB/s", 0), 0u) << lines[1];
    const std::string second = withoutpadding(lines[1]);
    ASSERT_LT(second.size(), lines[0].size()) << "the second line is not the shorter: " << err;
    EXPECT_EQ(withoutpadding(shown.screen), second);
}

// The progress line's figures agree with each other and with the clock:
// MB/s is frames/s times the frame's bytes in millions, on every line (the
// bounds are the printed rounding), and frames/s is no less than the frames
// over the time the whole run took. Frames of 6 MB from small bitmaps make
// a wrong unit stand out far above the rounding, even on a slow machine.
TEST(Y4mOutputs, ProgressFiguresAgree)
{
    constexpr int side = 2000, count = 8;
    constexpr double megabytes = side * side * 1.5 / 1e6;
    TempDir dir;
    std::string input;
    for (int i = 0; i < count; ++i)
        input += "P4\n" + std::to_string(side) + " " + std::to_string(side) + "\n" + same(side / 8 * side, i % 2 ? 0x5a : 0);
    writefile(dir / "in", input);
    const auto started = std::chrono::steady_clock::now();
    const Outcome got = runprogram(y4m, {"--progress", "-o", "/dev/null", "in"}, dir.path, "", "pm420y4m");
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ASSERT_EQ(got.status, 0) << got.err;
    long long frames = 0, lines = 0;
    double persecond = 0;
    for (size_t at = got.err.find('\r'); at != std::string::npos; at = got.err.find('\r', at + 1)) {
        double mbs;
        int unit = 0;
        ASSERT_EQ(std::sscanf(got.err.c_str() + at, "\r%lld frame%n", &frames, &unit), 1) << got.err.substr(at, 60);
        const char* rest = got.err.c_str() + at + unit + (frames == 1 ? 0 : 1);
        ASSERT_EQ(std::sscanf(rest, ", %lf frames/s, %lf MB/s", &persecond, &mbs), 2) << got.err.substr(at, 60);
        EXPECT_NEAR(mbs, persecond * megabytes, 0.05 + 0.05 * megabytes) << got.err.substr(at, 60);
        ++lines;
    }
    EXPECT_GE(lines, 2);
    EXPECT_EQ(frames, count);
    EXPECT_GE(persecond + 0.05, count / elapsed);
}

// One frame and rows of the width: nothing grows with the number of frames.
TEST(Y4mOutputs, MemoryIsFlatInTheNumberOfFrames)
{
#ifdef PM420_SANITIZE
    GTEST_SKIP() << "the sanitizers' own memory hides the program's";
#endif
    TempDir dir;
    for (const auto& [kind, bytes] : {std::pair{"P6 8000 2 255\n", 48000}, {"P6 8000 2 65535\n", 96000}}) {
        // Written piece by piece: the child starts as a copy of this process,
        // whose memory would count as its own.
        const std::string image = kind + same(size_t(bytes), 200);
        for (const auto& [name, count] : {std::pair{"few", 3}, {"many", 300}}) {
            FILE* file = std::fopen((dir / name).c_str(), "wb");
            for (int i = 0; i < count; ++i)
                std::fwrite(image.data(), 1, image.size(), file);
            std::fclose(file);
        }
        const Outcome a = runprogram(y4m, {"-o", "/dev/null", "few"}, dir.path);
        const Outcome b = runprogram(y4m, {"-o", "/dev/null", "many"}, dir.path);
        EXPECT_EQ(a.status, 0) << a.err;
        EXPECT_EQ(b.status, 0) << b.err;
        EXPECT_LT(b.maxrsskb - a.maxrsskb, 1024) << kind;
        EXPECT_LT(b.maxrsskb, 8 * 1024) << kind;
    }
}

// The 16-bit scaling against a double-precision model, every sample of
// maxvals at the edges and between.
TEST(Y4mScaling, SixteenBitSamples)
{
    for (unsigned maxval : {1u, 2u, 255u, 256u, 257u, 1000u, 1023u, 4095u, 65534u, 65535u}) {
        for (unsigned s = 0; s < 65536; ++s) {
            const double exact = std::floor((s * 255.0 + std::floor(maxval / 2.0)) / maxval);
            ASSERT_EQ(scalesample(s, maxval), std::min(exact, 255.0)) << s << " of " << maxval;
        }
    }
    EXPECT_EQ(scalesample(65535, 65535), 255);
    EXPECT_EQ(scalesample(32767, 65535), 127);  // 127.498
    EXPECT_EQ(scalesample(32768, 65535), 128);  // 127.502
    EXPECT_EQ(scalesample(128, 256), 128);      // 127.5 rounds up
}

}  // namespace

namespace {

std::string words(const std::vector<uint16_t>& samples)
{
    std::string bytes;
    for (uint16_t s : samples)
        bytes += char(s & 0xff), bytes += char(s >> 8);
    return bytes;
}

// A 10-bit graymap at --depth 10 --range full --rounding nearest gives its
// own samples back as little-endian words, one above maxval as maxval, and
// both differences 512.
TEST(Y4mDepth, TenBitGraymapKeepsItsValues)
{
    const std::vector<int> samples = {0, 1, 2, 511, 512, 513, 1022, 1023, 2000, 65535, 700, 3};
    Image image;
    image.format = P5, image.width = 6, image.height = 2, image.maxval = 1023, image.samples = samples;
    const std::vector<std::string> args = {"--depth", "10", "--range", "full", "--rounding", "nearest"};
    std::vector<uint16_t> y;
    for (int s : samples)
        y.push_back(uint16_t(std::min(s, 1023)));
    const std::string want = "YUV4MPEG2 W6 H2 F25:1 Ip A1:1 C420p10 XCOLORRANGE=FULL\nFRAME\n" + words(y) +
                             words(std::vector<uint16_t>(6, 512));
    for (const std::string& program : {y4m, y4mreference}) {
        const Result got = run(program, args, writewide(image));
        EXPECT_EQ(got.outcome.status, 0) << got.outcome.err;
        EXPECT_TRUE(got.output == want) << program;
    }
}

// Plain samples above 255 of a maxval up to 255 keep their low 8 bits at
// every depth, as at 8 bits: an image of such samples gives the frames of
// the same image with its samples reduced, in every chroma format, through
// the fast program and the plain one. Worked by hand: 300 of maxval 200 is
// 44 of 200, at 10 bits in full range 44 x 1023 / 200 = 225.06, so 225;
// 100 of 200 is 511.5, so 511.
TEST(Y4mDepth, PlainSamplesAbove255KeepTheirLow8Bits)
{
    Image colour, gray;
    colour.format = P3, colour.width = 3, colour.height = 2, colour.maxval = 200;
    colour.samples = {300, 256, 511, 99999, 220, 0, 255, 456, 200, 1000, 7, 65791, 65535, 65536, 301, 2147483647, 5, 9};
    gray.format = P2, gray.width = 3, gray.height = 2, gray.maxval = 255;
    gray.samples = {256, 257, 1023, 4096, 300, 200};
    std::string input, reduced;
    for (Image image : {colour, gray}) {
        input += writepnm(image);
        for (int& sample : image.samples)
            sample &= 255;
        reduced += writepnm(image);
    }
    for (const char* depth : {"8", "10", "12", "16"})
        for (const char* chroma : {"420", "422", "444", "mono"}) {
            const std::vector<std::string> args = {"--depth", depth, "--chroma", chroma, "--range", "full", "-q"};
            const Result want = run(y4mreference, args, reduced);
            ASSERT_EQ(want.outcome.status, 0) << want.outcome.err;
            for (const std::string& program : {y4m, y4mreference}) {
                SCOPED_TRACE(program + " --depth " + depth + " --chroma " + chroma);
                const Result got = run(program, args, input);
                EXPECT_EQ(got.outcome.status, 0) << got.outcome.err;
                EXPECT_TRUE(got.output == want.output);
            }
        }
    const std::string worked = "YUV4MPEG2 W2 H1 F25:1 Ip A1:1 C444p10 XCOLORRANGE=FULL\nFRAME\n" + words({225, 511}) +
                               words({512, 512}) + words({512, 512});
    for (const std::string& program : {y4m, y4mreference})
        EXPECT_TRUE(run(program, {"--depth", "10", "--range", "full", "--chroma", "444"}, "P2 2 1 200  300 100\n").output ==
                    worked)
            << program;
}

// Every encoding at every depth above 8: the frames of the plain kernel on
// the samples as read (bitmaps as 0 and 1 of maxval 1, gray as three equal
// samples), through the fast and the plain program alike, in one stream;
// an odd size drops its last column and row with one warning.
TEST(Y4mDepth, EveryEncodingAgainstTheReference)
{
    std::mt19937 rng(12);
    const int w = 9, h = 5, w2 = 8, h2 = 4;
    std::vector<Image> images;
    for (int format : {P1, P2, P3, P4, P5, P6})
        images.push_back(randomimage(rng, format, w, h));
    images.push_back(randomwide(rng, P6, w, h, 65535));
    images.push_back(randomwide(rng, P5, w, h, 1000));
    images.push_back(randomwide(rng, P6, w, h, 4095));
    std::string input;
    for (const Image& image : images)
        input += writewide(image);
    std::mt19937 alpha(3);
    input += writepam(images[6], "RGB_ALPHA", &alpha);
    images.push_back(images[6]);
    for (const char* depth : {"10", "12", "16"})
        for (const char* range : {"limited", "full"})
            for (const char* rounding : {"floor", "nearest"}) {
                format c;
                ASSERT_TRUE(setformat(&c, "depth", depth) && setformat(&c, "range", range) &&
                            setformat(&c, "rounding", rounding) && setformat(&c, "matrix", "709"));
                std::string want = "YUV4MPEG2 W8 H4 F25:1 Ip A1:1 C420p" + std::string(depth) + " XCOLORRANGE=" +
                                   (c.fullrange ? "FULL" : "LIMITED") + "\n";
                for (const Image& image : images) {
                    const bool bits = image.format == P1 || image.format == P4;
                    const int channels = image.format == P6 || image.format == P3 ? 3 : 1;
                    const deepfactors f = makedeepfactors(c, bits ? 1u : unsigned(image.maxval));
                    std::vector<widepixel> rows(size_t(w * h));
                    for (size_t i = 0; i < rows.size(); ++i) {
                        uint16_t s[3];
                        for (int k = 0; k < 3; ++k) {
                            const int v = image.samples[i * size_t(channels) + size_t(channels == 3 ? k : 0)];
                            s[k] = uint16_t(bits ? 1 - v : v);
                        }
                        rows[i] = {s[0], s[1], s[2]};
                    }
                    std::vector<uint16_t> y, u, v;
                    for (int r = 0; r < h2; r += 2) {
                        uint16_t yu[w2], yl[w2], uu[w2 / 2], vv[w2 / 2];
                        const WideRow upper(&rows[size_t(r * w)], size_t(w)), lower(&rows[size_t((r + 1) * w)], size_t(w));
                        deepreference(f, upper.as<deepsamples>(), lower.as<deepsamples>(), w2, yu, yl, uu, vv);
                        y.insert(y.end(), yu, yu + w2), y.insert(y.end(), yl, yl + w2);
                        u.insert(u.end(), uu, uu + w2 / 2), v.insert(v.end(), vv, vv + w2 / 2);
                    }
                    want += "FRAME\n" + words(y) + words(u) + words(v);
                }
                const std::vector<std::string> args = {"--matrix", "709", "--depth", depth, "--range", range,
                                                       "--rounding", rounding};
                for (const std::string& program : {y4m, y4mreference}) {
                    const Result got = run(program, args, input);
                    SCOPED_TRACE(program + " " + depth + " " + range + " " + rounding);
                    EXPECT_EQ(got.outcome.status, 0);
                    EXPECT_EQ(got.outcome.err, "pm420y4m: Warning: odd size 9x5, frames are 8x4\n");
                    EXPECT_TRUE(got.output == want);
                }
            }
}

// --depth 8 is the default, byte for byte; --raw above 8 bits is the
// stream's frames without their headers.
TEST(Y4mDepth, DepthEightIsTheDefaultAndRawIsTheFrames)
{
    std::mt19937 rng(8);
    const std::string input = writepnm(randomimage(rng, P6, 10, 4)) + writewide(randomwide(rng, P6, 10, 4, 65535));
    EXPECT_TRUE(run(y4m, {"--depth", "8"}, input).output == run(y4m, {}, input).output);
    const std::string stream = run(y4m, {"--depth", "16"}, input).output, raw = run(y4m, {"--depth=16", "--raw"}, input).output;
    const std::string head = "YUV4MPEG2 W10 H4 F25:1 Ip A1:1 C420p16 XCOLORRANGE=LIMITED\n";
    const size_t frame = 10 * 4 * 3;  // 1.5 samples a pixel, two bytes each
    ASSERT_EQ(stream.size(), head.size() + 2 * (6 + frame));
    EXPECT_EQ(stream.substr(0, head.size()), head);
    EXPECT_TRUE(raw == stream.substr(head.size() + 6, frame) + stream.substr(head.size() + 12 + frame));
}

}  // namespace

namespace {

// The longest stream header: 10-digit sizes and rate, 94 bytes before its
// line end, within the 95 that ffmpeg's reader takes (the tightest of the
// readers); every tag and range at the sizes the tests run.
TEST(Y4mHeader, LongestFitsAndTagsEachDepth)
{
    struct Case {
        int w2, h2, rate[2], depth;
        bool full;
        std::string want;
        int chroma = 420;
        int siting = sitingcenter;
    };
    const Case cases[] = {
        {2147483646, 2147483646, {2147483647, 2147483647}, 8, false, "YUV4MPEG2 W2147483646 H2147483646 F2147483647:2147483647 Ip A1:1 C420jpeg XCOLORRANGE=LIMITED\n"},
        {2147483646, 2147483646, {2147483647, 2147483647}, 16, false, "YUV4MPEG2 W2147483646 H2147483646 F2147483647:2147483647 Ip A1:1 C420p16 XCOLORRANGE=LIMITED\n"},
        {2, 2, {25, 1}, 10, true, "YUV4MPEG2 W2 H2 F25:1 Ip A1:1 C420p10 XCOLORRANGE=FULL\n"},
        {1920, 1080, {30000, 1001}, 12, false, "YUV4MPEG2 W1920 H1080 F30000:1001 Ip A1:1 C420p12 XCOLORRANGE=LIMITED\n"},
        {3, 1, {25, 1}, 8, false, "YUV4MPEG2 W3 H1 F25:1 Ip A1:1 C444 XCOLORRANGE=LIMITED\n", 444},
        {3, 1, {25, 1}, 12, false, "YUV4MPEG2 W3 H1 F25:1 Ip A1:1 C444p12 XCOLORRANGE=LIMITED\n", 444},
        {2, 1, {25, 1}, 8, true, "YUV4MPEG2 W2 H1 F25:1 Ip A1:1 C422 XCOLORRANGE=FULL\n", 422},
        {2, 1, {25, 1}, 10, true, "YUV4MPEG2 W2 H1 F25:1 Ip A1:1 C422p10 XCOLORRANGE=FULL\n", 422},
        {3, 3, {25, 1}, 8, false, "YUV4MPEG2 W3 H3 F25:1 Ip A1:1 Cmono XCOLORRANGE=LIMITED\n", 400},
        {3, 3, {25, 1}, 16, false, "YUV4MPEG2 W3 H3 F25:1 Ip A1:1 Cmono16 XCOLORRANGE=LIMITED\n", 400},
        // Left siting has a word at 8-bit 4:2:0 only.
        {2147483646, 2147483646, {2147483647, 2147483647}, 8, false, "YUV4MPEG2 W2147483646 H2147483646 F2147483647:2147483647 Ip A1:1 C420mpeg2 XCOLORRANGE=LIMITED\n", 420, sitingleft},
        {2, 2, {25, 1}, 10, false, "YUV4MPEG2 W2 H2 F25:1 Ip A1:1 C420p10 XCOLORRANGE=LIMITED\n", 420, sitingleft},
        {2, 1, {25, 1}, 8, false, "YUV4MPEG2 W2 H1 F25:1 Ip A1:1 C422 XCOLORRANGE=LIMITED\n", 422, sitingleft},
        // So has top-left siting (PAL DV's); 4:2:2 top-left is left.
        {2, 2, {25, 1}, 8, true, "YUV4MPEG2 W2 H2 F25:1 Ip A1:1 C420paldv XCOLORRANGE=FULL\n", 420, sitingtopleft},
        {2, 2, {25, 1}, 10, false, "YUV4MPEG2 W2 H2 F25:1 Ip A1:1 C420p10 XCOLORRANGE=LIMITED\n", 420, sitingtopleft},
        {2, 1, {25, 1}, 8, false, "YUV4MPEG2 W2 H1 F25:1 Ip A1:1 C422 XCOLORRANGE=LIMITED\n", 422, sitingtopleft},
    };
    for (const Case& c : cases) {
        struct frames out {};
        out.planes.width[0] = static_cast<uint32_t>(c.w2), out.planes.height[0] = static_cast<uint32_t>(c.h2);
        out.rate[0] = c.rate[0], out.rate[1] = c.rate[1], out.conv.depth = c.depth;
        out.conv.fullrange = c.full, out.conv.chroma = c.chroma, out.conv.siting = c.siting;
        char text[streamheadermax];
        const size_t n = streamheader(out, text);
        EXPECT_EQ(std::string(text, n), c.want);
        EXPECT_LE(n - 1, 95u);
    }
    EXPECT_EQ(cases[0].want.size() - 1, 93u);
}

// The planes of every format at odd and even sizes, worked by hand: what
// planesof gives, where the frame writer puts each plane's rows, and what
// both programs write. A red image's raw frame at depth 8 is its luma plane
// of 81, then U of 90 and V of 240 (WorkedRedAndTheSmallestFrames), each
// of the size the table says; its stream's header has the frame's size and
// the format's tag.
TEST(Y4mFormat, PlanesOfEveryFormatAsTheFramesAreWritten)
{
    const char* const names[4] = {"420", "422", "444", "mono"};
    const int chromas[4] = {420, 422, 444, 400};
    const char* const tags[4][2] = {{"C420jpeg", "C420p16"}, {"C422", "C422p16"}, {"C444", "C444p16"}, {"Cmono", "Cmono16"}};
    struct Planes {
        uint32_t w, h, cw, ch;  // the luma plane's size, and each difference plane's
    };
    const struct Case {
        uint32_t width, height;
        Planes planes[4];  // of 4:2:0, 4:2:2, 4:4:4 and mono
    } cases[] = {
        {1, 1, {{0, 0, 0, 0}, {0, 1, 0, 1}, {1, 1, 1, 1}, {1, 1, 0, 0}}},
        {3, 1, {{2, 0, 1, 0}, {2, 1, 1, 1}, {3, 1, 3, 1}, {3, 1, 0, 0}}},
        {1, 3, {{0, 2, 0, 1}, {0, 3, 0, 3}, {1, 3, 1, 3}, {1, 3, 0, 0}}},
        {2, 2, {{2, 2, 1, 1}, {2, 2, 1, 2}, {2, 2, 2, 2}, {2, 2, 0, 0}}},
        {5, 3, {{4, 2, 2, 1}, {4, 3, 2, 3}, {5, 3, 5, 3}, {5, 3, 0, 0}}},
        {6, 7, {{6, 6, 3, 3}, {6, 7, 3, 7}, {6, 7, 6, 7}, {6, 7, 0, 0}}},
        {0, 3, {{0, 2, 0, 1}, {0, 3, 0, 3}, {0, 3, 0, 3}, {0, 3, 0, 0}}},
    };
    for (const Case& c : cases)
        for (int f = 0; f < 4; ++f)
            for (const int depth : {8, 16}) {
                const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
                SCOPED_TRACE(size + " in " + names[f] + " at depth " + std::to_string(depth));
                format conv;
                conv.chroma = chromas[f], conv.depth = depth;
                const Planes& want = c.planes[f];
                const size_t bytes = depth > 8 ? 2 : 1, lumabytes = size_t{want.w} * want.h * bytes,
                             chromabytes = size_t{want.cw} * want.ch * bytes;
                geometry g;
                ASSERT_TRUE(planesof(conv, c.width, c.height, &g));
                EXPECT_EQ(g.samplebytes, bytes);
                const uint32_t widths[3] = {want.w, want.cw, want.cw}, heights[3] = {want.h, want.ch, want.ch};
                const size_t planebytes[3] = {lumabytes, chromabytes, chromabytes},
                             offsets[3] = {0, lumabytes, lumabytes + chromabytes};
                for (int k = 0; k < 3; ++k) {
                    EXPECT_EQ(g.width[k], widths[k]) << k;
                    EXPECT_EQ(g.height[k], heights[k]) << k;
                    EXPECT_EQ(g.stride[k], widths[k] * bytes) << k;
                    EXPECT_EQ(g.planebytes[k], planebytes[k]) << k;
                    EXPECT_EQ(g.offset[k], offsets[k]) << k;
                }
                EXPECT_EQ(g.framebytes, lumabytes + 2 * chromabytes);

                // Each unit's rows where the planes lie, after the FRAME line.
                if (lumabytes > 0) {
                    ::frames out{};
                    startframes(&out, conv, g);
                    const unsigned char* at = out.buffer + 6;
                    const auto place = [&](int k, uint32_t row) {
                        return at + offsets[k] + size_t{row} * widths[k] * bytes;
                    };
                    for (uint32_t row = 0; row < want.ch || (conv.chroma == 400 && row < want.h); ++row) {
                        const void* got[4];
                        if (conv.chroma == 420 && depth == 8) {
                            const rowpair p = framerowpair(out, int(row));
                            got[0] = p.y[0], got[1] = p.y[1], got[2] = p.u, got[3] = p.v;
                        } else if (conv.chroma == 420) {
                            const deeprowpair p = framedeeprowpair(out, int(row));
                            got[0] = p.y[0], got[1] = p.y[1], got[2] = p.u, got[3] = p.v;
                        } else {
                            void* three[3];
                            framerow(out, int(row), three);
                            got[0] = three[0], got[1] = place(0, row), got[2] = three[1], got[3] = three[2];
                        }
                        const uint32_t luma = conv.chroma == 420 ? 2 * row : row;
                        EXPECT_EQ(got[0], place(0, luma)) << "row " << row;
                        EXPECT_EQ(got[1], place(0, conv.chroma == 420 ? luma + 1 : luma)) << "row " << row;
                        EXPECT_EQ(got[2], conv.chroma == 400 ? nullptr : place(1, row)) << "row " << row;
                        EXPECT_EQ(got[3], conv.chroma == 400 ? nullptr : place(2, row)) << "row " << row;
                    }
                    freeframes(&out);
                }

                Image red;
                red.format = P6, red.width = int(c.width), red.height = int(c.height), red.maxval = 255;
                for (uint32_t i = 0; i < c.width * c.height; ++i)
                    red.samples.insert(red.samples.end(), {255, 0, 0});
                const std::vector<std::string> options = {"--chroma", names[f], "--depth", std::to_string(depth), "-q"};
                std::vector<std::string> raw = options;
                raw.push_back("--raw");
                const std::string frame = std::string(lumabytes, '\x51') + std::string(chromabytes, '\x5a') +
                                          std::string(chromabytes, '\xf0');
                for (const std::string& program : {y4m, y4mreference}) {
                    const Result written = run(program, raw, writepnm(red));
                    EXPECT_EQ(written.outcome.status, 0) << program;
                    ASSERT_EQ(written.output.size(), g.framebytes) << program;
                    if (depth == 8) {
                        EXPECT_TRUE(written.output == frame) << program;
                    }
                    if (lumabytes == 0)
                        continue;
                    const Result stream = run(program, options, writepnm(red));
                    EXPECT_EQ(stream.outcome.status, 0) << program;
                    EXPECT_EQ(stream.output, "YUV4MPEG2 W" + std::to_string(want.w) + " H" + std::to_string(want.h) +
                                                 " F25:1 Ip A1:1 " + tags[f][depth > 8] +
                                                 " XCOLORRANGE=LIMITED\nFRAME\n" + written.output)
                        << program;
                }
            }
}

// A frame of more bytes than a size_t counts is counted SIZE_MAX, never a
// smaller size, plane by plane and whole; the largest that fits exactly.
TEST(Y4mFormat, PlanesBeyondASizeAreCountedWhole)
{
    if (sizeof(size_t) < 8)
        GTEST_SKIP() << "the sizes here are those of a 64-bit size_t";
    constexpr uint32_t most = UINT32_MAX;
    constexpr size_t all = SIZE_MAX;
    const struct {
        int depth, chroma;
        uint32_t w, h;
        bool fits;
        size_t planebytes[3], framebytes;
    } cases[] = {
        {16, 444, most, most, false, {all, all, all}, all},  // each plane 2 (2^32 - 1)^2
        {16, 400, most, most, false, {all, 0, 0}, all},
        {8, 444, most, most, false, {18446744065119617025u, 18446744065119617025u, 18446744065119617025u}, all},
        // Every plane fits, the frame does not: (2^32 - 2)^2 + 2 (2^31 - 1)^2.
        {8, 420, most, most, false, {18446744056529682436u, 4611686014132420609u, 4611686014132420609u}, all},
        {8, 400, most, most, true, {18446744065119617025u, 0, 0}, 18446744065119617025u},  // 2^64 - 2^33 + 1
        {16, 422, most, 1, true, {2 * (size_t{most} - 1), size_t{most} - 1, size_t{most} - 1}, 4 * (size_t{most} - 1)},
        {16, 420, 1u << 31, 1u << 31, true, {1ull << 63, 1ull << 61, 1ull << 61}, 3ull << 62},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " depth " + std::to_string(c.depth) +
                     " chroma " + std::to_string(c.chroma));
        format conv;
        conv.depth = c.depth, conv.chroma = c.chroma;
        geometry g;
        EXPECT_EQ(planesof(conv, c.w, c.h, &g), c.fits);
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(g.planebytes[k], c.planebytes[k]) << k;
        EXPECT_EQ(g.framebytes, c.framebytes);
    }
}

// Left and top-left siting are refused where there are no differences to place, with the
// reason both programs' refusals give; every other chroma and siting is a
// format.
TEST(Y4mFormat, RefusalsOfEveryChromaAndSiting)
{
    const struct {
        int chroma, siting;
        const char* refusal;
    } cases[] = {
        {420, sitingcenter, nullptr},
        {420, sitingleft, nullptr},
        {422, sitingcenter, nullptr},
        {422, sitingleft, nullptr},
        {444, sitingcenter, nullptr},
        {444, sitingleft, "4:4:4 has a difference on every column"},
        {400, sitingcenter, nullptr},
        {400, sitingleft, "mono has no colour differences"},
        {420, sitingtopleft, nullptr},
        {422, sitingtopleft, nullptr},
        {444, sitingtopleft, "4:4:4 has a difference on every column"},
        {400, sitingtopleft, "mono has no colour differences"},
    };
    for (const auto& c : cases)
        for (const int depth : {8, 10}) {
            format conv;
            conv.chroma = c.chroma, conv.siting = c.siting, conv.depth = depth;
            const char* got = formatrefusal(conv);
            EXPECT_EQ(got ? std::string(got) : "none", c.refusal ? c.refusal : "none")
                << c.chroma << " " << c.siting << " " << depth;
        }
}

}  // namespace

namespace {

// Raw rows above 8 bits are taken where they lie in the input's buffer, and
// read as rows where one straddles its end: a stream of several buffers
// of images of an odd row length gives the plain program's frames.
TEST(Y4mDepth, RowsAcrossTheInputBuffer)
{
    std::mt19937 rng(4096);
    std::string input;
    for (int k = 0; k < 3; ++k) {
        input += writewide(randomwide(rng, P6, 1001, 9, k == 0 ? 65535 : 1000));
        input += writewide(randomwide(rng, P5, 1001, 9, 4095));
        Image eight = randomimage(rng, P6, 1001, 9);
        eight.maxval = 200;
        input += writepnm(eight);
        std::mt19937 alpha{unsigned(k)};
        input += writepam(randomwide(rng, P6, 1001, 9, 65535), "RGB_ALPHA", &alpha);
    }
    for (const char* depth : {"10", "16"}) {
        const Result fast = run(y4m, {"-q", "--depth", depth}, input), plain = run(y4mreference, {"-q", "--depth", depth}, input);
        EXPECT_EQ(fast.outcome.status, 0) << fast.outcome.err;
        EXPECT_EQ(fast.output.size(), plain.output.size());
        EXPECT_TRUE(fast.output == plain.output) << depth;
    }
}

}  // namespace

namespace {

// One pixel as every output sample takes it: scaled to 0..255 at depth 8,
// as read (at most maxval) above, bitmaps white 1 of maxval 1 there.
struct Sampled {
    std::vector<widepixel> pixels;
    unsigned maxval;
};

Sampled sampled(const Image& image, int depth)
{
    const bool bits = image.format == P1 || image.format == P4;
    const int channels = image.format == P6 || image.format == P3 ? 3 : 1;
    Sampled s{std::vector<widepixel>(size_t(image.width * image.height)), bits ? 1u : unsigned(image.maxval)};
    for (size_t i = 0; i < s.pixels.size(); ++i) {
        uint16_t c[3];
        for (int k = 0; k < 3; ++k) {
            long v = image.samples[i * size_t(channels) + size_t(channels == 3 ? k : 0)];
            if (bits)
                v = 1 - v;
            v = std::min<long>(v, s.maxval);
            c[k] = uint16_t(depth == 8 ? std::min(255L, (v * 255 + s.maxval / 2) / s.maxval) : v);
        }
        s.pixels[i] = {c[0], c[1], c[2]};
    }
    return s;
}

// The reference conversion of one 2x2 block: luma of its first pixel and
// its two differences.
std::array<int, 3> block(const format& c, unsigned maxval, const widepixel q[4])
{
    if (c.depth == 8) {
        pixel p[4];
        for (int k = 0; k < 4; ++k)
            p[k] = {gray(q[k].r), gray(q[k].g), gray(q[k].b)};
        gray yu[2], yl[2], u, v;
        referencekernel(c)(p, p + 2, 2, yu, yl, &u, &v);
        return {yu[0], u, v};
    }
    const WideRow upper(q, 2), lower(q + 2, 2);
    uint16_t yu[2], yl[2], u, v;
    deepreference(makedeepfactors(c, maxval), upper.as<deepsamples>(), lower.as<deepsamples>(), 2, yu, yl, &u, &v);
    return {yu[0], u, v};
}

// 4:4:4, 4:2:2 and mono: each pixel's luma, as a block of four of itself;
// 4:4:4's differences of each pixel so, 4:2:2's of each pair of columns of
// one row as the block of that pair above itself. Odd widths and heights
// stay, but for 4:2:2's odd column, dropped with one warning.
TEST(Y4mChroma, FormatsAgainstTheReferenceBlocks)
{
    std::mt19937 rng(444);
    const int w = 5, h = 3;
    std::vector<Image> images = {randomimage(rng, P6, w, h), randomimage(rng, P5, w, h),
                                 randomimage(rng, P4, w, h), randomwide(rng, P6, w, h, 65535),
                                 randomwide(rng, P6, w, h, 1000)};
    std::string input;
    for (const Image& image : images)
        input += writewide(image);
    struct Format {
        const char* name;
        int chroma;
        const char* tag[3];  // at depth 8, 10, 16
    };
    const Format formats[] = {{"444", 444, {"C444", "C444p10", "C444p16"}},
                              {"422", 422, {"C422", "C422p10", "C422p16"}},
                              {"mono", 400, {"Cmono", "Cmono10", "Cmono16"}}};
    const char* const depths[] = {"8", "10", "16"};
    for (const Format& f : formats)
        for (int d = 0; d < 3; ++d)
            for (const char* matrix : {"601", "2020"})
                for (const char* range : {"limited", "full"}) {
                    format c;
                    ASSERT_TRUE(setformat(&c, "chroma", f.name) && setformat(&c, "depth", depths[d]) &&
                                setformat(&c, "matrix", matrix) && setformat(&c, "range", range));
                    const int fw = f.chroma == 422 ? w - 1 : w, cw = f.chroma == 444 ? w : f.chroma == 422 ? 2
                                                                                                           : 0;
                    std::string want = "YUV4MPEG2 W" + std::to_string(fw) + " H3 F25:1 Ip A1:1 " + f.tag[d] +
                                       " XCOLORRANGE=" + (c.fullrange ? "FULL" : "LIMITED") + "\n";
                    for (const Image& image : images) {
                        const Sampled s = sampled(image, c.depth);
                        std::vector<int> y, u, v;
                        for (int r = 0; r < h; ++r)
                            for (int col = 0; col < fw; ++col) {
                                const widepixel& p = s.pixels[size_t(r * w + col)];
                                const widepixel same[4] = {p, p, p, p};
                                y.push_back(block(c, s.maxval, same)[0]);
                            }
                        for (int r = 0; r < h; ++r)
                            for (int q = 0; q < cw; ++q) {
                                const widepixel* p = &s.pixels[size_t(r * w)];
                                const widepixel a = f.chroma == 444 ? p[q] : p[2 * q];
                                const widepixel b = f.chroma == 444 ? p[q] : p[2 * q + 1];
                                const widepixel quad[4] = {a, b, a, b};
                                const std::array<int, 3> got = block(c, s.maxval, quad);
                                u.push_back(got[1]), v.push_back(got[2]);
                            }
                        std::string frame = "FRAME\n";
                        for (const std::vector<int>* plane : {&y, &u, &v})
                            for (int x : *plane) {
                                frame += char(x & 0xff);
                                if (c.depth > 8)
                                    frame += char(x >> 8);
                            }
                        want += frame;
                    }
                    const std::vector<std::string> args = {"--chroma", f.name, "--depth", depths[d],
                                                           "--matrix", matrix, "--range", range};
                    for (const std::string& program : {y4m, y4mreference}) {
                        SCOPED_TRACE(program + " " + f.name + " " + depths[d] + " " + matrix + " " + range);
                        const Result got = run(program, args, input);
                        EXPECT_EQ(got.outcome.status, 0);
                        EXPECT_EQ(got.outcome.err,
                                  f.chroma == 422 ? "pm420y4m: Warning: odd size 5x3, frames are 4x3\n" : "");
                        EXPECT_TRUE(got.output == want);
                    }
                }
}

// The sizes each chroma format makes a frame of: 4:2:0 needs two columns
// and two rows, 4:2:2 two columns, 4:4:4 and mono one of each; a size that
// leaves no frame is refused for a stream, and gives empty frames raw.
TEST(Y4mChroma, TheSizesEachFormatTakes)
{
    const char* const chromas[4] = {"420", "422", "444", "mono"};
    const char* const least[4] = {"2x2", "2x1", "1x1", "1x1"};
    const struct Case {
        int width, height;
        const char* frames[4];  // the frame of each format, "" for none
    } cases[] = {
        {1, 1, {"", "", "1x1", "1x1"}},
        {1, 2, {"", "", "1x2", "1x2"}},
        {2, 1, {"", "2x1", "2x1", "2x1"}},
        {1, 3, {"", "", "1x3", "1x3"}},
        {3, 1, {"", "2x1", "3x1", "3x1"}},
        {2, 2, {"2x2", "2x2", "2x2", "2x2"}},
        {3, 3, {"2x2", "2x3", "3x3", "3x3"}},
        {0, 3, {"", "", "", ""}},
        {3, 0, {"", "", "", ""}},
    };
    for (const Case& c : cases)
        for (int f = 0; f < 4; ++f) {
            const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
            SCOPED_TRACE(size + " in " + chromas[f]);
            Image image;
            image.format = P5, image.width = c.width, image.height = c.height;
            image.samples.assign(size_t(c.width * c.height), 9);
            int w = 0, h = 0;
            std::sscanf(c.frames[f], "%dx%d", &w, &h);
            const size_t luma = size_t(w * h), chroma[4] = {luma / 4, luma / 2, luma, 0};
            for (const std::string& program : {y4m, y4mreference}) {
                const Result stream = run(program, {"--chroma", chromas[f], "-q"}, writepnm(image));
                const Result raw = run(program, {"--chroma", chromas[f], "-q", "--raw"}, writepnm(image));
                EXPECT_EQ(raw.outcome.status, 0) << program;
                EXPECT_EQ(raw.output.size(), luma + 2 * chroma[f]) << program;
                if (w > 0) {
                    EXPECT_EQ(stream.outcome.status, 0) << program;
                    EXPECT_EQ(stream.output.substr(0, stream.output.find(" F")),
                              "YUV4MPEG2 W" + std::to_string(w) + " H" + std::to_string(h))
                        << program;
                } else {
                    EXPECT_EQ(stream.outcome.status, 1) << program;
                    EXPECT_EQ(stream.outcome.err, "pm420y4m: standard input: image 1: a " + size +
                                                      " image leaves no frame: a stream needs at least " + least[f] +
                                                      "\n")
                        << program;
                    EXPECT_EQ(stream.output, "") << program;
                }
            }
        }
}

// Worked by hand: pure red by default is 81, 90, 240 in every sample of
// 4:4:4 (as a block of four red pixels in pm420's own arithmetic); mono has
// the luma alone; a 1x1 image is a whole 4:4:4 frame.
TEST(Y4mChroma, WorkedRedAndTheSmallestFrames)
{
    Image red;
    red.format = P6, red.width = 3, red.height = 1, red.maxval = 255, red.samples = {255, 0, 0, 255, 0, 0, 255, 0, 0};
    EXPECT_EQ(run(y4m, {"--chroma", "444"}, writepnm(red)).output,
              "YUV4MPEG2 W3 H1 F25:1 Ip A1:1 C444 XCOLORRANGE=LIMITED\nFRAME\n"
              "\x51\x51\x51\x5a\x5a\x5a\xf0\xf0\xf0");
    EXPECT_EQ(run(y4m, {"--chroma", "mono"}, writepnm(red)).output,
              "YUV4MPEG2 W3 H1 F25:1 Ip A1:1 Cmono XCOLORRANGE=LIMITED\nFRAME\n\x51\x51\x51");
    Image one = red;
    one.width = 1, one.samples = {255, 0, 0};
    EXPECT_EQ(run(y4m, {"--chroma=444"}, writepnm(one)).output,
              "YUV4MPEG2 W1 H1 F25:1 Ip A1:1 C444 XCOLORRANGE=LIMITED\nFRAME\n\x51\x5a\xf0");
    const Result narrow = run(y4m, {"--chroma", "422"}, writepnm(one));
    EXPECT_EQ(narrow.outcome.status, 1);
    EXPECT_EQ(narrow.outcome.err, "pm420y4m: standard input: image 1: a 1x1 image leaves no frame: a stream needs at least 2x1\n");
}

}  // namespace

namespace {

// The row-at-a-time formats through every way of reading, plain and PAM
// with alpha included, 8 and 16-bit: the fast program's frames are the
// plain program's, an odd size kept or dropped as the format says.
TEST(Y4mChroma, FastAndPlainAgreeOnEveryEncoding)
{
    std::mt19937 rng(422);
    const int w = 7, h = 5;
    std::string input;
    for (int format : {P1, P2, P3, P4, P5, P6})
        input += writepnm(randomimage(rng, format, w, h));
    std::mt19937 alpha(5);
    input += writepam(randomwide(rng, P6, w, h, 65535), "RGB_ALPHA", &alpha);
    input += writepam(randomwide(rng, P5, w, h, 200), "GRAYSCALE_ALPHA", &alpha);
    input += writewide(randomwide(rng, P5, w, h, 1023)) + writewide(randomwide(rng, P6, w, h, 300));
    for (const char* chroma : {"422", "444", "mono"})
        for (const char* depth : {"8", "10"}) {
            SCOPED_TRACE(std::string(chroma) + " " + depth);
            const std::vector<std::string> args = {"--chroma", chroma, "--depth", depth, "--rounding", "nearest"};
            const Result fast = run(y4m, args, input), plain = run(y4mreference, args, input);
            EXPECT_EQ(fast.outcome.status, 0) << fast.outcome.err;
            const size_t luma = std::string(chroma) == "422" ? 6 * 5 : 7 * 5;
            const size_t planes = std::string(chroma) == "mono" ? luma : std::string(chroma) == "422" ? 2 * luma
                                                                                                      : 3 * luma;
            const size_t header = fast.output.find('\n') + 1;
            EXPECT_EQ(fast.output.size(), header + 10 * (6 + planes * (std::string(depth) == "8" ? 1 : 2)));
            EXPECT_TRUE(fast.output == plain.output);
        }
}

}  // namespace

namespace {

// Worked by hand (the arithmetic beside the kernels' worked values): red,
// blue, green and white columns on two rows, left-sited, give the
// differences 127, 118 and 207, 76, the luma as centre-sited (white 234 in
// pm420's own weights, which add up to 65535); one row of
// red and blue in 4:2:2 gives 127 and 207, its first column its own left
// neighbour.
TEST(Y4mSiting, WorkedFrames)
{
    Image bars;
    bars.format = P6, bars.width = 4, bars.height = 2, bars.maxval = 255;
    bars.samples = {255, 0, 0, 0, 0, 255, 0, 255, 0, 255, 255, 255, 255, 0, 0, 0, 0, 255, 0, 255, 0, 255, 255, 255};
    for (const std::string& program : {y4m, y4mreference}) {
        EXPECT_EQ(run(program, {"--siting", "left"}, writepnm(bars)).output,
                  "YUV4MPEG2 W4 H2 F25:1 Ip A1:1 C420mpeg2 XCOLORRANGE=LIMITED\nFRAME\n"
                  "\x51\x28\x90\xea\x51\x28\x90\xea\x7f\x76\xcf\x4c");
        Image pair = bars;
        pair.width = 2, pair.height = 1, pair.samples = {255, 0, 0, 0, 0, 255};
        EXPECT_EQ(run(program, {"--siting=left", "--chroma=422"}, writepnm(pair)).output,
                  "YUV4MPEG2 W2 H1 F25:1 Ip A1:1 C422 XCOLORRANGE=LIMITED\nFRAME\n\x51\x28\x7f\xcf");
        EXPECT_EQ(run(program, {"--siting=center"}, writepnm(bars)).output, run(program, {}, writepnm(bars)).output);
        // Top-left: the upper row's differences alone, whatever the lower
        // row holds (here white, then black).
        for (const int lower : {255, 0}) {
            Image top = bars;
            std::fill(top.samples.begin() + 12, top.samples.end(), lower);
            const std::string luma = lower ? "\xea\xea\xea\xea" : "\x10\x10\x10\x10";
            EXPECT_EQ(run(program, {"--siting", "topleft"}, writepnm(top)).output,
                      "YUV4MPEG2 W4 H2 F25:1 Ip A1:1 C420paldv XCOLORRANGE=LIMITED\nFRAME\n\x51\x28\x90\xea" + luma +
                          "\x7f\x76\xcf\x4c");
        }
        EXPECT_EQ(run(program, {"--siting=topleft", "--chroma=422"}, writepnm(pair)).output,
                  run(program, {"--siting=left", "--chroma=422"}, writepnm(pair)).output);
    }
}

// Top-left siting in every colour space and depth, odd and even widths and
// heights down to 2: each frame is the centre-sited frame's luma and the
// differences of left-sited 4:2:2 of the image's even rows alone (the
// upper row of each pair), from the fast and the plain program alike.
TEST(Y4mSiting, TopLeftIsTheEvenRowsLeftSited)
{
    std::mt19937 rng(122);
    const std::pair<int, int> sizes[] = {{2, 2}, {3, 3}, {37, 5}, {130, 4}};
    for (const format& space : allspaces())
        for (const int depth : {8, 10, 12, 16})
            for (const auto& [w, h] : sizes) {
                const int maxval = depth == 8 ? 255 : rng() % 2 ? 65535
                                                                : 1000;
                const Image image = randomwide(rng, P6, w, h, maxval);
                Image even = image;
                even.height = h / 2, even.samples.clear();
                for (int row = 0; row < h / 2; ++row) {
                    const auto from = image.samples.begin() + 3 * w * 2 * row;
                    even.samples.insert(even.samples.end(), from, from + 3 * w);
                }
                const std::string in = maxval > 255 ? writewide(image) : writepnm(image),
                                  evenin = maxval > 255 ? writewide(even) : writepnm(even);
                std::vector<std::string> args = {"--raw", "--depth", std::to_string(depth), "--matrix", std::to_string(space.matrix),
                                                 "--range", space.fullrange ? "full" : "limited", "--rounding", space.nearest ? "nearest" : "floor"};
                SCOPED_TRACE(std::string(spacename(space)) + " depth " + std::to_string(depth) + " " + std::to_string(w) + "x" +
                             std::to_string(h) + " maxval " + std::to_string(maxval));
                std::vector<std::string> topleft = args, sided = args;
                topleft.insert(topleft.end(), {"--siting", "topleft"});
                sided.insert(sided.end(), {"--siting", "left", "--chroma", "422"});
                const size_t bytes = depth > 8 ? 2 : 1, luma = size_t(w & ~1) * size_t(h & ~1) * bytes;
                const std::string centre = run(y4m, args, in).output, left = run(y4m, sided, evenin).output;
                ASSERT_EQ(centre.size(), luma * 3 / 2);
                ASSERT_EQ(left.size(), luma);
                const std::string want = centre.substr(0, luma) + left.substr(luma / 2);
                for (const std::string& program : {y4m, y4mreference}) {
                    const Result got = run(program, topleft, in);
                    ASSERT_EQ(got.outcome.status, 0) << got.outcome.err;
                    ASSERT_TRUE(got.output == want) << program;
                }
            }
}

// Every way of reading, odd sizes included, 4:2:0 and 4:2:2 at depths 8 and
// 10: the fast program's left- and top-left-sited frames are the plain
// program's, and not the centre-sited ones.
TEST(Y4mSiting, FastAndPlainAgreeOnEveryEncoding)
{
    std::mt19937 rng(121);
    const int w = 37, h = 5;
    std::string input;
    for (int format : {P1, P2, P3, P4, P5, P6})
        input += writepnm(randomimage(rng, format, w, h));
    std::mt19937 alpha(6);
    input += writepam(randomwide(rng, P6, w, h, 65535), "RGB_ALPHA", &alpha);
    input += writewide(randomwide(rng, P5, w, h, 1023)) + writewide(randomwide(rng, P6, w, h, 300));
    for (const char* chroma : {"420", "422"})
        for (const char* depth : {"8", "10"})
            for (const char* range : {"limited", "full"}) {
                SCOPED_TRACE(std::string(chroma) + " " + depth + " " + range);
                for (const char* siting : {"left", "topleft"}) {
                    SCOPED_TRACE(siting);
                    const std::vector<std::string> args = {"--chroma", chroma, "--depth", depth, "--range", range, "--siting", siting};
                    const Result fast = run(y4m, args, input), plain = run(y4mreference, args, input);
                    EXPECT_EQ(fast.outcome.status, 0) << fast.outcome.err;
                    EXPECT_TRUE(fast.output == plain.output);
                    const std::vector<std::string> centred(args.begin(), args.end() - 2);
                    EXPECT_NE(fast.output.substr(fast.output.find('\n')), run(y4m, centred, input).output.substr(fast.output.find('\n')));
                }
            }
}

}  // namespace
