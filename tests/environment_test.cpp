// pm420 started in hostile surroundings: standard descriptors closed,
// standard error a pipe nobody reads, file-size and address-space limits,
// devices, FIFOs and sockets for files, a full file system. Whatever the
// process is given, a run ends with the status it promises, its messages go
// to standard error or nowhere and never into a plane, and the row pairs
// written before a failure stay.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "files.h"
#include "images.h"
#include "process.h"

using namespace std::string_literals;

namespace {

const std::string pm420 = PM420_BINARY;
constexpr int p5 = 'P' * 256 + '5', p6 = 'P' * 256 + '6';
const std::string warnings =
    "pm420: Warning: odd columns count, exceed ignored\npm420: Warning: odd rows count, exceed ignored\n";
const std::string eof = "pm420: EOF / read error\n";
const char* const suffixes[3] = {".Y", ".U", ".V"};

// A raw image, its file and the model's planes.
struct Frame {
    Image image;
    std::string file;
    std::string planes[3];  // .Y, .U, .V
    size_t pairbytes[3];    // bytes of one row pair in each plane

    // The planes of the first pairs row pairs.
    std::vector<std::string> first(size_t pairs) const
    {
        return {planes[0].substr(0, pairs * pairbytes[0]), planes[1].substr(0, pairs * pairbytes[1]),
                planes[2].substr(0, pairs * pairbytes[2])};
    }
    std::vector<std::string> all() const { return {planes[0], planes[1], planes[2]}; }

    // The file cut in the middle of the first row after the first pairs row
    // pairs: the reader fails with those converted.
    std::string cut(size_t pairs) const
    {
        const size_t row = static_cast<size_t>(image.width) * (image.format == p6 ? 3 : 1);
        const size_t raster = file.size() - row * static_cast<size_t>(image.height);
        return file.substr(0, raster + 2 * pairs * row + row / 2);
    }
};

Frame frame(int format, int width, int height, unsigned seed)
{
    std::mt19937 rng(seed);
    Frame f;
    f.image = randomimage(rng, format, width, height);
    f.file = writepnm(f.image);
    const Planes model = modelplanes(f.image);
    f.planes[0] = model.y, f.planes[1] = model.u, f.planes[2] = model.v;
    const size_t w2 = static_cast<size_t>(width & ~1);
    f.pairbytes[0] = 2 * w2, f.pairbytes[1] = f.pairbytes[2] = w2 / 2;
    return f;
}

// got is want; large planes are told apart by size and first difference.
testing::AssertionResult sameplane(const std::string& got, const std::string& want)
{
    if (got == want)
        return testing::AssertionSuccess();
    size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at])
        ++at;
    return testing::AssertionFailure() << got.size() << " bytes where " << want.size()
                                       << " are expected, the first difference at byte " << at;
}

// base.Y, .U and .V in dir hold want.
void expectplanes(const std::string& dir, const std::vector<std::string>& want, const std::string& base = "o")
{
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(sameplane(readfile(dir + "/" + base + suffixes[i]), want[static_cast<size_t>(i)])) << base << suffixes[i];
}

StartOptions started(const std::string& stdinpath = "")
{
    StartOptions start;
    start.stdinpath = stdinpath;
    start.argv0 = "pm420";
    return start;
}

// A descriptor closed at the start is the first one an open takes: once
// pm420 opens an output there, a message written to standard error would
// land in that plane.
TEST(Environment, ClosedStandardDescriptors)
{
    // 7x5 warns twice on every run; cut in its second row pair, the first
    // stays.
    const Frame f = frame(p6, 7, 5, 1);
    const struct {
        const char* name;
        std::string file;
        int status;
        std::string err;
        std::vector<std::string> planes;
    } inputs[] = {
        {"whole", f.file, 0, warnings, f.all()},
        {"cut", f.cut(1), 1, warnings + eof, f.first(1)},
    };
    // 0 is the run with all three open, to which the others must be equal.
    for (int closed = 0; closed < 8; ++closed)
        for (const auto& input : inputs) {
            SCOPED_TRACE(testing::Message() << input.name << " image, closed:" << (closed & 1 ? " 0" : "")
                                            << (closed & 2 ? " 1" : "") << (closed & 4 ? " 2" : ""));
            TempDir dir;
            writefile(dir / "in", input.file);
            StartOptions start = started();
            for (int fd = 0; fd < 3; ++fd)
                start.closed[fd] = closed >> fd & 1;
            // The image on standard input where it is open, so that the
            // outputs are the first files opened.
            std::vector<std::string> args = {"o"};
            if (start.closed[0])
                args.push_back("in");
            else
                start.stdinpath = dir / "in";
            const Outcome got = runprogram(pm420, args, dir.path, start);
            EXPECT_EQ(got.status, input.status);
            EXPECT_EQ(got.signal, 0);
            EXPECT_EQ(got.err, start.closed[2] ? "" : input.err);
            EXPECT_EQ(got.out, "");
            expectplanes(dir.path, input.planes);
        }
}

