// pm420y4m's streams read by real encoders with no size flags: what each
// encoder makes of them probed for size, format, frame count and tags, the
// lossless ones decoded and compared with pm420y4m's frames byte for byte,
// and the recipes' encoder commands run as they stand. Skipped where a tool
// is missing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <iterator>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "encoderflags.h"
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
    int depth, chromaw, chromah;        // bits a sample; the chroma planes' divisors of the size (0: none)
    std::string range, siting;          // ffprobe's color_range and chroma_location of the stream
    std::string sited;                  // where the chroma lies for an encoder: "center", or "" where it cannot say
    std::string space, primaries, trc;  // an encoder's stream tagged as it should be
};

const Format f601 = {{}, "C420jpeg", "yuv420p", 8, 2, 2, "tv", "center", "center", "smpte170m", "smpte170m", "smpte170m"};
const Format f601full = {{"--range", "full"}, "C420jpeg", "yuv420p", 8, 2, 2, "pc", "center", "center", "smpte170m", "smpte170m", "smpte170m"};
const Format f709 = {{"--matrix", "709"}, "C420jpeg", "yuv420p", 8, 2, 2, "tv", "center", "center", "bt709", "bt709", "bt709"};
const Format f709full = {{"--matrix", "709", "--range", "full", "--rounding", "nearest"}, "C420jpeg", "yuv420p", 8, 2, 2, "pc", "center", "center", "bt709", "bt709", "bt709"};
// Above 8 bits the C word has no siting: the stream's is unspecified, while
// the chroma is still centred and the encoder must be told so.
const Format f420p10 = {{"--depth", "10", "--range", "full", "--rounding", "nearest"}, "C420p10", "yuv420p10le", 10, 2, 2, "pc", "unspecified", "center", "smpte170m", "smpte170m", "smpte170m"};
const Format f2020p10 = {{"--matrix", "2020", "--depth", "10"}, "C420p10", "yuv420p10le", 10, 2, 2, "tv", "unspecified", "center", "bt2020nc", "bt2020", "bt2020-10"};
const Format f420p12 = {{"--matrix", "709", "--depth", "12"}, "C420p12", "yuv420p12le", 12, 2, 2, "tv", "unspecified", "center", "bt709", "bt709", "bt709"};
// H.264, HEVC and AV1 say a siting for 4:2:0 only: 4:2:2's centred pairs
// cannot be said, and 4:4:4 and mono have none.
const Format f422 = {{"--chroma", "422"}, "C422", "yuv422p", 8, 2, 1, "tv", "unspecified", "", "smpte170m", "smpte170m", "smpte170m"};
const Format f422p10 = {{"--chroma", "422", "--depth", "10", "--matrix", "709"}, "C422p10", "yuv422p10le", 10, 2, 1, "tv", "unspecified", "", "bt709", "bt709", "bt709"};
const Format f444 = {{"--chroma", "444", "--matrix", "709"}, "C444", "yuv444p", 8, 1, 1, "tv", "unspecified", "", "bt709", "bt709", "bt709"};
const Format f444p10 = {{"--chroma", "444", "--depth", "10", "--matrix", "2020"}, "C444p10", "yuv444p10le", 10, 1, 1, "tv", "unspecified", "", "bt2020nc", "bt2020", "bt2020-10"};
const Format f444p12 = {{"--chroma", "444", "--depth", "12", "--range", "full"}, "C444p12", "yuv444p12le", 12, 1, 1, "pc", "unspecified", "", "smpte170m", "smpte170m", "smpte170m"};
const Format fmono = {{"--chroma", "mono"}, "Cmono", "gray", 8, 0, 0, "tv", "unspecified", "", "smpte170m", "smpte170m", "smpte170m"};
const Format fmono10 = {{"--chroma", "mono", "--depth", "10", "--range", "full", "--matrix", "709"}, "Cmono10", "gray10le", 10, 0, 0, "pc", "unspecified", "", "bt709", "bt709", "bt709"};
const Format fleft = {{"--siting", "left"}, "C420mpeg2", "yuv420p", 8, 2, 2, "tv", "left", "left", "smpte170m", "smpte170m", "smpte170m"};
// Top-left siting, BT.2020's: PAL DV's word at 8 bits; above, none, and the
// encoder is told.
const Format ftopleft = {{"--siting", "topleft"}, "C420paldv", "yuv420p", 8, 2, 2, "tv", "topleft", "topleft", "smpte170m", "smpte170m", "smpte170m"};
const Format ftopleft10 = {{"--siting", "topleft", "--matrix", "2020", "--depth", "10"}, "C420p10", "yuv420p10le", 10, 2, 2, "tv", "unspecified", "topleft", "bt2020nc", "bt2020", "bt2020-10"};
const Format* const formats[] = {&f601, &f601full, &f709, &f709full, &fleft, &ftopleft, &ftopleft10, &f420p10, &f2020p10, &f420p12, &f422, &f422p10, &f444, &f444p10, &f444p12, &fmono, &fmono10};

using Args = std::vector<std::string>;

// The printed flags as the words a shell's $(...) gives: split at spaces,
// the line's end dropped.
Args wordsofflags(const std::string& line)
{
    std::stringstream words(line);
    Args all;
    for (std::string word; words >> word;)
        all.push_back(word);
    return all;
}

// An encoder as the tests run it: fast, on two threads, from standard
// input to its own output file.
struct Encoder {
    std::string name;                          // as the recipes' commands call it
    const std::string* path;                   // "" when it is not installed
    std::string help;                          // the flag that lists every flag
    Args fast, lossless, io;                   // its command: fast, lossless (where asked), the flags, io
    std::string out;                           // the file it writes
    bool av1;                                  // decoded by dav1d, otherwise by ffmpeg
    bool padsmono;                             // writes mono as 4:2:0 with gray chroma
    std::map<std::string, Args> flags;         // ffprobe's name of a range, matrix or siting: the flags that say it
    std::map<std::string, std::string> sited;  // the chroma's place: the encoded stream's chroma_location
};

const std::map<std::string, std::string> h264sited = {{"center", "center"}, {"left", "left"}, {"topleft", "topleft"}, {"", "left"}};
const std::map<std::string, std::string> hevcsited = {{"center", "center"}, {"left", "left"}, {"topleft", "topleft"}, {"", "unspecified"}};
// AV1 has no centre siting: the position stays unknown. Its "vertical" is
// left siting, its "colocated" top-left.
const std::map<std::string, std::string> av1sited = {{"center", "unspecified"}, {"left", "left"}, {"topleft", "topleft"}, {"", "unspecified"}};

