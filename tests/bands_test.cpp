// Raw images in bands on worker threads against the plain program: every
// thread count, band edges at every row-pair offset, rasters cut short and
// files that shrink after the header, with the same planes, message and
// status as pm420-reference.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>

#include "files.h"
#include "image.h"
#include "images.h"
#include "interrupts.h"
#include "process.h"
#include "racingread.h"

namespace {

struct Result {
    int status;
    std::string err, y, u, v;
    long long stored[3];  // bytes of storage each plane's file takes
};

std::string withoutwarnings(const std::string& err)
{
    std::string kept;
    size_t at = 0;
    while (at < err.size()) {
        const size_t end = err.find('\n', at);
        const std::string line = err.substr(at, end == std::string::npos ? std::string::npos : end - at + 1);
        if (line.find(": Warning: ") == std::string::npos)
            kept += line;
        at = end == std::string::npos ? err.size() : end + 1;
    }
    return kept;
}

long long stored(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_blocks) * 512 : -1;
}

Result collect(const Outcome& got, const std::string& dir)
{
    return {got.status,
            withoutwarnings(got.err),
            readfile(dir + "/o.Y"),
            readfile(dir + "/o.U"),
            readfile(dir + "/o.V"),
            {stored(dir + "/o.Y"), stored(dir + "/o.U"), stored(dir + "/o.V")}};
}

Result collect(const Outcome& got, const TempDir& dir)
{
    return collect(got, dir.path);
}

Result reference(const std::string& bytes)
{
    TempDir dir;
    writefile(dir / "in", bytes);
    return collect(runprogram(PM420_REFERENCE_BINARY, {"o", "in"}, dir.path, "", "pm420"), dir);
}

// A first band whose read is slow and finds the file cut to racecut bytes,
// while the bands after it were read whole before.
size_t slowfirstread(const pm_rawfile& raw, size_t offset, unsigned char* bytes, size_t count)
{
    if (offset == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (truncate(racepath.c_str(), racecut) != 0)
            std::abort();
    }
    return pm_readrawfile(raw, offset, bytes, count);
}

// The raster after the header in bands of the given plan; shrink, when not
// negative, cuts the file to that many bytes once the header is read, or
// with racing, while the band that holds the cut is read, or with slow,
// while the first band is read, after the others. full, when given,
// is the suffix of a plane that is the full device (read back as empty).
// fsize, when not negative, limits the size of every file written.
// outputs, when given, is the folder the planes are written to.
enum { instant,
       racing,
       slow };

Result banded(const std::string& bytes, const bandplan& plan, long shrink = -1, int race = instant,
              const char* full = nullptr, long fsize = -1, const std::string& outputs = "")
{
    TempDir dir;
    const std::string folder = outputs.empty() ? dir.path : outputs;
    writefile(dir / "in", bytes);
    if (full && symlink("/dev/full", (dir / ("o" + std::string(full))).c_str()) != 0)
        std::abort();
    const Outcome got = runforked([&] {
        static char name[] = "pm420";
        static char* argv[] = {name, nullptr};
        int argc = 1;
        ppm_init(&argc, argv);
        FILE* in = pm_openr((dir / "in").c_str());
        planes out;
        openplanes(&out, (folder + "/o").c_str(), in, true);
        header image;
        ppm_readppminit(in, &image.cols, &image.rows, &image.maxval, &image.format);
        if (race) {
            racepath = dir / "in", racecut = shrink;
            readband = race == slow ? slowfirstread : racingread;
        } else if (shrink >= 0 && truncate((dir / "in").c_str(), shrink) != 0) {
            std::abort();
        }
        if (fsize >= 0) {
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{rlim_t(fsize), rlim_t(fsize)};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
                std::abort();
        }
        rowpairs pairs;
        startimage(&pairs, in, image, true);
        if (!convertbands(&pairs, &out, plan))
            std::fputs("not banded\n", stderr);
        pm_close(in);
        closeplanes(&out);
        rowpairsfree(&pairs);
    });
    if (full)
        std::remove((dir / ("o" + std::string(full))).c_str());
    return collect(got, folder);
}

