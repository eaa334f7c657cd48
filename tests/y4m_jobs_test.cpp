// pm420y4m in long jobs and many of them: lists of inputs, pieces that join
// into one stream, chunks run by GNU parallel in any order, and the stop
// signals, which end a run on a frame boundary.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "files.h"
#include "images.h"
#include "interrupts.h"
#include "names.h"
#include "pm.h"
#include "process.h"
#include "tools.h"

namespace {

using namespace std::string_literals;

const std::string y4m = PM420Y4M_BINARY;
const std::string y4mreference = PM420Y4M_REFERENCE_BINARY;
const std::string hint = "Try 'pm420y4m --help' for more information.\n";

constexpr int P1 = 'P' * 256 + '1', P2 = 'P' * 256 + '2', P3 = 'P' * 256 + '3', P4 = 'P' * 256 + '4',
              P5 = 'P' * 256 + '5', P6 = 'P' * 256 + '6';

// Images of every encoding, of one odd size, each in a file of its own:
// f0 ... f{count-1}.
std::vector<std::string> writeimages(const TempDir& dir, int count, int width = 9, int height = 7)
{
    std::mt19937 rng(23);
    const int formats[] = {P6, P3, P5, P4, P1, P2};
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        names.push_back("f" + std::to_string(i));
        writefile(dir / names.back(), writepnm(randomimage(rng, formats[i % 6], width, height)));
    }
    return names;
}

