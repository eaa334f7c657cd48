// pm420y4m among real tools: ffmpeg and ImageMagick as producers of its
// streams, ffprobe, ffmpeg and libx264 as their consumers; and ffmpeg's
// own conversion as a peer of pm420's. Skipped where a tool is missing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "files.h"
#include "images.h"
#include "process.h"
#include "tools.h"

namespace {

// Both program paths come from macros that must be defined when this file is compiled, so the
// tests run exactly those builds and never search for a program by name.
const std::string y4m = PM420Y4M_BINARY;
const std::string pm420 = PM420_BINARY;

// ffprobe's key=value lines about the first video stream of a file.
std::map<std::string, std::string> probe(const TempDir& dir, const std::string& file)
{
    // -count_frames makes ffprobe read the whole stream, which is what fills nb_read_frames; nw=1
    // drops the section wrappers, so what is left is plain key=value lines.
    std::stringstream lines(runtool(ffprobe, {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries", "stream=width,height,pix_fmt,color_range,chroma_location,nb_read_frames", "-of", "default=nw=1", file}, dir));
    std::map<std::string, std::string> fields;
    // Each line is split at its first '=', so a value may itself contain one, and a line without
    // '=' is skipped. Callers look fields up with operator[], so a field ffprobe did not print
    // reads as an empty string and fails its comparison instead of throwing.
    for (std::string line; std::getline(lines, line);)
        if (const size_t eq = line.find('='); eq != std::string::npos)
            fields[line.substr(0, eq)] = line.substr(eq + 1);
    return fields;
}

// The ffmpeg commands and the expected strings below spell these numbers out again (1280x720,
// "10"), so a change here has to be made there too.
constexpr int width = 1280, height = 720, count = 10;
// The header is 3 + 9 + 4 = 16 bytes, and the whole image 16 + 1280 * 720 * 3 = 2764816. The cast
// comes first so that the product is computed as size_t.
constexpr size_t pixmap = 16 + size_t(width) * height * 3;  // "P6\n1280 720\n255\n" and the samples
// Six bytes of "FRAME\n", then a full Y plane and two chroma planes of a quarter its size: 6 +
// 921600 * 3 / 2 = 1382406. Multiplying by 3 before halving keeps the integer division exact.
constexpr size_t frame = 6 + size_t(width) * height * 3 / 2;
// The header expected when no rate, range, siting or depth option is given. It is 64 bytes long,
// and the tests use its size as the offset of the first frame.
const std::string streamheader = "YUV4MPEG2 W1280 H720 F25:1 Ip A1:1 C420jpeg XCOLORRANGE=LIMITED\n";

// Ten frames of ffmpeg's test pattern, written back to back on one pipe.
std::string testsrc(const TempDir& dir)
{
    const std::string stream = runtool(ffmpeg, {"-v", "error", "-f", "lavfi", "-i", "testsrc2=size=1280x720", "-frames:v", "10", "-f", "image2pipe", "-c:v", "ppm", "-"}, dir);
    // EXPECT rather than ASSERT, because gtest's fatal assertions work only in functions returning
    // void. After a failure here the test is marked failed but the caller still goes on with the
    // stream.
    EXPECT_EQ(stream.size(), count * pixmap);
    EXPECT_EQ(stream.substr(0, 16), "P6\n1280 720\n255\n");
    return stream;
}

TEST(Y4mConsumers, FfprobeReadsTheStreamAndEachFrameIsPm420s)
{
    NEED(ffmpeg, "ffmpeg");
    NEED(ffprobe, "ffprobe");
    TempDir dir;
    const std::string stream = testsrc(dir);
    // All ten images go into one file, so this run also shows that the program reads images that
    // follow each other directly.
    writefile(dir / "frames.ppm", stream);
    EXPECT_EQ(runprogram(y4m, {"-o", "out.y4m", "frames.ppm"}, dir.path).status, 0);
    const std::string out = readfile(dir / "out.y4m");
    // Fatal, because the substr offsets below rely on this size: 64 + 10 * 1382406 = 13824124
    // bytes. substr throws when its start lies past the end.
    ASSERT_EQ(out.size(), streamheader.size() + count * frame);
    EXPECT_EQ(out.substr(0, streamheader.size()), streamheader);

    auto fields = probe(dir, "out.y4m");
    std::printf("ffprobe: width=%s height=%s pix_fmt=%s color_range=%s chroma_location=%s nb_read_frames=%s\n",
                fields["width"].c_str(), fields["height"].c_str(), fields["pix_fmt"].c_str(),
                fields["color_range"].c_str(), fields["chroma_location"].c_str(), fields["nb_read_frames"].c_str());
    EXPECT_EQ(fields["width"], "1280");
    EXPECT_EQ(fields["height"], "720");
    // These three fields come from the header's tags: the pixel format and the centre siting from
    // C420jpeg, the "tv" range from XCOLORRANGE=LIMITED.
    EXPECT_EQ(fields["pix_fmt"], "yuv420p");
    EXPECT_EQ(fields["color_range"], "tv");
    EXPECT_EQ(fields["chroma_location"], "center");
    EXPECT_EQ(fields["nb_read_frames"], "10");

    // Cuts image i out of the input and has pm420 convert it alone, then compares its three
    // planes, joined in Y, U, V order, with frame i of the stream. Frame i starts at 64 + i *
    // 1382406, so the second one is at 1382470. The files named "one" are overwritten on each
    // pass.
    for (size_t i = 0; i < count; ++i) {
        writefile(dir / "one.ppm", stream.substr(i * pixmap, pixmap));
        EXPECT_EQ(runprogram(pm420, {"one", "one.ppm"}, dir.path).status, 0);
        const std::string planes = readfile(dir / "one.Y") + readfile(dir / "one.U") + readfile(dir / "one.V");
        EXPECT_EQ(out.substr(streamheader.size() + i * frame, 6), "FRAME\n");
        // Compared inside EXPECT_TRUE so that a mismatch reports the frame number instead of
        // printing two strings of more than a megabyte.
        EXPECT_TRUE(out.substr(streamheader.size() + i * frame + 6, frame - 6) == planes) << "frame " << i + 1;
    }

    // Straight from ffmpeg's pipe into libx264 through ffmpeg, and back.
    const Outcome encoded = runprogram(
        "/bin/bash",
        {"-c", "set -o pipefail; \"$0\" -v error -f lavfi -i testsrc2=size=1280x720 -frames:v 10 -f image2pipe -c:v ppm - | "
               "\"$1\" | \"$0\" -v error -y -i - -c:v libx264 -preset ultrafast out.mp4",
         ffmpeg, inshell(y4m)},
        dir.path);
    // bash takes the first argument after the script as $0 and the next as $1, so $0 is ffmpeg at
    // both ends of the pipe and $1 is pm420y4m. With pipefail a failure of any of the three
    // programs shows in this status, not just one of the last.
    ASSERT_EQ(encoded.status, 0) << encoded.err;
    fields = probe(dir, "out.mp4");
    EXPECT_EQ(fields["nb_read_frames"], "10");
    EXPECT_EQ(fields["chroma_location"], "center");
    runtool(ffmpeg, {"-v", "error", "-y", "-i", "out.mp4", "-f", "rawvideo", "-pix_fmt", "yuv420p", "back.yuv"}, dir);
    // Only the size is compared, as the encoding is lossy. Raw video carries no "FRAME\n" lines,
    // hence frame - 6 bytes for each of the ten frames.
    EXPECT_EQ(readfile(dir / "back.yuv").size(), count * (frame - 6));
}

// A rate given as ffmpeg takes it (-r) is the rate ffmpeg writes in its own
// stream header: decimals exactly, fractions in lowest terms.
TEST(Y4mConsumers, RatesAsFfmpegWritesThem)
{
    NEED(ffmpeg, "ffmpeg");
    TempDir dir;
    // A 16x16 gray image with one byte per sample needs exactly 256 bytes after its header.
    writefile(dir / "in.pgm", "P5 16 16 255\n" + same(256, 9));
    // Takes the text between " F" and the next space, so "... H16 F25:2 Ip ..." gives "25:2". The
    // space in the search keeps it from matching the "FRAME" line, which follows a newline. A
    // stream without a rate gives an empty string.
    auto rateof = [](const std::string& stream) {
        const size_t f = stream.find(" F");
        return f == std::string::npos ? "" : stream.substr(f + 2, stream.find(' ', f + 2) - f - 2);
    };
    // The list mixes decimals, a trailing zero and fractions that can be reduced: 60/2 is 30:1 and
    // 48000/2002 is 24000:1001.
    for (const char* rate : {"29.97", "23.976", "59.94", "12.5", "29.970", "30000/1001", "60/2", "48000/2002"}) {
        const std::string theirs = runtool(ffmpeg, {"-v", "error", "-f", "lavfi", "-i", "color=size=16x16", "-r", rate, "-pix_fmt", "yuv420p", "-frames:v", "1", "-f", "yuv4mpegpipe", "-"}, dir);
        const Outcome ours = runprogram(y4m, {"-r", rate, "in.pgm"}, dir.path);
        EXPECT_EQ(ours.status, 0) << ours.err;
        // Without this check, two streams with no rate at all would compare equal in the next
        // line.
        EXPECT_NE(rateof(theirs), "") << theirs.substr(0, 60);
        EXPECT_EQ(rateof(ours.out), rateof(theirs)) << rate;
    }
}

// The failure promises on the real producer's stream: cut within a frame,
// at a frame's end and within a header; a frame of another size; a consumer
// that goes away.
TEST(Y4mConsumers, FailuresOnARealStream)
{
    NEED(ffmpeg, "ffmpeg");
    TempDir dir;
    const std::string stream = testsrc(dir);
    // Each case holds the input, the error text after the "pm420y4m: frames.ppm: " prefix, and the
    // number of whole frames that must be in the output. An empty error means that the run must
    // succeed, as when the input ends exactly between two images. A cut 7 bytes into the seventh
    // header leaves "P6\n1280", so six frames are expected.
    const struct Case {
        const char* name;
        std::string input, err;
        size_t frames;
    } cases[] = {
        {"cut in the fourth image", stream.substr(0, 3 * pixmap + pixmap / 2), "image 4: EOF / read error", 3},
        {"cut at the end of the sixth", stream.substr(0, 6 * pixmap), "", 6},
        {"cut in the seventh header", stream.substr(0, 6 * pixmap + 7), "image 7: EOF / read error", 6},
        {"cut in the last row", stream.substr(0, count * pixmap - 1), "image 10: EOF / read error", 9},
        {"a smaller image after the fifth",
         stream.substr(0, 5 * pixmap) + runtool(ffmpeg, {"-v", "error", "-f", "lavfi", "-i", "testsrc2=size=640x360", "-frames:v", "1", "-f", "image2pipe", "-c:v", "ppm", "-"}, dir),
         "image 6: size 640x360 differs from the first image's 1280x720", 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writefile(dir / "frames.ppm", c.input);
        // The output file is examined after failed runs too, so --no-atomic is given and the
        // frames finished before the error are expected to be in it.
        const Outcome got = runprogram(y4m, {"--no-atomic", "-o", "out.y4m", "frames.ppm"}, dir.path, "", "pm420y4m");
        EXPECT_EQ(got.status, c.err.empty() ? 0 : 1);
        EXPECT_EQ(got.err, c.err.empty() ? "" : "pm420y4m: frames.ppm: " + c.err + "\n");
        const std::string out = readfile(dir / "out.y4m");
        // The exact size shows that no part of the failing image was written: three frames make 64
        // + 3 * 1382406 = 4147282 bytes.
        EXPECT_EQ(out.size(), streamheader.size() + c.frames * frame);
        // ffprobe is optional in this test, unlike ffmpeg. The continue skips the rest of the loop
        // body, so checks that do not need ffprobe belong above it.
        if (ffprobe.empty())
            continue;
        EXPECT_EQ(probe(dir, "out.y4m")["nb_read_frames"], std::to_string(c.frames));
    }
    writefile(dir / "frames.ppm", stream);
    const Outcome got = runprogram(
        "/bin/bash", {"-c", "\"$0\" frames.ppm | head -c 100000 > /dev/null; exit ${PIPESTATUS[0]}", inshell(y4m)}, dir.path);
    // head stops after 100000 bytes, less than a tenth of the first frame, so the program is still
    // writing when the pipe closes. PIPESTATUS[0] passes on its own status rather than head's. A
    // status of 1 with a message means it saw the write fail; a process killed by SIGPIPE would
    // give 141 and print nothing.
    EXPECT_EQ(got.status, 1);
    EXPECT_EQ(got.err, "pm420y4m: standard output - Broken pipe\n");
}

// ImageMagick's 16-bit pixmap and its PAMs of the same picture (8 and 16
// bits, with and without alpha) give the bytes of its 8-bit pixmap.
TEST(Y4mProducers, ImageMagickDepthsAndPam)
{
    NEED(imagemagick, "ImageMagick");
    TempDir dir;
    // Each entry pairs the ImageMagick arguments, output name last, with a piece of header that
    // the file must contain.
    const std::pair<std::vector<std::string>, std::string> made[] = {
        {{"rose:", "eight.ppm"}, "P6\n70 46\n255\n"},
        {{"rose:", "-depth", "16", "sixteen.ppm"}, "P6\n70 46\n65535\n"},
        {{"rose:", "pam:eight.pam"}, "P7\nWIDTH 70\nHEIGHT 46\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\n"},
        {{"rose:", "-depth", "16", "pam:sixteen.pam"}, "P7\nWIDTH 70\nHEIGHT 46\nDEPTH 3\nMAXVAL 65535\nTUPLTYPE RGB\n"},
        {{"rose:", "-alpha", "on", "-depth", "16", "pam:alpha.pam"}, "TUPLTYPE RGB_ALPHA\n"},
        {{"rose:", "-colorspace", "gray", "gray8.pgm"}, "P5\n70 46\n255\n"},
        {{"rose:", "-colorspace", "gray", "-depth", "16", "gray16.pgm"}, "P5\n70 46\n65535\n"},
        {{"rose:", "-colorspace", "gray", "-depth", "16", "pam:gray16.pam"}, "TUPLTYPE GRAYSCALE\n"},
    };
    for (const auto& [args, head] : made) {
        runtool(imagemagick, args, dir);
        std::string file = args.back();
        // "pam:" selects the output format and is not part of the name on disk: "pam:eight.pam" is
        // read back as "eight.pam".
        if (file.rfind("pam:", 0) == 0)
            file = file.substr(4);
        // Confirms that the files really differ in depth and type. If ImageMagick wrote them all
        // as 8-bit pixmaps, the comparisons below would pass without testing anything.
        EXPECT_NE(readfile(dir / file).find(head), std::string::npos) << file;
    }
    // The two 8-bit files serve as references, one for the colour files and one for the gray ones,
    // whose samples are different.
    const std::string colour = runtool(y4m, {"eight.ppm"}, dir), gray = runtool(y4m, {"gray8.pgm"}, dir);
    ASSERT_EQ(colour.size(), std::string("YUV4MPEG2 W70 H46 F25:1 Ip A1:1 C420jpeg XCOLORRANGE=LIMITED\n").size() +
                                 6 + 70 * 46 * 3 / 2);
    // An 8-bit value v at full 16-bit scale is v * 257, so 200 of 255 and 51400 of 65535 are the
    // same level and must give the same output bytes.
    for (const char* file : {"sixteen.ppm", "eight.pam", "sixteen.pam", "alpha.pam"})
        EXPECT_TRUE(runtool(y4m, {file}, dir) == colour) << file;
    for (const char* file : {"gray16.pgm", "gray16.pam"})
        EXPECT_TRUE(runtool(y4m, {file}, dir) == gray) << file;
}

// ffmpeg's box-filtered conversion (-sws_flags area) matches pm420 within one
// level on detailed images, where its default scaler, filtering chroma
// differently, does not; and the encoding of pm420's planes in
// docs/recipes.md tags centre siting.
TEST(Y4mPeers, FfmpegAreaConversionWithinOneLevelOnDetailedImages)
{
    NEED(ffmpeg, "ffmpeg");
    TempDir dir;
    for (const char* source : {"testsrc2=size=640x360", "mandelbrot=size=640x360", "smptehdbars=size=640x360"}) {
        runtool(ffmpeg, {"-v", "error", "-y", "-f", "lavfi", "-i", source, "-frames:v", "1", "-f", "image2", "-c:v", "ppm", "src.ppm"}, dir);
        EXPECT_EQ(runprogram(pm420, {"frame", "src.ppm"}, dir.path).status, 0);
        const std::string ours = readfile(dir / "frame.Y") + readfile(dir / "frame.U") + readfile(dir / "frame.V");
        // Index 0 holds the largest difference with the area filter, index 1 with bicubic. Only
        // the first is tested; the second is printed for comparison.
        int largest[2] = {0, 0};
        for (int k = 0; k < 2; ++k) {
            runtool(ffmpeg, {"-v", "error", "-y", "-i", "src.ppm", "-sws_flags", k ? "bicubic" : "area", "-f", "rawvideo", "-pix_fmt", "yuv420p", "ffmpeg.yuv"}, dir);
            const std::string theirs = readfile(dir / "ffmpeg.yuv");
            // Must be fatal, because the loop below indexes ffmpeg's bytes up to the size of
            // pm420's. The casts to uint8_t there matter where char is signed: 127 and 128 would
            // otherwise differ by 255 instead of 1.
            ASSERT_EQ(theirs.size(), ours.size());
            for (size_t i = 0; i < ours.size(); ++i)
                largest[k] = std::max(largest[k], std::abs(int(uint8_t(ours[i])) - int(uint8_t(theirs[i]))));
        }
        std::printf("%s: largest difference from ffmpeg's area conversion %d, its default (bicubic) %d\n", source,
                    largest[0], largest[1]);
        EXPECT_LE(largest[0], 1) << source;
    }
    // pm420's planes encoded as docs/recipes.md does it.
    runtool(ffmpeg, {"-v", "error", "-y", "-i", "src.ppm", "-f", "image2", "-c:v", "ppm", "frame.ppm"}, dir);
    // The pipe binds tighter than &&, so a failing pm420 stops the command and its status is the
    // one returned. Raw planes carry no header, which is why ffmpeg is told the pixel format, size
    // and rate.
    const Outcome encoded = runprogram(
        "/bin/bash",
        {"-c", "\"$0\" frame frame.ppm && cat frame.Y frame.U frame.V | \"$1\" -v error -y -f rawvideo -pixel_format "
               "yuv420p -video_size 640x360 -framerate 25 -i - -c:v libx264 -preset ultrafast "
               "-chroma_sample_location center out.mp4",
         inshell(pm420), ffmpeg},
        dir.path);
    ASSERT_EQ(encoded.status, 0) << encoded.err;
    if (!ffprobe.empty()) {
        EXPECT_EQ(probe(dir, "out.mp4")["chroma_location"], "center");
    }
}

}  // namespace

namespace {

// Each depth and chroma format read by ffprobe and ffmpeg: the pixel format,
// range and siting the tag and XCOLORRANGE promise (none above 8 bits nor
// outside 4:2:0, where the C word has no siting), the size, and ffmpeg's
// decoded frames byte for byte pm420y4m's (raw planes, --raw).
TEST(Y4mConsumers, FfmpegReadsEveryFormat)
{
    NEED(ffmpeg, "ffmpeg");
    NEED(ffprobe, "ffprobe");
    TempDir dir;
    // Both dimensions are odd on purpose. The expected sizes show the effect: 4:2:0 drops the last
    // column and row (66x34), 4:2:2 only the column (66x35), while 4:4:4 and mono keep 67x35.
    runtool(ffmpeg, {"-v", "error", "-f", "lavfi", "-i", "testsrc=size=67x35", "-frames:v", "3", "-f", "image2pipe", "-c:v", "ppm", "frames.ppm"},
            dir);
    struct Case {
        // These options go to both runs of the program, the one that writes a stream and the one
        // that writes raw planes.
        std::vector<std::string> options;
        const char* pixfmt;
        const char* size;
        // In ffprobe's words: "tv" for limited range, "pc" for full.
        const char* range;
        // Most rows rely on this default; only the 8-bit 4:2:0 rows name a siting.
        const char* siting = "unspecified";
    };
    const Case cases[] = {
        {{"--range", "full"}, "yuv420p", "66x34", "pc", "center"},
        {{"--depth", "10"}, "yuv420p10le", "66x34", "tv"},
        {{"--depth", "10", "--range", "full"}, "yuv420p10le", "66x34", "pc"},
        {{"--depth", "12", "--range", "full"}, "yuv420p12le", "66x34", "pc"},
        {{"--depth", "16"}, "yuv420p16le", "66x34", "tv"},
        {{"--siting", "topleft"}, "yuv420p", "66x34", "tv", "topleft"},
        {{"--siting", "topleft", "--depth", "10", "--matrix", "2020"}, "yuv420p10le", "66x34", "tv"},
        {{"--chroma", "422"}, "yuv422p", "66x35", "tv"},
        {{"--chroma", "422", "--depth", "10"}, "yuv422p10le", "66x35", "tv"},
        {{"--chroma", "422", "--depth", "12", "--range", "full"}, "yuv422p12le", "66x35", "pc"},
        {{"--chroma", "422", "--depth", "16"}, "yuv422p16le", "66x35", "tv"},
        {{"--chroma", "444"}, "yuv444p", "67x35", "tv"},
        {{"--chroma", "444", "--range", "full"}, "yuv444p", "67x35", "pc"},
        {{"--chroma", "444", "--depth", "10"}, "yuv444p10le", "67x35", "tv"},
        {{"--chroma", "444", "--depth", "12", "--matrix", "2020"}, "yuv444p12le", "67x35", "tv"},
        {{"--chroma", "444", "--depth", "16", "--range", "full"}, "yuv444p16le", "67x35", "pc"},
        {{"--chroma", "mono"}, "gray", "67x35", "tv"},
        {{"--chroma", "mono", "--range", "full"}, "gray", "67x35", "pc"},
        {{"--chroma", "mono", "--depth", "10"}, "gray10le", "67x35", "tv"},
        {{"--chroma", "mono", "--depth", "12"}, "gray12le", "67x35", "tv"},
        {{"--chroma", "mono", "--depth", "16", "--range", "full"}, "gray16le", "67x35", "pc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.options));
        std::vector<std::string> args = c.options, raw = c.options;
        args.insert(args.end(), {"-q", "-o", "out.y4m", "frames.ppm"});
        raw.insert(raw.end(), {"-q", "--raw", "-o", "out.yuv", "frames.ppm"});
        // Both runs are fatal on failure because every case reuses the same file names. Going on
        // would compare the files left by the case before.
        ASSERT_EQ(runprogram(y4m, args, dir.path).status, 0);
        ASSERT_EQ(runprogram(y4m, raw, dir.path).status, 0);
        auto fields = probe(dir, "out.y4m");
        EXPECT_EQ(fields["pix_fmt"], c.pixfmt);
        EXPECT_EQ(fields["width"] + "x" + fields["height"], c.size);
        EXPECT_EQ(fields["color_range"], c.range);
        EXPECT_EQ(fields["chroma_location"], c.siting);
        EXPECT_EQ(fields["nb_read_frames"], "3");
        // Asks for the pixel format that the stream is expected to have already, so ffmpeg only
        // decodes and any difference comes from the stream itself.
        runtool(ffmpeg, {"-v", "error", "-y", "-i", "out.y4m", "-f", "rawvideo", "-pix_fmt", c.pixfmt, "back.yuv"}, dir);
        const std::string back = readfile(dir / "back.yuv"), ours = readfile(dir / "out.yuv");
        // Two empty files would pass the comparison that follows.
        EXPECT_GT(ours.size(), 0u);
        EXPECT_TRUE(back == ours) << back.size() << " bytes back, " << ours.size() << " written";
    }
}

}  // namespace

namespace {

// A chart of 16-bit sRGB: gray ramps, the primaries and secondaries at
// several levels, and random colours, 64 x 32, as a raw pixmap.
std::string srgbchart()
{
    return colourchart(64, 32, 0, 2408);
}

TEST(Y4mPeers, SrgbToPqBt2020AgreesWithZscaleWithinOneLevel)
{
    // pm420y4m's BT.2020 PQ 10-bit 4:4:4 (limited, nearest) of a 16-bit sRGB
    // chart, the white at 203 cd/m2, against ffmpeg's zscale (libzimg) doing
    // the same: every Y, Cb and Cr sample within one level.
    NEED(ffmpeg, "ffmpeg");
    TempDir dir;
    // The spaces around the name in the search match the whole word in ffmpeg's filter list.
    const Outcome filters = runprogram(ffmpeg, {"-hide_banner", "-filters"}, dir.path);
    if (filters.out.find(" zscale ") == std::string::npos)
        GTEST_SKIP() << "this ffmpeg has no zscale filter (built without libzimg)";
    writefile(dir / "chart.ppm", srgbchart());
    const Outcome ours = runprogram(y4m, {"--raw", "--input-primaries", "srgb", "--input-transfer", "srgb", "--primaries", "bt2020", "--transfer", "pq", "--matrix", "2020", "--depth", "10", "--chroma", "444", "--rounding", "nearest", "-o", "ours.yuv", "chart.ppm"},
                                    dir.path);
    ASSERT_EQ(ours.status, 0) << ours.err;
    runtool(ffmpeg, {"-v", "error", "-y", "-i", "chart.ppm", "-vf", "zscale=primariesin=709:transferin=iec61966-2-1:matrixin=gbr:rangein=full:primaries=2020:"
                                                                    "transfer=smpte2084:matrix=2020_ncl:range=limited:npl=203:dither=none,format=yuv444p10le",
                     "-f", "rawvideo", "zimg.yuv"},
            dir);
    const std::string a = readfile(dir / "ours.yuv"), b = readfile(dir / "zimg.yuv");
    // Three full planes of 64 x 32 samples at two bytes each, 12288 bytes: a 10-bit sample takes a
    // 16-bit word.
    ASSERT_EQ(a.size(), size_t(64) * 32 * 3 * 2);
    ASSERT_EQ(b.size(), a.size());
    int largest = 0;
    size_t differ = 0;
    // Joins two bytes into a sample, low byte first: 172 and 3 give 172 + 3 * 256 = 940. The casts
    // keep bytes above 127 from turning negative where char is signed.
    for (size_t i = 0; i < a.size(); i += 2) {
        const int x = uint8_t(a[i]) | uint8_t(a[i + 1]) << 8, y = uint8_t(b[i]) | uint8_t(b[i + 1]) << 8;
        largest = std::max(largest, std::abs(x - y));
        // Adds one for each differing sample. The count is only printed; the test depends on the
        // largest difference alone.
        differ += x != y;
    }
    std::printf("against zscale: largest difference %d, %zu of %zu samples differ\n", largest, differ, a.size() / 2);
    EXPECT_LE(largest, 1);
}

// The options of primaries and transfer: bad values and a conversion that
// cannot know its linear light refused as usage errors, and the same
// primaries and transfer on both sides the default bytes.
TEST(Y4mColour, OptionsRefusedAndEqualSidesKeepTheBytes)
{
    TempDir dir;
    std::string ppm = "P6\n4 2\n255\n";
    // 4 x 2 pixels of three samples need 24 bytes. The values run from 0 to 23 * 11 = 253, so each
    // fits in a byte.
    for (int i = 0; i < 24; ++i)
        ppm += char(i * 11);
    writefile(dir / "in.ppm", ppm);
    // Options paired with the error line they must produce. The last entry gives primaries for
    // both sides but no transfer: primaries are converted in linear light, which cannot be
    // computed without one.
    const struct {
        std::vector<std::string> args;
        std::string message;
    } refused[] = {
        {{"--transfer", "gamma22"}, "invalid value 'gamma22' for --transfer"},
        {{"--input-primaries", "adobe"}, "invalid value 'adobe' for --input-primaries"},
        {{"--white-nits", "0"}, "invalid value '0' for --white-nits"},
        {{"--white-nits", "10001"}, "invalid value '10001' for --white-nits"},
        {{"--white-nits", "+5"}, "invalid value '+5' for --white-nits"},
        {{"--input-primaries", "bt709", "--primaries", "bt2020"},
         "converting primaries needs the transfer of the input or of the stream: give --input-transfer or --transfer"},
    };
    for (const auto& t : refused) {
        std::vector<std::string> args = t.args;
        args.push_back("in.ppm");
        const Outcome o = runprogram(y4m, args, dir.path);
        // Status 2 marks a usage error, as distinct from the 1 expected above for bad input and
        // failed writes. The message is searched for rather than compared whole, so other text on
        // standard error is allowed.
        EXPECT_EQ(o.status, 2) << t.message;
        EXPECT_NE(o.err.find("pm420y4m: " + t.message + "\n"), std::string::npos) << o.err;
    }
    const Outcome plain = runprogram(y4m, {"in.ppm"}, dir.path);
    ASSERT_EQ(plain.status, 0);
    // The first set names equal colour spaces in different words on its two sides. The second
    // describes only the stream and leaves the input unstated, so there is nothing to convert, and
    // --white-nits must not change a byte either.
    for (const std::vector<std::string>& same :
         {std::vector<std::string>{"--input-primaries", "srgb", "--primaries", "bt709", "--input-transfer", "srgb",
                                   "--transfer", "iec61966-2-1", "in.ppm"},
          std::vector<std::string>{"--primaries", "bt2020", "--transfer", "pq", "--white-nits", "1000", "in.ppm"}}) {
        const Outcome o = runprogram(y4m, same, dir.path);
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_TRUE(o.out == plain.out) << same[1];
    }
    // The opposite case: two transfers that differ must change the samples but not the size, which
    // shows that the options are not simply ignored.
    const Outcome hdr = runprogram(y4m, {"--input-transfer", "srgb", "--transfer", "pq", "in.ppm"}, dir.path);
    EXPECT_EQ(hdr.status, 0) << hdr.err;
    EXPECT_EQ(hdr.out.size(), plain.out.size());
    EXPECT_FALSE(hdr.out == plain.out) << "PQ's samples are not sRGB's";
}

TEST(Y4mColour, SameBytesOnEveryThreadCountAndInstructionSet)
{
    // Two images of random samples, 8 and 16-bit, through linear light in
    // bands on several threads, on one, and with the portable kernels.
    TempDir dir;
    // A fixed seed makes the images the same on each run, as the standard defines the output of
    // mt19937 exactly.
    std::mt19937 rng(2100);
    std::string images;
    for (const int maxval : {255, 65535}) {
        images += "P6\n512 1024\n" + std::to_string(maxval) + "\n";
        for (int i = 0; i < 512 * 1024 * 3; ++i) {
            const int s = int(rng() % unsigned(maxval + 1));
            // Samples of a pixmap with a maxval above 255 take two bytes, high byte first: 4660 is
            // written as 18, 52.
            if (maxval > 255)
                images += char(s >> 8);
            images += char(s & 255);
        }
    }
    writefile(dir / "in.ppm", images);
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{"--input-transfer", "srgb", "--input-primaries", "srgb", "--primaries", "bt2020",
                                   "--transfer", "pq", "--matrix", "2020", "--depth", "10"},
          std::vector<std::string>{"--input-transfer", "bt709", "--transfer", "hlg", "--chroma", "444"},
          std::vector<std::string>{"--input-primaries", "p3", "--primaries", "bt709", "--transfer", "srgb",
                                   "--matrix", "709"}}) {
        // Holds the output of the first run for this set of options; the later runs must match it.
        // It starts empty for each set, since different options give different bytes.
        std::string first;
        // Set here rather than through env(1), which could not start a
        // cross build's program under its emulator; the run's own
        // PM420_CPU, if any, for the first two.
        const char* given = std::getenv("PM420_CPU");
        // Copied before the loop changes the environment, because setenv and unsetenv may
        // invalidate the pointer that getenv returned. An unset variable and an empty one are
        // treated alike.
        const std::string runs = given ? given : "";
        for (const auto& [threads, cpu] : {std::pair{"1", runs.c_str()}, std::pair{"4", runs.c_str()}, std::pair{"4", "c"}}) {
            setenv("PM420_THREADS", threads, 1);
            if (*cpu)
                setenv("PM420_CPU", cpu, 1);
            else
                unsetenv("PM420_CPU");
            std::vector<std::string> args = options;
            args.push_back("in.ppm");
            const Outcome o = runprogram(y4m, args, dir.path);
            // The environment is put back before the fatal check on the status. That check returns
            // from the test at once, and the settings would otherwise carry over to later tests in
            // this process.
            unsetenv("PM420_THREADS");
            if (runs.empty())
                unsetenv("PM420_CPU");
            else
                setenv("PM420_CPU", runs.c_str(), 1);
            ASSERT_EQ(o.status, 0) << o.err;
            if (first.empty())
                first = o.out;
            EXPECT_TRUE(o.out == first) << options[1] << " PM420_THREADS=" << threads << " PM420_CPU=" << cpu;
        }
    }
}

}  // namespace
