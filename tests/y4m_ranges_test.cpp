// pm420y4m's frame ranges, --skip and --frames: ranges that join into the
// whole run, ranges past the end, reading that stops with the last frame
// wanted, skipped images checked as written ones, and the values refused.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "files.h"
#include "images.h"
#include "process.h"

namespace {

const std::string y4m = PM420Y4M_BINARY;
const std::string y4mreference = PM420Y4M_REFERENCE_BINARY;

constexpr int P1 = 'P' * 256 + '1', P2 = 'P' * 256 + '2', P3 = 'P' * 256 + '3', P4 = 'P' * 256 + '4',
              P5 = 'P' * 256 + '5', P6 = 'P' * 256 + '6';

std::string header(int w2, int h2)
{
    return "YUV4MPEG2 W" + std::to_string(w2) + " H" + std::to_string(h2) +
           " F25:1 Ip A1:1 C420jpeg XCOLORRANGE=LIMITED\n";
}

const std::string W = "P6 4 2 255\n" + same(24, 255);  // a white 4x2 image
const std::string whiteframe = "FRAME\n" + same(8, 234) + same(4, 128);

std::string whiteframes(int count, bool raw = false)
{
    std::string text = raw || count == 0 ? "" : header(4, 2);
    for (int i = 0; i < count; ++i)
        text += raw ? whiteframe.substr(6) : whiteframe;
    return text;
}

std::string repeat(const std::string& bytes, int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += bytes;
    return text;
}

// Seven random images of every encoding, odd-sized, over three inputs, cut
// into consecutive ranges: the raw ranges joined are the whole run's bytes,
// and each stream is the header and that range's frames of the whole one.
TEST(Y4mRanges, ConsecutiveRangesJoinIntoTheWholeRun)
{
    std::mt19937 rng(17);
    const int formats[] = {P6, P3, P5, P4, P1, P2, P6};
    std::string inputs[3];
    for (int i = 0; i < 7; ++i)
        inputs[i < 2 ? 0 : i < 5 ? 1
                                 : 2] += writepnm(randomimage(rng, formats[i], 9, 7), {true, &rng});
    const size_t framebytes = 8 * 6 * 3 / 2;
    const std::vector<std::vector<std::string>> splits = {
        {"0+3", "3+3", "6+"},  // "S+N": --skip S --frames N; "S+": the rest
        {"0+1", "1+5", "6+1"},
        {"0+2", "2+", "7+"},  // the last range is past the end
        {"0+7"},
        {"0+100"},
    };
    for (const std::string& program : {y4m, y4mreference}) {
        TempDir dir;
        for (int i = 0; i < 3; ++i)
            writefile(dir / ("in" + std::to_string(i)), inputs[i]);
        const std::vector<std::string> names = {"in0", "in1", "in2"};
        auto runrange = [&](std::vector<std::string> args) {
            args.insert(args.end(), names.begin(), names.end());
            return runprogram(program, args, dir.path, "", "pm420y4m");
        };
        const Outcome whole = runrange({"--raw"}), wholestream = runrange({});
        ASSERT_EQ(whole.status, 0);
        ASSERT_EQ(whole.out.size(), 7 * framebytes);
        ASSERT_EQ(wholestream.out.size(), header(8, 6).size() + 7 * (6 + framebytes));
        for (const std::vector<std::string>& split : splits) {
            std::string joined;
            for (const std::string& range : split) {
                SCOPED_TRACE(program + " " + range);
                const size_t plus = range.find('+');
                const std::string skip = range.substr(0, plus), count = range.substr(plus + 1);
                std::vector<std::string> args = {"--skip", skip};
                if (!count.empty())
                    args.insert(args.end(), {"--frames=" + count});
                args.push_back("--raw");
                const Outcome raw = runrange(args);
                args.pop_back();
                const Outcome stream = runrange(args);
                EXPECT_EQ(raw.status, 0);
                EXPECT_EQ(stream.status, 0);
                joined += raw.out;
                // The same frames, each with its FRAME line, after the header.
                const size_t first = std::min<size_t>(std::stoul(skip), 7);
                const size_t last = count.empty() ? 7 : std::min<size_t>(first + std::stoul(count), 7);
                const size_t at = header(8, 6).size() + first * (6 + framebytes);
                EXPECT_TRUE(stream.out == header(8, 6) + wholestream.out.substr(at, (last - first) * (6 + framebytes)));
                EXPECT_TRUE(raw.out == whole.out.substr(first * framebytes, (last - first) * framebytes));
            }
            EXPECT_TRUE(joined == whole.out) << split[0] << ": " << joined.size() << " bytes";
        }
    }
}

// Ranges that reach the end or pass it: a range past the end succeeds with
// no frame (a stream's header alone, nothing raw) and says so; one that ends
// inside writes what there is. The progress line counts frames written.
TEST(Y4mRanges, AtAndPastTheEnd)
{
    const struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string out, err;
    } cases[] = {
        {"the last image", {"--skip", "4", "in"}, whiteframes(1), ""},
        {"past the end by one", {"--skip", "5", "in"}, header(4, 2), "pm420y4m: Warning: no frame after skipping 5 images\n"},
        {"far past the end, raw", {"--skip=9223372036854775807", "--raw", "in"}, "", "pm420y4m: Warning: no frame after skipping 5 images\n"},
        {"past the end of one image", {"--skip", "1", "one"}, header(4, 2), "pm420y4m: Warning: no frame after skipping 1 image\n"},
        {"past the end, quiet", {"--skip", "6", "-q", "in"}, header(4, 2), ""},
        {"a range that ends beyond", {"--skip", "3", "--frames", "9223372036854775807", "in"}, whiteframes(2), ""},
        {"every frame", {"--frames", "5", "in"}, whiteframes(5), ""},
        {"over two inputs", {"--skip", "4", "--frames", "2", "in", "one"}, whiteframes(2), ""},
    };
    TempDir dir;
    writefile(dir / "in", repeat(W, 5));
    writefile(dir / "one", W);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome got = runprogram(y4m, c.args, dir.path, "", "pm420y4m");
        EXPECT_EQ(got.status, 0);
        EXPECT_EQ(got.err, c.err);
        EXPECT_TRUE(got.out == c.out) << got.out.size() << " bytes";
    }
    const Outcome progress = runprogram(y4m, {"--progress", "--skip", "2", "in"}, dir.path, "", "pm420y4m");
    EXPECT_EQ(progress.status, 0);
    EXPECT_EQ(progress.err.substr(progress.err.rfind('\r'), 10), "\r3 frames,");
}