void expectsame(const Result& got, const Result& want, const std::string& what)
{
    ASSERT_TRUE(want.status == 0 || want.status == 1) << what << ": the plain program gave status " << want.status;
    EXPECT_EQ(got.status, want.status) << what;
    EXPECT_EQ(got.err, want.err) << what;
    EXPECT_TRUE(got.y == want.y && got.u == want.u && got.v == want.v)
        << what << ": Y " << got.y.size() << " bytes, reference " << want.y.size();
}

const int rawformats[] = {'P' * 256 + '4', 'P' * 256 + '5', 'P' * 256 + '6'};

std::string describe(const Image& image, int threads, int pairs)
{
    return "P" + std::string(1, char(image.format & 0xff)) + " " + std::to_string(image.width) + "x" +
           std::to_string(image.height) + " maxval " + std::to_string(image.maxval) + ", " +
           std::to_string(threads) + " threads, " + std::to_string(pairs) + " row pairs a band";
}

TEST(Bands, EveryThreadCountAndBandSize)
{
    std::mt19937 rng(11);
    for (int trial = 0; trial < 18; ++trial) {
        const int format = rawformats[trial % 3];
        Image image = randomimage(rng, format, 1 + int(rng() % 70), 2 + int(rng() % 23));
        if (trial % 2 && format != rawformats[0])
            image.maxval = 255;
        const std::string bytes = writepnm(image);
        const Result want = reference(bytes);
        const int count = image.height / 2;
        for (int threads = 1; threads <= 8; ++threads)
            for (int pairs : {1, 2, 3, 5, count, count + 1})
                if (pairs >= 1)
                    expectsame(banded(bytes, {threads, pairs}), want, describe(image, threads, pairs));
    }
}

TEST(Bands, RastersCutShortAndFilesThatShrink)
{
    // Cut at every byte of the raster: the row pairs before the first
    // missing byte are written, and nothing after it.
    std::mt19937 rng(12);
    for (const int format : rawformats) {
        const Image image = randomimage(rng, format, 13, 9);
        const std::string bytes = writepnm(image);
        const size_t header = bytes.size() - pm_rawrowsize(13, format) * 9;
        for (size_t n = header; n <= bytes.size(); ++n) {
            const Result want = reference(bytes.substr(0, n));
            const std::string what = describe(image, 3, 2) + ", cut at " + std::to_string(n);
            expectsame(banded(bytes.substr(0, n), {3, 2}), want, what);
            expectsame(banded(bytes, {3, 2}, long(n)), want, what + " after the header");
        }
    }
}

TEST(Bands, ReadsThatRaceATruncation)
{
    // Cut at every byte of the raster while it is read, by a truncation that
    // zeros the rest of the block it ends in: only the row pairs before the
    // cut are written, alone and on threads.
    std::mt19937 rng(14);
    for (const int format : rawformats) {
        const Image image = randomimage(rng, format, 13, 9);
        const std::string bytes = writepnm(image);
        const size_t header = bytes.size() - pm_rawrowsize(13, format) * 9;
        for (size_t n = header; n < bytes.size(); ++n) {
            const Result want = reference(bytes.substr(0, n));
            for (const int threads : {1, 3})
                expectsame(banded(bytes, {threads, 2}, long(n), racing), want,
                           describe(image, threads, 2) + ", cut at " + std::to_string(n) + " while read");
        }
    }
    // Cut inside the first band while the other threads have read and
    // converted the bands after it whole: none of those reaches the planes.
    const Image image = randomimage(rng, 'P' * 256 + '6', 13, 40);
    const std::string bytes = writepnm(image);
    const size_t header = bytes.size() - pm_rawrowsize(13, image.format) * 40;
    for (const size_t cut : {header, header + 100})
        expectsame(banded(bytes, {4, 2}, long(cut), slow), reference(bytes.substr(0, cut)),
                   describe(image, 4, 2) + ", cut at " + std::to_string(cut) + " while the first band is read");
}

