// pm420 under hostile input and failing systems: every run ends with status
// 0 or 1 and one clear message, loses nothing it must keep, and touches no
// memory for rows it never received.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "files.h"
#include "images.h"
#include "process.h"

namespace {

const std::string pm420 = PM420_BINARY;

const std::string white2x2 = "P6 2 2 255\n" + same(12, 255);

TEST(Hostile, InputIsAFolder)
{
    TempDir dir;
    mkdir((dir / "folder").c_str(), 0755);
    const Outcome got = runprogram(pm420, {"out", "folder"}, dir.path, "", "pm420");
    EXPECT_EQ(got.status, 1);
    EXPECT_EQ(got.err, "pm420: folder - Is a directory\n");
    for (const char* plane : {"out.Y", "out.U", "out.V"})
        EXPECT_FALSE(exists(dir / plane)) << plane;  // refused before the outputs are opened
    // Standard input a folder: refused the same way.
    const Outcome piped = runprogram(pm420, {"out"}, dir.path, dir / "folder", "pm420");
    EXPECT_EQ(piped.status, 1);
    EXPECT_EQ(piped.err, "pm420: standard input - Is a directory\n");
    EXPECT_FALSE(exists(dir / "out.Y"));
}

TEST(Hostile, StandardInputClosed)
{
    // Start-up opens /dev/null there, so no output takes descriptor 0 and
    // the image read from it is empty.
    TempDir dir;
    const Outcome got = runprogram(pm420, {"out"}, dir.path, "-closed", "pm420");
    EXPECT_EQ(got.status, 1);
    EXPECT_EQ(got.err, "pm420: EOF / read error reading magic number\n");
    EXPECT_EQ(readfile(dir / "out.U"), "");
}

TEST(Hostile, EnormousSizesWithAFewBytes)
{
    // Rows of hundreds of megabytes are allocated but never touched beyond the
    // bytes that arrive.
    const struct Case {
        std::string input, err;
    } cases[] = {
        {"P6 100000000 100000000 255\nabc", "pm420: EOF / read error\n"},
        {"P3 100000000 4 255\n1 2 3 4 5 6 ", "pm420: EOF / read error\n"},
        {"P5 500000000 500000000 255\nabc", "pm420: EOF / read error\n"},
        {"P2 500000000 2 255 1 2 3 ", "pm420: EOF / read error\n"},
        {"P4 500000000 2\nabc", "pm420: EOF / read error\n"},
        {"P1 500000000 2 0 1 1", "pm420: EOF / read error\n"},
        {"P6 715827884 2 255\nabc", "pm420: out of memory allocating a row\n"},
        {"P5 2147483646 2 255\nabc", "pm420: out of memory allocating a row\n"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        writefile(dir / "in", c.input);
        const Outcome got = runprogram(pm420, {"out", "in"}, dir.path, "", "pm420");
        SCOPED_TRACE(c.input.substr(0, 24));
        EXPECT_EQ(got.status, 1);
        EXPECT_EQ(got.err, c.err);
        EXPECT_EQ(readfile(dir / "out.Y"), "");
#ifndef PM420_SANITIZE
        EXPECT_LT(got.maxrsskb, 16 * 1024);
#endif
    }
}

TEST(Hostile, BaseNamesAreNeverInterpreted)
{
    for (const std::string base : {"with space", "new\nline", "-frame", "--", "-", "*?[x]", "$(touch pwned)"}) {
        TempDir dir;
        writefile(dir / "in", white2x2);
        const Outcome got = runprogram(pm420, {base, "in"}, dir.path, "", "pm420");
        EXPECT_EQ(got.status, 0) << base;
        EXPECT_EQ(got.err, "") << base;
        EXPECT_EQ(readfile(dir / (base + ".Y")), same(4, 234)) << base;
        EXPECT_EQ(readfile(dir / (base + ".V")), same(1, 128)) << base;
        EXPECT_FALSE(exists(dir / "pwned"));
    }
}

TEST(Hostile, InputThatIsAlsoAnOutputIsRefused)
{
    // Nothing may be created or emptied: the image would be lost.
    const struct Case {
        const char* name;
        std::vector<std::string> args;
        bool fromstdin;
        std::function<void(const TempDir&)> prepare;
        std::string clash;
    } cases[] = {
        {"named", {"out", "out.Y"}, false, [](const TempDir& d) { writefile(d / "out.Y", white2x2); }, "out.Y"},
        {"standard input", {"out"}, true, [](const TempDir& d) { writefile(d / "out.U", white2x2); }, "out.U"},
        {"standard input as -", {"out", "-"}, true, [](const TempDir& d) { writefile(d / "out.V", white2x2); }, "out.V"},
        {"symlink", {"out", "in"}, false, [](const TempDir& d) {
             writefile(d / "in", white2x2);
             symlink("in", (d / "out.V").c_str());
         },
         "out.V"},
        {"hard link", {"sub/out", "in"}, false, [](const TempDir& d) {
             writefile(d / "in", white2x2);
             mkdir((d / "sub").c_str(), 0755);
             link((d / "in").c_str(), (d / "sub/out.U").c_str());
         },
         "sub/out.U"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        c.prepare(dir);
        const Outcome got = runprogram(pm420, c.args, dir.path, c.fromstdin ? dir / c.clash : "", "pm420");
        EXPECT_EQ(got.status, 1);
        EXPECT_EQ(got.err, "pm420: " + c.clash + " is both input and output\n");
        EXPECT_EQ(readfile(dir / c.clash), white2x2);
        int outputs = 0;
        for (const char* suffix : {".Y", ".U", ".V"})
            outputs += exists(dir / (c.args[0] + suffix));
        EXPECT_EQ(outputs, 1);  // the clashing one only
    }
}

TEST(Hostile, OutputPipeWhoseReaderGoesAway)
{
    TempDir dir;
    writefile(dir / "in", "P5 1024 1024 255\n" + same(1024 * 1024, 9));
    ASSERT_EQ(mkfifo((dir / "out.Y").c_str(), 0644), 0);
    // The reader takes one byte, proof that pm420 is writing, and leaves.
    std::thread reader([&] {
        const int fd = open((dir / "out.Y").c_str(), O_RDONLY);
        char byte;
        ASSERT_EQ(read(fd, &byte, 1), 1);
        close(fd);
    });
    const Outcome got = runprogram(pm420, {"out", "in"}, dir.path, "", "pm420");
    reader.join();
    EXPECT_EQ(got.status, 1);
    EXPECT_EQ(got.err, "pm420: out.Y - Broken pipe\n");
}

TEST(Hostile, RowsBeforeAWriteFailureStay)
{
    // The blue-difference plane overflows its buffer long before the end; the
    // luma rows converted by then are kept.
    Image image{'P' * 256 + '5', 1024, 1024, 255, std::vector<int>(1024 * 1024)};
    for (size_t i = 0; i < image.samples.size(); ++i)
        image.samples[i] = int(i * 7 % 256);
    const Planes want = modelplanes(image);
    TempDir dir;
    writefile(dir / "in", writepnm(image));
    symlink("/dev/full", (dir / "out.U").c_str());
    const Outcome got = runprogram(pm420, {"out", "in"}, dir.path, "", "pm420");
    EXPECT_EQ(got.status, 1);
    EXPECT_EQ(got.err, "pm420: out.U - No space left on device\n");
    const std::string y = readfile(dir / "out.Y");
    EXPECT_GT(y.size(), 0u);
    EXPECT_LT(y.size(), want.y.size());
    EXPECT_EQ(y, want.y.substr(0, y.size()));
    EXPECT_EQ(y.size() % 2048, 0u);  // whole row pairs
}

// Inputs that once found a fault, one file each in tests/regress/, and
// what each must give now: the exit status and the first line of standard
// error ("" for none). A file without an entry here fails its test.
struct Expected {
    int status;
    std::string firstline;
};
const std::map<std::string, Expected> regressions = {
    // No columns and an odd count of rows near a billion: the row loop once
    // spun for minutes.
    {"width0-huge-height-p1.pbm", {0, "pm420: Warning: odd rows count, exceed ignored"}},
    {"width0-huge-height-p2.pgm", {0, "pm420: Warning: odd rows count, exceed ignored"}},
    {"width0-huge-height-p4.pbm", {0, ""}},  // 800000000 rows: even, no warning
    {"width0-huge-height-p6.ppm", {0, "pm420: Warning: odd rows count, exceed ignored"}},
};

const std::string regressfolder = PM420_SOURCE_DIR "/tests/regress";
const std::string corpusfolder = PM420_SOURCE_DIR "/fuzz/corpus";

// The names of the inputs in a folder, sorted; none when it cannot be read.
std::vector<std::string> inputsin(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        if (entry.is_regular_file() && entry.path().filename() != "README")
            names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A file name as a test name, which takes letters, digits and '_' only.
std::string testname(const testing::TestParamInfo<std::string>& info)
{
    std::string name = info.param;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
}

std::string firstline(const std::string& text)
{
    return text.substr(0, text.find('\n'));
}

// Under the sanitizer build a report also ends the run with status 98 or 99.
Outcome replay(const std::string& path)
{
    TempDir dir;
    return runprogram(pm420, {"out"}, dir.path, path, "pm420");
}

class Regression : public testing::TestWithParam<std::string> {};

TEST_P(Regression, GivesWhatItsTableEntrySays)
{
    const auto expected = regressions.find(GetParam());
    ASSERT_NE(expected, regressions.end())
        << "tests/regress/" << GetParam() << " has no entry in the table: say what it must give";
    const Outcome got = replay(regressfolder + "/" + GetParam());
    EXPECT_EQ(got.status, expected->second.status) << got.err;
    EXPECT_EQ(firstline(got.err), expected->second.firstline);
    EXPECT_EQ(got.err.find("runtime error"), std::string::npos) << got.err;
}

INSTANTIATE_TEST_SUITE_P(Hostile, Regression, testing::ValuesIn(inputsin(regressfolder)), testname);

TEST(Hostile, EveryRegressionEntryHasItsFile)
{
    for (const auto& [name, expected] : regressions)
        EXPECT_TRUE(exists(regressfolder + "/" + name)) << name << " is in the table but not in tests/regress/";
}

// The fuzzing seeds: each ends with status 0 or 1 and no sanitizer report.
class Seed : public testing::TestWithParam<std::string> {};

TEST_P(Seed, EndsWithStatusZeroOrOne)
{
    const Outcome got = replay(corpusfolder + "/" + GetParam());
    EXPECT_TRUE(got.status == 0 || got.status == 1) << got.status << "\n"
                                                    << got.err;
    EXPECT_EQ(got.err.find("runtime error"), std::string::npos) << got.err;
}

INSTANTIATE_TEST_SUITE_P(Hostile, Seed, testing::ValuesIn(inputsin(corpusfolder)), testname);

TEST(Hostile, CorpusIsFound)
{
    EXPECT_GT(inputsin(corpusfolder).size(), 10u) << corpusfolder;
}

}  // namespace
