// pm420 end to end: exit status, standard error byte for byte, empty
// standard output, and the bytes of the three planes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "files.h"
#include "images.h"
#include "process.h"

using namespace std::string_literals;

namespace {

// The binary's path is fixed when the tests are built. It is separate from the word the program
// sees as its own name, which comes from argv0 in each case.
const std::string pm420 = PM420_BINARY;
// Empty optional, meaning that the file must not exist. An entry of "" is a different expectation:
// the file exists and holds no bytes.
const std::optional<std::string> absent;

// One run of the program and what it must leave behind. Cases are filled by position, so the order
// of the fields matters to every table below; the last two have defaults and may be left off.
struct Case {
    const char* name;
    std::vector<std::string> args;  // after the first word, argv0
    // Written for every case, even one that never names "in" or expects the run to stop before
    // reading it.
    std::string input;              // written to the file "in"
    bool fromstdin;                 // standard input is the file "in"
    int status;
    std::string err;
    // Names are relative to the case's folder. Only the files listed are looked at, so an
    // unexpected extra file goes unnoticed unless it is listed as absent.
    std::vector<std::pair<std::string, std::optional<std::string>>> files;
    std::function<void(const TempDir&)> prepare = {};  // run after "in" is written
    std::string argv0 = "pm420";
};

// Runs one case in a folder of its own, so that no output of an earlier case can satisfy or spoil
// a check for existence. The checks are EXPECT rather than ASSERT, so one failing run reports its
// status, messages and planes together.
void check(const Case& c)
{
    // The cases of a table share these same lines, so the trace is what tells which one failed.
    SCOPED_TRACE(c.name);
    TempDir dir;
    writefile(dir / "in", c.input);
    // Calling an empty std::function throws, hence the test.
    if (c.prepare)
        c.prepare(dir);
    const Outcome got = runprogram(pm420, c.args, dir.path, c.fromstdin ? dir / "in" : "", c.argv0);
    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(got.err, c.err);
    EXPECT_EQ(got.out, "");
    for (const auto& [name, content] : c.files) {
        // Compares both ways: a file that should be absent fails when present, and the reverse.
        EXPECT_EQ(exists(dir / name), content.has_value()) << name;
        if (content) {
            EXPECT_EQ(readfile(dir / name), *content) << name;
        }
    }
}

// Twelve bytes are 2 x 2 pixels of three samples. White gives the luma 16 + 56283 * 255 / 65536 =
// 16 + 218 = 234, the value expected in the Y planes.
const std::string white2x2 = "P6 2 2 255\n" + same(12, 255);
const std::string odd = "pm420: Warning: odd columns count, exceed ignored\n";
const std::string oddrows = "pm420: Warning: odd rows count, exceed ignored\n";

// Odd sizes are rounded down to even: 3x3 yields the planes of 2x2, so the 9s of the third column
// never show. A width of 1 leaves no columns, yet the rows are still read, which is why 1x4 fails
// when its fourth sample is missing. The option cases show that letter case is ignored, that
// -versio passes for the version option while -quie counts as a third word, and that -quiet
// silences the version text but not the warnings.
TEST(Converter, SizesAndWarnings)
{
    // clang-format off
    const Case cases[] = {
        {"2x2 white", {"out", "in"}, white2x2, false, 0, "",
         {{"out.Y", same(4, 234)}, {"out.U", same(1, 128)}, {"out.V", same(1, 128)}}},
        // The third row is garbage: it is never read.
        {"3x3", {"out", "in"}, "P3 3 3 255 0 0 0 0 0 0 9 9 9 0 0 0 0 0 0 9 9 9 junk", false, 0, odd + oddrows,
         {{"out.Y", same(4, 16)}, {"out.U", same(1, 128)}, {"out.V", same(1, 128)}}},
        {"1x1", {"out", "in"}, "P5 1 1 255\n", false, 0, odd + oddrows,
         {{"out.Y", ""}, {"out.U", ""}, {"out.V", ""}}},
        {"1x4 reads both row pairs", {"out", "in"}, "P2 1 4 255 1 2 3 ", false, 1, odd + "pm420: EOF / read error\n",
         {{"out.Y", ""}, {"out.U", ""}, {"out.V", ""}}},
        {"1x4", {"out", "in"}, "P2 1 4 255 1 2 3 4 ", false, 0, odd, {{"out.Y", ""}, {"out.U", ""}, {"out.V", ""}}},
        {"2x0", {"out", "in"}, "P6 2 0 255\n", false, 0, "", {{"out.Y", ""}, {"out.U", ""}, {"out.V", ""}}},
        {"0x2", {"out", "in"}, "P6 0 2 255\n", false, 0, "", {{"out.Y", ""}, {"out.U", ""}, {"out.V", ""}}},
        {"base name with dots", {"a.b", "in"}, white2x2, false, 0, "",
         {{"a.b.Y", same(4, 234)}, {"a.b.U", same(1, 128)}, {"a.b.V", same(1, 128)}}},
        {"standard input", {"out"}, white2x2, true, 0, "", {{"out.Y", same(4, 234)}}},
        {"standard input as -", {"out", "-"}, white2x2, true, 0, "", {{"out.Y", same(4, 234)}}},
        {"options anywhere", {"-QUIET", "out", "-quiet", "in", "-Quiet"}, "P6 3 2 255\n" + same(18, 0), false, 0, odd,
         {{"out.Y", same(4, 16)}}},
        {"near-miss option is a word", {"out", "in", "-quie"}, white2x2, false, 1, "usage:  pm420 basename [ppmfile]\n",
         {{"out.Y", absent}, {"out.U", absent}, {"out.V", absent}}},
        {"version", {"out", "-versio", "in"}, white2x2, false, 0, "pm420: Version of 10dec91\npm420: MSDOS defined\n",
         {{"out.Y", absent}}},
        {"quiet version", {"-quiet", "-version"}, "", false, 0, "", {}},
    };
    // clang-format on
    for (const Case& c : cases)
        check(c);
}

// GNU's --help and --version, beside the library's options: the first of
// them and -version on the line wins, and only those two whole words are
// taken; every other word keeps its meaning.
TEST(Converter, HelpAndVersion)
{
    const std::string help = "Usage: pm420 [-quiet] [-version] BASENAME [PPMFILE]\n";
    const std::string version = "pm420 1.0\n";
    const std::string listing = "pm420: Version of 10dec91\npm420: MSDOS defined\n";
    const struct {
        std::vector<std::string> args;
        int status;
        std::string out;  // help: the help text, which begins with the usage line
        std::string err;
        const char* created;  // a file the run made, or null for none
    } cases[] = {
        {{"--help"}, 0, help, "", nullptr},
        {{"out", "in", "--help"}, 0, help, "", nullptr},
        {{"-quiet", "--version"}, 0, version, "", nullptr},
        {{"out", "--version", "in"}, 0, version, "", nullptr},
        {{"--version", "--help"}, 0, version, "", nullptr},
        {{"--help", "-version"}, 0, help, "", nullptr},
        {{"-VERSIO", "--help"}, 0, "", listing, nullptr},
        // Names, as they always were.
        {{"--Help", "in"}, 0, "", "", "--Help.Y"},
        {{"-help", "in"}, 0, "", "", "-help.Y"},
        {{"out", "--versio"}, 1, "", "pm420: --versio - No such file or directory\n", nullptr},
        {{"out", "--help=all"}, 1, "", "pm420: --help=all - No such file or directory\n", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
        TempDir dir;
        writefile(dir / "in", white2x2);
        const Outcome got = runprogram(pm420, c.args, dir.path, "", "/usr/bin/pm420");
        EXPECT_EQ(got.status, c.status);
        EXPECT_EQ(got.err, c.err);
        if (c.out == help) {
            EXPECT_EQ(got.out.rfind(help, 0), 0u) << got.out;
            for (const char* option : {"-quiet ", "-version ", "--help ", "--version "})
                EXPECT_NE(got.out.find(option), std::string::npos) << option;
        } else {
            EXPECT_EQ(got.out, c.out);
        }
        size_t files = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path))
            ++files;
        EXPECT_EQ(files, c.created ? 4u : 1u);
        if (c.created) {
            EXPECT_EQ(readfile(dir / c.created), same(4, 234));
        }
    }
}