TEST(Bands, WriteFailuresOnEveryThreadCount)
{
    // A plane that cannot be written ends the run with its name and the
    // system's reason, however many threads were writing the others, which
    // hold the reference's first bytes and nothing else.
    std::mt19937 rng(15);
    Image image = randomimage(rng, 'P' * 256 + '6', 40, 30);
    image.maxval = 255;
    const std::string bytes = writepnm(image);
    const Result want = reference(bytes);
    for (const char* full : {".Y", ".U", ".V"})
        for (const int threads : {1, 2, 3, 4, 8}) {
            const std::string what = describe(image, threads, 2) + ", o" + full + " full";
            const Result got = banded(bytes, {threads, 2}, -1, false, full);
            const std::string message = "o" + std::string(full) + " - No space left on device\n";
            EXPECT_EQ(got.status, 1) << what;
            EXPECT_TRUE(got.err.rfind("pm420: ", 0) == 0 && got.err.size() > message.size() &&
                        got.err.compare(got.err.size() - message.size(), message.size(), message) == 0 &&
                        got.err.find('\n') == got.err.size() - 1)
                << what << ": " << got.err;
            EXPECT_EQ(want.y.compare(0, got.y.size(), got.y), 0) << what << ": Y";
            EXPECT_EQ(want.u.compare(0, got.u.size(), got.u), 0) << what << ": U";
            EXPECT_EQ(want.v.compare(0, got.v.size(), got.v), 0) << what << ": V";
        }
}

TEST(Bands, FileSizeLimitOnEveryThreadCount)
{
    // A limit that .Y crosses, at a band's edge or inside one, leaves it on
    // every thread count exactly as the plain program does: the limit's
    // first bytes of the plane, with its name and reason reported once. .U
    // and .V (300 bytes, under every limit) hold the reference's first bytes.
    std::mt19937 rng(16);
    Image image = randomimage(rng, 'P' * 256 + '6', 40, 30);
    image.maxval = 255;
    const std::string bytes = writepnm(image);
    const Result want = reference(bytes);
    ASSERT_EQ(want.y.size(), 1200u);
    for (const long limit : {301L, 480L, 487L, 1199L})
        for (const int threads : {1, 2, 3, 4, 8}) {
            const std::string what = describe(image, threads, 2) + ", files limited to " + std::to_string(limit);
            const Result got = banded(bytes, {threads, 2}, -1, false, nullptr, limit);
            EXPECT_EQ(got.status, 1) << what;
            const std::string message = "/o.Y - File too large\n";
            EXPECT_TRUE(got.err.rfind("pm420: /", 0) == 0 && got.err.size() > message.size() &&
                        got.err.compare(got.err.size() - message.size(), message.size(), message) == 0 &&
                        got.err.find('\n') == got.err.size() - 1)
                << what << ": " << got.err;
            EXPECT_EQ(got.y, want.y.substr(0, size_t(limit))) << what;
            EXPECT_EQ(want.u.compare(0, got.u.size(), got.u), 0) << what << ": U";
            EXPECT_EQ(want.v.compare(0, got.v.size(), got.v), 0) << what << ": V";
        }
}

// Storage set aside for the planes before their writes never shows. P6
// 128x96: .Y 12288 bytes (3 pages), .U and .V 3072 (a page each), in bands
// of 2 row pairs: 512 bytes of .Y, 128 of .U and of .V.
std::string storageimage(Result* want)
{
    std::mt19937 rng(17);
    Image image = randomimage(rng, 'P' * 256 + '6', 128, 96);
    image.maxval = 255;
    const std::string bytes = writepnm(image);
    *want = reference(bytes);
    return bytes;
}