std::vector<std::string> plus(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A list names the inputs as the command line would: the command line's
// names first, then the list's, an empty name passed over, "-" a file of
// that name; read from a file or standard input, one a line or NUL-ended.
TEST(Y4mJobs, FilesFromReadsNamesInOrder)
{
    TempDir dir;
    const std::vector<std::string> names = writeimages(dir, 5, 10, 8);
    rename((dir / "f4").c_str(), (dir / "-").c_str());
    const Outcome whole = runprogram(y4m, {"f0", "f1", "f2", "f3", "./-"}, dir.path);
    ASSERT_EQ(whole.status, 0);
    const struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string list;
        bool fromstdin;
    } cases[] = {
        {"lines", {"--files-from", "list"}, "f0\nf1\nf2\nf3\n-\n", false},
        {"no line end at the end", {"--files-from=list"}, "f0\nf1\nf2\nf3\n-", false},
        {"empty lines", {"--files-from", "list"}, "\nf0\n\n\nf1\nf2\nf3\n-\n\n", false},
        {"names on the command line first", {"--files-from", "list", "f0", "f1"}, "f2\nf3\n-\n", false},
        {"NUL-ended", {"-0", "--files-from", "list"}, "f0\0f1\0f2\0\0f3\0-\0"s, false},
        {"NUL-ended, the last unended", {"--null", "--files-from", "list"}, "f0\0f1\0f2\0f3\0-"s, false},
        {"from standard input", {"--files-from", "-"}, "f0\nf1\nf2\nf3\n-\n", true},
        {"from standard input, NUL-ended", {"--files-from", "-", "-0", "f0"}, "f1\0f2\0f3\0-\0"s, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writefile(dir / "list", c.list);
        for (const std::string& program : {y4m, y4mreference}) {
            const Outcome got = runprogram(program, c.args, dir.path, c.fromstdin ? dir / "list" : "");
            EXPECT_EQ(got.status, 0);
            EXPECT_EQ(got.err, "");
            EXPECT_TRUE(got.out == whole.out) << got.out.size() << " bytes";
        }
    }
    // Names after the last frame wanted are not read: a bad one goes unseen.
    writefile(dir / "list", "f0\nf1\nmissing\nf\0"s);
    const Outcome two = runprogram(y4m, {"--frames", "2", "--files-from", "list"}, dir.path);
    EXPECT_EQ(two.status, 0);
    EXPECT_TRUE(two.out == runprogram(y4m, {"f0", "f1"}, dir.path).out);
}

// The list's faults: one that cannot be opened or is the output ends the
// run before the output is made; a list without a name, a name that cannot
// be opened, and a NUL-ended list read as lines fail with the list named.
// Usage errors write nothing.
TEST(Y4mJobs, FilesFromFaults)
{
    const struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string list;
        int status;
        std::string err;
        bool outmade;  // whether the output file "out" is there afterwards
    } cases[] = {
        {"no such list", {"--files-from", "nolist"}, "", 1, "pm420y4m: nolist - No such file or directory\n", false},
        {"the list as output", {"--files-from", "list", "-o", "list"}, "f0\n", 1, "pm420y4m: list is both input and output\n", false},
        {"an empty list", {"--files-from", "list"}, "\n\n", 1, "pm420y4m: list holds no name: no input to read\n", true},
        {"a name missing", {"--files-from", "list"}, "f0\nmissing\n", 1, "pm420y4m: missing - No such file or directory\n", true},
        {"a listed name is the output", {"--files-from", "list"}, "f0\nout\n", 1, "pm420y4m: out is both input and output\n", true},
        {"NUL-ended, read as lines", {"--files-from", "list"}, "f0\0f1\0"s, 1, "pm420y4m: list: line 1 holds a NUL byte: for names ended by NUL bytes give -0\n", true},
        {"standard input twice", {"--files-from", "-", "f0", "-"}, "", 2, "pm420y4m: standard input holds the list of --files-from -, so it cannot be an input too\n" + hint, false},
        {"-0 without a list", {"-0", "f0"}, "", 2, "pm420y4m: -0 is for the names of --files-from: give the list too\n" + hint, false},
        {"an empty list name", {"--files-from="}, "", 2, "pm420y4m: invalid list '' for --files-from: give a file name, or - for standard input\n" + hint, false},
        {"--no-header and raw", {"--no-header", "--raw", "f0"}, "", 2, "pm420y4m: --no-header is for a stream: raw frames have no header anyway\n" + hint, false},
        {"--header-only and raw", {"--header-only", "--raw", "f0"}, "", 2, "pm420y4m: --header-only is for a stream: raw frames have no header\n" + hint, false},
        {"both halves", {"--header-only", "--no-header", "f0"}, "", 2, "pm420y4m: --no-header and --header-only exclude each other: a header and its frames are two runs\n" + hint, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        writeimages(dir, 1, 10, 8);
        if (!c.list.empty())
            writefile(dir / "list", c.list);
        const bool hasoutput = std::find(c.args.begin(), c.args.end(), "-o") != c.args.end();
        const Outcome got = runprogram(y4m, hasoutput ? c.args : plus({"--no-atomic", "-o", "out"}, c.args), dir.path);
        EXPECT_EQ(got.status, c.status);
        EXPECT_EQ(got.err, c.err);
        EXPECT_EQ(exists(dir / "out"), c.outmade);
        if (hasoutput) {
            EXPECT_EQ(readfile(dir / "list"), c.list);  // not emptied
        }
    }
}

// A terminal's master end, its other end closed after taking bytes: a read
// gives the bytes, then fails with EIO. -1 where there is no terminal.
int hungupterminal(const std::string& bytes)
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        return -1;
    const int other = open(ptsname(master), O_RDWR | O_NOCTTY);
    if (other < 0)
        return -1;
    termios modes;
    if (tcgetattr(other, &modes) != 0)
        return -1;
    cfmakeraw(&modes);  // the bytes as they are, NUL bytes and line ends too
    if (tcsetattr(other, TCSANOW, &modes) != 0 ||
        write(other, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        return -1;
    close(other);
    return master;
}

// A list whose read fails: the frames of the names before the failure,
// then the list's name and the reason, status 1; the bytes of a line the
// failure cut short are no name, though a file of that name exists.
TEST(Y4mJobs, FilesFromReadError)
{
    TempDir dir;
    writeimages(dir, 2, 10, 8);
    rename((dir / "f1").c_str(), (dir / "t").c_str());
    const std::string one = runprogram(y4m, {"f0"}, dir.path).out;
    const struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string list;
        std::string out;  // before the failure
    } cases[] = {
        {"a line cut short after a whole one", {"--files-from", "-"}, "f0\nt", one},
        {"the first line cut short", {"--files-from", "-"}, "t", ""},
        {"a NUL-ended name cut short", {"--files-from", "-", "-0"}, "f0\0t"s, one},
        {"the failure at a line end", {"--files-from", "-"}, "f0\n", one},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::string& program : {y4m, y4mreference}) {
            const int list = hungupterminal(c.list);
            if (list < 0)
                GTEST_SKIP() << "no terminal to read: " << std::strerror(errno);
            StartOptions start;
            start.stdinfd = list;
            start.argv0 = "pm420y4m";
            const Outcome got = runprogram(program, c.args, dir.path, start);
            close(list);
            EXPECT_EQ(got.status, 1);
            EXPECT_EQ(got.err, "pm420y4m: standard input - Input/output error\n");
            EXPECT_TRUE(got.out == c.out) << got.out.size() << " bytes";
        }
    }
}