struct Failure {
    const char* name;
    std::vector<std::string> args;
    std::string input;  // the file "in"
    int status;
    std::string err;  // after "pm420y4m: "; "" for none
    int frames;       // the frames the output holds
};

void expectfailures(const std::vector<Failure>& cases)
{
    for (const Failure& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::string& program : {y4m, y4mreference}) {
            TempDir dir;
            writefile(dir / "in", c.input);
            writefile(dir / "cut", W.substr(0, 20));
            const Outcome got = runprogram(program, c.args, dir.path, "", "pm420y4m");
            EXPECT_EQ(got.status, c.status);
            EXPECT_EQ(got.err, c.err.empty() ? "" : "pm420y4m: " + c.err + "\n");
            EXPECT_TRUE(got.out == whiteframes(c.frames)) << got.out.size() << " bytes";
        }
    }
}

// Reading ends with the last frame wanted: damage after it, in the same
// input or a later one, is never reached, and later inputs are not opened.
TEST(Y4mRanges, ReadingStopsAfterTheLastFrameWanted)
{
    expectfailures({
        {"junk right after", {"--frames", "2", "in"}, W + W + "xy", 0, "", 2},
        {"a raster cut short next", {"--frames", "2", "in"}, W + W + W.substr(0, 20), 0, "", 2},
        {"a size change next", {"--skip", "1", "--frames", "1", "in"}, W + W + "P5 2 2 255\n" + same(4, 0), 0, "", 1},
        {"a later input missing", {"--frames", "1", "in", "missing"}, W, 0, "", 1},
        {"a later input cut short", {"--frames", "2", "in", "cut"}, W + W, 0, "", 2},
        {"the damage in the last frame wanted", {"--frames", "2", "in"}, W + W.substr(0, 20), 1, "in: image 2: EOF / read error", 1},
    });
}