// A disk that will not hold the planes fails where it would have without
// storage set aside, with the same name, bytes and status: with 4 pages free
// of the 5 they need, .U's and .V's first writes take a page each and .Y's
// third page is missing. With all 5 free, the planes are whole.
TEST(Bands, StorageSetAsideOnlyWhereThePlanesFit)
{
    if (sysconf(_SC_PAGESIZE) != 4096)
        GTEST_SKIP() << "the cases are laid out in pages of 4 KiB";
    TempDir dir;
    const SmallFileSystem disk(dir / "disk");
    if (disk.error)
        GTEST_SKIP() << "a tmpfs cannot be mounted here: " << std::strerror(disk.error);
    Result want;
    const std::string bytes = storageimage(&want);
    ASSERT_EQ(want.y.size(), 12288u);
    for (const int threads : {1, 3})
        for (const size_t pages : {4u, 5u}) {
            const std::string what = "P6 128x96, " + std::to_string(threads) + " threads, 2 row pairs a band, " +
                                     std::to_string(pages) + " pages free";
            for (const char* suffix : {".Y", ".U", ".V"})
                std::remove((disk.path + "/o" + suffix).c_str());
            disk.fill(pages << 12);
            const Result got = banded(bytes, {threads, 2}, -1, instant, nullptr, -1, disk.path);
            if (pages == 5) {
                expectsame(got, want, what);
                continue;
            }
            EXPECT_EQ(got.status, 1) << what;
            EXPECT_EQ(got.err, "pm420: " + disk.path + "/o.Y - No space left on device\n") << what;
            EXPECT_EQ(got.y, want.y.substr(0, 8192)) << what;
            EXPECT_EQ(want.u.compare(0, got.u.size(), got.u), 0) << what << ": U";
            EXPECT_EQ(want.v.compare(0, got.v.size(), got.v), 0) << what << ": V";
        }
}

// A run that the raster's end cuts short keeps no storage past the bytes
// written: each plane takes no more than its bytes' pages.
TEST(Bands, StorageGivenBackWhenARunEndsEarly)
{
    Result want;
    const std::string bytes = storageimage(&want);
    const size_t row = pm_rawrowsize(128, 'P' * 256 + '6'), header = bytes.size() - row * 96;
    const long long page = 4096;
    for (const size_t rows : {0u, 10u, 95u})
        for (const int threads : {1, 3}) {
            const std::string what = "P6 128x96, " + std::to_string(threads) + " threads, 2 row pairs a band, cut after " +
                                     std::to_string(rows) + " rows";
            const Result got = banded(bytes, {threads, 2}, long(header + row * rows));
            EXPECT_EQ(got.status, 1) << what;
            EXPECT_EQ(got.y, want.y.substr(0, rows / 2 * 2 * 128)) << what;
            const std::string* const planes[3] = {&got.y, &got.u, &got.v};
            for (int plane = 0; plane < 3; ++plane) {
                const long long size = static_cast<long long>(planes[plane]->size());
                EXPECT_LE(got.stored[plane], (size + page - 1) / page * page)
                    << what << ": plane " << plane << " of " << size << " bytes";
            }
        }
}

