// The fast paths against the plain readers and kernel: the same rows, the
// same bytes consumed, and end to end the same planes, message and status
// as pm420-reference, which runs the plain code only.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "files.h"
#include "images.h"
#include "pm.h"
#include "process.h"
#include "readers.h"

namespace {

// The image through every row reader of one level, printed row by row,
// then the offset where reading stopped.
Outcome readall(const std::string& bytes, Level level, bool fast)
{
    return readinchild(bytes, [&](FILE* file) { printimage(file, level, fast); });
}

int randomsize(std::mt19937& rng)
{
    const int pick = int(rng() % 10);
    return pick < 3 ? int(rng() % 4) : pick < 8 ? int(rng() % 40)
                                                : int(rng() % 300);
}

TEST(FastReaders, RandomImagesWithRandomSeparators)
{
    std::mt19937 rng(1234);
    for (int trial = 0; trial < 300; ++trial) {
        const int kind = 1 + trial % 6;
        const Image image = randomimage(rng, 'P' * 256 + '0' + kind, randomsize(rng), randomsize(rng) % 20);
        const std::string bytes = writepnm(image, {true, &rng}) + "trailing";
        std::vector<Level> levels = {Level::pixmap};
        if (kind != 3 && kind != 6)
            levels.push_back(Level::graymap);
        if (kind == 1 || kind == 4)
            levels.push_back(Level::bitmap);
        for (Level level : levels) {
            const Outcome plain = readall(bytes, level, false);
            const Outcome fast = readall(bytes, level, true);
            SCOPED_TRACE(testing::Message() << "P" << kind << " " << image.width << "x" << image.height);
            ASSERT_EQ(plain.status, 0) << plain.err;
            ASSERT_EQ(fast.out, plain.out);
            ASSERT_EQ(fast.err, plain.err);
        }
    }
}

// A plain graymap or pixmap of the given size around raster.
std::string plainrow(const std::string& raster, int width, int rows = 1, const char* magic = "P2")
{
    return std::string(magic) + " " + std::to_string(width) + " " + std::to_string(rows) + " 255\n" + raster;
}

void expectsamerows(const std::string& bytes, Level level, const std::string& what)
{
    const Outcome plain = readall(bytes, level, false);
    const Outcome fast = readall(bytes, level, true);
    SCOPED_TRACE(what);
    ASSERT_EQ(fast.status, plain.status);
    ASSERT_EQ(fast.out, plain.out);
    ASSERT_EQ(fast.err, plain.err);
}

TEST(FastReaders, PlainNumbersAtEveryOffset)
{
    // Each case in a row of its own, the same way into a long row of short
    // numbers, all moved one byte at a time across more than a 64-byte span,
    // so that each falls at every place of a block and across every edge
    // (the reader begins its blocks at each row). A case that fails the
    // reading has an image of its own.
    const struct {
        const char* text;  // what stands between the numbers before and after
        int numbers;       // the numbers in it, at most four
        bool valid;
    } cases[] = {
        {"7", 1, true},
        {"42", 1, true},
        {"255", 1, true},
        {"256", 1, true},
        {"999", 1, true},
        {"0", 1, true},
        {"007", 1, true},
        {"0001", 1, true},
        {"00255", 1, true},
        {"1000", 1, true},
        {"4444", 1, true},
        {"65535", 1, true},
        {"65536", 1, true},
        {"99999", 1, true},
        {"1234567", 1, true},
        {"12\t3\r45\n6", 4, true},
        {"1 \t\r\n 2", 2, true},
        {"1#c\n2", 2, true},
        {"#c\n", 0, true},
        {"9 # 1 2 3\n8", 2, true},
        {"5x6", 2, true},
        {"5\v6", 2, false},
        {"5 \f6", 2, false},
        {"5,,6", 2, false},
    };
    const std::string before = "1 22 133 4 55 206\n";  // six numbers
    const int width = 4 * 6 + 4 + 3 * 6;
    auto row = [&](int pad, const auto& c) {
        std::string raster(size_t(pad), "\t\r\n "[pad % 4]);
        raster += before + before + before + before + " " + c.text + " ";
        for (int k = c.numbers; k < 4; ++k)
            raster += "3 ";
        return raster + before + before + before;
    };
    auto images = [&](const std::string& raster, int rows, const std::string& what) {
        expectsamerows(plainrow(raster, width, rows) + "trailing", Level::graymap, what);
        // Numbers past the end of the image stay unread.
        expectsamerows(plainrow(raster, width, rows - 1), Level::graymap, what + " (image ends early)");
        expectsamerows(plainrow(raster, width, rows / 3 + 1, "P3"), Level::pixmap, what + " (P3, input ends early)");
        return readall(plainrow(raster, width, rows), Level::graymap, false);
    };
    for (int pad = 0; pad < 70; ++pad) {
        std::string raster;
        int rows = 0;
        for (const auto& c : cases)
            if (c.valid)
                raster += row(pad, c), ++rows;
        const Outcome plain = images(raster, rows, "valid cases after " + std::to_string(pad));
        ASSERT_EQ(plain.status, 0) << plain.err;
        for (const auto& c : cases)
            if (!c.valid)
                images(row(pad, c), 1, std::string("\"") + c.text + "\" after " + std::to_string(pad));
    }
}

TEST(FastReaders, PlainRowsOfRandomNumbers)
{
    // Long rows of one to five digits, leading zeros, runs of the four
    // white space bytes, a comment now and then, and the last number at the
    // end of the input or not.
    std::mt19937 rng(2024);
    const char blanks[] = {' ', '\t', '\n', '\r'};
    for (int trial = 0; trial < 200; ++trial) {
        const int width = 20 + int(rng() % 700);
        std::string raster;
        for (int k = 0; k < width; ++k) {
            const int digits = rng() % 8 ? 1 + int(rng() % 3) : 1 + int(rng() % 5);
            for (int d = 0; d < digits; ++d)
                raster += char('0' + rng() % 10);
            if (rng() % 200 == 0)
                raster += "#x\n";
            else
                do
                    raster += blanks[rng() % (trial % 2 ? 4 : 1)];
                while (rng() % 4 == 0);
        }
        if (trial % 4 == 0)
            raster.pop_back();
        expectsamerows(plainrow(raster, width), Level::graymap, "trial " + std::to_string(trial));
        expectsamerows(plainrow(raster, width / 3, 1, "P3"), Level::pixmap, "P3 trial " + std::to_string(trial));
    }
}

struct Run {
    Outcome outcome;
    std::string y, u, v;
    bool operator==(const Run& o) const
    {
        return outcome.status == o.outcome.status && outcome.err == o.outcome.err && outcome.out == o.outcome.out &&
               y == o.y && u == o.u && v == o.v;
    }
};

Run convert(const std::string& program, const std::string& bytes)
{
    TempDir dir;
    writefile(dir / "in", bytes);
    Run run{runprogram(program, {"o"}, dir.path, dir / "in", "pm420"), {}, {}, {}};
    run.y = readfile(dir / "o.Y");
    run.u = readfile(dir / "o.U");
    run.v = readfile(dir / "o.V");
    return run;
}

void expectsame(const std::string& bytes, const std::string& what)
{
    const Run fast = convert(PM420_BINARY, bytes);
    const Run plain = convert(PM420_REFERENCE_BINARY, bytes);
    // Two programs that failed to start would agree too.
    EXPECT_TRUE(plain.outcome.status == 0 || plain.outcome.status == 1) << what << ": status " << plain.outcome.status;
    EXPECT_TRUE(fast == plain) << what << ": status " << fast.outcome.status << " vs " << plain.outcome.status
                               << ", stderr \"" << fast.outcome.err << "\" vs \"" << plain.outcome.err << "\", Y "
                               << fast.y.size() << " vs " << plain.y.size() << " bytes";
}

TEST(FastProgram, RandomImages)
{
    std::mt19937 rng(99);
    for (int trial = 0; trial < 120; ++trial) {
        const int kind = 1 + trial % 6;
        const Image image = randomimage(rng, 'P' * 256 + '0' + kind, randomsize(rng), randomsize(rng));
        const std::string what = "P" + std::to_string(kind) + " " + std::to_string(image.width) + "x" +
                                 std::to_string(image.height) + " maxval " + std::to_string(image.maxval);
        expectsame(writepnm(image, {kind <= 3, &rng}), what);
    }
}

TEST(FastProgram, ImagesLargerThanTheInputBuffer)
{
    // Row pairs then straddle the stream's buffer now and then, and are read
    // into rows instead of converted where they lie.
    std::mt19937 rng(3);
    for (const auto& [kind, width] : {std::pair{6, 1001}, {5, 3001}, {4, 9001}, {3, 301}}) {
        Image image = randomimage(rng, 'P' * 256 + '0' + kind, width, 402);
        expectsame(writepnm(image), "P" + std::to_string(kind) + " maxval " + std::to_string(image.maxval));
        image.maxval = kind == 4 ? 1 : 255;
        expectsame(writepnm(image), "P" + std::to_string(kind) + " maxval 255");
    }
}

TEST(FastProgram, TruncatedAtEveryByte)
{
    std::mt19937 rng(5);
    for (int kind = 1; kind <= 6; ++kind)
        for (const auto& [w, h] : {std::pair{5, 3}, {4, 4}, {9, 2}}) {
            const std::string bytes = writepnm(randomimage(rng, 'P' * 256 + '0' + kind, w, h), {kind <= 3, &rng});
            for (size_t n = 0; n <= bytes.size(); ++n)
                expectsame(bytes.substr(0, n), "P" + std::to_string(kind) + " cut at " + std::to_string(n));
        }
}

TEST(FastProgram, DamagedBytes)
{
    // One byte replaced by one that means something to a reader.
    const char damage[] = {'\0', '\v', '\f', '#', '\n', '\r', ' ', '-', '2', '9', 'x', '\xff'};
    std::mt19937 rng(77);
    for (int trial = 0; trial < 300; ++trial) {
        const int kind = 1 + trial % 6;
        std::string bytes = writepnm(randomimage(rng, 'P' * 256 + '0' + kind, 6, 4), {kind <= 3, &rng});
        const size_t at = rng() % bytes.size();
        bytes[at] = damage[rng() % sizeof damage];
        expectsame(bytes, "P" + std::to_string(kind) + " damaged at " + std::to_string(at));
    }
}

}  // namespace
