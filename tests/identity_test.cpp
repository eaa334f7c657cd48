// The identity matrix: its kernels against the staged reference, the
// reference against the exact fraction of each sample, and pm420y4m's
// streams of it giving back the input's samples, with its refusals.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "conversion.h"
#include "files.h"
#include "guarded.h"
#include "identity.h"
#include "process.h"
#include "reference.h"

namespace {

const std::string y4m = PM420Y4M_BINARY;

format identityof(bool full, bool nearest, int depth)
{
    format conv;
    conv.matrix = matrixidentity, conv.fullrange = full, conv.nearest = nearest, conv.depth = depth, conv.chroma = 444;
    return conv;
}

// x of maxval m at depth d as H.273 has it for matrix 0, every plane as a
// luma: full top x / m, limited 2^(d-8) (16 + 219 x / m), rounded once.
int64_t exactlevel(int64_t x, int64_t m, int depth, bool full, bool nearest)
{
    const int64_t k = int64_t{1} << (depth - 8), top = (int64_t{1} << depth) - 1;
    const int64_t base = full ? 0 : 16 * k, scale = full ? top : 219 * k;
    return base + (nearest ? (2 * scale * x + m) / (2 * m) : scale * x / m);
}

const unsigned maxvals[] = {1, 2, 3, 100, 255, 256, 1000, 1023, 4095, 4096, 32767, 65534, 65535};

// The staged reference at every depth, range and rounding, for the maxvals
// above and each of their samples, is the exact fraction, planes G, B, R.
TEST(Identity, TheReferenceIsTheExactFraction)
{
    for (const int depth : {8, 10, 12, 16})
        for (const bool full : {false, true})
            for (const bool nearest : {false, true}) {
                const format conv = identityof(full, nearest, depth);
                SCOPED_TRACE(std::string(spacename(conv)) + "/" + std::to_string(depth));
                for (const unsigned m : maxvals) {
                    if (depth == 8 && m != 255)
                        continue;  // 8-bit rows come scaled to 255
                    std::vector<uint16_t> g(m + 1), b(m + 1), r(m + 1);
                    std::vector<pixel> pixels(m + 1);
                    for (unsigned x = 0; x <= m; ++x) {
                        g[x] = uint16_t(x), b[x] = uint16_t(m - x), r[x] = uint16_t((x * 7919u) % (m + 1));
                        pixels[x] = {gray(r[x]), gray(g[x]), gray(b[x])};
                    }
                    const int cols = int(m + 1);
                    std::vector<uint16_t> y(m + 1), u(m + 1), v(m + 1);
                    if (depth == 8) {
                        std::vector<gray> y8(m + 1), u8(m + 1), v8(m + 1);
                        gray* const luma[1] = {y8.data()};
                        const pixel* row = pixels.data();
                        referencerows(stagesof(conv, 255), &row, 1, cols, luma, u8.data(), v8.data());
                        y.assign(y8.begin(), y8.end()), u.assign(u8.begin(), u8.end()), v.assign(v8.begin(), v8.end());
                    } else {
                        const deepsamples row = {r.data(), g.data(), b.data()};
                        uint16_t* const luma[1] = {y.data()};
                        referencerows(stagesof(makedeepfactors(conv, m), 444, sitingcenter), &row, 1, cols, luma,
                                      u.data(), v.data());
                    }
                    for (unsigned x = 0; x <= m; ++x) {
                        ASSERT_EQ(y[x], exactlevel(g[x], m, depth, full, nearest)) << "maxval " << m << " G " << g[x];
                        ASSERT_EQ(u[x], exactlevel(b[x], m, depth, full, nearest)) << "maxval " << m << " B " << b[x];
                        ASSERT_EQ(v[x], exactlevel(r[x], m, depth, full, nearest)) << "maxval " << m << " R " << r[x];
                    }
                }
            }
}

// Every build of the kernels equals the staged reference: at 8 bits every
// level in each channel, above it every sample of each maxval above and of
// random ones, in rows of odd widths, writing nothing past a row.
TEST(Identity, EveryBuildEqualsTheReference)
{
    std::mt19937 rng(27);
    for (const build<identityfns>& k : runnable(identitykernels())) {
        SCOPED_TRACE(k.set->name);
        for (const bool full : {false, true})
            for (const bool nearest : {false, true}) {
                const int variant = identityvariant(full, nearest);
                for (const int cols : {1, 7, 256, 1031}) {
                    std::vector<pixel> row(static_cast<size_t>(cols));
                    for (int i = 0; i < cols; ++i)
                        row[size_t(i)] = {gray(rng()), gray(i), gray(255 - i % 256)};
                    Guarded<gray> y(static_cast<size_t>(cols)), u(static_cast<size_t>(cols)), v(static_cast<size_t>(cols));
                    std::vector<gray> ry(static_cast<size_t>(cols)), ru(static_cast<size_t>(cols)), rv(static_cast<size_t>(cols));
                    k.fns.line[variant](row.data(), cols, y.data(), u.data(), v.data());
                    identitylinereferences[variant](row.data(), cols, ry.data(), ru.data(), rv.data());
                    EXPECT_EQ(y.row(), ry) << full << nearest << " cols " << cols;
                    EXPECT_EQ(u.row(), ru) << full << nearest << " cols " << cols;
                    EXPECT_EQ(v.row(), rv) << full << nearest << " cols " << cols;
                    EXPECT_TRUE(y.intact() && u.intact() && v.intact());
                }
                for (const int depth : {10, 12, 16}) {
                    std::vector<unsigned> ms(std::begin(maxvals), std::end(maxvals));
                    for (int i = 0; i < 8; ++i)
                        ms.push_back(unsigned(1 + rng() % 65535));
                    for (const unsigned m : ms) {
                        const format conv = identityof(full, nearest, depth);
                        const deepfactors f = makedeepfactors(conv, m);
                        const size_t n = m + 2;  // every sample, and an odd count at either parity
                        std::vector<uint16_t> g(n), b(n), r(n);
                        for (size_t x = 0; x < n; ++x)
                            g[x] = uint16_t(std::min<size_t>(x, m)), b[x] = uint16_t(m - std::min<size_t>(x, m)),
                            r[x] = uint16_t(rng() % (m + 1));
                        const deepsamples row = {r.data(), g.data(), b.data()};
                        Guarded<uint16_t> y(n), u(n), v(n);
                        std::vector<uint16_t> ry(n), ru(n), rv(n);
                        k.fns.deep(f, row, int(n), y.data(), u.data(), v.data());
                        identitydeepreference(f, row, int(n), ry.data(), ru.data(), rv.data());
                        ASSERT_EQ(y.row(), ry) << spacename(conv) << " depth " << depth << " maxval " << m;
                        ASSERT_EQ(u.row(), ru) << spacename(conv) << " depth " << depth << " maxval " << m;
                        ASSERT_EQ(v.row(), rv) << spacename(conv) << " depth " << depth << " maxval " << m;
                        EXPECT_TRUE(y.intact() && u.intact() && v.intact());
                    }
                }
            }
    }
}

// The converter chosen for the identity runs its rows, fast and plain
// alike: the planes of a row of each maxval at each depth are the
// reference's (the row step is what pm420y4m and the C API take).
TEST(Identity, TheConverterTakesItsRows)
{
    std::mt19937 rng(5);
    for (const int depth : {8, 10, 16})
        for (const bool full : {false, true})
            for (const bool fast : {false, true}) {
                const format conv = identityof(full, !full, depth);
                converter c;
                chooseconverter(&c, conv, fast);
                const int cols = 301;
                std::vector<pixel> pixels(static_cast<size_t>(cols));
                std::vector<uint16_t> r(static_cast<size_t>(cols)), g(static_cast<size_t>(cols)), b(static_cast<size_t>(cols));
                const unsigned m = depth == 8 ? 255 : 1000;
                const deepfactors f = makedeepfactors(conv, m);
                for (int i = 0; i < cols; ++i) {
                    r[size_t(i)] = uint16_t(rng() % (m + 1)), g[size_t(i)] = uint16_t(rng() % (m + 1)),
                    b[size_t(i)] = uint16_t(rng() % (m + 1));
                    pixels[size_t(i)] = {gray(r[size_t(i)]), gray(g[size_t(i)]), gray(b[size_t(i)])};
                }
                const deepsamples deep = {r.data(), g.data(), b.data()};
                std::vector<uint16_t> y(static_cast<size_t>(cols)), u(static_cast<size_t>(cols)), v(static_cast<size_t>(cols));
                std::vector<gray> line(8 * size_t(cols) + 8);
                std::vector<uint16_t> scratch(3 * (4 * size_t(cols) + 4));
                const rowline room = {reinterpret_cast<pixel*>(line.data()),
                                      {scratch.data(), scratch.data() + 4 * cols + 4, scratch.data() + 8 * cols + 8}};
                std::vector<gray> y8(static_cast<size_t>(cols)), u8(static_cast<size_t>(cols)), v8(static_cast<size_t>(cols));
                if (depth == 8)
                    c.rows(c, f, pixels.data(), cols, room, y8.data(), u8.data(), v8.data());
                else
                    c.rows(c, f, &deep, cols, room, y.data(), u.data(), v.data());
                for (int i = 0; i < cols; ++i) {
                    const size_t at = size_t(i);
                    const int64_t gy = depth == 8 ? y8[at] : y[at], gu = depth == 8 ? u8[at] : u[at],
                                  gv = depth == 8 ? v8[at] : v[at];
                    ASSERT_EQ(gy, exactlevel(g[at], m, depth, full, !full)) << depth << full << fast << " col " << i;
                    ASSERT_EQ(gu, exactlevel(b[at], m, depth, full, !full)) << depth << full << fast << " col " << i;
                    ASSERT_EQ(gv, exactlevel(r[at], m, depth, full, !full)) << depth << full << fast << " col " << i;
                }
            }
}

// A raw pixmap of random samples of maxval 2^depth - 1, big-endian words
// above 255, and its samples.
std::string pixmap(std::mt19937& rng, int w, int h, unsigned maxval, std::vector<unsigned>* samples)
{
    std::string text = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n" + std::to_string(maxval) + "\n";
    for (int i = 0; i < 3 * w * h; ++i) {
        const unsigned s = unsigned(rng() % (maxval + 1));
        samples->push_back(s);
        if (maxval > 255)
            text += char(s >> 8);
        text += char(s & 0xff);
    }
    return text;
}

// pm420y4m --matrix identity --chroma 444 at every depth, with the input's
// maxval the depth's top: full range by default, the header saying so, and
// the planes G, B, R are the input's samples bit for bit, fast and plain,
// on one thread and several; --range limited is H.273's limited identity.
TEST(Identity, StreamsGiveBackTheInputsSamples)
{
    std::mt19937 rng(444);
    for (const int depth : {8, 10, 12, 16})
        for (const char* threads : {"1", "3"}) {
            SCOPED_TRACE("depth " + std::to_string(depth) + " threads " + threads);
            const unsigned top = (1u << depth) - 1;
            const int w = 37, h = 9;
            std::vector<unsigned> samples;
            TempDir dir;
            writefile(dir.path + "/in.ppm", pixmap(rng, w, h, top, &samples));
            const std::string tag = depth == 8 ? "C444" : "C444p" + std::to_string(depth);
            for (const bool limited : {false, true}) {
                std::vector<std::string> args = {"--matrix", "identity", "--chroma", "444", "--depth",
                                                 std::to_string(depth), "-o", "-", "in.ppm"};
                if (limited)
                    args.insert(args.begin(), {"--range", "limited"});
                setenv("PM420_THREADS", threads, 1);
                const Outcome got = runprogram(y4m, args, dir.path);
                unsetenv("PM420_THREADS");
                ASSERT_EQ(got.status, 0) << got.err;
                const std::string head = "YUV4MPEG2 W37 H9 F25:1 Ip A1:1 " + tag + " XCOLORRANGE=" +
                                         (limited ? "LIMITED" : "FULL") + "\nFRAME\n";
                ASSERT_EQ(got.out.substr(0, head.size()), head);
                const size_t bytes = depth > 8 ? 2 : 1, plane = size_t(w * h) * bytes;
                ASSERT_EQ(got.out.size(), head.size() + 3 * plane);
                const int channel[3] = {1, 2, 0};  // G, B, R
                for (int k = 0; k < 3; ++k)
                    for (int i = 0; i < w * h; ++i) {
                        const size_t at = head.size() + size_t(k) * plane + size_t(i) * bytes;
                        unsigned s = static_cast<unsigned char>(got.out[at]);
                        if (bytes == 2)
                            s |= unsigned(static_cast<unsigned char>(got.out[at + 1])) << 8;
                        const unsigned in = samples[size_t(3 * i + channel[k])];
                        ASSERT_EQ(s, limited ? exactlevel(in, top, depth, false, false) : in)
                            << "plane " << k << " sample " << i;
                    }
            }
        }
}

// The identity is refused at 4:2:0, 4:2:2 and mono, saying why.
TEST(Identity, OtherChromaFormatsAreRefused)
{
    const std::string colours = "its B and R planes are colours, not differences that subsampling may blur";
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--matrix", "identity"}, colours},
        {{"--matrix", "gbr", "--chroma", "422", "--depth", "10"}, colours},
        {{"--chroma", "mono", "--matrix=identity"}, "mono would keep the green plane alone"},
    };
    for (const auto& [args, reason] : cases) {
        TempDir dir;
        const Outcome got = runprogram(y4m, args, dir.path, "", "/usr/bin/pm420y4m");
        EXPECT_EQ(got.status, 2);
        EXPECT_EQ(got.err, "pm420y4m: --matrix identity is for 4:4:4 (--chroma 444): " + reason +
                               "\nTry 'pm420y4m --help' for more information.\n");
        EXPECT_EQ(got.out, "");
    }
}

}  // namespace