// Planes written to pipes whose reader takes what they hold only after a
// signal caught without SA_RESTART has broken off the write waiting on
// them: the planes whole, as written to files, from the stream's buffers,
// in bands, and from buffers that only closing the planes writes. Each
// pipe is filled before the planes are opened, and the filling is dropped.
TEST(Bands, WritesGoOnAfterASignal)
{
    const struct Case {
        const char* name;
        int width, height;
        bool inbands;
    } cases[] = {
        {"streamed", 640, 480, false},
        {"in bands", 640, 480, true},
        {"written when closed", 64, 48, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 rng(25);
        Image image = randomimage(rng, 'P' * 256 + '6', c.width, c.height);
        image.maxval = 255;
        const std::string bytes = writepnm(image);
        const Result want = reference(bytes);
        TempDir dir;
        writefile(dir / "in", bytes);
        const char* const suffixes[3] = {".Y", ".U", ".V"};  // yplane, uplane, vplane
        for (const char* suffix : suffixes)
            ASSERT_EQ(mkfifo((dir / ("o" + std::string(suffix))).c_str(), 0600), 0);
        const Outcome got = runforked([&] {
            static char name[] = "pm420";
            static char* argv[] = {name, nullptr};
            int argc = 1;
            ppm_init(&argc, argv);
            catchalarms();
            // Each pipe's reader is there first, so that opening it to write
            // does not wait, and its buffer is filled.
            int fds[3];
            std::string planes[3];
            size_t filled[3];
            for (int plane = 0; plane < 3; ++plane) {
                const std::string path = dir / ("o" + std::string(suffixes[plane]));
                fds[plane] = open(path.c_str(), O_RDONLY | O_NONBLOCK);
                const int filler = open(path.c_str(), O_WRONLY);
                const int size = fcntl(filler, F_GETPIPE_SZ);
                const std::string filling(static_cast<size_t>(size > 0 ? size : 0), 'x');
                if (fds[plane] < 0 || fcntl(fds[plane], F_SETFL, 0) != 0 || size <= 0 ||
                    write(filler, filling.data(), filling.size()) != size)
                    std::abort();
                filled[plane] = filling.size();
                close(filler);
            }
            std::thread drainer(draininterrupted, fds, planes, 3, thisthread());
            FILE* in = pm_openr((dir / "in").c_str());
            struct planes out;
            openplanes(&out, (dir / "o").c_str(), in, true);
            rowpairs pairs;
            if (c.inbands) {
                header image;
                ppm_readppminit(in, &image.cols, &image.rows, &image.maxval, &image.format);
                startimage(&pairs, in, image, true);
                if (!convertbands(&pairs, &out, {1, 16}))
                    std::fputs("not banded\n", stderr);
            } else {
                convertimage(in, &out, &pairs, "pm420", true);
            }
            pm_close(in);
            closeplanes(&out);
            rowpairsfree(&pairs);
            drainer.join();
            for (int plane = 0; plane < 3; ++plane)
                writefile(dir / ("got" + std::string(suffixes[plane])), planes[plane].substr(filled[plane]));
            std::printf(interruptions() > 0 ? "interrupted\n" : "never interrupted\n");
        });
        EXPECT_EQ(got.err, "");
        EXPECT_EQ(got.status, 0);
        EXPECT_EQ(got.out, "interrupted\n");
        const std::string y = readfile(dir / "got.Y");
        EXPECT_TRUE(y == want.y && readfile(dir / "got.U") == want.u && readfile(dir / "got.V") == want.v)
            << "Y " << y.size() << " bytes, reference " << want.y.size();
    }
}

TEST(Bands, OnlyRegularFilesAreBanded)
{
    // A pipe has no offsets to read at: the caller streams it.
    const std::string bytes = writepnm(Image{'P' * 256 + '5', 4, 4, 255, std::vector<int>(16, 7)});
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], bytes.data(), bytes.size()), ssize_t(bytes.size()));
    close(fds[1]);
    const Outcome got = runforked([&] {
        startastool();
        FILE* in = fdopen(fds[0], "rb");
        header image;
        ppm_readppminit(in, &image.cols, &image.rows, &image.maxval, &image.format);
        rowpairs pairs;
        startimage(&pairs, in, image, true);
        planes out{};
        std::printf("%d", convertbands(&pairs, &out, {2, 1}));
        rowpairsfree(&pairs);
    });
    close(fds[0]);
    EXPECT_EQ(got.out, "0");
    EXPECT_EQ(got.status, 0) << got.err;
}

TEST(Bands, ThreadsFromTheEnvironment)
{
    // A frame large enough for bands, converted with the thread count of
    // PM420_THREADS (unusable counts fall back to the processors), gives the
    // reference planes.
    std::mt19937 rng(13);
    Image image = randomimage(rng, 'P' * 256 + '6', 1000, 802);
    image.maxval = 255;
    const std::string bytes = writepnm(image);
    const Result want = reference(bytes);
    for (const char* threads : {"1", "2", "7", "0", "-3", "x", "100000"}) {
        TempDir dir;
        writefile(dir / "in", bytes);
        ASSERT_EQ(setenv("PM420_THREADS", threads, 1), 0);
        const Result got = collect(runprogram(PM420_BINARY, {"o", "in"}, dir.path, "", "pm420"), dir);
        unsetenv("PM420_THREADS");
        expectsame(got, want, std::string("PM420_THREADS=") + threads);
    }
}

