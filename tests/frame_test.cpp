// Start-up and global options, messages, input streams and rows.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "files.h"
#include "pm.h"
#include "process.h"

namespace {

// What ppm_init left in its arguments and globals, copied out so that the next call cannot change
// a result already taken.
struct Scan {
    std::vector<std::string> args;  // what is left after start-up
    bool terminated;                // the entry at the new count is null
    int showmessages;
    std::string progname;
};

// The words stay alive until the next call, since progname points into them.
Scan startup(const std::vector<std::string>& given)
{
    static std::vector<std::string> words;
    words = given;
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    // The arguments of main end in a null entry too; ppm_init has to keep that true when it
    // removes words.
    argv.push_back(nullptr);
    int argc = int(words.size());
    ppm_init(&argc, argv.data());
    // Indexed with the count ppm_init wrote back: for p -quiet base it drops from 3 to 2, and
    // argv[2], which held base, must now be null.
    Scan scan{{}, argv[size_t(argc)] == nullptr, showmessages, progname};
    for (int i = 0; i < argc; ++i)
        scan.args.emplace_back(argv[size_t(i)]);
    return scan;
}

// A text matches when it is a beginning of the keyword, letter case aside, and has at least
// minchars characters. So -versio passes with 7, -vers is too short, and -versions runs past the
// keyword. An empty text matches once the minimum is 0. The last case has two bytes above 127 that
// differ by 0x20, as ASCII letters of either case do, and must still be told apart.
TEST(Keymatch, CaseAndMinimumLength)
{
    struct Case {
        const char* text;
        const char* keyword;
        int minchars;
        int match;
    } cases[] = {
        {"-quiet", "-quiet", 6, 1},
        {"-QUIET", "-quiet", 6, 1},
        {"-Quiet", "-quiet", 6, 1},
        {"-quie", "-quiet", 6, 0},
        {"-quieter", "-quiet", 6, 0},
        {"-versio", "-version", 7, 1},
        {"-VERSION", "-version", 7, 1},
        {"-vers", "-version", 7, 0},
        {"-versions", "-version", 7, 0},
        {"-v", "-version", 1, 1},
        {"", "-version", 0, 1},
        {"-qu\xc9t", "-qu\xe9t", 5, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pm_keymatch(c.text, c.keyword, c.minchars), c.match) << c.text << " " << c.keyword;
}

// Only the forward slash separates: a name ending in one gives an empty program name, and a path
// with backslashes stays whole, extension included.
TEST(Startup, ProgramNameIsTheTailAfterTheLastSlash)
{
    const std::pair<const char*, const char*> cases[] = {
        {"/usr/local/bin/tool", "tool"}, {"tool", "tool"}, {"dir/", ""}, {"C:\\bin\\TOOL.EXE", "C:\\bin\\TOOL.EXE"}};
    for (const auto& [argv0, name] : cases)
        EXPECT_EQ(startup({argv0}).progname, name);
}

// Each -quiet goes, in either case and also when repeated or last, while near misses and lone
// dashes stay in their order. The first word is the program name and is never taken as an option.
// The cases share one process, so the later ones that expect 1 also show that ppm_init sets
// showmessages anew on each call.
TEST(Startup, QuietIsRemovedWhereverItStands)
{
    const struct Case {
        std::vector<std::string> in, out;
        int showmessages;
    } cases[] = {
        {{"p"}, {"p"}, 1},
        {{"p", "-quiet", "base"}, {"p", "base"}, 0},
        {{"p", "-QUIET", "-Quiet", "base"}, {"p", "base"}, 0},
        {{"p", "base", "-quiet"}, {"p", "base"}, 0},
        {{"p", "-quie", "-quieter", "-vers", "-versions", "-", "--"},
         {"p", "-quie", "-quieter", "-vers", "-versions", "-", "--"},
         1},
        {{"-quiet", "a"}, {"-quiet", "a"}, 1},
    };
    for (const Case& c : cases) {
        const Scan scan = startup(c.in);
        EXPECT_EQ(scan.args, c.out);
        EXPECT_TRUE(scan.terminated);
        EXPECT_EQ(scan.showmessages, c.showmessages);
    }
}

// The options act in the order they stand. A -version ends the program with status 0 at once, so a
// -quiet after it comes too late to silence the listing, while one before it leaves nothing to
// print.
TEST(Startup, VersionListsAndEnds)
{
    const std::string listing = "tool: Version of 10dec91\ntool: MSDOS defined\n";
    const struct Case {
        std::vector<std::string> words;
        std::string err;
    } cases[] = {
        {{"/bin/tool", "-version"}, listing},
        {{"tool", "a", "-VERSIO"}, listing},
        {{"tool", "-version", "-quiet"}, listing},
        {{"tool", "-quiet", "-version"}, ""},
    };
    for (const Case& c : cases) {
        // ppm_init ends the process here, so it runs in a child; if it did return, the extra text
        // would spoil the comparison of standard error.
        const Outcome got = runforked([&] {
            startup(c.words);
            std::fputs("not reached", stderr);
        });
        EXPECT_EQ(got.status, 0);
        EXPECT_EQ(got.err, c.err);
        EXPECT_EQ(got.out, "");
    }
}

// Quiet silences pm_message alone; errors and usage still print and end with status 1. The
// functions add a newline even when the text has one, hence the doubled newline in the second
// case. pm_perror leaves out the dash when its text is null or empty.
TEST(Messages, LinesAndStatuses)
{
    const struct Case {
        const char* name;
        std::function<void()> body;
        int status;
        std::string err;
    } cases[] = {
        {"message", [] { pm_message("n=%d", 5); }, 0, "tool: n=5\n"},
        {"message with its own newline", [] { pm_message("x\n"); }, 0, "tool: x\n\n"},
        {"inner newline", [] { pm_message("a\n    b"); }, 0, "tool: a\n    b\n"},
        {"quiet message", [] { showmessages = 0; pm_message("x"); }, 0, ""},
        {"error", [] { pm_error("bad %s", "thing"); }, 1, "tool: bad thing\n"},
        {"quiet error", [] { showmessages = 0; pm_error("bad"); }, 1, "tool: bad\n"},
        {"usage", [] { showmessages = 0; pm_usage("basename [ppmfile]"); }, 1, "usage:  tool basename [ppmfile]\n"},
        {"perror", [] { errno = ENOENT; pm_perror("file"); }, 1, "tool: file - No such file or directory\n"},
        {"perror null", [] { errno = EACCES; pm_perror(nullptr); }, 1, "tool: Permission denied\n"},
        {"perror empty", [] { errno = EACCES; pm_perror(""); }, 1, "tool: Permission denied\n"},
    };
    for (const Case& c : cases) {
        const Outcome got = runforked([&] {
            startup({"tool"});
            // Runs after startup, which would otherwise set showmessages back to 1 and undo the
            // quiet cases.
            c.body();
        });
        EXPECT_EQ(got.status, c.status) << c.name;
        EXPECT_EQ(got.err, c.err) << c.name;
    }
}

// Only the exact name - means standard input. A path that merely ends in a dash, or a file called
// --, is opened like any other, and the differing contents x and y show which one was read.
TEST(Streams, OpenByName)
{
    TempDir dir;
    writefile(dir / "--", "x");
    writefile(dir / "-", "y");
    EXPECT_EQ(pm_openr("-"), stdin);
    const struct Case {
        std::string name;
        int status;
        std::string out, err;
    } cases[] = {
        {dir / "--", 0, "x", ""},
        {dir / "-", 0, "y", ""},
        {dir / "absent", 1, "", "tool: " + (dir / "absent") + " - No such file or directory\n"},
        {"", 1, "", "tool: No such file or directory\n"},
    };
    for (const Case& c : cases) {
        const Outcome got = runforked([&] {
            startup({"tool"});
            // A failed open ends the child with status 1 in here, so the lines below need no check
            // for null.
            FILE* file = pm_openr(c.name.c_str());
            std::putchar(std::getc(file));
            pm_close(file);
        });
        EXPECT_EQ(got.status, c.status) << c.name;
        EXPECT_EQ(got.out, c.out) << c.name;
        EXPECT_EQ(got.err, c.err) << c.name;
    }
}

// pm_close reports the error but does not end the program, so the status stays 0, and -quiet hides
// the report.
TEST(Streams, CloseReportsAnEarlierErrorAndLeavesStandardInputOpen)
{
    TempDir dir;
    writefile(dir / "f", "abc");
    for (int quiet = 0; quiet < 2; ++quiet) {
        const Outcome got = runforked([&] {
            startup(quiet ? std::vector<std::string>{"tool", "-quiet"} : std::vector<std::string>{"tool"});
            FILE* file = pm_openr((dir / "f").c_str());
            std::fputc('x', file);  // a write on a read-only stream sets the error indicator
            pm_close(file);
            pm_close(stdin);
            // F_GETFD fails on a closed descriptor, so 1 is printed only if descriptor 0 outlived
            // pm_close(stdin).
            std::printf("%d", fcntl(0, F_GETFD) != -1);
        });
        EXPECT_EQ(got.status, 0);
        EXPECT_EQ(got.out, "1");
        EXPECT_EQ(got.err, quiet ? "" : "tool: a file read or write error occurred at some point\n");
    }
}

// A row of no pixels is still a real pointer, so that null can keep meaning failure, and releasing
// null is allowed. Sizes that are negative or whose product does not fit an int end the program
// instead of returning.
TEST(Rows, AllocationAndRelease)
{
    void* empty = pm_allocrow(0, 3);
    EXPECT_NE(empty, nullptr);
    pm_freerow(empty);
    pm_freerow(nullptr);
    void* row = pm_allocrow(1000, 3);
    // Touches all 1000 x 3 bytes, so that a row allocated too short can show up under a memory
    // checker.
    std::memset(row, 1, 3000);
    pm_freerow(row);

    // The last pair is the smallest count that overflows with 3 bytes each: 715827883 x 3 is
    // 2147483649, two above INT_MAX.
    const std::pair<int, int> refused[] = {{-1, 1}, {1, -3}, {INT_MAX, 3}, {INT_MAX / 3 + 1, 3}};
    for (const auto& [count, size] : refused) {
        const int c = count, s = size;  // clang 14 cannot capture structured bindings
        const Outcome got = runforked([=] {
            startup({"tool"});
            pm_allocrow(c, s);
        });
        EXPECT_EQ(got.status, 1) << count << " x " << size;
        EXPECT_EQ(got.err, "tool: out of memory allocating a row\n");
    }
}

}  // namespace
