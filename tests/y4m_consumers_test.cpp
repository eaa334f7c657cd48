// pm420y4m's streams read by real encoders with no size flags: what each
// encoder makes of them probed for size, format, frame count and tags, the
// lossless ones decoded and compared with pm420y4m's frames byte for byte,
// and the README's encoder commands run as they stand. Skipped where a tool
// is missing.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "files.h"
#include "images.h"
#include "process.h"
#include "tools.h"

namespace {

const std::string y4m = PM420Y4M_BINARY;

// What pm420y4m writes under some options, in ffprobe's words.
struct Format {
    std::vector<std::string> options;   // pm420y4m's
    std::string tag, pixfmt;            // the header's C word; ffprobe's pix_fmt of the stream
    int depth, chromaw, chromah;        // bits a sample; the chroma planes' divisors of the size
    std::string range, siting;          // ffprobe's color_range and chroma_location of the stream
    std::string space, primaries, trc;  // an encoder's stream tagged as it should be
};

const Format f601 = {{}, "C420jpeg", "yuv420p", 8, 2, 2, "tv", "center", "smpte170m", "smpte170m", "smpte170m"};
const Format f601full = {{"--range", "full"}, "C420jpeg", "yuv420p", 8, 2, 2, "pc", "center", "smpte170m", "smpte170m", "smpte170m"};
const Format f709 = {{"--matrix", "709"}, "C420jpeg", "yuv420p", 8, 2, 2, "tv", "center", "bt709", "bt709", "bt709"};
const Format f709full = {{"--matrix", "709", "--range", "full", "--rounding", "nearest"}, "C420jpeg", "yuv420p", 8, 2, 2, "pc", "center", "bt709", "bt709", "bt709"};
const Format fleft = {{"--siting", "left"}, "C420mpeg2", "yuv420p", 8, 2, 2, "tv", "left", "smpte170m", "smpte170m", "smpte170m"};
const Format* const formats[] = {&f601, &f601full, &f709, &f709full, &fleft};

using Args = std::vector<std::string>;

// An encoder as the tests run it: fast, on two threads, from standard
// input to its own output file.
struct Encoder {
    std::string name;                          // as the README's commands call it
    const std::string* path;                   // "" when it is not installed
    Args fast, lossless, io;                   // its command: fast, lossless (where asked), the flags, io
    std::string out;                           // the file it writes
    bool av1;                                  // decoded by dav1d, otherwise by ffmpeg
    std::map<std::string, Args> flags;         // ffprobe's name of a range, matrix or siting: the flags that say it
    std::map<std::string, std::string> sited;  // the stream's chroma_location: the encoded stream's
};

const std::map<std::string, std::string> kept = {{"center", "center"}, {"left", "left"}};
// AV1 has no centre siting: the position stays unknown. Its "vertical" is
// left siting.
const std::map<std::string, std::string> unsaid = {{"center", "unspecified"}, {"left", "left"}};

const std::vector<Encoder>& encoders()
{
    static const std::vector<Encoder> all = {
        {
            "x264",
            &x264,
            {"--threads", "2", "--preset", "ultrafast"},
            {"--qp", "0"},
            {"--demuxer", "y4m", "-o", "x264.264", "-"},
            "x264.264",
            false,
            {
                {"tv", {"--range", "tv"}},
                {"pc", {"--range", "pc"}},
                {"smpte170m", {"--colorprim", "smpte170m", "--transfer", "smpte170m", "--colormatrix", "smpte170m"}},
                {"bt709", {"--colorprim", "bt709", "--transfer", "bt709", "--colormatrix", "bt709"}},
                {"center", {"--chromaloc", "1"}},
                {"left", {"--chromaloc", "0"}},
            },
            kept,
        },
        {
            "x265",
            &x265,
            {"--preset", "ultrafast", "--pools", "2", "--frame-threads", "1"},
            {"--lossless"},
            {"--input", "-", "--y4m", "-o", "x265.hevc"},
            "x265.hevc",
            false,
            {
                {"tv", {"--range", "limited"}},
                {"pc", {"--range", "full"}},
                {"smpte170m", {"--colorprim", "smpte170m", "--transfer", "smpte170m", "--colormatrix", "smpte170m"}},
                {"bt709", {"--colorprim", "bt709", "--transfer", "bt709", "--colormatrix", "bt709"}},
                {"center", {"--chromaloc", "1"}},
                {"left", {"--chromaloc", "0"}},
            },
            kept,
        },
        // Above --cpu-used=6, realtime mode's lossless loses samples of
        // later frames. The range comes from the stream's XCOLORRANGE.
        {
            "aomenc",
            &aomenc,
            {"--rt", "--cpu-used=6", "--threads=2"},
            {"--lossless=1"},
            {"-o", "aomenc.ivf", "-"},
            "aomenc.ivf",
            true,
            {
                {"tv", {}},
                {"pc", {}},
                {"smpte170m", {"--color-primaries=bt601", "--transfer-characteristics=bt601", "--matrix-coefficients=bt601"}},
                {"bt709", {"--color-primaries=bt709", "--transfer-characteristics=bt709", "--matrix-coefficients=bt709"}},
                {"center", {}},
                {"left", {"--chroma-sample-position=vertical"}},
            },
            unsaid,
        },
        // Numbers, not names: it takes a misspelt name without a word.
        {
            "SvtAv1EncApp",
            &svtav1,
            {"--lp", "2", "--preset", "12"},
            {},
            {"-i", "stdin", "-b", "svt.ivf"},
            "svt.ivf",
            true,
            {
                {"tv", {"--color-range", "0"}},
                {"pc", {"--color-range", "1"}},
                {"smpte170m", {"--color-primaries", "6", "--transfer-characteristics", "6", "--matrix-coefficients", "6"}},
                {"bt709", {"--color-primaries", "1", "--transfer-characteristics", "1", "--matrix-coefficients", "1"}},
                {"center", {}},
                {"left", {"--chroma-sample-position", "left"}},
            },
            unsaid,
        },
        // The siting comes from the stream's C word only.
        {
            "rav1e",
            &rav1e,
            {"--threads", "2", "-s", "10"},
            {},
            {"-y", "-o", "rav1e.ivf", "-"},
            "rav1e.ivf",
            true,
            {
                {"tv", {"--range", "Limited"}},
                {"pc", {"--range", "Full"}},
                {"smpte170m", {"--primaries", "BT601", "--transfer", "BT601", "--matrix", "BT601"}},
                {"bt709", {"--primaries", "BT709", "--transfer", "BT709", "--matrix", "BT709"}},
                {"center", {}},
                {"left", {}},
            },
            unsaid,
        },
        // The range and the siting come from the stream.
        {
            "ffmpeg",
            &ffmpeg,
            {"-v", "error", "-i", "-", "-c:v", "libx264", "-threads", "2", "-preset", "ultrafast"},
            {"-qp", "0"},
            {"-y", "ffmpeg.mkv"},
            "ffmpeg.mkv",
            false,
            {
                {"tv", {}},
                {"pc", {}},
                {"smpte170m", {"-colorspace", "smpte170m", "-color_primaries", "smpte170m", "-color_trc", "smpte170m"}},
                {"bt709", {"-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709"}},
                {"center", {}},
                {"left", {}},
            },
            kept,
        },
    };
    return all;
}

const Encoder& encoder(const std::string& name)
{
    for (const Encoder& e : encoders())
        if (e.name == name)
            return e;
    ADD_FAILURE() << "no encoder " << name;
    return encoders().front();
}

// One encoder reading one format: the encoder's own flags for the format
// (its depth or chroma format), and whether it round-trips losslessly.
struct Run {
    std::string encoder;
    const Format* format;
    Args extra;
    bool lossless;
};

const Run runs[] = {
    {"x264", &f601, {}, true},
    {"x264", &f601full, {}, true},
    {"x264", &f709, {}, true},
    {"x264", &f709full, {}, true},
    {"x265", &f601, {}, true},
    {"x265", &f601full, {}, true},
    {"x265", &f709, {}, true},
    {"x265", &f709full, {}, true},
    {"aomenc", &f601, {}, true},
    {"aomenc", &f601full, {}, true},
    {"aomenc", &f709, {}, true},
    {"aomenc", &f709full, {}, true},
    {"SvtAv1EncApp", &f601, {}, false},
    {"SvtAv1EncApp", &f601full, {}, false},
    {"SvtAv1EncApp", &f709, {}, false},
    {"SvtAv1EncApp", &f709full, {}, false},
    {"rav1e", &f601, {}, false},
    {"rav1e", &f601full, {}, false},
    {"rav1e", &f709, {}, false},
    {"rav1e", &f709full, {}, false},
    {"ffmpeg", &f601, {}, true},
    {"ffmpeg", &f601full, {}, true},
    {"ffmpeg", &f709, {}, true},
    {"ffmpeg", &f709full, {}, true},
    // Left siting, each encoder told it with its own flag.
    {"x264", &fleft, {}, true},
    {"x265", &fleft, {}, true},
    {"aomenc", &fleft, {}, true},
    {"SvtAv1EncApp", &fleft, {}, false},
    {"rav1e", &fleft, {}, false},
    {"ffmpeg", &fleft, {}, true},
};

// x265 and SvtAv1EncApp refuse frames under 64x64.
constexpr int width = 64, height = 64, count = 3;

// Smooth gradients over the whole code range that move from frame to
// frame, so that inter prediction has work and a lossy encoder stays close.
void writeframes(const TempDir& dir, const std::string& name)
{
    std::string pixmaps;
    for (int f = 0; f < count; ++f) {
        Image image{'P' * 256 + '6', width, height, 255, {}};
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                for (int value : {(x * 4 + f * 20) & 255, (y * 4) & 255, ((x + y) * 2 + 37 * f) & 255})
                    image.samples.push_back(value);
        pixmaps += writepnm(image);
    }
    writefile(dir / name, pixmaps);
}

size_t framebytes(const Format& format)
{
    const size_t chroma = size_t(width / format.chromaw) * size_t(height / format.chromah);
    return (size_t(width) * height + 2 * chroma) * (format.depth > 8 ? 2 : 1);
}

// The frames of pm420y4m's stream without their headers; the stream fails
// the test unless it is its header and count frames of the format's size.
std::string payload(const std::string& stream, const Format& format)
{
    const size_t end = stream.find('\n');
    const std::string header = stream.substr(0, end);
    EXPECT_EQ(header, "YUV4MPEG2 W" + std::to_string(width) + " H" + std::to_string(height) + " F25:1 Ip A1:1 " +
                          format.tag + (format.range == "pc" ? " XCOLORRANGE=FULL" : " XCOLORRANGE=LIMITED"));
    const size_t size = framebytes(format);
    EXPECT_EQ(stream.size(), end + 1 + count * (6 + size));
    std::string frames;
    for (size_t at = end + 1; at + 6 + size <= stream.size(); at += 6 + size) {
        EXPECT_EQ(stream.substr(at, 6), "FRAME\n");
        frames += stream.substr(at + 6, size);
    }
    return frames;
}

// ffprobe's fields of the first video stream of a file, its frames counted.
std::map<std::string, std::string> probe(const TempDir& dir, const std::string& file)
{
    std::stringstream lines(runtool(ffprobe, {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries", "stream=width,height,pix_fmt,color_range,color_space,color_primaries,color_transfer,chroma_location,nb_read_frames", "-of", "default=nw=1", file}, dir));
    std::map<std::string, std::string> fields;
    for (std::string line; std::getline(lines, line);)
        if (const size_t eq = line.find('='); eq != std::string::npos)
            fields[line.substr(0, eq)] = line.substr(eq + 1);
    return fields;
}

// The encoded stream has the frames' size and number, the format's pixel
// format, and the tags its flags said.
void checkencoded(const Encoder& e, const Format& format, const TempDir& dir)
{
    auto fields = probe(dir, e.out);
    // ffmpeg's decoders name full-range 8-bit 4:2:0 yuvj420p.
    if (fields["pix_fmt"].rfind("yuvj", 0) == 0)
        fields["pix_fmt"].erase(3, 1);
    EXPECT_EQ(fields["width"], std::to_string(width));
    EXPECT_EQ(fields["height"], std::to_string(height));
    EXPECT_EQ(fields["nb_read_frames"], std::to_string(count));
    EXPECT_EQ(fields["pix_fmt"], format.pixfmt);
    EXPECT_EQ(fields["color_range"], format.range);
    EXPECT_EQ(fields["color_space"], format.space);
    EXPECT_EQ(fields["color_primaries"], format.primaries);
    EXPECT_EQ(fields["color_transfer"], format.trc);
    EXPECT_EQ(fields["chroma_location"], e.sited.at(format.siting));
}

// The encoded frames decoded to raw planes in their own format (no
// -pix_fmt: ffmpeg would rescale a full-range stream to limited).
std::string decoded(const Encoder& e, const TempDir& dir)
{
    if (e.av1)
        runtool(dav1d, {"-q", "--threads", "2", "-i", e.out, "--muxer", "yuv", "-o", "decoded.yuv"}, dir);
    else
        runtool(ffmpeg, {"-v", "error", "-y", "-i", e.out, "-f", "rawvideo", "decoded.yuv"}, dir);
    return readfile(dir / "decoded.yuv");
}

void consume(const std::string& name)
{
    const Encoder& e = encoder(name);
    if (e.path->empty())
        GTEST_SKIP() << name << " is not installed: working with it is not tested";
    NEED(ffprobe, "ffprobe");
    if (e.av1) {
        NEED(dav1d, "dav1d");
    } else {
        NEED(ffmpeg, "ffmpeg");
    }
    TempDir dir;
    writeframes(dir, "frames.ppm");
    for (const Run& run : runs) {
        if (run.encoder != name)
            continue;
        const Format& format = *run.format;
        Args options = format.options;
        SCOPED_TRACE(name + " reading pm420y4m " + ::testing::PrintToString(options));
        options.insert(options.end(), {"-o", "in.y4m", "frames.ppm"});
        const Outcome made = runprogram(y4m, options, dir.path);
        ASSERT_EQ(made.status, 0) << made.err;
        const std::string frames = payload(readfile(dir / "in.y4m"), format);

        // A pipe, as from pm420y4m itself; no size, range or siting flags
        // but the format's.
        Args command = {"-c", "cat in.y4m | \"$0\" \"$@\"", *e.path};
        command.insert(command.end(), e.fast.begin(), e.fast.end());
        if (run.lossless)
            command.insert(command.end(), e.lossless.begin(), e.lossless.end());
        for (const std::string& word : {format.range, format.space, format.siting})
            command.insert(command.end(), e.flags.at(word).begin(), e.flags.at(word).end());
        command.insert(command.end(), run.extra.begin(), run.extra.end());
        command.insert(command.end(), e.io.begin(), e.io.end());
        runtool("/bin/sh", command, dir);
        checkencoded(e, format, dir);

        const std::string back = decoded(e, dir);
        ASSERT_EQ(back.size(), frames.size());
        if (run.lossless) {
            EXPECT_TRUE(back == frames) << "not lossless";
        } else {
            const double quality = psnr(back, frames, format.depth);
            std::printf("%s %s: %.1f dB\n", name.c_str(), ::testing::PrintToString(format.options).c_str(), quality);
            // About 42 dB here; samples read in the wrong range or place
            // fall well below.
            EXPECT_GT(quality, 35);
        }
    }
}

TEST(Y4mEncoders, X264)
{
    consume("x264");
}
TEST(Y4mEncoders, X265)
{
    consume("x265");
}
TEST(Y4mEncoders, Aomenc)
{
    consume("aomenc");
}
TEST(Y4mEncoders, SvtAv1EncApp)
{
    consume("SvtAv1EncApp");
}
TEST(Y4mEncoders, Rav1e)
{
    consume("rav1e");
}
TEST(Y4mEncoders, FfmpegLibx264)
{
    consume("ffmpeg");
}

// ffprobe reads pm420y4m's own stream as its tags promise.
TEST(Y4mTags, FfprobeReadsWhatEachTagPromises)
{
    NEED(ffprobe, "ffprobe");
    TempDir dir;
    writeframes(dir, "frames.ppm");
    for (const Format* format : formats) {
        Args options = format->options;
        SCOPED_TRACE(::testing::PrintToString(options));
        options.insert(options.end(), {"-o", "in.y4m", "frames.ppm"});
        ASSERT_EQ(runprogram(y4m, options, dir.path).status, 0);
        payload(readfile(dir / "in.y4m"), *format);
        auto fields = probe(dir, "in.y4m");
        EXPECT_EQ(fields["width"], std::to_string(width));
        EXPECT_EQ(fields["height"], std::to_string(height));
        EXPECT_EQ(fields["nb_read_frames"], std::to_string(count));
        EXPECT_EQ(fields["pix_fmt"], format->pixfmt);
        EXPECT_EQ(fields["color_range"], format->range);
        EXPECT_EQ(fields["chroma_location"], format->siting);
    }
}

// The lines of text that begin "pm420y4m ", each with the lines it continues
// on (a line ending in a backslash) joined to it.
std::vector<std::string> commandsin(const std::string& text)
{
    std::stringstream lines(text);
    std::vector<std::string> commands;
    std::string command;
    for (std::string line; std::getline(lines, line);) {
        if (command.empty() && line.rfind("pm420y4m ", 0) != 0)
            continue;
        command += line.substr(command.empty() ? 0 : line.find_first_not_of(' '));
        if (command.back() == '\\') {
            command.back() = ' ';
            continue;
        }
        commands.push_back(command);
        command.clear();
    }
    return commands;
}

// The part of text from the line head to the next line that begins with
// next.
std::string section(const std::string& text, const std::string& head, const std::string& next)
{
    const size_t start = text.find("\n" + head + "\n");
    EXPECT_NE(start, std::string::npos) << head;
    return start == std::string::npos ? "" : text.substr(start, text.find("\n" + next, start + 1) - start);
}

// The commands of the README's "Feeding encoders", one an encoder, run as
// they stand on three frames: each encoder's stream carries the tags of
// --matrix 709 limited range. The man page gives the same commands, and the
// README's table of flags holds the flags the tests above give.
TEST(Y4mEncoders, ReadmeCommands)
{
    const std::string readme = section(readfile(PM420_SOURCE_DIR "/README.md"), "### Feeding encoders", "## ");
    std::string page = section(readfile(PM420_SOURCE_DIR "/docs/pm420y4m.1"), ".SH FEEDING ENCODERS", ".SH ");
    for (const auto& [roff, text] : {std::pair<std::string, std::string>{"\\-", "-"}, {"\\e", "\\"}})
        for (size_t at = 0; (at = page.find(roff, at)) != std::string::npos; at += text.size())
            page.replace(at, roff.size(), text);
    const std::vector<std::string> commands = commandsin(readme);
    EXPECT_EQ(commandsin(page), commands);
    ASSERT_EQ(commands.size(), encoders().size());
    for (const Encoder& e : encoders())
        for (const auto& [word, flags] : e.flags) {
            if (flags.empty())
                continue;
            std::string joined;
            for (const std::string& flag : flags)
                joined += (joined.empty() ? "" : " ") + flag;
            EXPECT_NE(readme.find("`" + joined + "`"), std::string::npos) << e.name << " " << word;
        }

    NEED(ffprobe, "ffprobe");
    TempDir dir;
    runtool("/bin/mkdir", {"bin", "frames"}, dir);
    runtool("/bin/ln", {"-s", inshell(y4m), "bin/pm420y4m"}, dir);
    writeframes(dir, "all.ppm");
    const std::string all = readfile(dir / "all.ppm");
    const size_t one = all.size() / count;
    for (size_t i = 0; i < count; ++i)
        writefile(dir / ("frames/" + std::to_string(i + 1) + ".ppm"), all.substr(i * one, one));
    for (const std::string& command : commands) {
        SCOPED_TRACE(command);
        const std::string prefix = "pm420y4m --matrix 709 --rounding nearest frames/*.ppm | ";
        ASSERT_EQ(command.substr(0, prefix.size()), prefix);
        std::string name = command.substr(prefix.size());
        name = name.substr(0, name.find(' '));
        const Encoder& e = encoder(name);
        if (e.path->empty()) {
            std::printf("%s is not installed: its README command is not run\n", name.c_str());
            continue;
        }
        runtool("/bin/bash", {"-c", "PATH=\"$0/bin:$PATH\"; set -o pipefail; " + command, dir.path}, dir);
        checkencoded(e, f709, dir);
    }
}

}  // namespace