const std::vector<Encoder>& encoders()
{
    static const std::vector<Encoder> all = {
        {
            "x264",
            &x264,
            "--fullhelp",
            {"--threads", "2", "--preset", "ultrafast"},
            {"--qp", "0"},
            {"--demuxer", "y4m", "-o", "x264.264", "-"},
            "x264.264",
            false,
            false,
            {
                {"tv", {"--range", "tv"}},
                {"pc", {"--range", "pc"}},
                {"smpte170m", {"--colorprim", "smpte170m", "--transfer", "smpte170m", "--colormatrix", "smpte170m"}},
                {"bt709", {"--colorprim", "bt709", "--transfer", "bt709", "--colormatrix", "bt709"}},
                {"bt2020nc", {"--colorprim", "bt2020", "--transfer", "bt2020-10", "--colormatrix", "bt2020nc"}},
                {"center", {"--chromaloc", "1"}},
                {"left", {"--chromaloc", "0"}},
                {"topleft", {"--chromaloc", "2"}},
                {"", {}},
            },
            h264sited,
        },
        {
            "x265",
            &x265,
            "--fullhelp",
            {"--preset", "ultrafast", "--pools", "2", "--frame-threads", "1"},
            {"--lossless"},
            {"--input", "-", "--y4m", "-o", "x265.hevc"},
            "x265.hevc",
            false,
            false,
            {
                {"tv", {"--range", "limited"}},
                {"pc", {"--range", "full"}},
                {"smpte170m", {"--colorprim", "smpte170m", "--transfer", "smpte170m", "--colormatrix", "smpte170m"}},
                {"bt709", {"--colorprim", "bt709", "--transfer", "bt709", "--colormatrix", "bt709"}},
                {"bt2020nc", {"--colorprim", "bt2020", "--transfer", "bt2020-10", "--colormatrix", "bt2020nc"}},
                {"center", {"--chromaloc", "1"}},
                {"left", {"--chromaloc", "0"}},
                {"topleft", {"--chromaloc", "2"}},
                {"", {}},
            },
            hevcsited,
        },
        // Above --cpu-used=6, realtime mode's lossless loses samples of
        // later frames. The range comes from the stream's XCOLORRANGE.
        {
            "aomenc",
            &aomenc,
            "--help",
            {"--rt", "--cpu-used=6", "--threads=2"},
            {"--lossless=1"},
            {"-o", "aomenc.ivf", "-"},
            "aomenc.ivf",
            true,
            true,
            {
                {"tv", {}},
                {"pc", {}},
                {"smpte170m", {"--color-primaries=bt601", "--transfer-characteristics=bt601", "--matrix-coefficients=bt601"}},
                {"bt709", {"--color-primaries=bt709", "--transfer-characteristics=bt709", "--matrix-coefficients=bt709"}},
                {"bt2020nc", {"--color-primaries=bt2020", "--transfer-characteristics=bt2020-10bit", "--matrix-coefficients=bt2020ncl"}},
                {"center", {}},
                {"left", {"--chroma-sample-position=vertical"}},
                {"topleft", {"--chroma-sample-position=colocated"}},
                {"", {}},
            },
            av1sited,
        },
        // Numbers, not names: it takes a misspelt name without a word.
        {
            "SvtAv1EncApp",
            &svtav1,
            "--help",
            {"--lp", "2", "--preset", "12"},
            {},
            {"-i", "stdin", "-b", "svt.ivf"},
            "svt.ivf",
            true,
            false,
            {
                {"tv", {"--color-range", "0"}},
                {"pc", {"--color-range", "1"}},
                {"smpte170m", {"--color-primaries", "6", "--transfer-characteristics", "6", "--matrix-coefficients", "6"}},
                {"bt709", {"--color-primaries", "1", "--transfer-characteristics", "1", "--matrix-coefficients", "1"}},
                {"bt2020nc", {"--color-primaries", "9", "--transfer-characteristics", "14", "--matrix-coefficients", "9"}},
                {"center", {}},
                {"left", {"--chroma-sample-position", "left"}},
                {"topleft", {"--chroma-sample-position", "topleft"}},
                {"", {}},
            },
            av1sited,
        },
        // The siting comes from the stream's C word only.
        {
            "rav1e",
            &rav1e,
            "--help",
            {"--threads", "2", "-s", "10"},
            {},
            {"-y", "-o", "rav1e.ivf", "-"},
            "rav1e.ivf",
            true,
            false,
            {
                {"tv", {"--range", "Limited"}},
                {"pc", {"--range", "Full"}},
                {"smpte170m", {"--primaries", "BT601", "--transfer", "BT601", "--matrix", "BT601"}},
                {"bt709", {"--primaries", "BT709", "--transfer", "BT709", "--matrix", "BT709"}},
                {"bt2020nc", {"--primaries", "BT2020", "--transfer", "BT2020_10Bit", "--matrix", "BT2020NCL"}},
                {"center", {}},
                {"left", {}},
                {"topleft", {}},
                {"", {}},
            },
            av1sited,
        },
        // The range comes from the stream, and the siting too at 8 bits;
        // above, the C word has none, so it is said.
        {
            "ffmpeg",
            &ffmpeg,
            "-hide_banner -h full",
            {"-v", "error", "-i", "-", "-c:v", "libx264", "-threads", "2", "-preset", "ultrafast"},
            {"-qp", "0"},
            {"-y", "ffmpeg.mkv"},
            "ffmpeg.mkv",
            false,
            false,
            {
                {"tv", {}},
                {"pc", {}},
                {"smpte170m", {"-colorspace", "smpte170m", "-color_primaries", "smpte170m", "-color_trc", "smpte170m"}},
                {"bt709", {"-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709"}},
                {"bt2020nc", {"-colorspace", "bt2020nc", "-color_primaries", "bt2020", "-color_trc", "bt2020-10"}},
                {"center", {"-chroma_sample_location", "center"}},
                {"left", {}},
                {"topleft", {"-chroma_sample_location", "topleft"}},
                {"", {}},
            },
            h264sited,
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
// (its depth or chroma format), whether it round-trips losslessly, and the
// fields ffprobe reads from its stream that are not the format's.
struct Run {
    std::string encoder;
    const Format* format;
    Args extra;
    bool lossless;
    std::map<std::string, std::string> differs = {};
};

// ffmpeg's H.264 decoder gives a mono stream as 4:2:0 with gray chroma;
// x264 writes no matrix for mono, where there is no colour to convert.
const std::map<std::string, std::string> x264mono = {{"pix_fmt", "yuv420p"}, {"color_space", "unknown"}};
const std::map<std::string, std::string> x264mono10 = {{"pix_fmt", "yuv420p10le"}, {"color_space", "unknown"}};
// rav1e takes a C word without siting (above 8 bits) for co-sited chroma
// and has no flag to say otherwise.
const std::map<std::string, std::string> cosited = {{"chroma_location", "topleft"}};

// Each encoder with each depth and chroma format it takes as it is (x264
// and x265 write 8 bits, x264 4:2:0, unless told); a format left out is
// one the encoder refuses or converts.
const Run runs[] = {
    {"x264", &f601, {}, true},
    {"x264", &f601full, {}, true},
    {"x264", &f709, {}, true},
    {"x264", &f709full, {}, true},
    {"x264", &f420p10, {"--output-depth", "10"}, true},
    {"x264", &f2020p10, {"--output-depth", "10"}, true},
    {"x264", &f422, {"--output-csp", "i422"}, true},
    {"x264", &f422p10, {"--output-csp", "i422", "--output-depth", "10"}, true},
    {"x264", &f444, {"--output-csp", "i444"}, true},
    {"x264", &f444p10, {"--output-csp", "i444", "--output-depth", "10"}, true},
    {"x264", &fmono, {"--output-csp", "i400"}, true, x264mono},
    {"x264", &fmono10, {"--output-csp", "i400", "--output-depth", "10"}, true, x264mono10},
    {"x265", &f601, {}, true},
    {"x265", &f601full, {}, true},
    {"x265", &f709, {}, true},
    {"x265", &f709full, {}, true},
    {"x265", &f420p10, {"-D", "10"}, true},
    {"x265", &f2020p10, {"-D", "10"}, true},
    {"x265", &f420p12, {"-D", "12"}, true},
    {"x265", &f422, {}, true},
    {"x265", &f422p10, {"-D", "10"}, true},
    {"x265", &f444, {}, true},
    {"x265", &f444p10, {"-D", "10"}, true},
    {"x265", &f444p12, {"-D", "12"}, true},
    {"x265", &fmono, {}, true},
    {"x265", &fmono10, {"-D", "10"}, true},
    {"aomenc", &f601, {}, true},
    {"aomenc", &f601full, {}, true},
    {"aomenc", &f709, {}, true},
    {"aomenc", &f709full, {}, true},
    {"aomenc", &f420p10, {}, true},
    {"aomenc", &f2020p10, {}, true},
    {"aomenc", &f420p12, {}, true},
    {"aomenc", &f422, {}, true},
    {"aomenc", &f422p10, {}, true},
    {"aomenc", &f444, {}, true},
    {"aomenc", &f444p10, {}, true},
    {"aomenc", &f444p12, {}, true},
    {"aomenc", &fmono, {}, true, {{"pix_fmt", "yuv420p"}}},
    {"SvtAv1EncApp", &f601, {}, false},
    {"SvtAv1EncApp", &f601full, {}, false},
    {"SvtAv1EncApp", &f709, {}, false},
    {"SvtAv1EncApp", &f709full, {}, false},
    {"SvtAv1EncApp", &f420p10, {}, false},
    {"SvtAv1EncApp", &f2020p10, {}, false},
    {"rav1e", &f601, {}, false},
    {"rav1e", &f601full, {}, false},
    {"rav1e", &f709, {}, false},
    {"rav1e", &f709full, {}, false},
    {"rav1e", &f420p10, {}, false, cosited},
    {"rav1e", &f2020p10, {}, false, cosited},
    {"rav1e", &f420p12, {}, false, cosited},
    {"rav1e", &f422, {}, false},
    {"rav1e", &f422p10, {}, false},
    {"rav1e", &f444, {}, false},
    {"rav1e", &f444p10, {}, false},
    {"rav1e", &f444p12, {}, false},
    {"rav1e", &fmono, {}, false},
    {"ffmpeg", &f601, {}, true},
    {"ffmpeg", &f601full, {}, true},
    {"ffmpeg", &f709, {}, true},
    {"ffmpeg", &f709full, {}, true},
    {"ffmpeg", &f420p10, {}, true},
    {"ffmpeg", &f2020p10, {}, true},
    {"ffmpeg", &f422p10, {}, true},
    {"ffmpeg", &f444, {}, true},
    {"ffmpeg", &f444p10, {}, true},
    {"ffmpeg", &fmono, {}, true, x264mono},
    {"ffmpeg", &fmono10, {}, true, x264mono10},
    // Left siting, each encoder told it with its own flag.
    {"x264", &fleft, {}, true},
    {"x265", &fleft, {}, true},
    {"aomenc", &fleft, {}, true},
    {"SvtAv1EncApp", &fleft, {}, false},
    {"rav1e", &fleft, {}, false},
    {"ffmpeg", &fleft, {}, true},
    // Top-left siting, at 8 bits and BT.2020 at 10, each encoder told it
    // with its own flag; rav1e has none, and of the C words takes only
    // the one without siting above 8 bits for co-sited.
    {"x264", &ftopleft, {}, true},
    {"x264", &ftopleft10, {"--output-depth", "10"}, true},
    {"x265", &ftopleft, {}, true},
    {"x265", &ftopleft10, {"-D", "10"}, true},
    // aomenc's Y4M reader resamples C420paldv's chroma to the centre
    // ("Ignoring colocated chroma sample position for reading in Y4M"):
    // the stream is tagged top-left but not lossless (raw frames are, below).
    {"aomenc", &ftopleft, {}, false},
    {"aomenc", &ftopleft10, {}, true},
    {"SvtAv1EncApp", &ftopleft, {}, false},
    {"SvtAv1EncApp", &ftopleft10, {}, false},
    {"rav1e", &ftopleft, {}, false, {{"chroma_location", "unspecified"}}},
    {"rav1e", &ftopleft10, {}, false},
    {"ffmpeg", &ftopleft, {}, true},
    {"ffmpeg", &ftopleft10, {}, true},
};

// x265 and SvtAv1EncApp refuse frames under 64x64.
constexpr int width = 64, height = 64, count = 3;

// Smooth gradients over the whole code range that move from frame to
// frame, so that inter prediction has work and a lossy encoder stays close;
// with deep, of maxval 1023, their low bits varying, so that every bit of a
// 10-bit sample is the input's.
void writeframes(const TempDir& dir, const std::string& name, bool deep = false)
{
    std::string pixmaps;
    for (int f = 0; f < count; ++f) {
        Image image{'P' * 256 + (deep ? '3' : '6'), width, height, deep ? 1023 : 255, {}};
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                for (int value : {(x * 4 + f * 20) & 255, (y * 4) & 255, ((x + y) * 2 + 37 * f) & 255})
                    image.samples.push_back(deep ? value * 4 + (x + 2 * y + f) % 4 : value);
        pixmaps += writepnm(image);
    }
    writefile(dir / name, pixmaps);
}

// The frames above 8 bits come from the deep ones.
std::string inputfor(const Format& format)
{
    return format.depth > 8 ? "deep.ppm" : "frames.ppm";
}

size_t samplebytes(const Format& format)
{
    return format.depth > 8 ? 2 : 1;
}

size_t framebytes(const Format& format)
{
    const size_t chroma = format.chromaw ? size_t(width / format.chromaw) * size_t(height / format.chromah) : 0;
    return (size_t(width) * height + 2 * chroma) * samplebytes(format);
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

// Mono frames as a decoder gives them in 4:2:0: each followed by two
// quarter-size planes of the middle level.
std::string padded(const std::string& frames, const Format& format)
{
    const size_t luma = size_t(width) * height * samplebytes(format);
    std::string middle;
    for (size_t i = 0; i < size_t(width / 2) * (height / 2) * 2; ++i)
        middle += format.depth > 8 ? std::string{char(0), char(1 << (format.depth - 9))} : std::string(1, char(128));
    std::string out;
    for (size_t at = 0; at + luma <= frames.size(); at += luma)
        out += frames.substr(at, luma) + middle;
    return out;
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

// The value of a field of the encoded stream's first sequence header, as
// ffmpeg's trace_headers prints it ("... chroma_format_idc  1 = 0").
std::string headerfield(const TempDir& dir, const std::string& file, const std::string& field)
{
    const Outcome got = runprogram(ffmpeg, {"-v", "info", "-i", file, "-c", "copy", "-bsf:v", "trace_headers", "-f", "null", "-"}, dir.path);
    EXPECT_EQ(got.status, 0) << got.err;
    std::stringstream lines(got.err);
    for (std::string line; std::getline(lines, line);)
        if (line.find(" " + field + " ") != std::string::npos)
            return line.substr(line.rfind('=') + 2);
    ADD_FAILURE() << "no " << field << " in " << file;
    return "";
}

// The encoded stream has the frames' size and number, the format's pixel
// format and the tags its flags said, but for the fields that differ; and
// a mono format stays mono in the bitstream unless the encoder pads it.
void checkencoded(const Encoder& e, const Format& format, const TempDir& dir,
                  const std::map<std::string, std::string>& differs = {})
{
    auto fields = probe(dir, e.out);
    // ffmpeg's decoders name full-range 8-bit formats yuvj420p, yuvj444p.
    if (fields["pix_fmt"].rfind("yuvj", 0) == 0)
        fields["pix_fmt"].erase(3, 1);
    std::map<std::string, std::string> want = {
        {"width", std::to_string(width)},
        {"height", std::to_string(height)},
        {"nb_read_frames", std::to_string(count)},
        {"pix_fmt", format.pixfmt},
        {"color_range", format.range},
        {"color_space", format.space},
        {"color_primaries", format.primaries},
        {"color_transfer", format.trc},
        {"chroma_location", e.sited.at(format.sited)},
    };
    for (const auto& [field, value] : differs)
        want[field] = value;
    for (const auto& [field, value] : want)
        EXPECT_EQ(fields[field], value) << field;
    if (format.chromaw == 0) {
        if (e.av1)
            EXPECT_EQ(headerfield(dir, e.out, "mono_chrome"), e.padsmono ? "0" : "1");
        else
            EXPECT_EQ(headerfield(dir, e.out, "chroma_format_idc"), "0");
    }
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
    NEED(ffmpeg, "ffmpeg");
    if (e.av1) {
        NEED(dav1d, "dav1d");
    }
    TempDir dir;
    writeframes(dir, "frames.ppm");
    writeframes(dir, "deep.ppm", true);
    for (const Run& run : runs) {
        if (run.encoder != name)
            continue;
        const Format& format = *run.format;
        Args options = format.options;
        SCOPED_TRACE(name + " reading pm420y4m " + ::testing::PrintToString(options));
        options.insert(options.end(), {"-o", "in.y4m", inputfor(format)});
        const Outcome made = runprogram(y4m, options, dir.path);
        ASSERT_EQ(made.status, 0) << made.err;
        std::string frames = payload(readfile(dir / "in.y4m"), format);
        if (format.chromaw == 0 && run.differs.count("pix_fmt"))
            frames = padded(frames, format);

        // A pipe, as from pm420y4m itself; no size, range or siting flags
        // but the format's.
        Args command = {"-c", "cat in.y4m | \"$0\" \"$@\"", *e.path};
        command.insert(command.end(), e.fast.begin(), e.fast.end());
        if (run.lossless)
            command.insert(command.end(), e.lossless.begin(), e.lossless.end());
        for (const std::string& word : {format.range, format.space, format.sited})
            command.insert(command.end(), e.flags.at(word).begin(), e.flags.at(word).end());
        command.insert(command.end(), run.extra.begin(), run.extra.end());
        command.insert(command.end(), e.io.begin(), e.io.end());
        runtool("/bin/sh", command, dir);
        checkencoded(e, format, dir, run.differs);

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

// aomenc fed 8-bit top-left frames raw, since it resamples the chroma of
// C420paldv: lossless, and its stream tagged top-left.
TEST(Y4mEncoders, AomencTopLeftFromRawFrames)
{
    const Encoder& e = encoder("aomenc");
    if (e.path->empty())
        GTEST_SKIP() << "aomenc is not installed: working with it is not tested";
    NEED(ffprobe, "ffprobe");
    NEED(ffmpeg, "ffmpeg");
    NEED(dav1d, "dav1d");
    TempDir dir;
    writeframes(dir, "frames.ppm");
    ASSERT_EQ(runprogram(y4m, {"--siting", "topleft", "-o", "in.y4m", "frames.ppm"}, dir.path).status, 0);
    ASSERT_EQ(runprogram(y4m, {"--siting", "topleft", "--raw", "-o", "in.yuv", "frames.ppm"}, dir.path).status, 0);
    const std::string frames = payload(readfile(dir / "in.y4m"), ftopleft);
    ASSERT_TRUE(readfile(dir / "in.yuv") == frames);
    Args command = {"-c", "cat in.yuv | \"$0\" \"$@\"", *e.path};
    command.insert(command.end(), e.fast.begin(), e.fast.end());
    command.insert(command.end(), e.lossless.begin(), e.lossless.end());
    for (const std::string& word : {ftopleft.range, ftopleft.space, ftopleft.sited})
        command.insert(command.end(), e.flags.at(word).begin(), e.flags.at(word).end());
    command.insert(command.end(), {"--i420", "-w", std::to_string(width), "-h", std::to_string(height), "-o", e.out, "-"});
    runtool("/bin/sh", command, dir);
    checkencoded(e, ftopleft, dir);
    EXPECT_TRUE(decoded(e, dir) == frames) << "not lossless";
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

// The run of an encoder on a format in the table above; fails the test
// where there is none.
const Run& runof(const std::string& name, const Format& format)
{
    for (const Run& run : runs)
        if (run.encoder == name && run.format == &format)
            return run;
    ADD_FAILURE() << "no run of " << name << " on " << format.tag;
    return runs[0];
}

// The commands of "Feeding encoders" in docs/recipes.md, one an encoder
// for --matrix 709 limited range and one for 10-bit BT.2020, run as they
// stand on three frames: each encoder's stream carries the tags of its
// format. The man page gives the same commands, the README's pipeline is
// one of them, and the recipes' tables hold the flags the tests above give.
TEST(Y4mEncoders, RecipeCommands)
{
    const std::string recipes = section(readfile(PM420_SOURCE_DIR "/docs/recipes.md"), "## Feeding encoders", "## ");
    std::string page = section(readfile(PM420_SOURCE_DIR "/docs/pm420y4m.1"), ".SH FEEDING ENCODERS", ".SH ");
    for (const auto& [roff, text] : {std::pair<std::string, std::string>{"\\-", "-"}, {"\\e", "\\"}})
        for (size_t at = 0; (at = page.find(roff, at)) != std::string::npos; at += text.size())
            page.replace(at, roff.size(), text);
    const std::vector<std::string> commands = commandsin(recipes);
    EXPECT_EQ(commandsin(page), commands);
    // The front page, before its first section, shows one of them.
    const std::vector<std::string> front = commandsin(section("\n" + readfile(PM420_SOURCE_DIR "/README.md"), "# pm420", "## "));
    EXPECT_FALSE(front.empty());
    for (const std::string& command : front)
        EXPECT_TRUE(std::find(commands.begin(), commands.end(), command) != commands.end())
            << command << " is not one of the recipes' commands";
    const std::pair<std::string, const Format*> prefixes[] = {
        {"pm420y4m --matrix 709 --rounding nearest frames/*.ppm | ", &f709},
        {"pm420y4m --matrix 2020 --depth 10 frames/*.ppm | ", &f2020p10},
    };
    ASSERT_EQ(commands.size(), std::size(prefixes) * encoders().size());
    const auto joined = [](const Args& flags) {
        std::string text;
        for (const std::string& flag : flags)
            text += (text.empty() ? "" : " ") + flag;
        return text;
    };
    for (const Encoder& e : encoders())
        for (const auto& [word, flags] : e.flags) {
            if (!flags.empty()) {
                EXPECT_NE(recipes.find("`" + joined(flags) + "`"), std::string::npos) << e.name << " " << word;
            }
        }
    // A run's own flags, each with its value.
    for (const auto& run : runs)
        for (size_t i = 0; i + 1 < run.extra.size(); i += 2)
            EXPECT_NE(recipes.find("`" + joined({run.extra[i], run.extra[i + 1]}) + "`"), std::string::npos) << run.encoder;

    NEED(ffprobe, "ffprobe");
    NEED(ffmpeg, "ffmpeg");
    TempDir dir;
    runtool("/bin/mkdir", {"bin", "frames"}, dir);
    runtool("/bin/ln", {"-s", inshell(y4m), "bin/pm420y4m"}, dir);
    writeframes(dir, "all.ppm");
    const std::string all = readfile(dir / "all.ppm");
    const size_t one = all.size() / count;
    for (size_t i = 0; i < count; ++i)
        writefile(dir / ("frames/" + std::to_string(i + 1) + ".ppm"), all.substr(i * one, one));
    for (size_t k = 0; k < commands.size(); ++k) {
        const std::string& command = commands[k];
        SCOPED_TRACE(command);
        const auto& [prefix, format] = prefixes[k / encoders().size()];
        ASSERT_EQ(command.substr(0, prefix.size()), prefix);
        std::string name = command.substr(prefix.size());
        name = name.substr(0, name.find(' '));
        const Encoder& e = encoder(name);
        if (e.path->empty()) {
            std::printf("%s is not installed: its recipe's command is not run\n", name.c_str());
            continue;
        }
        // Each command as if alone: ffmpeg does not overwrite the last one's file.
        runtool("/bin/rm", {"-f", e.out}, dir);
        runtool("/bin/bash", {"-c", "PATH=\"$0/bin:$PATH\"; set -o pipefail; " + command, dir.path}, dir);
        checkencoded(e, *format, dir, runof(name, *format).differs);
    }
}

// The words of a command that are flags, as its --help names them: "-c:v"
// as "-c", "--cpu-used=6" as "--cpu-used".
std::vector<std::string> flagsin(const Args& words)
{
    std::vector<std::string> flags;
    for (const std::string& word : words)
        if (word.size() > 1 && word[0] == '-' && !std::isdigit(uint8_t(word[1])))
            flags.push_back(word.substr(0, word.find_first_of("=:")));
    return flags;
}

Args wordsof(const std::string& text)
{
    std::stringstream words(text);
    Args all;
    for (std::string word; words >> word;)
        all.push_back(word);
    return all;
}

// Every flag the recipes' commands, their tables and the tests give an
// encoder is one its installed --help lists (as "--flag", "-f, --flag",
// "-D/--output-depth" or "--[no-]flag"): a misspelt flag is refused by
// most of them, but not by every version.
TEST(Y4mEncoders, EveryFlagIsInTheEncodersHelp)
{
    const std::string recipes = section(readfile(PM420_SOURCE_DIR "/docs/recipes.md"), "## Feeding encoders", "## ");
    for (const Encoder& e : encoders()) {
        SCOPED_TRACE(e.name);
        if (e.path->empty()) {
            std::printf("%s is not installed: its flags are not checked\n", e.name.c_str());
            continue;
        }
        Args used = flagsin(e.fast);
        for (const Args* more : {&e.lossless, &e.io}) {
            const Args flags = flagsin(*more);
            used.insert(used.end(), flags.begin(), flags.end());
        }
        for (const auto& [word, flags] : e.flags) {
            const Args more = flagsin(flags);
            used.insert(used.end(), more.begin(), more.end());
        }
        for (const auto& run : runs)
            if (run.encoder == e.name) {
                const Args more = flagsin(run.extra);
                used.insert(used.end(), more.begin(), more.end());
            }
        size_t fromrecipes = 0;
        for (const std::string& command : commandsin(recipes)) {
            const size_t at = command.find("| " + e.name + " ");
            if (at == std::string::npos)
                continue;
            const Args more = flagsin(wordsof(command.substr(at + 2 + e.name.size())));
            used.insert(used.end(), more.begin(), more.end());
            fromrecipes += more.size();
        }
        EXPECT_GT(fromrecipes, 0u) << "no recipe's command for " << e.name;

        TempDir dir;
        const Outcome got = runprogram(*e.path, wordsof(e.help), dir.path);
        std::string help = " " + got.out + got.err + " ";
        for (size_t at = 0; (at = help.find("[no-]", at)) != std::string::npos;)
            help.erase(at, 5);
        for (char& c : help)
            if (c == ',' || c == '/' || c == '=' || c == '\n' || c == '\t' || c == '<' || c == '[')
                c = ' ';
        EXPECT_GT(help.size(), 1000u) << "no help from " << e.name << " " << e.help;
        for (const std::string& flag : used)
            EXPECT_NE(help.find(" " + flag + " "), std::string::npos) << flag << " is not in " << e.name << " " << e.help;
    }
}

// --encoder-flags: a table of streams, each encoder given the flags
// encoderflags prints for it (with the primaries and transfer stated where
// the case states them), tags its bitstream as they say; and pm420y4m
// prints those words for the options that make the stream.
struct FlagCase {
    std::string name;
    Args options;                                      // pm420y4m's, for the stream
    int primaries, transfer;                           // the stream's, stated to the flags alone
    bool hdr;                                          // HDR10's metadata, to the encoders that take it
    std::string space, range, primariesname, trcname;  // ffprobe's words for the encoded stream
};

const FlagCase flagcases[] = {
    {"default", {}, 0, 0, false, "smpte170m", "tv", "unknown", "unknown"},
    {"BT.709 full", {"--matrix", "709", "--range", "full"}, primariesbt709, transferbt709, false, "bt709", "pc", "bt709", "bt709"},
    {"BT.2020 10-bit", {"--matrix", "2020", "--depth", "10"}, primariesbt2020, transferpq, true, "bt2020nc", "tv", "bt2020", "smpte2084"},
    {"identity", {"--matrix", "identity", "--chroma", "444"}, primariesbt709, transfersrgb, false, "gbr", "pc", "bt709", "iec61966-2-1"},
};

const Args mastering = {"--mastering-display", "G(13250,34500)B(7500,3000)R(34000,16000)WP(15635,16450)L(10000000,1)",
                        "--max-cll", "1000,400"};

// The format and HDR10 levels of a case, as pm420y4m's options set them.
format formatof(const FlagCase& c, hdrlevels* hdr, bool stated)
{
    format conv;
    for (size_t i = 0; i + 1 < c.options.size(); i += 2)
        EXPECT_TRUE(setformat(&conv, c.options[i].c_str() + 2, c.options[i + 1].c_str()));
    if (conv.matrix == matrixidentity)
        conv.fullrange = true;  // implied, as pm420y4m has it
    if (stated)
        conv.primaries = c.primaries, conv.transfer = c.transfer;
    if (c.hdr) {
        EXPECT_TRUE(parsemastering(mastering[1].c_str(), hdr));
        EXPECT_TRUE(parselight(mastering[3].c_str(), hdr));
    }
    return conv;
}

// What an encoder needs besides the tags to keep a case's depth and chroma
// format; "" where it cannot take the case at all.
Args carrying(const std::string& encoder, const FlagCase& c, std::string* cannot)
{
    const bool deep = c.name == "BT.2020 10-bit", identity = c.name == "identity";
    if (encoder == "SvtAv1EncApp" && identity)
        *cannot = "SvtAv1EncApp encodes 4:2:0 alone";
    if (encoder == "x264")
        return deep ? Args{"--output-depth", "10"} : identity ? Args{"--output-csp", "i444"}
                                                              : Args{};
    if (encoder == "x265" && deep)
        return {"-D", "10"};
    return {};
}

std::string encodernameof(const Encoder& e)
{
    return e.name == "SvtAv1EncApp" ? "svtav1" : e.name;
}

TEST(Y4mEncoderFlags, EachEncoderTagsTheStreamAsThePrintedFlagsSay)
{
    NEED(ffprobe, "ffprobe");
    TempDir dir;
    writeframes(dir, "frames.ppm");
    writeframes(dir, "deep.ppm", true);
    for (const Encoder& e : encoders()) {
        SCOPED_TRACE(e.name);
        if (e.path->empty()) {
            std::printf("%s is not installed: the flags printed for it are not tried\n", e.name.c_str());
            continue;
        }
        const int which = encodernamed(encodernameof(e).c_str());
        ASSERT_GE(which, 0);
        for (const FlagCase& c : flagcases) {
            SCOPED_TRACE(c.name);
            std::string cannot;
            const Args extra = carrying(e.name, c, &cannot);
            if (!cannot.empty()) {
                std::printf("%s: %s: not tried\n", c.name.c_str(), cannot.c_str());
                continue;
            }
            Args options = c.options;
            options.insert(options.end(), {"-o", "in.y4m", c.name == "BT.2020 10-bit" ? "deep.ppm" : "frames.ppm"});
            const Outcome made = runprogram(y4m, options, dir.path);
            ASSERT_EQ(made.status, 0) << made.err;

            hdrlevels hdr;
            const format conv = formatof(c, &hdr, true);
            std::string flags;
            const char* refusal = encoderflags(which, conv, hdr, &flags);
            if (refusal) {
                // No flag for HDR10's metadata: said, and the rest tried.
                EXPECT_TRUE(c.hdr) << refusal;
                ASSERT_EQ(encoderflags(which, conv, hdrlevels{}, &flags), nullptr);
            }
            Args command = {"-c", "cat in.y4m | \"$0\" \"$@\"", *e.path};
            command.insert(command.end(), e.fast.begin(), e.fast.end());
            const Args printed = wordsofflags(flags);
            command.insert(command.end(), printed.begin(), printed.end());
            command.insert(command.end(), extra.begin(), extra.end());
            command.insert(command.end(), e.io.begin(), e.io.end());
            runtool("/bin/sh", command, dir);

            auto fields = probe(dir, e.out);
            const bool sub = c.name != "identity";
            // rav1e takes a C word without siting (above 8 bits) as co-sited
            // and has no flag to say otherwise.
            const std::string sited = e.name == "rav1e" && c.name == "BT.2020 10-bit" ? "topleft"
                                                                                      : e.sited.at(sub ? "center" : "");
            const std::map<std::string, std::string> want = {
                {"color_space", c.space},
                {"color_range", c.range},
                {"color_primaries", c.primariesname},
                {"color_transfer", c.trcname},
                {"chroma_location", sited},
            };
            for (const auto& [field, value] : want)
                EXPECT_EQ(fields[field], value) << field << " after " << flags;
            if (c.hdr && !refusal) {
                // The mastering display and light levels as the stream
                // holds them: H.264's and HEVC's SEI in x265's units, AV1's
                // metadata in its own (luminance in 1/256 and 1/16384 cd/m2,
                // chromaticities in 1/65536), as the decoder reads it.
                if (!e.av1) {
                    EXPECT_EQ(headerfield(dir, e.out, "display_primaries_x[0]"), "13250");
                    EXPECT_EQ(headerfield(dir, e.out, "max_display_mastering_luminance"), "10000000");
                    EXPECT_EQ(headerfield(dir, e.out, "min_display_mastering_luminance"), "1");
                    EXPECT_EQ(headerfield(dir, e.out, "max_content_light_level"), "1000");
                    EXPECT_EQ(headerfield(dir, e.out, "max_pic_average_light_level"), "400");
                } else {
                    std::stringstream lines(runtool(ffprobe, {"-v", "error", "-select_streams", "v:0", "-read_intervals", "%+#1", "-show_frames", "-show_entries", "frame=side_data_list", "-of", "default=nw=1", e.out}, dir));
                    std::map<std::string, std::string> side;
                    for (std::string line; std::getline(lines, line);)
                        if (const size_t eq = line.find('='); eq != std::string::npos)
                            side[line.substr(0, eq)] = line.substr(eq + 1);
                    EXPECT_EQ(side["red_x"], "44564/65536");  // 0.68
                    EXPECT_EQ(side["max_luminance"], "256000/256");
                    EXPECT_EQ(side["min_luminance"], "2/16384");  // 0.0001, to the nearest 1/16384
                    EXPECT_EQ(side["max_content"], "1000");
                    EXPECT_EQ(side["max_average"], "400");
                }
            }
        }
    }
}

// pm420y4m --encoder-flags prints encoderflags' words for its options and
// exits 0 without reading an input; HDR10's metadata refused where the
// encoder has no flag for it, and without --encoder-flags.
TEST(Y4mEncoderFlags, TheProgramPrintsThemForItsOptions)
{
    TempDir dir;
    for (const std::string name : {"x264", "x265", "aomenc", "svtav1", "SvtAv1EncApp", "rav1e", "ffmpeg"})
        for (const FlagCase& c : flagcases) {
            SCOPED_TRACE(name + " " + c.name);
            hdrlevels hdr;
            const format conv = formatof(c, &hdr, false);
            std::string flags;
            const char* refusal = encoderflags(encodernamed(name.c_str()), conv, hdr, &flags);
            Args args = {"--encoder-flags", name};
            args.insert(args.end(), c.options.begin(), c.options.end());
            if (c.hdr)
                args.insert(args.end(), mastering.begin(), mastering.end());
            args.push_back("no-such-input.ppm");
            const Outcome got = runprogram(y4m, args, dir.path);
            if (refusal) {
                EXPECT_EQ(got.status, 2);
                EXPECT_EQ(got.err, "pm420y4m: " + std::string(refusal) + "\nTry 'pm420y4m --help' for more information.\n");
                EXPECT_EQ(got.out, "");
            } else {
                EXPECT_EQ(got.status, 0) << got.err;
                EXPECT_EQ(got.out, flags);
                EXPECT_EQ(got.err, "");
            }
        }
    const std::pair<Args, std::string> cases[] = {
        {{"--encoder-flags", "x266"}, "invalid value 'x266' for --encoder-flags: give x264, x265, aomenc, svtav1, rav1e or ffmpeg"},
        {{"--max-cll", "1000,400"}, "--mastering-display and --max-cll are for --encoder-flags: a YUV4MPEG2 stream cannot carry them"},
        {{"--encoder-flags", "x265", "--max-cll", "1000"}, "invalid value '1000' for --max-cll: give MAXCLL,MAXFALL, each 0 to 65535 cd/m2"},
        {{"--encoder-flags", "x265", "--max-cll", "65536,1"}, "invalid value '65536,1' for --max-cll: give MAXCLL,MAXFALL, each 0 to 65535 cd/m2"},
        {{"--encoder-flags", "x265", "--mastering-display", "G(13250,34500)B(7500,3000)R(34000,16000)WP(15635,16450)L(1,1)"},
         "invalid value 'G(13250,34500)B(7500,3000)R(34000,16000)WP(15635,16450)L(1,1)' for --mastering-display: give G(x,y)B(x,y)R(x,y)WP(x,y)L(max,min), chromaticities in units of 0.00002 (0 to 50000), luminances in units of 0.0001 cd/m2, the least below the most"},
        {{"--encoder-flags", "x265", "--mastering-display", "G(50001,34500)B(7500,3000)R(34000,16000)WP(15635,16450)L(10,1)"},
         "invalid value 'G(50001,34500)B(7500,3000)R(34000,16000)WP(15635,16450)L(10,1)' for --mastering-display: give G(x,y)B(x,y)R(x,y)WP(x,y)L(max,min), chromaticities in units of 0.00002 (0 to 50000), luminances in units of 0.0001 cd/m2, the least below the most"},
    };
    for (const auto& [args, err] : cases) {
        const Outcome got = runprogram(y4m, args, dir.path, "", "/usr/bin/pm420y4m");
        EXPECT_EQ(got.status, 2) << args[0];
        EXPECT_EQ(got.err, "pm420y4m: " + err + "\nTry 'pm420y4m --help' for more information.\n");
        EXPECT_EQ(got.out, "");
    }
    // The decimals of SvtAv1EncApp and rav1e are x265's units exactly.
    hdrlevels hdr;
    ASSERT_TRUE(parsemastering("G(13250,34500)B(7500,3000)R(34000,16001)WP(15635,16450)L(10000000,50)", &hdr));
    std::string flags;
    ASSERT_EQ(encoderflags(encodernamed("rav1e"), format{}, hdr, &flags), nullptr);
    EXPECT_NE(flags.find("G(0.26500,0.69000)B(0.15000,0.06000)R(0.68000,0.32002)WP(0.31270,0.32900)L(1000.0000,0.0050)"),
              std::string::npos)
        << flags;
}

// The identity matrix's stream through lossless encoders gives back the
// input's RGB exactly: x265 --lossless decoded to gbrp, and ffv1 (which
// keeps the planes as they come, tagged) decoded to its own planes, G, B, R
// as gbrp has them; at 8 and 10 bits.
TEST(Y4mEncoderFlags, TheIdentityRoundTripsLosslessly)
{
    NEED(ffmpeg, "ffmpeg");
    TempDir dir;
    for (const bool deep : {false, true}) {
        SCOPED_TRACE(deep ? "10 bits" : "8 bits");
        writeframes(dir, "in.ppm", deep);
        // The input's planes as gbrp has them, from the pixmaps' samples.
        std::string want;
        for (int f = 0; f < count; ++f)
            for (const int channel : {1, 2, 0})
                for (int y = 0; y < height; ++y)
                    for (int x = 0; x < width; ++x) {
                        const int values[3] = {(x * 4 + f * 20) & 255, (y * 4) & 255, ((x + y) * 2 + 37 * f) & 255};
                        const int s = deep ? values[channel] * 4 + (x + 2 * y + f) % 4 : values[channel];
                        want += char(s & 0xff);
                        if (deep)
                            want += char(s >> 8);
                    }
        Args options = {"--matrix", "identity", "--chroma", "444", "-o", "in.y4m", "in.ppm"};
        if (deep)
            options.insert(options.begin(), {"--depth", "10"});
        ASSERT_EQ(runprogram(y4m, options, dir.path).status, 0);
        const std::string gbrp = deep ? "gbrp10le" : "gbrp";
        if (!x265.empty()) {
            std::string flags;
            format conv;
            conv.matrix = matrixidentity, conv.fullrange = true, conv.chroma = 444;
            ASSERT_EQ(encoderflags(encodernamed("x265"), conv, hdrlevels{}, &flags), nullptr);
            Args command = {"--preset", "ultrafast", "--pools", "2", "--frame-threads", "1", "--lossless"};
            const Args printed = wordsofflags(flags);
            command.insert(command.end(), printed.begin(), printed.end());
            if (deep)
                command.insert(command.end(), {"-D", "10"});
            command.insert(command.end(), {"--input", "in.y4m", "--y4m", "-o", "x265.hevc"});
            runtool(x265, command, dir);
            runtool(ffmpeg, {"-v", "error", "-y", "-i", "x265.hevc", "-pix_fmt", gbrp, "-f", "rawvideo", "x265.gbrp"}, dir);
            EXPECT_TRUE(readfile(dir / "x265.gbrp") == want) << "x265";
        } else {
            std::printf("x265 is not installed: its lossless round trip is not tried\n");
        }
        std::string flags;
        format conv;
        conv.matrix = matrixidentity, conv.fullrange = true, conv.chroma = 444;
        ASSERT_EQ(encoderflags(encodernamed("ffmpeg"), conv, hdrlevels{}, &flags), nullptr);
        Args command = {"-v", "error", "-y", "-i", "in.y4m", "-c:v", "ffv1"};
        const Args printed = wordsofflags(flags);
        command.insert(command.end(), printed.begin(), printed.end());
        command.push_back("ffv1.mkv");
        runtool(ffmpeg, command, dir);
        const auto fields = probe(dir, "ffv1.mkv");
        EXPECT_EQ(fields.at("color_space"), "gbr");
        runtool(ffmpeg, {"-v", "error", "-y", "-i", "ffv1.mkv", "-f", "rawvideo", "ffv1.raw"}, dir);
        EXPECT_TRUE(readfile(dir / "ffv1.raw") == want) << "ffv1";
    }
}

// Frames of a 16-bit sRGB chart, 64 x 64 as x265 and SvtAv1EncApp need: a
// gray ramp, the primaries and secondaries at ten levels, and random
// colours, different in each frame.
std::string srgbframe(int frame)
{
    return colourchart(64, 64, frame * 5, 2084u + unsigned(frame));
}

// The HDR10 recipe of "The encoder's flags, printed" for one encoder, run
// as it stands on frames of the chart: ffprobe reads BT.2020, PQ, the
// BT.2020 matrix, limited range, top-left chroma and the mastering display
// and light levels the command gives; run again with quality appended
// (x265's lossless mode; SvtAv1EncApp has none, so its best CRF and a PSNR
// bound), the decoded frames are pm420y4m's own.
void hdr10recipe(const Encoder& e, const std::string& quality)
{
    const std::string recipes = section(readfile(PM420_SOURCE_DIR "/docs/recipes.md"), "## The encoder's flags, printed", "## ");
    std::vector<std::string> found;
    for (const std::string& command : commandsin(recipes))
        if (command.find("--transfer pq") != std::string::npos && command.find("| " + e.name + " ") != std::string::npos)
            found.push_back(command);
    ASSERT_EQ(found.size(), 1u) << "one HDR10 recipe for " << e.name;
    const std::string& command = found[0];
    SCOPED_TRACE(command);
    EXPECT_NE(command.find("--mastering-display '" + mastering[1] + "' --max-cll " + mastering[3] + ")"), std::string::npos);
    const std::string file = [&] {
        const size_t at = command.find(e.name == "x265" ? " -o " : " -b ") + 4;
        return command.substr(at, command.find(' ', at) - at);
    }();

    NEED(ffprobe, "ffprobe");
    NEED(ffmpeg, "ffmpeg");
    if (e.av1) {
        NEED(dav1d, "dav1d");
    }
    TempDir dir;
    runtool("/bin/mkdir", {"bin", "frames"}, dir);
    runtool("/bin/ln", {"-s", inshell(y4m), "bin/pm420y4m"}, dir);
    for (int i = 0; i < count; ++i)
        writefile(dir / ("frames/" + std::to_string(i + 1) + ".ppm"), srgbframe(i));
    // pm420y4m's frames: the recipe's own first command, to a file.
    const std::string maker = command.substr(0, command.find(" | "));
    runtool("/bin/bash", {"-c", "PATH=\"$0/bin:$PATH\"; " + maker + " -o in.y4m", dir.path}, dir);
    const std::string frames = payload(readfile(dir / "in.y4m"), ftopleft10);

    for (const std::string& extra : {std::string(), quality}) {
        SCOPED_TRACE(extra.empty() ? "as printed" : extra);
        runtool("/bin/rm", {"-f", file}, dir);
        runtool("/bin/bash", {"-c", "PATH=\"$0/bin:$PATH\"; set -o pipefail; " + command + extra, dir.path}, dir);
        auto fields = probe(dir, file);
        const std::map<std::string, std::string> want = {
            {"width", std::to_string(width)},
            {"height", std::to_string(height)},
            {"nb_read_frames", std::to_string(count)},
            {"pix_fmt", "yuv420p10le"},
            {"color_range", "tv"},
            {"color_space", "bt2020nc"},
            {"color_primaries", "bt2020"},
            {"color_transfer", "smpte2084"},
            {"chroma_location", "topleft"},
        };
        for (const auto& [field, value] : want)
            EXPECT_EQ(fields[field], value) << field;
        // The side data of the first frame as ffmpeg's decoder reads it:
        // HEVC's SEI in x265's units, AV1's metadata in its own.
        std::stringstream lines(runtool(ffprobe, {"-v", "error", "-select_streams", "v:0", "-read_intervals", "%+#1", "-show_frames", "-show_entries", "frame=side_data_list", "-of", "default=nw=1", file}, dir));
        std::map<std::string, std::string> side;
        for (std::string line; std::getline(lines, line);)
            if (const size_t eq = line.find('='); eq != std::string::npos)
                side[line.substr(0, eq)] = line.substr(eq + 1);
        const std::map<std::string, std::string> hevc = {
            {"green_x", "13250/50000"}, {"green_y", "34500/50000"}, {"blue_x", "7500/50000"}, {"blue_y", "3000/50000"}, {"red_x", "34000/50000"}, {"red_y", "16000/50000"}, {"white_point_x", "15635/50000"}, {"white_point_y", "16450/50000"}, {"max_luminance", "10000000/10000"}, {"min_luminance", "1/10000"}, {"max_content", "1000"}, {"max_average", "400"}};
        // 0.265 is 17367/65536 to the nearest, 0.0001 cd/m2 2/16384.
        const std::map<std::string, std::string> av1 = {
            {"green_x", "17367/65536"}, {"green_y", "45220/65536"}, {"blue_x", "9830/65536"}, {"blue_y", "3932/65536"}, {"red_x", "44564/65536"}, {"red_y", "20972/65536"}, {"white_point_x", "20493/65536"}, {"white_point_y", "21561/65536"}, {"max_luminance", "256000/256"}, {"min_luminance", "2/16384"}, {"max_content", "1000"}, {"max_average", "400"}};
        for (const auto& [field, value] : e.av1 ? av1 : hevc)
            EXPECT_EQ(side[field], value) << field;

        if (extra.empty())
            continue;
        if (e.av1)
            runtool(dav1d, {"-q", "--threads", "2", "-i", file, "--muxer", "yuv", "-o", "decoded.yuv"}, dir);
        else
            runtool(ffmpeg, {"-v", "error", "-y", "-i", file, "-f", "rawvideo", "decoded.yuv"}, dir);
        const std::string back = readfile(dir / "decoded.yuv");
        ASSERT_EQ(back.size(), frames.size());
        if (!e.av1) {
            EXPECT_TRUE(back == frames) << "not lossless";
        } else {
            const double got = psnr(back, frames, 10);
            std::printf("%s%s: %.1f dB\n", e.name.c_str(), extra.c_str(), got);
            // About 65 dB here, no sample more than 4 levels off.
            EXPECT_GT(got, 55);
        }
    }
}

TEST(Y4mHdr10, X265RecipeTagsItAndLosslessGivesBackTheFrames)
{
    NEED(x265, "x265");
    // Its default preset's B-frames lose samples in lossless mode (of the
    // second and third frames here, as ffmpeg decodes them): none asked.
    hdr10recipe(encoder("x265"), " --lossless --bframes 0");
}

TEST(Y4mHdr10, SvtAv1EncAppRecipeTagsItAndItsBestCrfStaysClose)
{
    NEED(svtav1, "SvtAv1EncApp");
    hdr10recipe(encoder("SvtAv1EncApp"), " --crf 1");
}

}  // namespace