// The names of a list read from a pipe, a signal caught without SA_RESTART
// breaking off the wait for every few bytes: the names as they are.
TEST(Y4mJobs, FilesFromReadsGoOnAfterASignal)
{
    for (const bool nul : {false, true}) {
        const std::string list = nul ? "f0\0\0a longer name, with spaces\0-\0last"s : "f0\n\na longer name, with spaces\n-\nlast";
        const Outcome got = runforked([&] {
            static char name[] = "pm420y4m";
            static char* argv[] = {name, nullptr};
            int argc = 1;
            ppm_init(&argc, argv);
            catchalarms();
            int ends[2];
            if (pipe(ends) != 0 || dup2(ends[0], 0) != 0)
                std::abort();
            close(ends[0]);
            std::thread feeder(feedinterrupted, ends[1], list, size_t{3}, thisthread());
            names listed;
            opennames(&listed, "-", nul);
            while (const char* next = nextname(&listed))
                std::printf("%s|", next);
            feeder.join();
            std::printf(interruptions() > 0 ? "interrupted\n" : "never interrupted\n");
            closenames(&listed);
        });
        EXPECT_EQ(got.err, "");
        EXPECT_EQ(got.status, 0);
        EXPECT_EQ(got.out, "f0|a longer name, with spaces|./-|last|interrupted\n");
    }
}

std::string header(int w2, int h2)
{
    return "YUV4MPEG2 W" + std::to_string(w2) + " H" + std::to_string(h2) +
           " F25:1 Ip A1:1 C420jpeg XCOLORRANGE=LIMITED\n";
}

