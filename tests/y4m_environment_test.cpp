// pm420y4m started in hostile surroundings: standard descriptors closed,
// file-size limits, full devices and file systems, pipes whose reader goes.
// A run never reports success for a stream it did not write, and a file it
// writes holds whole frames only (the stream header alone if none was
// whole) whatever write fails.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "files.h"
#include "frames.h"
#include "images.h"
#include "instream.h"
#include "process.h"
#include "stream.h"

using namespace std::string_literals;

namespace {

const std::string y4m = PM420Y4M_BINARY;
constexpr int P5 = 'P' * 256 + '5', P6 = 'P' * 256 + '6';
const std::string badout = "pm420y4m: standard output - Bad file descriptor\n";
const std::string badin = "pm420y4m: standard input - Bad file descriptor\n";

// A stream of count random images of one size: the input, the output it
// must give and where each whole piece of the output (the header, then
// each frame) ends.
struct Stream {
    std::string input, output;
    std::vector<size_t> ends;

    // The output up to the last piece that ends at or before limit.
    std::string whole(size_t limit) const
    {
        size_t kept = 0;
        for (size_t end : ends)
            if (end <= limit)
                kept = end;
        return output.substr(0, kept);
    }
};

Stream stream(int format, int width, int height, int count, bool raw, unsigned seed)
{
    std::mt19937 rng(seed);
    Stream s;
    if (!raw) {
        s.output = "YUV4MPEG2 W" + std::to_string(width) + " H" + std::to_string(height) +
                   " F25:1 Ip A1:1 C420jpeg XCOLORRANGE=LIMITED\n";
        s.ends.push_back(s.output.size());
    }
    for (int i = 0; i < count; ++i) {
        const Image image = randomimage(rng, format, width, height);
        const Planes p = modelplanes(image);
        s.input += writepnm(image);
        s.output += (raw ? "" : "FRAME\n") + p.y + p.u + p.v;
        s.ends.push_back(s.output.size());
    }
    return s;
}

StartOptions started(const std::string& stdinpath = "")
{
    StartOptions start;
    start.stdinpath = stdinpath;
    start.argv0 = "pm420y4m";
    return start;
}

// Start-up opens closed descriptors on /dev/null. pm420y4m must not take
// that for the standard output or input it was given: its stream would go
// nowhere, or an input that is not there would read as empty. A named
// output, /dev/null among them, is written as ever.
TEST(Y4mEnvironment, ClosedStandardDescriptors)
{
    const Stream s = stream(P6, 8, 4, 2, false, 1), raw = stream(P6, 8, 4, 2, true, 1);
    enum Where { toout,
                 tofile,
                 nowhere };
    const struct Output {
        const char* name;
        std::vector<std::string> args;
        Where where;
        bool isstdout;  // the output is standard output
        const Stream& want;
    } outputs[] = {
        {"standard output", {}, toout, true, s},
        {"standard output, raw", {"--raw"}, toout, true, raw},
        {"-o /dev/stdout", {"-o", "/dev/stdout"}, toout, true, s},
        {"-o /proc/self/fd/1", {"-o", "/proc/self/fd/1"}, toout, true, s},
        {"-o out", {"-o", "out"}, tofile, false, s},
        {"-o /dev/null", {"-o", "/dev/null"}, nowhere, false, s},
    };
    for (const Output& output : outputs)
        for (const bool fromstdin : {true, false})
            for (int closed = 0; closed < 8; ++closed) {
                SCOPED_TRACE(testing::Message() << output.name << (fromstdin ? ", standard input" : ", a file")
                                                << ", closed:" << (closed & 1 ? " 0" : "") << (closed & 2 ? " 1" : "")
                                                << (closed & 4 ? " 2" : ""));
                TempDir dir;
                writefile(dir / "in", s.input);
                StartOptions start = started(fromstdin ? dir / "in" : "");
                for (int fd = 0; fd < 3; ++fd)
                    start.closed[fd] = closed >> fd & 1;
                std::vector<std::string> args = output.args;
                if (!fromstdin)
                    args.push_back("in");
                int status = 0;
                std::string err;
                if (output.isstdout && start.closed[1])
                    status = 1, err = badout;
                else if (fromstdin && start.closed[0])
                    status = 1, err = badin;
                const Outcome got = runprogram(y4m, args, dir.path, start);
                EXPECT_EQ(got.status, status);
                EXPECT_EQ(got.signal, 0);
                EXPECT_EQ(got.err, start.closed[2] ? "" : err);
                const std::string want = status == 0 ? output.want.output : "";
                EXPECT_TRUE(got.out == (output.where == toout && !start.closed[1] ? want : "")) << got.out.size();
                if (output.where == tofile)
                    EXPECT_TRUE(readfile(dir / "out") == want);
                else
                    EXPECT_FALSE(exists(dir / "out"));
            }
}

// Start-up cannot open /dev/null, with no descriptor left to open (ulimit
// -n 3): both programs end at once with the reason, status 1, wherever
// standard error is open; a closed one takes nothing.
TEST(Y4mEnvironment, NoDescriptorForDevNull)
{
#ifdef PM420_SANITIZE
    GTEST_SKIP() << "the sanitizers' shared runtimes cannot be loaded without a descriptor to open";
#endif
    if (emulated())
        GTEST_SKIP() << "the emulator's shared libraries cannot be loaded without a descriptor to open";
    for (const std::string& program : {y4m, std::string(PM420_BINARY)}) {
        const std::string name = program == y4m ? "pm420y4m" : "pm420";
        for (int closed = 0; closed < 8; ++closed) {
            SCOPED_TRACE(testing::Message() << name << ", closed:" << (closed & 1 ? " 0" : "")
                                            << (closed & 2 ? " 1" : "") << (closed & 4 ? " 2" : ""));
            TempDir dir;
            StartOptions start = started();
            start.argv0 = name;
            for (int fd = 0; fd < 3; ++fd)
                start.closed[fd] = closed >> fd & 1;
            start.limits = {{RLIMIT_NOFILE, 3}};
            const Outcome got = runprogram(program, {"out"}, dir.path, start);
            EXPECT_EQ(got.status, 1);
            EXPECT_EQ(got.signal, 0);
            EXPECT_EQ(got.err, closed & 4 ? "" : name + ": /dev/null - Too many open files\n");
            EXPECT_EQ(got.out, "");
            EXPECT_FALSE(exists(dir / "out") || exists(dir / "out.Y"));
        }
    }
}

// ulimit -f at every byte of a stream of small frames, the output named,
// standard output a file, and standard output a file opened to append to
// what it holds: the write that crosses the limit is reported, and the
// file is cut back to the end of its last whole frame.
TEST(Y4mEnvironment, FileSizeLimitAtEveryByte)
{
    const Stream s = stream(P6, 8, 4, 3, false, 2), raw = stream(P6, 8, 4, 3, true, 2);
    const std::string before = "earlier bytes\n";
    const struct Case {
        const char* name;
        const char* command;  // run by sh with the program as $0
        const Stream& stream;
        std::string before;  // what out holds at the start
        const char* name_in_err;
    } cases[] = {
        {"-o out", "exec \"$0\" --no-atomic -o out in", s, "", "out"},
        {"--raw -o out", "exec \"$0\" --no-atomic --raw -o out in", raw, "", "out"},
        {"standard output", "exec \"$0\" in >out", s, "", "standard output"},
        {"standard output appended", "exec \"$0\" in >>out", s, before, "standard output"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        writefile(dir / "in", c.stream.input);
        const size_t full = c.before.size() + c.stream.output.size();
        for (size_t limit = c.before.size(); limit <= full; ++limit) {
            SCOPED_TRACE(testing::Message() << "limit " << limit);
#ifdef PM420_SANITIZE
            // ThreadSanitizer's runtime ends even an empty program started
            // under a limit of 0, before main.
            if (limit == 0)
                continue;
#endif
            writefile(dir / "out", c.before);
            StartOptions start = started();
            start.argv0 = "";
            start.limits = {{RLIMIT_FSIZE, limit}};
            const Outcome got = runprogram("/bin/sh", {"-c", c.command, inshell(y4m)}, dir.path, start);
            const bool fits = limit == full;
            EXPECT_EQ(got.status, fits ? 0 : 1);
            EXPECT_EQ(got.signal, 0);
            EXPECT_EQ(got.err, fits ? "" : "pm420y4m: "s + c.name_in_err + " - File too large\n");
            ASSERT_TRUE(readfile(dir / "out") == c.before + c.stream.whole(limit - c.before.size()))
                << readfile(dir / "out").size() << " bytes";
        }
    }
}

// A failed write whose cut back fails too (as on an append-only file): the
// file holds part of a frame, which a second line says, with the bytes it
// should end after; a write that took nothing leaves nothing to cut. A limit
// in the header, at its end, and in the first and the third frame, on one
// thread and on four.
TEST(Y4mEnvironment, CutBackThatFails)
{
    const Stream s = stream(P6, 8, 4, 3, false, 2);
    const size_t limits[] = {10, s.ends[0], s.ends[0] + 20, s.ends[2] + 7};
    for (const char* threads : {"1", "4"})
        for (const size_t limit : limits) {
            SCOPED_TRACE(testing::Message() << threads << " threads, limit " << limit);
            TempDir dir;
            writefile(dir / "in", s.input);
            const Outcome got = runforked([&] {
                startinstream(dir.path, threads);
                cutfile = [](int, off_t) {
                    errno = EPERM;
                    return -1;
                };
                const rlimit size{limit, limit};
                if (setrlimit(RLIMIT_FSIZE, &size) != 0)
                    std::abort();
                streaminstream({"in"});
            });
            const size_t whole = s.whole(limit).size();
            std::string err = "pm420y4m: out - File too large\n";
            if (limit > whole)
                err += "pm420y4m: out holds part of a frame after its first " + std::to_string(whole) +
                       " bytes: cutting it back failed - Operation not permitted\n";
            EXPECT_EQ(got.status, 1);
            EXPECT_EQ(got.err, err);
            EXPECT_TRUE(readfile(dir / "out") == s.output.substr(0, limit)) << readfile(dir / "out").size() << " bytes";
        }
}

// A full file system at a page boundary inside the header, inside the
// first, the second and the third frame: the file holds what was whole.
TEST(Y4mEnvironment, SmallFullFileSystem)
{
    if (sysconf(_SC_PAGESIZE) != 4096)
        GTEST_SKIP() << "the cases are laid out in pages of 4 KiB";
    TempDir dir;
    const SmallFileSystem disk(dir / "disk");
    if (disk.error)
        GTEST_SKIP() << "a tmpfs cannot be mounted here: " << std::strerror(disk.error);
    // 64x48: a frame is 4614 bytes, so each page boundary falls in another
    // piece of the stream.
    const Stream s = stream(P6, 64, 48, 4, false, 3);
    writefile(dir / "in", s.input);
    for (size_t pages = 0; pages < 4; ++pages) {
        SCOPED_TRACE(testing::Message() << pages << " pages free");
        std::remove((disk.path + "/out").c_str());
        disk.fill(pages << 12);
        const Outcome got = runprogram(y4m, {"--no-atomic", "-o", "out", dir / "in"}, disk.path, started());
        EXPECT_EQ(got.status, 1);
        EXPECT_EQ(got.signal, 0);
        EXPECT_EQ(got.err, "pm420y4m: out - No space left on device\n");
        const std::string out = readfile(disk.path + "/out");
        EXPECT_TRUE(out == s.whole(pages << 12)) << out.size() << " bytes";
        EXPECT_EQ(out.size(), pages ? s.ends[pages - 1] : 0);  // nothing, the header, then each frame
    }
}

// Devices that take nothing and pipes whose reader goes: what cannot be
// cut back is reported all the same, and a reader has had a prefix of the
// stream. Frames of 1.5 MB, more than a pipe's buffer holds.
TEST(Y4mEnvironment, FullDevicesAndBrokenPipes)
{
    const Stream s = stream(P5, 1024, 1024, 3, false, 4);
    const struct Case {
        const char* name;
        std::string command;  // run by bash with the program as $0
        int status;
        std::string err;
        bool readback;  // got holds what a reader took: a prefix
    } cases[] = {
        {"-o /dev/full", "exec \"$0\" -o /dev/full in", 1, "pm420y4m: /dev/full - No space left on device\n", false},
        {"--raw -o /dev/full", "exec \"$0\" --raw -o /dev/full in", 1, "pm420y4m: /dev/full - No space left on device\n", false},
        {"standard output /dev/full", "exec \"$0\" in >/dev/full", 1, "pm420y4m: standard output - No space left on device\n", false},
        {"standard output a pipe, its reader gone after a frame and a half",
         "\"$0\" in | head -c 2400000 >got; exit ${PIPESTATUS[0]}", 1, "pm420y4m: standard output - Broken pipe\n", true},
        {"standard output a pipe, its reader gone in the header",
         "\"$0\" in | head -c 10 >got; exit ${PIPESTATUS[0]}", 1, "pm420y4m: standard output - Broken pipe\n", true},
        {"a FIFO, its reader gone after a frame",
         "mkfifo fifo; head -c 1572870 fifo >got & \"$0\" -o fifo in; status=$?; wait; exit $status", 1,
         "pm420y4m: fifo - Broken pipe\n", true},
        {"standard error a pipe nobody reads, the run fails",
         "\"$0\" -o /dev/full in 2>&1 | true; exit ${PIPESTATUS[0]}", 1, "", false},
        {"standard error a pipe nobody reads, the run succeeds",
         "\"$0\" -o /dev/null --progress in 2>&1 | true; exit ${PIPESTATUS[0]}", 0, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        writefile(dir / "in", s.input);
        const Outcome got = runprogram("/bin/bash", {"-c", c.command, inshell(y4m)}, dir.path);
        EXPECT_EQ(got.status, c.status);
        EXPECT_EQ(got.signal, 0);
        EXPECT_EQ(got.err, c.err);
        EXPECT_EQ(got.out, "");
        if (c.readback) {
            const std::string read = readfile(dir / "got");
            EXPECT_GT(read.size(), 0u);
            EXPECT_TRUE(read == s.output.substr(0, read.size())) << read.size() << " bytes";
        }
    }
}

}  // namespace

namespace {

// An address-space limit stepped from too small to enough, on the paths
// that allocate as they convert (rows through linear light, on one thread
// and on four): each run writes the whole stream with status 0, or ends
// with status 1 and one line of pm420y4m's own; never "terminate called"
// or a signal.
TEST(Y4mEnvironment, AddressSpaceLimit)
{
#ifdef PM420_SANITIZE
    GTEST_SKIP() << "the sanitizers reserve terabytes of address space before main";
#endif
    // Rows of a million pixels: those made for the conversion are then most
    // of what the run allocates.
    const Stream s = stream(P6, 1000000, 2, 1, true, 31);
    TempDir dir;
    writefile(dir / "in", s.input);
    const std::vector<std::string> args = {"--raw", "--input-transfer", "srgb", "--transfer", "linear", "in"};
    const Outcome whole = runprogram(y4m, args, dir.path);
    ASSERT_EQ(whole.status, 0) << whole.err;
    for (const char* threads : {"1", "4"}) {
        setenv("PM420_THREADS", threads, 1);
        int enough = 0;
        for (rlim_t mib = 8; mib <= 160 && enough < 3; mib += 2) {
            SCOPED_TRACE(testing::Message() << "PM420_THREADS=" << threads << ", " << mib << " MiB");
            StartOptions start;
            start.limits = {{RLIMIT_AS, mib << 20}};
            const Outcome got = runprogram(y4m, args, dir.path, start);
            if (got.status == 127 && got.out.empty())
                continue;  // the C library's start-up could not map what it needs
            EXPECT_EQ(got.signal, 0) << got.err;
            if (got.status == 0) {
                ++enough;
                EXPECT_TRUE(got.out == whole.out);
                continue;
            }
            EXPECT_EQ(got.status, 1);
            EXPECT_EQ(got.err.rfind("pm420y4m: ", 0), 0u) << got.err;
            EXPECT_EQ(got.err.find('\n'), got.err.size() - 1) << got.err;
        }
        EXPECT_EQ(enough, 3) << "no limit up to 160 MiB was enough";
    }
    unsetenv("PM420_THREADS");
}

}  // namespace