// An image is not read from a terminal: standard input that is one is a
// usage error before any output is created or emptied, and what was typed
// stays unread. A named input is read whatever standard input is.
TEST(Converter, NoImageFromATerminal)
{
    PseudoTerminal pty;
    // Non-blocking, so that a program that reads the terminal takes what was
    // typed rather than waiting for more.
    ASSERT_EQ(fcntl(pty.terminal, F_SETFL, O_NONBLOCK), 0);
    const std::string refusal =
        "pm420: image not read from a terminal: give ppmfile, or a pipe or file as standard input\n"
        "usage:  pm420 basename [ppmfile]\n";
    const struct {
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {{"out"}, 2, refusal},
        {{"out", "-"}, 2, refusal},
        {{"-quiet", "out"}, 2, refusal},
        {{"out", "in"}, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        TempDir dir;
        writefile(dir / "in", white2x2);
        writefile(dir / "out.U", "kept");
        pty.type(white2x2);
        StartOptions start;
        start.stdinfd = pty.terminal;
        start.argv0 = "pm420";
        const Outcome got = runprogram(pm420, c.args, dir.path, start);
        EXPECT_EQ(got.status, c.status);
        EXPECT_EQ(got.err, c.err);
        EXPECT_EQ(got.out, "");
        EXPECT_EQ(pty.unread(), white2x2);
        EXPECT_EQ(pty.shown(), "");
        EXPECT_EQ(exists(dir / "out.Y"), c.status == 0);
        EXPECT_EQ(exists(dir / "out.V"), c.status == 0);
        EXPECT_EQ(readfile(dir / "out.U"), c.status == 0 ? same(1, 128) : "kept");
    }
}

// In bitmaps a 1 is black. The raw rows 0x80 and 0x40 start with the bits 10 and 01, giving black,
// white, then white, black. The s suffix on the literals keeps zero bytes, which would otherwise
// end the string.
TEST(Converter, LevelsOfEveryKind)
{
    // Samples are scaled by maxval: a bitmap's white is 234 and its black
    // 16, a maxval 15 level g has the sample 17 g.
    std::string levels15 = "P2 16 2 15";
    // Built with the same loops as the input, so byte and sample stay in step. Level 1 becomes 17,
    // and 16 + 56283 * 17 / 65536 = 16 + 14 = 30; level 15 becomes 255 and gives 234.
    std::string want15;
    for (int row = 0; row < 2; ++row)
        for (int g = 0; g < 16; ++g)
            levels15 += " " + std::to_string(g);
    // A blank closes the last number, so that it does not run into the end of the input.
    levels15 += " ";
    for (int row = 0; row < 2; ++row)
        for (int g = 0; g < 16; ++g)
            want15 += char(16 + (56283 * 17 * g) / 65536);
    // clang-format off
    const Case cases[] = {
        {"plain bitmap", {"b", "in"}, "P1 4 2 1010 0101", false, 0, "",
         {{"b.Y", "\x10\xea\x10\xea\xea\x10\xea\x10"s}, {"b.U", same(2, 128)}, {"b.V", same(2, 128)}}},
        {"raw bitmap", {"b", "in"}, "P4 2 2\n\x80\x40"s, false, 0, "",
         {{"b.Y", "\x10\xea\xea\x10"s}, {"b.U", same(1, 128)}, {"b.V", same(1, 128)}}},
        {"graymap maxval 15", {"g", "in"}, levels15, false, 0, "",
         {{"g.Y", want15}, {"g.U", same(8, 128)}, {"g.V", same(8, 128)}}},
        {"pixmap maxval 100", {"p", "in"}, "P3 2 2 100" + std::string(12, ' ') + " 100 100 100 100 100 100 100 100 100 100 100 100 ", false, 0, "",
         {{"p.Y", same(4, 234)}, {"p.U", same(1, 128)}, {"p.V", same(1, 128)}}},
        {"maxval 0", {"z", "in"}, "P5 2 2 0\n\0\0\0\0"s, false, 1,
         "pm420: maxval is 0 - there is no range to scale the samples from\n", {{"z.Y", ""}, {"z.U", ""}, {"z.V", ""}}},
    };
    // clang-format on
    for (const Case& c : cases)
        check(c);
}

// Every encoding, odd and even sizes and random maxvals, against the
// independent model of the conversion.
TEST(Converter, EveryEncodingAgainstTheModel)
{
    // The fixed seed repeats the same images on every run. All kinds and sizes draw from this one
    // generator, so adding a size changes the images that come after it.
    std::mt19937 rng(7);
    for (int kind = 1; kind <= 6; ++kind)
        for (const auto& [w, h] : {std::pair{2, 2}, {5, 3}, {16, 9}, {33, 18}}) {
            // The two characters of the magic number packed into one integer, the first in the
            // high byte: kind 4 gives 0x5034, "P4".
            const Image image = randomimage(rng, 'P' * 256 + '0' + kind, w, h);
            const Planes want = modelplanes(image);
            TempDir dir;
            writefile(dir / "in", writepnm(image));
            const Outcome got = runprogram(pm420, {"o", "in"}, dir.path, "", "pm420");
            // The maxval is random, so the trace has to carry it along with the kind and size.
            SCOPED_TRACE(testing::Message() << "P" << kind << " " << w << "x" << h << " maxval " << image.maxval);
            EXPECT_EQ(got.status, 0);
            EXPECT_EQ(readfile(dir / "o.Y"), want.y);
            EXPECT_EQ(readfile(dir / "o.U"), want.u);
            EXPECT_EQ(readfile(dir / "o.V"), want.v);
        }
}

// What is left on disk shows the order of the work. A missing input leaves no planes, so it is
// opened before them; a bad header leaves empty ones, so they are created before it is read. Row
// pairs finished before an error stay written: 45 of 48 bytes hold three full rows and part of the
// fourth, so only the first pair, 8 luma bytes, comes out.
TEST(Converter, Failures)
{
    const std::string usage = "usage:  pm420 basename [ppmfile]\n";
    // clang-format off
    const Case cases[] = {
        {"no words", {}, "", false, 1, usage, {}},
        {"only options", {"-quiet"}, "", false, 1, usage, {}},
        {"three words", {"out", "in", "more"}, white2x2, false, 1, usage, {{"out.Y", absent}, {"out.U", absent}}},
        {"input cannot be opened", {"out", "missing"}, "", false, 1, "pm420: missing - No such file or directory\n",
         {{"out.Y", absent}, {"out.U", absent}, {"out.V", absent}}},
        {"bad magic number", {"out", "in"}, "GIF89a", false, 1, "pm420: bad magic number - not a ppm, pgm, or pbm file\n",
         {{"out.Y", ""}, {"out.U", ""}, {"out.V", ""}}},
        {"number too large", {"out", "in"}, "P6 99999999999 1 255\n", false, 1, "pm420: integer too large - above 2147483647\n",
         {{"out.Y", ""}, {"out.U", ""}, {"out.V", ""}}},
        {"raw 4x4 ends in its last row", {"out", "in"}, "P6 4 4 255\n" + same(45, 255), false, 1,
         "pm420: EOF / read error\n", {{"out.Y", same(8, 234)}, {"out.U", same(2, 128)}, {"out.V", same(2, 128)}}},
        {"plain 2x4 ends in its third row", {"out", "in"}, "P1 2 4 11 00 1", false, 1, "pm420: EOF / read error\n",
         {{"out.Y", "\x10\x10\xea\xea"s}, {"out.U", same(1, 128)}, {"out.V", same(1, 128)}}},
        {"row too large", {"out", "in"}, "P6 1000000000 2 255\n", false, 1, "pm420: out of memory allocating a row\n",
         {{"out.Y", ""}, {"out.U", ""}, {"out.V", ""}}},
    };
    // clang-format on
    for (const Case& c : cases)
        check(c);
}

TEST(Converter, OutputsThatCannotBeOpened)
{
    // Longer than the 255 bytes that common file systems allow for one name.
    const std::string toolong(300, 'n');
    // clang-format off
    const Case cases[] = {
        // A folder where out.U belongs: .V and .Y are still created.
        {"U is a folder", {"out", "in"}, white2x2, false, 1, "error opening output files: Is a directory\n",
         {{"out.V", ""}, {"out.Y", ""}}, [](const TempDir& dir) { mkdir((dir / "out.U").c_str(), 0755); }},
        {"missing folder", {"no/such/out", "in"}, white2x2, false, 1,
         "error opening output files: No such file or directory\n", {}},
        {"name the file system refuses", {toolong, "in"}, white2x2, false, 1,
         "error opening output files: File name too long\n", {}},
    };
    // clang-format on
    for (const Case& c : cases)
        check(c);
}

TEST(Converter, LongBaseNames)
{
    // 330 characters through nested folders: no fixed limit on the names.
    std::string base;
    // Each folder name has 30 characters, well within the limit for a single name, so only the
    // path as a whole is long.
    for (int i = 0; i < 10; ++i)
        base += std::string(30, char('a' + i)) + "/";
    base += "frame";
    // The folders are made from the outermost inwards, since mkdir needs the parent to exist.
    // Their names must follow the loop that built the base name.
    check({"long base name", {base, "in"}, white2x2, false, 0, "", {{base + ".Y", same(4, 234)}, {base + ".U", same(1, 128)}, {base + ".V", same(1, 128)}}, [](const TempDir& dir) {
               std::string path = dir.path;
               for (int i = 0; i < 10; ++i)
                   mkdir((path += "/" + std::string(30, char('a' + i))).c_str(), 0755);
           }});
}

// /dev/full opens normally and refuses every write, so the failure comes after the outputs are
// open. The large image has planes of 65536, 16384 and 16384 bytes, the small one 4, 1 and 1. No
// file contents are listed, because reading /dev/full gives zero bytes without end.
TEST(Converter, WriteFailuresAreReported)
{
    // Each plane on a full device, under an image of 256 rows and one of 2.
    const std::pair<const char*, std::string> images[] = {
        {"large", "P5 256 256 255\n" + same(65536, 7)},
        {"small", white2x2},
    };
    std::vector<Case> cases;
    // The lambda captures plane by copy: it runs in check, after this loop variable is gone.
    for (const std::string plane : {"out.Y", "out.U", "out.V"})
        for (const auto& [size, image] : images)
            cases.push_back({size, {"out", "in"}, image, false, 1, "pm420: " + plane + " - No space left on device\n", {}, [plane](const TempDir& dir) { symlink("/dev/full", (dir / plane).c_str()); }});
    for (const Case& c : cases) {
        // The names "large" and "small" occur once per plane; the expected message tells which
        // plane it was.
        SCOPED_TRACE(c.err);
        check(c);
    }
}

// Warnings carry word zero in full, whereas the read error keeps only what follows the last slash.
// The first case also shows that -quiet leaves the warnings in place.
TEST(Converter, WordZeroPrefixesTheWarnings)
{
    const std::string tool = "/usr/local/bin/tool";
    // clang-format off
    const Case cases[] = {
        {"warnings", {"-quiet", "out", "in"}, "P6 3 1 255\n" + same(9, 0), false, 0,
         tool + ": Warning: odd columns count, exceed ignored\n" + tool + ": Warning: odd rows count, exceed ignored\n",
         {}, {}, tool},
        // The error is the library's, which gives the tail of the word only.
        {"warning and error", {"out", "in"}, "P6 3 2 255\n", false, 1,
         tool + ": Warning: odd columns count, exceed ignored\ntool: EOF / read error\n", {}, {}, tool},
    };
    // clang-format on
    for (const Case& c : cases)
        check(c);
}

// PM420_CPU: every level converts as the processor's widest set does, the
// level of a set the processor lacks included; a value that names no level
// is a usage error, the message naming the variable and its values, before
// any output is made (from a file or from standard input). -version still
// answers.
TEST(Converter, InstructionSetsByName)
{
    std::mt19937 rng(25);
    const std::string image = writepnm(randomimage(rng, 'P' * 256 + '6', 130, 6));
    const std::string levels[] = {"c", "avx2", "avx512", ""};
    const std::string unknown[] = {"sse9", "AVX2", "avx2 ", " c", "c,avx2", "avx512bw", "avx", "none", std::string(100, 'x')};
    // The run this test is in may have a level of its own: the widest is
    // what the process does without one.
    const char* inherited = std::getenv("PM420_CPU");
    const std::optional<std::string> kept = inherited ? std::optional<std::string>(inherited) : std::nullopt;
    unsetenv("PM420_CPU");
    TempDir widest;
    writefile(widest / "in", image);
    ASSERT_EQ(runprogram(pm420, {"out", "in"}, widest.path).status, 0);
    std::vector<std::pair<std::string, Case>> cases;  // PM420_CPU and the run
    for (const std::string& level : levels)
        cases.push_back({level,
                         {"level", {"out", "in"}, image, false, 0, "", {{"out.Y", readfile(widest / "out.Y")}, {"out.U", readfile(widest / "out.U")}, {"out.V", readfile(widest / "out.V")}}}});
    const std::vector<std::pair<std::string, std::optional<std::string>>> none = {
        {"out.Y", absent}, {"out.U", absent}, {"out.V", absent}};
    for (const std::string& name : unknown) {
        const std::string err = "pm420: invalid value '" + name.substr(0, 64) +
                                "' for PM420_CPU: give c, avx2 or avx512\nusage:  pm420 basename [ppmfile]\n";
        cases.push_back({name, {"unknown", {"out", "in"}, image, false, 1, err, none}});
        cases.push_back({name, {"unknown, standard input", {"out"}, image, true, 1, err, none}});
        cases.push_back({name,
                         {"unknown, -version", {"-version", "out", "in"}, image, false, 0, "pm420: Version of 10dec91\npm420: MSDOS defined\n", none}});
    }
    for (const auto& [level, c] : cases) {
        SCOPED_TRACE("PM420_CPU='" + level + "'");
        ASSERT_EQ(setenv("PM420_CPU", level.c_str(), 1), 0);
        check(c);
        unsetenv("PM420_CPU");
    }
    if (kept)
        setenv("PM420_CPU", kept->c_str(), 1);
}

}  // namespace