// The policy: {PM420_THREADS, image, processors} -> {threads, row pairs a
// band}. Worked from its rules: bands of 512 KiB of output (3 w2 bytes a
// row pair, at most 65536 row pairs), none below 2 MiB of raw raster or for
// rows wider than a band; by default 1 thread below 12 MiB, otherwise the
// processors up to 4; one thread takes bands only from 48 MiB; never more
// threads than bands + 1. P5 1024 wide has 1024 bytes a row of raster and
// 170 row pairs a band.
TEST(BandPlan, ThreadsAndBandSizes)
{
    const int P2 = 'P' * 256 + '2', P4 = 'P' * 256 + '4', P5 = 'P' * 256 + '5', P6 = 'P' * 256 + '6';
    struct Case {
        const char* threads;  // null: unset
        header image;
        int processors;
        bandplan want;
    };
    const Case cases[] = {
        // Raster of 2 MiB, one row short of it, 12 MiB and 48 MiB.
        {nullptr, {1024, 2048, 255, P5}, 8, {1, 0}},
        {"4", {1024, 2046, 255, P5}, 8, {1, 0}},
        {"4", {1024, 2048, 255, P5}, 8, {4, 170}},
        {nullptr, {1024, 12286, 255, P5}, 8, {1, 0}},
        {nullptr, {1024, 12288, 255, P5}, 8, {4, 170}},
        {nullptr, {1024, 12288, 255, P5}, 3, {3, 170}},
        {nullptr, {1024, 12288, 255, P5}, 1, {1, 0}},
        {"1", {1024, 12288, 255, P5}, 3, {1, 0}},
        {"1", {1024, 49150, 255, P5}, 8, {1, 0}},
        {"1", {1024, 49152, 255, P5}, 8, {1, 170}},
        {nullptr, {1024, 49152, 255, P5}, 1, {1, 170}},
        // PM420_THREADS: 1 to 256, anything else is the processors'.
        {"2", {1024, 12288, 255, P5}, 3, {2, 170}},
        {"256", {1024, 12288, 255, P5}, 3, {38, 170}},
        {"0", {1024, 12288, 255, P5}, 3, {3, 170}},
        {"257", {1024, 12288, 255, P5}, 3, {3, 170}},
        {"-3", {1024, 12288, 255, P5}, 3, {3, 170}},
        {"x", {1024, 12288, 255, P5}, 3, {3, 170}},
        {"4x", {1024, 12288, 255, P5}, 3, {3, 170}},
        {"", {1024, 12288, 255, P5}, 3, {3, 170}},
        {"99999999999999999999", {1024, 12288, 255, P5}, 3, {3, 170}},
        // No more threads than bands + 1: 37 bands of 6144 row pairs, 7 of
        // 1024, 3 of 350.
        {"256", {1024, 2048, 255, P5}, 8, {8, 170}},
        {"8", {1024, 700, 255, P6}, 8, {4, 170}},
        // Narrow rows: at most 65536 row pairs a band; bitmaps by their bytes.
        {"2", {2, 349526, 255, P6}, 8, {2, 65536}},
        {"3", {16, 1048576, 1, P4}, 8, {3, 10922}},
        // An odd column is raster but not output.
        {"4", {1025, 2048, 255, P5}, 8, {4, 170}},
        // Never: plain formats, rows wider than a band, no columns.
        {"4", {1024, 1 << 20, 255, P2}, 8, {1, 0}},
        {"4", {174764, 4096, 255, P5}, 8, {1, 0}},
        {"4", {174762, 4096, 255, P5}, 8, {4, 1}},
        {"4", {0, 1 << 30, 255, P5}, 8, {1, 0}},
    };
    for (const Case& c : cases) {
        const bandplan got = planbands(c.image, c.threads, c.processors);
        const std::string what = std::string("PM420_THREADS=") + (c.threads ? c.threads : "(unset)") + ", P" +
                                 char(c.image.format & 0xff) + " " + std::to_string(c.image.cols) + "x" +
                                 std::to_string(c.image.rows) + ", " + std::to_string(c.processors) + " processors";
        EXPECT_EQ(got.threads, c.want.threads) << what;
        EXPECT_EQ(got.pairs, c.want.pairs) << what;
    }
}

}  // namespace