// ulimit -f: the write that crosses the limit fails and is reported, with
// no signal; what was written before stays.
TEST(Environment, FileSizeLimit)
{
    // 320x240: .Y is 76800 bytes, 640 a row pair; .U and .V are 19200, 160
    // a row pair. When a plane's buffer is written depends on its size (64
    // KiB, or the system's in the plain build): the limits are chosen to
    // give the same reports with either.
    const Frame small = frame(p6, 320, 240, 2);
    // 2.1 MB of raster: below the sizes where bands pay, so converted row
    // pair by row pair.
    const Frame large = frame(p5, 1500, 1400, 3);
    const auto toolarge = [](const char* plane) { return "pm420: o"s + plane + " - File too large\n"; };
    const struct Case {
        const char* name;
        const Frame& frame;
        rlim_t limit;
        std::vector<std::string> devnull;  // planes on /dev/null, which has no size
        int status;
        std::string err;
        size_t kept;  // row pairs the planes not reported hold at least: on
                      // the stream, each whose .Y is whole in the file
    } cases[] = {
        {"below a row pair of .Y: .U too", small, 100, {}, 1, toolarge(".Y") + toolarge(".U"), 0},
        {"30 row pairs of .Y", small, 19200, {}, 1, toolarge(".Y"), 30},
        {"40 row pairs of .Y and a byte", small, 25601, {}, 1, toolarge(".Y"), 40},
        {"107 row pairs of .Y and 256 bytes", small, 68736, {}, 1, toolarge(".Y"), 107},
        {"exactly .Y", small, 76800, {}, 0, "", 120},
        {"6 row pairs of .U: .V too", small, 960, {"o.Y"}, 1, toolarge(".U") + toolarge(".V"), 0},
        {".V a byte short", small, 19199, {"o.Y", "o.U"}, 1, toolarge(".V"), 0},
        {".V below a row pair", small, 10, {"o.Y", "o.U"}, 1, toolarge(".V"), 0},
        {"bands: .Y in the middle", large, (1 << 20) + 7, {}, 1, toolarge(".Y"), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        writefile(dir / "in", c.frame.file);
        for (const std::string& name : c.devnull)
            ASSERT_EQ(symlink("/dev/null", (dir / name).c_str()), 0);
        StartOptions start = started();
        start.limits = {{RLIMIT_FSIZE, c.limit}};
        const Outcome got = runprogram(pm420, {"o", "in"}, dir.path, start);
        EXPECT_EQ(got.status, c.status);
        EXPECT_EQ(got.signal, 0);
        EXPECT_EQ(got.err, c.err);
        bool crossing = true;  // the first plane with a size crosses the limit
        const auto reports = std::count(c.err.begin(), c.err.end(), '\n');
        for (int i = 0; i < 3; ++i) {
            const std::string name = "o"s + suffixes[i];
            if (std::find(c.devnull.begin(), c.devnull.end(), name) != c.devnull.end())
                continue;
            const std::string plane = readfile(dir / name), &full = c.frame.planes[i];
            SCOPED_TRACE(name);
            EXPECT_TRUE(sameplane(plane, full.substr(0, plane.size())));
            if (c.status == 0) {
                EXPECT_EQ(plane.size(), full.size());
            } else if (crossing) {
                EXPECT_EQ(plane.size(), c.limit);
            } else if (reports == 1) {
                // Written at the fatal report and checked. After a second
                // report the process ends, and exit writes the rest unchecked.
                EXPECT_GE(plane.size(), c.kept * c.frame.pairbytes[i]);
                EXPECT_EQ(plane.size() % c.frame.pairbytes[i], 0u);
            }
            crossing = false;
        }
    }
}

// Standard error a pipe whose reader has gone: the message is lost, the
// status is still the one promised.
TEST(Environment, StandardErrorABrokenPipe)
{
    const Frame f = frame(p6, 7, 5, 4);
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string input;
        int status;
        std::optional<std::vector<std::string>> planes;  // none: no plane is made
    } cases[] = {
        {"-version", {"-version"}, f.file, 0, std::nullopt},
        {"usage", {}, f.file, 1, std::nullopt},
        {"missing input", {"o", "missing"}, f.file, 1, std::nullopt},
        {"a run with warnings", {"o", "in"}, f.file, 0, f.all()},
        {"a run that fails", {"o", "in"}, f.cut(1), 1, f.first(1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        writefile(dir / "in", c.input);
        StartOptions start = started();
        start.brokenerr = true;
        const Outcome got = runprogram(pm420, c.args, dir.path, start);
        EXPECT_EQ(got.status, c.status);
        EXPECT_EQ(got.signal, 0);
        if (c.planes)
            expectplanes(dir.path, *c.planes);
        else
            EXPECT_FALSE(exists(dir / "o.Y"));
    }
}

// An address-space limit stepped from far too small to enough. Below some
// limit the program cannot be started at all: the kernel refuses the exec or
// kills the process in it, or the C library's start-up (the dynamic loader,
// or a static program's own) cannot map what it needs and ends with status
// 127 and its own message. Where those limits end depends on where the
// system places the mappings, so the signal of a start-up that failed is
// told from pm420's own by the outputs: pm420 creates them first thing.
// Once pm420 runs, it ends with status 0 and the right planes, or with
// status 1 and one line of its own; never with a signal, "terminate called"
// or a second line.
TEST(Environment, AddressSpaceLimit)
{
#ifdef PM420_SANITIZE
    GTEST_SKIP() << "the sanitizers reserve terabytes of address space before main";
#endif
    // 3001 characters: the three names are built on the heap.
    std::string longbase;
    for (int i = 0; i < 1500; ++i)
        longbase += "./";
    longbase += "o";
    const struct {
        const char* name;
        Frame frame;
        std::string base;
        rlim_t step;  // KiB
    } sweeps[] = {
        {"start-up: a small image, a long base name", frame(p6, 8, 4, 5), longbase, 16},
        // Each worker thread needs room for its stack as well.
        {"2.1 MB of raster in bands on four threads", frame(p5, 1500, 1400, 3), "o", 1024},
    };
    setenv("PM420_THREADS", "4", 1);
    for (const auto& sweep : sweeps) {
        SCOPED_TRACE(sweep.name);
        TempDir dir;
        writefile(dir / "in", sweep.frame.file);
        std::vector<std::pair<std::string, rlim_t>> results;  // what each limit gave
        int enough = 0;
        for (rlim_t kib = sweep.step; kib <= (64 << 10) && enough < 8; kib += sweep.step) {
            SCOPED_TRACE(testing::Message() << kib << " KiB");
            for (const char* suffix : suffixes)
                std::remove((dir / (sweep.base + suffix)).c_str());
            StartOptions start = started(dir / "in");
            start.limits = {{RLIMIT_AS, kib << 10}};
            const Outcome got = runprogram(pm420, {sweep.base}, dir.path, start);
            std::string result;
            bool created = false;
            for (const char* suffix : suffixes)
                created = created || exists(dir / (sweep.base + suffix));
            if (got.execerror) {
                result = "exec refused: "s + std::strerror(got.execerror);
            } else if (got.status == 127 && !created) {
                result = "not started: the C library's start-up failed";
            } else if (got.signal == SIGSEGV && got.err.empty() && !created) {
                result = "not started: killed in the exec or the start-up";
            } else {
                EXPECT_EQ(got.signal, 0) << got.err;
                EXPECT_EQ(got.out, "");
                if (got.status == 0) {
                    result = "status 0";
                    ++enough;
                    EXPECT_EQ(got.err, "");
                    expectplanes(dir.path, sweep.frame.all(), sweep.base);
                } else {
                    result = "status " + std::to_string(got.status) + ", " + got.err.substr(0, got.err.find('\n'));
                    EXPECT_EQ(got.status, 1);
                    // One line of pm420's own, or the outputs' opening line,
                    // which has no name before it.
                    EXPECT_TRUE(got.err.rfind("pm420: ", 0) == 0 || got.err.rfind("error opening output files: ", 0) == 0)
                        << got.err;
                    EXPECT_EQ(got.err.find('\n'), got.err.size() - 1) << got.err;
                }
            }
            results.push_back({result, kib});
        }
        EXPECT_EQ(enough, 8) << "no limit up to 64 MiB was enough";
        std::printf("RLIMIT_AS in steps of %d KiB, %s:\n", static_cast<int>(sweep.step), sweep.name);
        for (size_t i = 0; i < results.size(); ++i)
            if (i == 0 || results[i].first != results[i - 1].first)
                std::printf("  from %d KiB: %s\n", static_cast<int>(results[i].second), results[i].first.c_str());
    }
    unsetenv("PM420_THREADS");
}

// Writes bytes into the FIFO at path once a reader has opened it; gives up
// after five seconds without one.
std::thread feedfifo(const std::string& path, const std::string& bytes)
{
    return std::thread([path, bytes] {
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);  // a reader gone early is EPIPE
        for (int tries = 0; tries < 5000; ++tries) {
            const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd < 0) {
                usleep(1000);
                continue;
            }
            fcntl(fd, F_SETFL, 0);
            for (size_t at = 0; at < bytes.size();) {
                const ssize_t n = write(fd, bytes.data() + at, bytes.size() - at);
                if (n <= 0)
                    break;
                at += static_cast<size_t>(n);
            }
            close(fd);
            return;
        }
    });
}

