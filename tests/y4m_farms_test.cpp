// pm420y4m on render farms and clusters: frame sets and chunks of the
// images, images not written passed over by seeking, outputs that take
// their name only once whole, and manifests that sha256sum checks.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "files.h"
#include "images.h"
#include "instream.h"
#include "process.h"
#include "selection.h"
#include "sha256.h"

namespace {

using namespace std::string_literals;

const std::string y4m = PM420Y4M_BINARY;
const std::string y4mreference = PM420Y4M_REFERENCE_BINARY;
const std::string hint = "Try 'pm420y4m --help' for more information.\n";
const std::string odd = "pm420y4m: Warning: odd size 9x7, frames are 8x6\n";  // once a run
using Args = std::vector<std::string>;

constexpr int P1 = 'P' * 256 + '1', P2 = 'P' * 256 + '2', P3 = 'P' * 256 + '3', P4 = 'P' * 256 + '4',
              P5 = 'P' * 256 + '5', P6 = 'P' * 256 + '6';

Args plus(Args a, const Args& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A PAM of random samples, with or without alpha, of one or two bytes.
std::string pam(std::mt19937& rng, int width, int height, const char* type, int depth, int maxval)
{
    std::string text = "P7\nWIDTH " + std::to_string(width) + "\nHEIGHT " + std::to_string(height) + "\nDEPTH " +
                       std::to_string(depth) + "\nMAXVAL " + std::to_string(maxval) + "\nTUPLTYPE " + type +
                       "\nENDHDR\n";
    const size_t bytes = static_cast<size_t>(width * height * depth * (maxval > 255 ? 2 : 1));
    for (size_t i = 0; i < bytes; ++i)
        text += static_cast<char>(rng() & (maxval == 1 ? 1 : 255));
    return text;
}

// Thirteen images of every encoding, 9x7, in one file "all" and split over
// three files "in0" to "in2"; the frames of the whole run, each with its
// FRAME line, and its header.
struct Images {
    TempDir dir;
    std::string header;
    std::vector<std::string> frames;
    static constexpr int count = 13;

    Images()
    {
        std::mt19937 rng(29);
        const int formats[] = {P6, P3, P5, P4, P1, P2};
        std::string all, parts[3];
        for (int i = 0; i < count; ++i) {
            const std::string image = i % 7 == 6 ? pam(rng, 9, 7, i % 2 ? "RGB_ALPHA" : "GRAYSCALE", i % 2 ? 4 : 1, 1000)
                                                 : writepnm(randomimage(rng, formats[i % 6], 9, 7));
            all += image + "\n";
            parts[i < 4 ? 0 : i < 9 ? 1
                                    : 2] += image;
        }
        writefile(dir / "all", all);
        for (int i = 0; i < 3; ++i)
            writefile(dir / ("in" + std::to_string(i)), parts[i]);
        const Outcome whole = runprogram(y4m, {"all"}, dir.path);
        EXPECT_EQ(whole.status, 0) << whole.err;
        const size_t frame = 6 + 8 * 6 * 3 / 2;
        header = whole.out.substr(0, whole.out.size() - count * frame);
        for (int i = 0; i < count; ++i)
            frames.push_back(whole.out.substr(header.size() + static_cast<size_t>(i) * frame, frame));
    }

    // The stream of the images numbered in wanted, in order.
    std::string of(const std::vector<int>& wanted, bool withheader = true) const
    {
        std::string text = withheader ? header : "";
        for (const int i : wanted)
            text += frames[static_cast<size_t>(i)];
        return text;
    }
};

std::vector<int> upto(int first, int end, int step = 1)
{
    std::vector<int> numbers;
    for (int i = first; i < end; i += step)
        numbers.push_back(i);
    return numbers;
}

// The sets as parsed: which images each holds, where it ends, and the
// steps' meeting points found exactly, however far they lie.
TEST(Y4mFrameSets, ParsedIntoRanges)
{
    const struct Case {
        const char* text;
        std::vector<int> images;  // of 0 to 29
        long long end;
    } cases[] = {
        {"0", {0}, 1},
        {"7", {7}, 8},
        {"1-3", {1, 2, 3}, 4},
        {"4-4", {4}, 5},
        {"1-3,5,7-20:2", {1, 2, 3, 5, 7, 9, 11, 13, 15, 17, 19}, 20},
        {"7-21:7", {7, 14, 21}, 22},
        {"20-22:5", {20}, 21},
        {"9,0-2", {0, 1, 2, 9}, 10},
        {"0-28:2,1-29:2", upto(0, 30), 30},
        {"0-20:4,2-22:4", {0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22}, 23},
        {"0-29:6,3-27:4", {0, 3, 6, 7, 11, 12, 15, 18, 19, 23, 24, 27}, 28},
        {"00-002", {0, 1, 2}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        selection set;
        EXPECT_EQ(parseframeset(c.text, &set), "");
        std::vector<int> got;
        for (int i = 0; i < 30; ++i)
            if (selected(set, i))
                got.push_back(i);
        EXPECT_EQ(got, c.images);
        EXPECT_EQ(selectionend(set), c.end);
    }
    // Progressions that meet only far out, or never.
    const std::pair<const char*, bool> far[] = {
        {"0-9000000000000000000:1000000007,999999999-9000000000000000000:999999937", true},
        {"0-9000000000000000000:6,1-9000000000000000000:6", false},
        {"0-9000000000000000000:4,2-9000000000000000000:6", true},
        {"1-1000000:2,0-1000000:4", false},
        {"5-1000000000:1000,999999995-999999996", false},
        {"5-1000000000:1000,999999005-999999006", true},
    };
    for (const auto& [text, overlaps] : far) {
        SCOPED_TRACE(text);
        selection set;
        EXPECT_EQ(parseframeset(text, &set).find("overlaps") != std::string::npos, overlaps);
    }
}

// Chunks take the images in order, the remainder one each to the first
// chunks; together every image once.
TEST(Y4mFrameSets, ChunksCoverEveryImageOnce)
{
    for (long long total = 0; total <= 23; ++total)
        for (long long n = 1; n <= 9; ++n) {
            SCOPED_TRACE(testing::Message() << total << " images, " << n << " chunks");
            long long next = 0;
            for (long long k = 0; k < n; ++k) {
                const selection chunk = chunkof(k, n, total);
                long long size = 0;
                for (long long i = 0; i < total; ++i)
                    if (selected(chunk, i)) {
                        EXPECT_EQ(i, next);
                        ++next, ++size;
                    }
                EXPECT_EQ(size, total / n + (k < total % n ? 1 : 0));
            }
            EXPECT_EQ(next, total);
        }
}

// Sets and chunks written, on the program and its plain twin, over one
// input and over three: the frames of the images chosen, in the images'
// order, and pieces that join into the whole run.
TEST(Y4mFrameSets, TheImagesChosenAreWritten)
{
    const Images images;
    const struct Case {
        Args args;
        std::vector<int> frames;
    } cases[] = {
        {{"--frames-set", "0"}, {0}},
        {{"--frames-set=12"}, {12}},
        {{"--frames-set", "1-3,5,7-20:2"}, {1, 2, 3, 5, 7, 9, 11}},
        {{"--frames-set", "10-12,0-1"}, {0, 1, 10, 11, 12}},
        {{"--frames-set", "3-5,8"}, {3, 4, 5, 8}},
        {{"--frames-set", "11-400"}, {11, 12}},
        {{"--chunk", "0/1"}, upto(0, 13)},
        {{"--chunk", "0/4"}, {0, 1, 2, 3}},
        {{"--chunk", "1/4"}, {4, 5, 6}},
        {{"--chunk", "3/4"}, {10, 11, 12}},
        {{"--chunk", "12/13"}, {12}},
        {{"--chunk=6/7"}, {12}},
        {{"--chunk=5/7"}, {10, 11}},
    };
    for (const std::string& program : {y4m, y4mreference})
        for (const Args& inputs : {Args{"all"}, Args{"in0", "in1", "in2"}})
            for (const Case& c : cases) {
                SCOPED_TRACE(program + " " + c.args[0] + " " + c.args.back() + " " + inputs[0]);
                const Outcome got = runprogram(program, plus(c.args, inputs), images.dir.path, "", "pm420y4m");
                EXPECT_EQ(got.status, 0);
                EXPECT_EQ(got.err, odd);
                EXPECT_TRUE(got.out == images.of(c.frames)) << got.out.size() << " bytes";
            }
    // A list of names is read twice for a chunk, as the names on the
    // command line are, and after them: in2's images come first.
    writefile(images.dir / "list", "in0\nin1\n");
    const Outcome listed = runprogram(y4m, {"--chunk", "1/2", "--files-from", "list", "in2"}, images.dir.path);
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_TRUE(listed.out == images.of(upto(3, 9)));
    // Chunks joined behind one header are the whole run, with more chunks
    // than images too (the last ones empty).
    for (const int n : {1, 2, 5, 13, 17}) {
        SCOPED_TRACE(n);
        std::string joined = runprogram(y4m, {"--header-only", "all"}, images.dir.path).out;
        for (int k = 0; k < n; ++k)
            joined += runprogram(y4m, {"-q", "--no-header", "--chunk", std::to_string(k) + "/" + std::to_string(n), "all"},
                                 images.dir.path)
                          .out;
        EXPECT_TRUE(joined == images.of(upto(0, 13)));
    }
    const Outcome empty = runprogram(y4m, {"--chunk", "15/16", "all"}, images.dir.path, "", "pm420y4m");
    EXPECT_EQ(empty.status, 0);
    EXPECT_EQ(empty.err, odd + "pm420y4m: Warning: no frame after skipping 13 images\n");
    EXPECT_TRUE(empty.out == images.header);
    // A set past the end, as a range past it.
    const Outcome past = runprogram(y4m, {"--raw", "--frames-set", "20-30", "all"}, images.dir.path, "", "pm420y4m");
    EXPECT_EQ(past.status, 0);
    EXPECT_EQ(past.err, odd + "pm420y4m: Warning: no frame after skipping 13 images\n");
    EXPECT_EQ(past.out, "");
}

// Sets that are not sets, chunks that are not chunks, and the ways of
// choosing the images given together: usage errors, with no output made.
TEST(Y4mFrameSets, UsageErrors)
{
    const std::string form = "give N, A-B or A-B:STEP";
    const std::pair<Args, std::string> cases[] = {
        {{"--frames-set="}, "invalid set '' for --frames-set: the set is empty: " + form + ", comma-separated"},
        {{"--frames-set", "1,,2"}, "invalid set '1,,2' for --frames-set: an empty item: " + form + " between the commas"},
        {{"--frames-set", "3,"}, "invalid set '3,' for --frames-set: an empty item: " + form + " between the commas"},
        {{"--frames-set", "5-3"}, "invalid set '5-3' for --frames-set: '5-3' is reversed: give A-B with A at most B"},
        {{"--frames-set", "1-3,5,7-2:2"}, "invalid set '1-3,5,7-2:2' for --frames-set: '7-2:2' is reversed: give A-B with A at most B"},
        {{"--frames-set", "1-5,3"}, "invalid set '1-5,3' for --frames-set: '3' overlaps '1-5': an image is written once"},
        {{"--frames-set", "0-10:2,4-6"}, "invalid set '0-10:2,4-6' for --frames-set: '4-6' overlaps '0-10:2': an image is written once"},
        {{"--frames-set", "2,2"}, "invalid set '2,2' for --frames-set: '2' overlaps '2': an image is written once"},
        {{"--frames-set", "1-9:0"}, "invalid set '1-9:0' for --frames-set: '1-9:0' has a step of 0: give a step of 1 or more"},
        {{"--frames-set", "-1"}, "invalid set '-1' for --frames-set: '-1' is not N, A-B or A-B:STEP of whole numbers of 0 or more"},
        {{"--frames-set", "1-"}, "invalid set '1-' for --frames-set: '1-' is not N, A-B or A-B:STEP of whole numbers of 0 or more"},
        {{"--frames-set", "3:2"}, "invalid set '3:2' for --frames-set: '3:2' is not N, A-B or A-B:STEP of whole numbers of 0 or more"},
        {{"--frames-set", "1 - 3"}, "invalid set '1 - 3' for --frames-set: '1 - 3' is not N, A-B or A-B:STEP of whole numbers of 0 or more"},
        {{"--frames-set", "a"}, "invalid set 'a' for --frames-set: 'a' is not N, A-B or A-B:STEP of whole numbers of 0 or more"},
        {{"--frames-set", "1-3:2:2"}, "invalid set '1-3:2:2' for --frames-set: '1-3:2:2' is not N, A-B or A-B:STEP of whole numbers of 0 or more"},
        {{"--frames-set", "9223372036854775807"}, "invalid set '9223372036854775807' for --frames-set: '9223372036854775807' is not N, A-B or A-B:STEP of whole numbers of 0 or more"},
        {{"--chunk", "1"}, "invalid chunk '1' for --chunk: give K/N, the K-th of N chunks, K from 0"},
        {{"--chunk", "1/"}, "invalid chunk '1/' for --chunk: give K/N, the K-th of N chunks, K from 0"},
        {{"--chunk", "-1/4"}, "invalid chunk '-1/4' for --chunk: give K/N, the K-th of N chunks, K from 0"},
        {{"--chunk", "0/0"}, "invalid chunk '0/0' for --chunk: give N of 1 or more"},
        {{"--chunk", "4/4"}, "invalid chunk '4/4' for --chunk: K counts from 0, so it must be below N"},
        {{"--chunk", "1/2/3"}, "invalid chunk '1/2/3' for --chunk: give K/N, the K-th of N chunks, K from 0"},
        {{"--frames-set", "1", "--skip", "1"}, "--frames-set names every image written: give it without --skip and --frames"},
        {{"--frames", "2", "--frames-set", "1"}, "--frames-set names every image written: give it without --skip and --frames"},
        {{"--chunk", "0/2", "--frames", "2"}, "--chunk chooses the images itself: give it without --skip, --frames and --frames-set"},
        {{"--chunk", "0/2", "--frames-set", "2"}, "--chunk chooses the images itself: give it without --skip, --frames and --frames-set"},
        {{"--chunk", "0/2", "-"}, "--chunk counts the images first, reading the inputs twice: give files, not standard input"},
        {{"--chunk", "0/2", "--files-from", "-", "in"}, "--chunk counts the images first, reading the inputs twice: give files, not standard input"},
        {{"--manifest", "m", "-o", "-"}, "--manifest names the file written: give -o FILE too"},
        {{"--manifest="}, "invalid list '' for --manifest: give a file name"},
    };
    for (const auto& [args, err] : cases) {
        SCOPED_TRACE(args.back());
        TempDir dir;
        writefile(dir / "in", "P5 2 2 255\n" + same(4, 9));
        const bool named = std::find(args.begin(), args.end(), "-o") != args.end();
        const Outcome got = runprogram(y4m, named ? plus(args, {"in"}) : plus(plus({"-o", "out"}, args), {"in"}), dir.path,
                                       "", "pm420y4m");
        EXPECT_EQ(got.status, 2);
        EXPECT_EQ(got.err, "pm420y4m: " + err + "\n" + hint);
        EXPECT_FALSE(exists(dir / "out") || exists(dir / "m"));
    }
    // Standard input as the only input, by default, and an input that can
    // be read once only.
    TempDir dir;
    writefile(dir / "in", "P5 2 2 255\n" + same(4, 9));
    Outcome got = runprogram(y4m, {"--chunk", "0/2", "-o", "out"}, dir.path, dir / "in", "pm420y4m");
    EXPECT_EQ(got.status, 2);
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    got = runprogram(y4m, {"--chunk", "0/2", "-o", "out", "in", "fifo"}, dir.path, "", "pm420y4m");
    EXPECT_EQ(got.status, 1);
    EXPECT_EQ(got.err, "pm420y4m: fifo: --chunk counts the images first, reading each input twice: give regular files\n");
}

// Bytes this process has read, by read and pread, from /proc/self/io.
long long bytesread()
{
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = -1;
    while (io >> key >> value)
        if (key == "rchar:")
            return value;
    return -1;
}

// An image not written is passed over in a regular file where its raster's
// size follows from its header: the run reads little more than the frames
// it writes; plain rasters, every input of the plain readers and a pipe are
// read whole. On one thread and on four, and the frames those written.
TEST(Y4mSkipping, RawRastersNotWrittenAreNotRead)
{
    if (bytesread() < 0)
        GTEST_SKIP() << "no /proc/self/io to count the bytes read";
    std::mt19937 rng(3);
    const struct Case {
        const char* name;
        std::string image;  // 20 of it make the input
        bool seeks;
    } cases[] = {
        {"P5", "P5 1024 1024 255\n" + same(1 << 20, 7), true},
        {"P6 of 16 bits", "P6 512 256 65535\n" + same(512 * 256 * 6, 200), true},
        {"P4", "P4 4096 2048\n" + same(1 << 20, 0x5a), true},
        {"PAM with alpha", pam(rng, 512, 512, "RGB_ALPHA", 4, 65535), true},
        {"P2", "P2 512 512 255\n" + [] {
             std::string text;
             for (int i = 0; i < 512 * 512; ++i)
                 text += "12 ";
             return text;
         }(),
         false},
    };
    for (const Case& c : cases)
        for (const char* threads : {"1", "4"})
            for (const bool fast : {true, false}) {
                SCOPED_TRACE(testing::Message() << c.name << ", " << threads << " threads, " << (fast ? "fast" : "plain"));
                TempDir dir;
                std::string input;
                for (int i = 0; i < 20; ++i)
                    input += c.image;
                writefile(dir / "in", input);
                const Outcome got = runforked([&] {
                    startinstream(dir.path, threads);
                    const int rate[2] = {25, 1};
                    frames out;
                    openframes(&out, "out", true, rate, false);
                    stream s;
                    selection last;
                    parseframeset("19", &last);
                    startstream(&s, &out, format{}, fast, last);
                    s.threaded = true;
                    const long long before = bytesread();
                    convertinput(&s, "in");
                    const long long read = bytesread() - before;
                    closeframes(&out);
                    freestream(&s);
                    freeframes(&out);
                    std::printf("%lld", read);
                });
                ASSERT_EQ(got.status, 0) << got.err;
                const long long read = std::stoll(got.out), size = static_cast<long long>(input.size());
                if (c.seeks && fast)
                    EXPECT_LT(read, size / 2) << "of " << size;
                else
                    EXPECT_GE(read, size);
                const Outcome whole = runprogram(y4m, {"--raw", "in"}, dir.path);
                const std::string frame = readfile(dir / "out");
                EXPECT_TRUE(frame == whole.out.substr(whole.out.size() - frame.size()));
                EXPECT_EQ(frame.size() * 20, whole.out.size());
            }
}

// A raster not written that the file ends inside, or that a later image
// follows too soon, is found as when it is read.
TEST(Y4mSkipping, CutRastersNotWrittenFailAsRead)
{
    const std::string W = "P6 4 2 255\n" + same(24, 255), G = "P5 4 2 65535\n" + same(16, 1);
    const struct Case {
        std::string input;
        std::string err;
    } cases[] = {
        {W + W.substr(0, 30), "in: image 2: EOF / read error"},
        {W + G.substr(0, G.size() - 1), "in: image 2: EOF / read error"},
        {G + G + "P4 4 2\n\1", "in: image 3: EOF / read error"},
        {G + G.substr(0, 13), "in: image 2: EOF / read error"},
        {W + W + "P7\nWIDTH 4\nHEIGHT 2\nDEPTH 2\nMAXVAL 255\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n" + same(15, 0), "in: image 3: EOF / read error"},
        {W + W + "xy", "in: image 3: bad magic number - not a pam, ppm, pgm, or pbm file"},
    };
    for (const std::string& program : {y4m, y4mreference})
        for (const Case& c : cases) {
            SCOPED_TRACE(program + " " + c.err);
            TempDir dir;
            writefile(dir / "in", c.input);
            const Outcome got = runprogram(program, {"--frames-set", "7", "-o", "out", "in"}, dir.path, "", "pm420y4m");
            EXPECT_EQ(got.status, 1);
            EXPECT_EQ(got.err, "pm420y4m: " + c.err + "\n");
            EXPECT_FALSE(exists(dir / "out"));
        }
}

// The names in a folder, but for . and ..
std::vector<std::string> namesin(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// -o FILE takes its name once the run has succeeded: a run that fails, on
// a bad input or a failed write, leaves the file as it was (or none), and
// nothing beside it. One that succeeds replaces it, keeping its mode; a
// new file has the mode the umask gives. Outputs that cannot be replaced
// by another file are written in place.
TEST(Y4mAtomic, OutputsTakeTheirNameOnceWhole)
{
    const std::string W = "P6 4 2 255\n" + same(24, 255), big = "P5 1024 1024 255\n" + same(1 << 20, 7);
    const struct Case {
        const char* name;
        Args args;
        std::string input;
        bool before;  // "out" holds "old" at the start
        int status;
        std::string err;
        std::vector<rlimit> limit;
    } cases[] = {
        {"a cut input, a file there", {"in"}, W + W + W.substr(0, 20), true, 1, "pm420y4m: in: image 3: EOF / read error\n", {}},
        {"a cut input, none there", {"in"}, W + W.substr(0, 20), false, 1, "pm420y4m: in: image 2: EOF / read error\n", {}},
        {"a later input missing", {"in", "missing"}, W, true, 1, "pm420y4m: missing - No such file or directory\n", {}},
        {"a failed write", {"in", "in", "in"}, big, true, 1, "pm420y4m: out - File too large\n", {{2000000, 2000000}}},
        {"a failed write, raw", {"--raw", "in", "in"}, big, false, 1, "pm420y4m: out - File too large\n", {{1000, 1000}}},
        {"success", {"in"}, W, true, 0, "", {}},
        {"success, none there", {"in"}, W, false, 0, "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        writefile(dir / "in", c.input);
        if (c.before) {
            writefile(dir / "out", "old");
            chmod((dir / "out").c_str(), 0604);
        }
        const std::vector<std::string> names = namesin(dir.path);
        StartOptions start;
        start.argv0 = "pm420y4m";
        for (const rlimit& l : c.limit)
            start.limits = {{RLIMIT_FSIZE, l.rlim_cur}};
        const Outcome got = runprogram(y4m, plus({"-o", "out"}, c.args), dir.path, start);
        EXPECT_EQ(got.status, c.status);
        EXPECT_EQ(got.err, c.err);
        if (c.status != 0) {
            EXPECT_EQ(namesin(dir.path), names);
            if (c.before) {
                EXPECT_EQ(readfile(dir / "out"), "old");
            }
            continue;
        }
        EXPECT_TRUE(readfile(dir / "out") == runprogram(y4m, c.args, dir.path).out);
        std::vector<std::string> after = names;
        if (!c.before)
            after.push_back("out"), std::sort(after.begin(), after.end());
        EXPECT_EQ(namesin(dir.path), after);
        struct stat st;
        ASSERT_EQ(stat((dir / "out").c_str(), &st), 0);
        const mode_t mask = umask(022);
        umask(mask);
        EXPECT_EQ(st.st_mode & 07777, c.before ? 0604u : 0666u & ~mask);
    }

    // In place: a symbolic link stays one, to the file it leads to; a
    // folder that takes no new file has its writable file written in
    // place; --no-atomic leaves the whole frames of a failed run.
    TempDir dir;
    writefile(dir / "in", W);
    writefile(dir / "target", "old");
    ASSERT_EQ(symlink("target", (dir / "link").c_str()), 0);
    EXPECT_EQ(runprogram(y4m, {"-o", "link", "in"}, dir.path).status, 0);
    struct stat st;
    ASSERT_EQ(lstat((dir / "link").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_TRUE(readfile(dir / "target") == runprogram(y4m, {"in"}, dir.path).out);
    writefile(dir / "cut", W + W.substr(0, 20));
    EXPECT_EQ(runprogram(y4m, {"--no-atomic", "-o", "out", "cut"}, dir.path).status, 1);
    EXPECT_TRUE(readfile(dir / "out") == runprogram(y4m, {"in"}, dir.path).out);
    if (geteuid() != 0) {
        ASSERT_EQ(mkdir((dir / "shut").c_str(), 0755), 0);
        writefile(dir / "shut/out", "old");
        ASSERT_EQ(chmod((dir / "shut").c_str(), 0555), 0);
        const Outcome got = runprogram(y4m, {"-o", "shut/out", "in"}, dir.path);
        EXPECT_EQ(got.status, 0) << got.err;
        EXPECT_TRUE(readfile(dir / "shut/out") == runprogram(y4m, {"in"}, dir.path).out);
        EXPECT_EQ(namesin(dir / "shut"), std::vector<std::string>{"out"});
        chmod((dir / "shut").c_str(), 0755);
        // A file that may not be written is not replaced.
        writefile(dir / "ro", "old");
        ASSERT_EQ(chmod((dir / "ro").c_str(), 0444), 0);
        const Outcome refused = runprogram(y4m, {"-o", "ro", "in"}, dir.path, "", "pm420y4m");
        EXPECT_EQ(refused.status, 1);
        EXPECT_EQ(refused.err, "pm420y4m: ro - Permission denied\n");
        EXPECT_EQ(readfile(dir / "ro"), "old");
    }
}

// A stop signal in the middle of a run leaves the file as it was and
// nothing beside it: the images come from a pipe the test holds open, and
// the signal is sent once the run has written a frame to its own file.
TEST(Y4mAtomic, AStoppedRunLeavesTheFileAsItWas)
{
    const std::string W = "P6 4 2 255\n" + same(24, 255);
    for (const int number : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(number);
        TempDir dir;
        writefile(dir / "out", "old");
        int feed[2];
        ASSERT_EQ(pipe(feed), 0);
        const std::string program = inshell(y4m);
        const pid_t pid = fork();
        if (pid == 0) {
            for (const int s : {SIGINT, SIGTERM, SIGHUP})
                std::signal(s, SIG_DFL);
            if (chdir(dir.path.c_str()) != 0 || dup2(feed[0], 0) < 0)
                _exit(127);
            close(feed[0]), close(feed[1]);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 2);
            execl(program.c_str(), program.c_str(), "-o", "out", "-", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(feed[0]);
        ASSERT_EQ(write(feed[1], W.data(), W.size()), static_cast<ssize_t>(W.size()));
        // Waits for the frame in the file beside out (or, written in place,
        // in out): a run never ends on its own while the pipe is open, so
        // no clock decides.
        std::string written;
        while (written.empty()) {
            for (const std::string& name : namesin(dir.path)) {
                struct stat st;
                if (stat((dir / name).c_str(), &st) == 0 && st.st_size > 20)
                    written = name;
            }
            if (written.empty())
                usleep(1000);
        }
        EXPECT_EQ(written.substr(0, 5), ".out.");
        EXPECT_EQ(written.size(), 11u);  // .out.XXXXXX
        kill(pid, number);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        close(feed[1]);
        EXPECT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 128 + number);
        EXPECT_EQ(readfile(dir / "out"), "old");
        EXPECT_EQ(namesin(dir.path), std::vector<std::string>{"out"});
    }
}

// SHA-256 against FIPS 180-4's examples, fed whole and in pieces of every
// size across the block boundaries, and against sha256sum.
TEST(Y4mManifest, Sha256OfTheStandardsExamples)
{
    const std::pair<std::string, const char*> vectors[] = {
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& [message, digest] : vectors)
        for (const size_t piece : {size_t{0}, size_t{1}, size_t{55}, size_t{63}, size_t{64}, size_t{65}, size_t{4096}}) {
            SCOPED_TRACE(testing::Message() << message.size() << " bytes in pieces of " << piece);
            sha256 h;
            sha256start(&h);
            for (size_t at = 0; at < message.size(); at += piece ? piece : message.size())
                sha256add(&h, message.data() + at, std::min(piece ? piece : message.size(), message.size() - at));
            char hex[65];
            sha256end(&h, hex);
            EXPECT_STREQ(hex, digest);
        }
    if (access("/usr/bin/sha256sum", X_OK) != 0)
        GTEST_SKIP() << "sha256sum is not installed";
    TempDir dir;
    std::mt19937 rng(11);
    for (size_t length = 0; length < 300; length += 1 + length / 10) {
        std::string bytes(length, '\0');
        for (char& b : bytes)
            b = static_cast<char>(rng());
        writefile(dir / "m", bytes);
        sha256 h;
        sha256start(&h);
        sha256add(&h, bytes.data(), bytes.size());
        char hex[65];
        sha256end(&h, hex);
        EXPECT_EQ(runprogram("/usr/bin/sha256sum", {"m"}, dir.path).out, std::string(hex) + "  m\n") << length;
    }
}

// Each run that succeeds adds its output's line, which sha256sum -c checks;
// a failed run adds none; many runs that share one manifest each add one
// whole line; names that need them are escaped as sha256sum escapes them.
TEST(Y4mManifest, LinesThatSha256sumChecks)
{
    if (access("/usr/bin/sha256sum", X_OK) != 0)
        GTEST_SKIP() << "sha256sum is not installed";
    const Images images;
    const std::string& dir = images.dir.path;
    const Args pieces[] = {
        {"--header-only", "-o", "head.y4m"},
        {"--no-header", "--chunk", "0/3", "-o", "part0.y4m"},
        {"--no-header", "--chunk", "1/3", "-o", "part1.y4m"},
        {"--no-header", "--chunk", "2/3", "--no-atomic", "-o", "sub/../part2.y4m"},
        {"--raw", "--frames-set", "3", "-o", "back\\slash"},
        {"--raw", "--frames-set", "4", "-o", "line\nend"},
    };
    std::filesystem::create_directory(images.dir / "sub");
    for (const Args& piece : pieces) {
        const Outcome got = runprogram(y4m, plus(plus({"--manifest", "list.sha256"}, piece), {"all"}), dir);
        EXPECT_EQ(got.status, 0) << got.err;
    }
    const Outcome failed = runprogram(y4m, {"--manifest", "list.sha256", "-o", "cut.y4m", "missing"}, dir);
    EXPECT_EQ(failed.status, 1);
    const std::string manifest = readfile(images.dir / "list.sha256");
    std::vector<std::string> lines;
    for (size_t at = 0, end; (end = manifest.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(manifest.substr(at, end - at));
    ASSERT_EQ(lines.size(), 6u) << manifest;
    const std::string part0 = runprogram("/usr/bin/sha256sum", {"part0.y4m"}, dir).out;
    EXPECT_EQ(lines[1] + "\n", part0);
    EXPECT_EQ(lines[3].substr(64), "  sub/../part2.y4m");
    EXPECT_EQ(lines[4][0], '\\');
    EXPECT_EQ(lines[4].substr(65), "  back\\\\slash");
    EXPECT_EQ(lines[5].substr(65), "  line\\nend");
    Outcome check = runprogram("/usr/bin/sha256sum", {"-c", "list.sha256"}, dir);
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    EXPECT_TRUE(readfile(images.dir / "head.y4m") + readfile(images.dir / "part0.y4m") +
                    readfile(images.dir / "part1.y4m") + readfile(images.dir / "part2.y4m") ==
                images.of(upto(0, 13)));
    // A piece that has changed no longer checks.
    writefile(images.dir / "part1.y4m", readfile(images.dir / "part0.y4m"));
    check = runprogram("/usr/bin/sha256sum", {"-c", "--quiet", "list.sha256"}, dir);
    EXPECT_EQ(check.status, 1);
    EXPECT_EQ(check.out, "part1.y4m: FAILED\n");

    // Twelve runs at once append to one manifest: twelve whole lines.
    std::vector<pid_t> runs;
    const std::string program = inshell(y4m);
    for (int k = 0; k < 12; ++k) {
        const pid_t pid = fork();
        if (pid == 0) {
            const std::string chunk = std::to_string(k) + "/12", out = "chunk" + std::to_string(k) + ".y4m";
            if (chdir(dir.c_str()) != 0)
                _exit(127);
            execl(program.c_str(), program.c_str(), "-q", "--chunk", chunk.c_str(), "--manifest", "shared.sha256",
                  "-o", out.c_str(), "all", static_cast<char*>(nullptr));
            _exit(127);
        }
        runs.push_back(pid);
    }
    for (const pid_t pid : runs) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const std::string shared = readfile(images.dir / "shared.sha256");
    EXPECT_EQ(std::count(shared.begin(), shared.end(), '\n'), 12);
    EXPECT_EQ(shared.size(), 12 * (64 + 2 + std::string("chunk0.y4m\n").size()) + 2);  // chunk10, chunk11
    check = runprogram("/usr/bin/sha256sum", {"-c", "--quiet", "--strict", "shared.sha256"}, dir);
    EXPECT_EQ(check.status, 0) << check.out << check.err;
}

}  // namespace

namespace {

// The fenced block of the recipes whose first or second line begins with
// key, as printed; "" when there is none.
std::string recipe(const std::string& key)
{
    const std::string text = readfile(std::string(PM420_SOURCE_DIR) + "/docs/recipes.md");
    for (size_t at = 0; (at = text.find("```sh\n", at)) != std::string::npos;) {
        const size_t start = at + 6, end = text.find("\n```", start);
        const std::string block = text.substr(start, end + 1 - start);
        const size_t second = block.find('\n') + 1;
        if (block.rfind(key, 0) == 0 || block.compare(second, key.size(), key) == 0)
            return block;
        at = end + 4;
    }
    return "";
}

ino_t inode(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The recipes' task and join, and the line that runs them on this machine
// with GNU parallel, as printed: the pieces joined are the one-machine
// run, by hand in any order too; a piece damaged is made again, and only
// that one, when the line runs again.
TEST(Y4mRecipes, TaskAndJoinAsPrinted)
{
    const std::string task = recipe("# task.sh K N"), join = recipe("# join.sh N"),
                      local = recipe("# eight chunks on the cores");
    ASSERT_NE(task, "");
    ASSERT_NE(join, "");
    ASSERT_NE(local, "");
    TempDir dir;
    writefile(dir / "task.sh", task);
    writefile(dir / "join.sh", join);
    std::filesystem::create_directory(dir / "bin");
    ASSERT_EQ(symlink(inshell(y4m).c_str(), (dir / "bin/pm420y4m").c_str()), 0);
    std::mt19937 rng(5);
    std::string all;
    for (int i = 0; i < 23; ++i)
        all += writepnm(randomimage(rng, i % 2 ? P6 : P5, 32, 18));
    writefile(dir / "frames.ppm", all);
    const Outcome whole = runprogram(y4m, {"frames.ppm"}, dir.path);
    ASSERT_EQ(whole.status, 0);
    const auto sh = [&](const std::string& script) {
        return runprogram("/bin/sh", {"-c", "PATH=\"$PWD/bin:$PATH\"\n" + script}, dir.path);
    };
    // By hand, last task first.
    for (int k = 7; k >= 0; --k)
        EXPECT_EQ(sh("sh task.sh " + std::to_string(k) + " 8").status, 0);
    Outcome got = sh("sh join.sh 8");
    EXPECT_EQ(got.status, 0) << got.err;
    EXPECT_TRUE(readfile(dir / "all.y4m") == whole.out);
    // A join short of a piece fails.
    std::filesystem::rename(dir / "part.0005.y4m.sha256", dir / "aside");
    EXPECT_NE(sh("sh join.sh 8").status, 0);
    std::filesystem::rename(dir / "aside", dir / "part.0005.y4m.sha256");

    if (access("/usr/bin/parallel", X_OK) != 0)
        GTEST_SKIP() << "GNU parallel is not installed: the recipe's line is not run";
    for (int k = 0; k < 8; ++k) {
        const std::string part = dir / ("part.000" + std::to_string(k) + ".y4m");
        std::remove(part.c_str());
        std::remove((part + ".sha256").c_str());
    }
    std::remove((dir / "all.y4m").c_str());
    got = sh(local);
    EXPECT_EQ(got.status, 0) << got.err;
    EXPECT_TRUE(readfile(dir / "all.y4m") == whole.out);
    std::vector<ino_t> before;
    for (int k = 0; k < 8; ++k)
        before.push_back(inode(dir / ("part.000" + std::to_string(k) + ".y4m")));
    std::string damaged = readfile(dir / "part.0003.y4m");
    damaged[damaged.size() / 2] ^= 1;
    writefile(dir / "part.0003.y4m", damaged);
    before[3] = inode(dir / "part.0003.y4m");
    got = sh(local);
    EXPECT_EQ(got.status, 0) << got.err;
    EXPECT_TRUE(readfile(dir / "all.y4m") == whole.out);
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ(inode(dir / ("part.000" + std::to_string(k) + ".y4m")) == before[static_cast<size_t>(k)], k != 3)
            << k;
}

}  // namespace