// Pieces made apart join into the whole run's stream, byte for byte: a
// header of its own then pieces without one, or the first range as usual
// then the rest without; over ranges, lists and runs past the end. ffprobe
// and x264 then read every frame.
TEST(Y4mJobs, PiecesJoinIntoTheWholeStream)
{
    TempDir dir;
    const std::vector<std::string> images = writeimages(dir, 11, 65, 49);
    writefile(dir / "list0", "f0\nf1\nf2\nf3\n");
    writefile(dir / "list1", "f4\n");
    writefile(dir / "list2", "f5\nf6\nf7\nf8\nf9\nf10\n");
    const Outcome whole = runprogram(y4m, images, dir.path);
    ASSERT_EQ(whole.status, 0) << whole.err;
    ASSERT_EQ(whole.out.size(), header(64, 48).size() + 11 * (6 + 64 * 48 * 3 / 2));
    using Args = std::vector<std::string>;
    const Args headeronly = plus({"--header-only"}, images), noheader = plus({"--no-header"}, images);
    const struct Case {
        const char* name;
        std::vector<Args> pieces;
    } cases[] = {
        {"a header, then ranges", {headeronly, plus({"--skip=0", "--frames=4"}, noheader), plus({"--skip=4", "--frames=1"}, noheader), plus({"--skip=5"}, noheader)}},
        {"a header, then a range past the end", {headeronly, plus({"--frames=11"}, noheader), plus({"--skip=11", "-q"}, noheader)}},
        {"the header of a range", {plus({"--skip=9", "--header-only"}, images), plus({"--frames=9"}, noheader), plus({"--skip=9", "--frames=5"}, noheader)}},
        {"the first range with its header", {plus({"--frames=3"}, images), plus({"--skip=3"}, noheader)}},
        {"a header, then lists", {{"--header-only", "f0"}, {"--no-header", "--files-from", "list0"}, {"--no-header", "--files-from", "list1"}, {"--no-header", "--files-from", "list2"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string joined;
        for (const Args& piece : c.pieces) {
            const Outcome got = runprogram(y4m, piece, dir.path);
            EXPECT_EQ(got.status, 0);
            joined += got.out;
        }
        EXPECT_TRUE(joined == whole.out) << joined.size() << " bytes";
    }

    // The header alone, and a piece of frames, each FRAME line and all.
    EXPECT_TRUE(runprogram(y4m, headeronly, dir.path).out == header(64, 48));
    EXPECT_TRUE(runprogram(y4m, plus({"--skip=10"}, noheader), dir.path).out == whole.out.substr(whole.out.size() - 6 - 4608));

    NEED(ffprobe, "ffprobe");
    std::string joined;
    for (const Args& piece : cases[0].pieces)
        joined += runprogram(y4m, piece, dir.path).out;
    writefile(dir / "joined.y4m", joined);
    const std::string probed = runtool(ffprobe, {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries", "stream=width,height,nb_read_frames", "-of", "default=nw=1", "joined.y4m"}, dir);
    EXPECT_EQ(probed, "width=64\nheight=48\nnb_read_frames=11\n");
    NEED(x264, "x264");
    runtool(x264, {"--quiet", "--qp", "0", "--demuxer", "y4m", "-o", "joined.264", "joined.y4m"}, dir);
    const std::string encoded = runtool(ffprobe, {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries", "stream=nb_read_frames", "-of", "default=nw=1", "joined.264"}, dir);
    EXPECT_EQ(encoded, "nb_read_frames=11\n");
}

const std::string parallel = "/usr/bin/parallel";

// A shell command's outcome in dir, Y4M and PM420 in it the programs' paths.
Outcome shell(const TempDir& dir, std::string script)
{
    for (const auto& [word, program] : {std::pair{"Y4M", inshell(y4m)}, std::pair{"PM420", inshell(PM420_BINARY)}})
        for (size_t at; (at = script.find(word)) != std::string::npos;)
            script.replace(at, std::strlen(word), "'" + program + "'");
    return runprogram("/bin/sh", {"-c", script}, dir.path);
}

// The recipes for many machines, run here: GNU parallel runs the chunks in
// a shuffled order, as machines finish them, and the pieces joined are the
// one-machine run's bytes; so are pm420's planes of each frame, made by
// parallel, against the raw frames.
TEST(Y4mJobs, ChunksRunInAnyOrderJoinIntoTheWholeRun)
{
    if (access(parallel.c_str(), X_OK) != 0)
        GTEST_SKIP() << "GNU parallel is not installed: chunks run by it are not tested";
    TempDir dir;
    std::mt19937 rng(5);
    std::string all;
    for (int i = 0; i < 23; ++i) {
        const std::string image = writepnm(randomimage(rng, i % 2 ? P6 : P5, 32, 18), {true, &rng});
        all += image;
        writefile(dir / ("frame" + std::to_string(1000 + i) + ".ppm"), image);
    }
    writefile(dir / "all.ppm", all);
    const Outcome whole = runprogram(y4m, {"all.ppm"}, dir.path);
    const Outcome wholeraw = runprogram(y4m, {"--raw", "all.ppm"}, dir.path);
    ASSERT_EQ(whole.status, 0);
    ASSERT_EQ(wholeraw.out.size(), 23u * 32 * 18 * 3 / 2);
    const struct Case {
        const char* name;
        std::string script;
        const std::string* expected;
    } cases[] = {
        {"ranges, then a header",
         "parallel --will-cite --shuf -j 4 \"Y4M --no-header --skip \\$(({} * 5)) --frames 5 -o part{}.y4m all.ppm\" ::: 0 1 2 3 4 &&\n"
         "Y4M --header-only all.ppm && cat part0.y4m part1.y4m part2.y4m part3.y4m part4.y4m",
         &whole.out},
        {"raw ranges",
         "parallel --will-cite --shuf -j 4 \"Y4M --raw --skip \\$(({} * 4)) --frames 4 -o part{}.yuv all.ppm\" ::: 0 1 2 3 4 5 &&\n"
         "cat part0.yuv part1.yuv part2.yuv part3.yuv part4.yuv part5.yuv",
         &wholeraw.out},
        {"lists of files",
         "ls frame*.ppm | split -l 6 -d - list. &&\n"
         "parallel --will-cite --shuf -j 4 \"Y4M --no-header --files-from {} -o {}.y4m\" ::: list.?? &&\n"
         "Y4M --header-only frame1000.ppm && cat list.00.y4m list.01.y4m list.02.y4m list.03.y4m",
         &whole.out},
        {"pm420's planes, a process a frame",
         "parallel --will-cite --shuf -j 4 \"PM420 {.} {}\" ::: frame*.ppm &&\n"
         "for f in frame*.ppm; do cat \"${f%.ppm}.Y\" \"${f%.ppm}.U\" \"${f%.ppm}.V\"; done",
         &wholeraw.out},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome got = shell(dir, c.script);
        EXPECT_EQ(got.status, 0) << got.err;
        EXPECT_TRUE(got.out == *c.expected) << got.out.size() << " bytes against " << c.expected->size();
    }
}

// A run of pm420y4m with its standard input a pipe the test writes and
// its output a file or a pipe the test reads, its standard error a file.
struct Job {
    pid_t pid = -1;
    int in = -1;   // the write end of its standard input
    int out = -1;  // the read end of its output, when that is a pipe
    TempDir dir;

    Job(const std::vector<std::string>& args, bool outpipe, const std::string& input = "",
        bool ignorehup = false)
    {
        int inpipe[2], outfds[2] = {-1, -1};
        if (pipe(inpipe) != 0 || (outpipe && pipe(outfds) != 0))
            std::abort();
        if (!input.empty())
            writefile(dir / "input", input);
        const std::string program = inshell(y4m);
        pid = fork();
        if (pid == 0) {
            for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
                std::signal(signal, SIG_DFL);
            if (ignorehup)
                std::signal(SIGHUP, SIG_IGN);
            const int err = open((dir / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int in = input.empty() ? inpipe[0] : open((dir / "input").c_str(), O_RDONLY);
            const int out = outpipe ? outfds[1] : open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (err < 0 || in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
                _exit(127);
            for (int fd = 3; fd < 1024; ++fd)
                close(fd);
            std::vector<char*> argv = {const_cast<char*>(program.c_str())};
            for (const std::string& arg : args)
                argv.push_back(const_cast<char*>(arg.c_str()));
            argv.push_back(nullptr);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
        close(inpipe[0]);
        in = inpipe[1];
        if (outpipe) {
            close(outfds[1]);
            out = outfds[0];
        }
        std::signal(SIGPIPE, SIG_IGN);  // a write to a run that has ended fails instead
    }
    ~Job()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        close(in), close(out);
    }

    void feed(const std::string& bytes) const
    {
        for (size_t at = 0; at < bytes.size();) {
            const ssize_t n = write(in, bytes.data() + at, bytes.size() - at);
            if (n <= 0)
                return;  // it has ended
            at += static_cast<size_t>(n);
        }
    }
    // Waits for the run to have read from its input, fed bytes, and so to
    // be past its start.
    bool started(size_t fed) const
    {
        int held = 0;
        for (int i = 0; i < 120000; ++i) {  // a hang guard, not a timing
            if (ioctl(in, FIONREAD, &held) != 0 || static_cast<size_t>(held) < fed)
                return true;
            usleep(1000);
        }
        return false;
    }
    // Waits for the output file to hold size bytes, as the run writes it.
    bool outgrows(size_t size) const
    {
        for (int i = 0; i < 120000; ++i) {  // a hang guard, not a timing
            struct stat st;
            if (stat((dir / "out").c_str(), &st) == 0 && static_cast<size_t>(st.st_size) >= size)
                return true;
            usleep(1000);
        }
        return false;
    }
    // Its exit status (-1 for a signal's end), after the rest of a piped
    // output is read into piped. A run that goes on after a stop signal
    // is a failure, ended after two minutes.
    int finish(std::string* piped = nullptr)
    {
        if (out >= 0) {
            char buffer[65536];
            for (ssize_t n; (n = read(out, buffer, sizeof buffer)) > 0;)
                piped->append(buffer, static_cast<size_t>(n));
        }
        int status = 0;
        for (int i = 0; i < 1200 && waitpid(pid, &status, WNOHANG) == 0; ++i)
            usleep(100000);
        if (waitpid(pid, &status, WNOHANG) == 0) {
            ADD_FAILURE() << "the run goes on after the stop signal";
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

struct Stop {
    int signal;
    const char* name;
};
const Stop stops[] = {{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};

// One image of 640x480, its stream's header and its frame.
struct Frame {
    std::string image, header, frame;
    Frame()
    {
        std::mt19937 rng(3);
        image = writepnm(randomimage(rng, P6, 640, 480));
        TempDir dir;
        writefile(dir / "image", image);
        const Outcome one = runprogram(y4m, {"image"}, dir.path);
        header = one.out.substr(0, one.out.find('\n') + 1);
        frame = one.out.substr(header.size());
    }
    std::string frames(long long count) const
    {
        std::string text = header;
        for (long long i = 0; i < count; ++i)
            text += frame;
        return text;
    }
};

// ThreadSanitizer runs a signal's handler only at the next call it
// intercepts: a read the signal broke off has returned, and has been
// reported as a failed read, by then, and a read the handler should have
// ended waits on. No other build defers it so.
#if defined(__SANITIZE_THREAD__)
#define PM420_DEFERRED_SIGNALS
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define PM420_DEFERRED_SIGNALS
#endif
#endif
#ifdef PM420_DEFERRED_SIGNALS
#define NEED_PROMPT_SIGNALS() GTEST_SKIP() << "ThreadSanitizer defers signal handlers past a read they break off"
#else
#define NEED_PROMPT_SIGNALS()
#endif

std::string interrupted(long long frames)
{
    return "pm420y4m: interrupted after " + std::to_string(frames) + (frames == 1 ? " frame\n" : " frames\n");
}

// A stop signal while the run waits for its next image, or for the rest of
// one: the frames so far and nothing more, status 128 + the signal, the line
// that says how many, after the progress line, ended.
TEST(Y4mJobs, StopSignalsWhileReading)
{
    NEED_PROMPT_SIGNALS();
    const Frame f;
    for (const Stop& stop : stops)
        for (const int frames : {1, 3})
            for (const bool midimage : {false, true}) {
                SCOPED_TRACE(std::string(stop.name) + " after " + std::to_string(frames) +
                             (midimage ? " images and a half" : " images"));
                Job run({"--progress", "-o", "-"}, false);
                for (int i = 0; i < frames; ++i)
                    run.feed(f.image);
                if (midimage)
                    run.feed(f.image.substr(0, f.image.size() / 2));
                ASSERT_TRUE(run.outgrows(f.frames(frames).size()));
                kill(run.pid, stop.signal);
                EXPECT_EQ(run.finish(), 128 + stop.signal);
                EXPECT_TRUE(readfile(run.dir / "out") == f.frames(frames));
                const std::string err = readfile(run.dir / "err");
                const size_t last = err.rfind('\r');
                ASSERT_NE(last, std::string::npos) << err;
                EXPECT_EQ(err.substr(last + 1, err.find(',', last) - last - 1),
                          std::to_string(frames) + (frames == 1 ? " frame" : " frames"));
                EXPECT_EQ(err.substr(err.find('\n', last)), "\n" + interrupted(frames));
            }
}

// A stop signal at many points of a run fed in pieces that fall anywhere in
// an image (reading, converting or writing): the output is the frames the
// line counts, each whole, and no more than the images fed.
TEST(Y4mJobs, StopSignalsAtManyPoints)
{
    NEED_PROMPT_SIGNALS();
    const Frame f;
    std::string images;
    for (int i = 0; i < 8; ++i)
        images += f.image;
    const size_t piece = 65521;
    for (const Stop& stop : stops)
        for (size_t pieces = 1; pieces * piece < images.size(); pieces += 9) {
            SCOPED_TRACE(std::string(stop.name) + " after " + std::to_string(pieces) + " pieces");
            Job run({"-q"}, false);
            run.feed(images.substr(0, pieces * piece));
            ASSERT_TRUE(run.started(pieces * piece));
            kill(run.pid, stop.signal);
            EXPECT_EQ(run.finish(), 128 + stop.signal);
            const std::string out = readfile(run.dir / "out"), err = readfile(run.dir / "err");
            const long long frames = out.empty() ? 0 : static_cast<long long>((out.size() - f.header.size()) / f.frame.size());
            EXPECT_LE(frames, static_cast<long long>(pieces * piece / f.image.size()));
            EXPECT_TRUE(out == (frames == 0 ? "" : f.frames(frames))) << out.size() << " bytes";
            EXPECT_EQ(err, interrupted(frames));
        }
}

// A stop signal while the run waits in a write to a full pipe, part of a
// frame taken: it finishes that frame for the reader, then stops.
TEST(Y4mJobs, StopSignalsInAWriteFinishTheFrame)
{
    const Frame f;
    std::string images;
    for (int i = 0; i < 12; ++i)
        images += f.image;
    for (const Stop& stop : stops)
        for (const int frames : {0, 2}) {
            SCOPED_TRACE(std::string(stop.name) + " with " + std::to_string(frames) + " frames read");
            Job run({"-q"}, true, images);
            // Read a frame and a half, more, then let the pipe fill.
            std::string out(f.frames(frames).size() + f.frame.size() / 2, '\0');
            for (size_t at = 0; at < out.size();) {
                const ssize_t n = read(run.out, out.data() + at, out.size() - at);
                ASSERT_GT(n, 0);
                at += static_cast<size_t>(n);
            }
            // The run is in a write once the system says so of one of its
            // threads (the writer may be a thread of its own); where it
            // cannot, once the pipe is as good as full.
            const std::filesystem::path tasks = "/proc/" + std::to_string(run.pid) + "/task";
            bool inwrite = false;
            for (int i = 0; i < 120000 && !inwrite; ++i) {  // a hang guard
                usleep(1000);
                std::string where;
                std::error_code error;
                for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
                    const std::string one = readfile(task.path() / "wchan");
                    where = one.find("pipe_write") != std::string::npos ? one : where.empty() ? one
                                                                                              : where;
                }
                int held = 0;
                ASSERT_EQ(ioctl(run.out, FIONREAD, &held), 0);
                inwrite = where.find("pipe_write") != std::string::npos ||
                          ((where.empty() || where == "0") && held > 0 && held >= fcntl(run.out, F_GETPIPE_SZ) - 65536);
            }
            ASSERT_TRUE(inwrite);
            kill(run.pid, stop.signal);
            EXPECT_EQ(run.finish(&out), 128 + stop.signal);
            const long long written = static_cast<long long>((out.size() - f.header.size()) / f.frame.size());
            EXPECT_GT(written, frames);
            EXPECT_LT(written, 12);
            EXPECT_TRUE(out == f.frames(written)) << out.size() << " bytes";
            EXPECT_EQ(readfile(run.dir / "err"), interrupted(written));
        }
}

// What the system says the threads of process pid wait in, one line each.
std::string waitsin(pid_t pid)
{
    std::string where;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error))
        where += readfile(task.path() / "wchan") + "\n";
    return where;
}

// Whether the system says where a thread waits: a thread of ours waiting in
// a read of a pipe.
bool sayswherethreadswait()
{
    static const bool says = [] {
        int ends[2];
        if (pipe(ends) != 0)
            std::abort();
        std::atomic<pid_t> reader{0};
        std::thread waiting([&] {
            reader = static_cast<pid_t>(syscall(SYS_gettid));
            char byte;
            EXPECT_EQ(read(ends[0], &byte, 1), 1);
        });
        bool found = false;
        for (int i = 0; i < 2000 && !found; ++i) {  // a hang guard
            found = reader != 0 && readfile("/proc/self/task/" + std::to_string(reader) + "/wchan").find("pipe") !=
                                       std::string::npos;
            usleep(1000);
        }
        EXPECT_EQ(write(ends[1], "x", 1), 1);
        waiting.join();
        close(ends[0]), close(ends[1]);
        return found;
    }();
    return says;
}

// A reader of the output that goes away while the input stalls, its
// producer holding it open: the run ends at once with the output's failure,
// on four threads as on one, where the failed write is the reading thread's
// own, whatever the reading waits on: the rest of a raster (the converters'
// reads), a header or the next image (the reading thread's), samples that
// are read as they are converted, or the next name of a list. Frames of
// 1.5 MB, more than a pipe's buffer holds; what stalls fits in one.
// The producer holds the input open for 20 s at most: the run must have
// ended by then, the input still open.
TEST(Y4mJobs, ADeadOutputEndsTheRunWhileTheInputStalls)
{
    std::mt19937 rng(26);
    Image image = randomimage(rng, P6, 1024, 1024), wide = image;
    image.maxval = 255, wide.maxval = 65535;
    for (size_t i = 0; i < image.samples.size(); ++i)
        image.samples[i] = int(rng() % 256), wide.samples[i] = int(rng() % 65536);
    const std::string raw = writepnm(image);
    std::string deep = "P6\n1024 1024\n65535\n";
    for (const int v : wide.samples)
        deep += char(v >> 8), deep += char(v & 0xff);
    const struct Case {
        const char* name;
        std::string input;
        bool listed;  // input is a list whose one name is a file holding raw
    } cases[] = {
        {"in a raster read in bands", raw + raw.substr(0, 60000), false},
        {"in a header", raw + "P6\n1024", false},
        {"after an image", raw, false},
        {"in samples read as they are converted", deep + deep.substr(0, 60000), false},
        {"in a list of inputs", "", true},
    };
    const char* before = std::getenv("PM420_THREADS");
    const std::string kept = before ? before : "";
    for (const Case& c : cases)
        for (const char* threads : {"1", "4"}) {
            SCOPED_TRACE(std::string(c.name) + ", PM420_THREADS=" + threads);
            setenv("PM420_THREADS", threads, 1);
            TempDir files;
            writefile(files / "image", raw);
            Job run(c.listed ? std::vector<std::string>{"-q", "--files-from", "-"} : std::vector<std::string>{"-q"},
                    true);
            if (before)
                setenv("PM420_THREADS", kept.c_str(), 1);
            else
                unsetenv("PM420_THREADS");
            run.feed(c.listed ? files / "image" + "\n" : c.input);
            // On one thread the run waits in the write; on threads the
            // reading has taken all there is and waits in a read for more.
            // Where the system does not say, once all is taken, on threads.
            const bool one = std::strcmp(threads, "1") == 0, says = sayswherethreadswait();
            for (int i = 0; i < 20000 && (says || !one); ++i) {  // a hang guard
                int held = 0;
                const bool taken = ioctl(run.in, FIONREAD, &held) == 0 && held == 0;
                const std::string where = waitsin(run.pid);
                const bool reading = where.find("pipe_read") != std::string::npos ||
                                     where.find("pipe_wait") != std::string::npos;
                if (one ? where.find("pipe_write") != std::string::npos : taken && (reading || !says))
                    break;
                usleep(1000);
            }
            char header[10];
            ASSERT_EQ(read(run.out, header, sizeof header), ssize_t(sizeof header));
            close(run.out);
            run.out = -1;
            int status = 0;
            bool ended = false;
            for (int i = 0; i < 2000 && !ended; ++i) {  // a hang guard, not a timing
                ended = waitpid(run.pid, &status, WNOHANG) == run.pid;
                if (!ended)
                    usleep(10000);
            }
            EXPECT_TRUE(ended) << "the run waits on its input";
            if (!ended)
                continue;  // ended as the job goes
            run.pid = -1;
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
            EXPECT_EQ(readfile(run.dir / "err"), "pm420y4m: standard output - Broken pipe\n");
        }
}

// A signal ignored at the start (nohup's SIGHUP) stays ignored: the run
// goes on to its end.
TEST(Y4mJobs, AnIgnoredSignalStaysIgnored)
{
    const Frame f;
    Job run({"-q"}, false, "", true);
    run.feed(f.image + f.image);
    ASSERT_TRUE(run.outgrows(f.frames(2).size()));
    kill(run.pid, SIGHUP);
    run.feed(f.image);
    close(run.in);
    run.in = -1;
    EXPECT_EQ(run.finish(), 0);
    EXPECT_TRUE(readfile(run.dir / "out") == f.frames(3));
    EXPECT_EQ(readfile(run.dir / "err"), "");
}

}  // namespace