// A skipped image is read and checked as a written one: each of its faults
// is reported with the input and image named, and it sets the size.
TEST(Y4mRanges, SkippedImagesAreChecked)
{
    expectfailures({
        {"raster cut short", {"--skip", "5", "in"}, W + W.substr(0, 20), 1, "in: image 2: EOF / read error", 0},
        {"after a frame written", {"--skip", "1", "in"}, W + W + W.substr(0, 20), 1, "in: image 3: EOF / read error", 1},
        {"junk after the last image", {"--skip", "5", "in"}, W + "\nxy", 1, "in: image 2: bad magic number - not a pam, ppm, pgm, or pbm file", 0},
        {"maxval 0", {"--skip", "1", "in"}, "P5 2 2 0\n\1\1\1\1", 1, "in: image 1: maxval is 0 - there is no range to scale the samples from", 0},
        {"junk in a plain raster", {"--skip", "1", "in"}, "P2 2 2 7 1 2 x 3 ", 1, "in: image 1: junk in file where an integer should be", 0},
        {"junk in a plain bitmap", {"--skip", "2", "in"}, W + "P1 4 2 0 1 0 1 2 ", 1, "in: image 2: junk in file where bits should be", 0},
        {"the size set by a skipped image", {"--skip", "2", "in"}, W + "P5 2 2 255\n" + same(4, 0), 1, "in: image 2: size 2x2 differs from the first image's 4x2", 0},
        {"too small for a frame", {"--skip", "1", "in"}, "P5 1 1 255\nx" + W, 1, "in: image 1: a 1x1 image leaves no frame: a stream needs at least 2x2", 0},
        {"an input that cannot be opened", {"--skip", "3", "in", "missing"}, W, 1, "missing - No such file or directory", 0},
        {"the next input cut short", {"--skip", "3", "in", "cut"}, W, 1, "cut: image 1: EOF / read error", 0},
    });
}

TEST(Y4mRanges, BadValuesAreUsageErrors)
{
    const std::string hint = "Try 'pm420y4m --help' for more information.\n";
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--skip", "-1"}, "'-1' for --skip: give a whole number of 0 or more"},
        {{"--skip="}, "'' for --skip: give a whole number of 0 or more"},
        {{"--skip", "x"}, "'x' for --skip: give a whole number of 0 or more"},
        {{"--skip", "3x"}, "'3x' for --skip: give a whole number of 0 or more"},
        {{"--skip", " 3"}, "' 3' for --skip: give a whole number of 0 or more"},
        {{"--skip", "+3"}, "'+3' for --skip: give a whole number of 0 or more"},
        {{"--skip", "1.5"}, "'1.5' for --skip: give a whole number of 0 or more"},
        {{"--skip", "9223372036854775808"}, "'9223372036854775808' for --skip: give a whole number of 0 or more"},
        {{"--skip", "18446744073709551617"}, "'18446744073709551617' for --skip: give a whole number of 0 or more"},
        {{"--frames", "0"}, "'0' for --frames: give a whole number of 1 or more"},
        {{"--frames=00"}, "'00' for --frames: give a whole number of 1 or more"},
        {{"--frames", "-2"}, "'-2' for --frames: give a whole number of 1 or more"},
        {{"--frames", "99999999999999999999"}, "'99999999999999999999' for --frames: give a whole number of 1 or more"},
    };
    for (const auto& [args, err] : cases) {
        SCOPED_TRACE(args.back());
        TempDir dir;
        writefile(dir / "in", W);
        std::vector<std::string> all = {"-o", "out", "in"};
        all.insert(all.begin(), args.begin(), args.end());
        const Outcome got = runprogram(y4m, all, dir.path, "", "pm420y4m");
        EXPECT_EQ(got.status, 2);
        EXPECT_EQ(got.err, "pm420y4m: invalid value " + err + "\n" + hint);
        EXPECT_FALSE(exists(dir / "out"));
    }
    TempDir dir;
    const Outcome needs = runprogram(y4m, {"--frames"}, dir.path, "", "pm420y4m");
    EXPECT_EQ(needs.status, 2);
    EXPECT_EQ(needs.err, "pm420y4m: option --frames needs a value\n" + hint);
    // Leading zeros are the number they spell.
    writefile(dir / "in", repeat(W, 3));
    EXPECT_TRUE(runprogram(y4m, {"--skip", "01", "--frames=001", "in"}, dir.path).out == whiteframes(1));
}

}  // namespace
