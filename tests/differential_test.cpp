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