// Only a regular file is emptied by opening it as an output: a device may
// be input and output at once; FIFOs and sockets are read like files.
TEST(Environment, DevicesFifosAndSocketsAsFiles)
{
    const Frame f = frame(p6, 6, 4, 6);
    enum Feed { named,
                fifo,
                socket };
    const std::vector<std::string> none = {"", "", ""};
    const struct Case {
        const char* name;
        std::vector<std::string> args;
        Feed feed;
        std::vector<std::pair<std::string, std::string>> links;  // name, target
        int status;
        std::string err;
        std::optional<std::vector<std::string>> planes;  // of the names not linked; none: not made
    } cases[] = {
        {"/dev/zero as input and as .U", {"o", "/dev/zero"}, named, {{"o.U", "/dev/zero"}}, 1, "pm420: bad magic number - not a ppm, pgm, or pbm file\n", none},
        {"/dev/null as input and as .V", {"o", "/dev/null"}, named, {{"o.V", "/dev/null"}}, 1, "pm420: EOF / read error reading magic number\n", none},
        {"/dev/null as .Y", {"o", "in"}, named, {{"o.Y", "/dev/null"}}, 0, "", f.all()},
        {"a FIFO as input", {"o", "fifo"}, fifo, {}, 0, "", f.all()},
        {"a socket as standard input", {"o"}, socket, {}, 0, "", f.all()},
        {"a regular file as input and as .U", {"o", "in"}, named, {{"o.U", "in"}}, 1, "pm420: o.U is both input and output\n", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        writefile(dir / "in", f.file);
        for (const auto& [name, target] : c.links)
            ASSERT_EQ(symlink(target.c_str(), (dir / name).c_str()), 0);
        StartOptions start = started();
        std::thread feeder;
        int pair[2] = {-1, -1};
        if (c.feed == fifo) {
            ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
            feeder = feedfifo(dir / "fifo", f.file);
        } else if (c.feed == socket) {
            ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
            ASSERT_EQ(send(pair[0], f.file.data(), f.file.size(), MSG_NOSIGNAL), static_cast<ssize_t>(f.file.size()));
            close(pair[0]);
            start.stdinfd = pair[1];
        }
        const Outcome got = runprogram(pm420, c.args, dir.path, start);
        if (feeder.joinable())
            feeder.join();
        if (pair[1] >= 0)
            close(pair[1]);
        EXPECT_EQ(got.status, c.status);
        EXPECT_EQ(got.signal, 0);
        EXPECT_EQ(got.err, c.err);
        EXPECT_EQ(readfile(dir / "in"), f.file);
        for (int i = 0; i < 3; ++i) {
            const std::string name = "o"s + suffixes[i];
            struct stat st;
            const bool linked = lstat((dir / name).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
            if (linked)
                continue;  // a device, never read here
            EXPECT_EQ(exists(dir / name), c.planes.has_value()) << name;
            if (c.planes) {
                EXPECT_TRUE(sameplane(readfile(dir / name), (*c.planes)[static_cast<size_t>(i)])) << name;
            }
        }
        for (const auto& [name, target] : c.links) {
            char text[64] = {};
            EXPECT_EQ(readlink((dir / name).c_str(), text, sizeof text - 1), static_cast<ssize_t>(target.size()));
            EXPECT_EQ(text, target);
        }
    }
}

// An image cut in its fourth row pair, small enough that the three row
// pairs before stay in the planes' buffers until the reader fails: the
// planes are written out and checked after the reader's message.
const Frame& cutframe()
{
    static const Frame f = frame(p6, 64, 8, 7);
    return f;
}

// After a fatal report the planes are flushed .Y, .U, .V: the first that
// cannot be written is reported; the ones before hold the three row pairs.
void expectfoundatexit(const Outcome& got, const std::string& dir, int failing)
{
    const Frame& f = cutframe();
    EXPECT_EQ(got.status, 1);
    EXPECT_EQ(got.signal, 0);
    EXPECT_EQ(got.err, eof + "pm420: out" + suffixes[failing] + " - No space left on device\n");
    for (int i = 0; i < failing; ++i)
        EXPECT_TRUE(sameplane(readfile(dir + "/out" + suffixes[i]), f.first(3)[static_cast<size_t>(i)])) << suffixes[i];
}

TEST(Environment, FullDeviceFoundAtTheFatalReport)
{
    for (int failing = 0; failing < 3; ++failing) {
        SCOPED_TRACE(suffixes[failing]);
        TempDir dir;
        writefile(dir / "in", cutframe().cut(3));
        ASSERT_EQ(symlink("/dev/full", (dir / ("out"s + suffixes[failing])).c_str()), 0);
        expectfoundatexit(runprogram(pm420, {"out", "in"}, dir.path, started()), dir.path, failing);
    }
}

TEST(Environment, SmallFullFileSystem)
{
    if (sysconf(_SC_PAGESIZE) != 4096)
        GTEST_SKIP() << "the cases are laid out in pages of 4 KiB";
    TempDir dir;
    const SmallFileSystem disk(dir / "disk");
    if (disk.error)
        GTEST_SKIP() << "a tmpfs cannot be mounted here: " << std::strerror(disk.error);
    const std::string in = dir / "in";

    // During the run: .Y's writes find 8 KiB free, before .U's first write;
    // .U's, at the fatal report, finds none.
    {
        SCOPED_TRACE("full during the run");
        const Frame f = frame(p6, 320, 240, 2);
        writefile(in, f.file);
        disk.fill(8 << 10);
        const Outcome got = runprogram(pm420, {"out", in}, disk.path, started());
        EXPECT_EQ(got.status, 1);
        EXPECT_EQ(got.signal, 0);
        EXPECT_EQ(got.err, "pm420: out.Y - No space left on device\npm420: out.U - No space left on device\n");
        const std::string y = readfile(disk.path + "/out.Y");
        EXPECT_EQ(y.size(), 8u << 10);
        EXPECT_TRUE(sameplane(y, f.planes[0].substr(0, y.size())));
    }
    // At the fatal report, with room for no plane, for .Y only, for .Y and .U.
    writefile(in, cutframe().cut(3));
    for (int failing = 0; failing < 3; ++failing) {
        SCOPED_TRACE(testing::Message() << "full at the fatal report, pages free: " << failing);
        for (const char* suffix : suffixes)
            std::remove((disk.path + "/out" + suffix).c_str());
        disk.fill(static_cast<size_t>(failing) << 12);
        expectfoundatexit(runprogram(pm420, {"out", in}, disk.path, started()), disk.path, failing);
    }
}

}  // namespace

namespace {

// Threads asked for whose bands do not fit under an address-space limit
// fall back to the calling thread alone, as threads that cannot start do:
// wherever one thread converts the frame, so does any count, given room for
// the one band the calling thread then converts in (the one thread streams).
TEST(Environment, AddressSpaceLimitAtEveryThreadCount)
{
#ifdef PM420_SANITIZE
    GTEST_SKIP() << "the sanitizers reserve terabytes of address space before main";
#endif
    // 6 MB of raster in 18 bands: room for 16 threads, 26 MB of bands.
    const Frame f = frame(p5, 2000, 3000, 6);
    TempDir dir;
    writefile(dir / "in", f.file);
    auto run = [&](const char* threads, rlim_t mib) {
        for (const char* suffix : suffixes)
            std::remove((dir / ("o"s + suffix)).c_str());
        setenv("PM420_THREADS", threads, 1);
        StartOptions start = started(dir / "in");
        start.limits = {{RLIMIT_AS, mib << 20}};
        const Outcome got = runprogram(pm420, {"o"}, dir.path, start);
        unsetenv("PM420_THREADS");
        return got;
    };
    bool alonebefore = false;  // one thread converted the frame with a MiB less
    int checked = 0;
    for (rlim_t mib = 1; mib <= 48; ++mib) {
        for (const char* threads : {"2", "4", "16"}) {
            if (!alonebefore)
                continue;
            SCOPED_TRACE(testing::Message() << "PM420_THREADS=" << threads << ", " << mib << " MiB");
            const Outcome got = run(threads, mib);
            EXPECT_EQ(got.status, 0) << got.err;
            EXPECT_EQ(got.err, "");
            expectplanes(dir.path, f.all());
            ++checked;
        }
        alonebefore = run("1", mib).status == 0;
    }
    EXPECT_GT(checked, 0) << "one thread failed under every limit up to 48 MiB";
}

}  // namespace
