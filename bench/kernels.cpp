// Microbenchmarks of pm420's kernels: the block conversion per row pair and
// each row reader, plain against fast, on 4K rows; the colour spaces'
// kernels against pm420's own; and every build of every other kernel
// family (the gray lookup, the row lines, left siting, above 8 bits).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "conversion.h"
#include "convert.h"
#include "deep.h"
#include "kernels.h"
#include "rowkernel.h"
#include "siting.h"

namespace {

constexpr int width = 3840;

// The seed fixes the row, so benchmarks given the same seed convert identical pixels and differ
// only in the kernel. Each sample keeps just the low bits of a random number.
std::vector<pixel> randomrow(unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<pixel> row(width);
    for (pixel& p : row)
        p = {gray(rng()), gray(rng()), gray(rng())};
    return row;
}

void grayrowpair(benchmark::State& state)
{
    const std::vector<pixel> source = randomrow(3);
    std::vector<gray> upper(width), lower(width);
    // One random row supplies both gray rows, red for the upper and green for the lower, so the
    // two are unrelated and no pixel repeats its neighbour by design.
    for (int i = 0; i < width; ++i)
        upper[size_t(i)] = source[size_t(i)].r, lower[size_t(i)] = source[size_t(i)].g;
    converter conv;
    // Needed although no pixel conversion runs here: it fills conv.graylumas, the table that the
    // gray kernel is handed below.
    chooseconverter(&conv, format{}, true);
    std::vector<gray> yu(width), yl(width), u(width / 2), v(width / 2);
    for (auto _ : state) {
        grayrowpairconvert(upper.data(), lower.data(), width, conv.graylumas, yu.data(), yl.data(), u.data(), v.data());
        benchmark::DoNotOptimize(yu.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 2 * width);
}
BENCHMARK(grayrowpair)->Name("rowpair/gray");

// Rows of one encoding, as the raster after a header, in a memory stream.
std::string raster(int kind, int rows)
{
    // Seeding with the kind gives the plain and the fast reader of one encoding the same bytes.
    std::mt19937 rng(static_cast<unsigned>(kind));
    std::string text;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < width; ++c) {
            // Bytes per row differ widely: kind 1 takes a digit and a space per pixel, 7,680
            // bytes; kind 4 packs eight pixels into a byte, 480; kind 5 takes 3,840 and kind 6
            // takes 11,520. Kinds 2 and 3 vary, as their numbers have one to three digits. The
            // space after each number also ends the last one of the data.
            switch (kind) {
            case 1: text += char('0' + rng() % 2), text += ' '; break;
            case 2: text += std::to_string(rng() % 256) + ' '; break;
            case 3:
                for (int k = 0; k < 3; ++k)
                    text += std::to_string(rng() % 256) + ' ';
                break;
            case 4:
                // Only each eighth column adds a byte. Width is a multiple of 8, so a row ends on
                // a whole byte and needs no padding.
                if (c % 8 == 0) text += char(rng());
                break;
            case 5: text += char(rng()); break;
            case 6: text += char(rng()), text += char(rng()), text += char(rng()); break;
            }
        }
    return text;
}

void readrows(benchmark::State& state, int kind, bool fast)
{
    const int rows = 16;
    std::string bytes = raster(kind, rows);
    // The stream reads straight from the string's own storage, so bytes must neither change nor go
    // away before fclose.
    FILE* file = fmemopen(bytes.data(), bytes.size(), "rb");
    std::vector<pixel> row(width);
    // One buffer serves both kinds of reader: a pixel holds three grays, so a row of pixels has
    // ample room for width grays.
    gray* grays = reinterpret_cast<gray*>(row.data());
    // The two magic characters as one number, the way the netpbm readers take a format: for P6
    // that is 80 * 256 + 48 + 6 = 20,534.
    const int format = 'P' * 256 + '0' + kind;
    for (auto _ : state) {
        // After 16 rows the stream is at its end, so each iteration has to go back to the start.
        // The seek is timed too, but its cost is spread over all the rows.
        std::fseek(file, 0, SEEK_SET);
        for (int r = 0; r < rows; ++r) {
            if (kind == 3 || kind == 6)
                (fast ? ppm_readppmrowfast : ppm_readppmrow)(file, row.data(), width, 255, format);
            else
                (fast ? pgm_readpgmrowfast : pgm_readpgmrow)(file, grays, width, 1, format);
        }
        benchmark::DoNotOptimize(row.data());
    }
    // The rate is in bytes of input, not pixels, so compare plain with fast within one encoding:
    // for the same 61,440 pixels, P4 counts 7,680 bytes and P5 counts 61,440.
    state.SetBytesProcessed(state.iterations() * int64_t(bytes.size()));
    std::fclose(file);
}

// All the colour rowpair benchmarks come through here with the same two rows, so only conv differs
// between them. Callers pass a temporary converter, which lives until this call returns.
void rowpair(benchmark::State& state, const converter& conv)
{
    const std::vector<pixel> upper = randomrow(1), lower = randomrow(2);
    std::vector<gray> yu(width), yl(width), u(width / 2), v(width / 2);
    for (auto _ : state) {
        convertpixels(conv, upper.data(), lower.data(), width, yu.data(), yl.data(), u.data(), v.data());
        benchmark::DoNotOptimize(yu.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 2 * width);
}

// A converter that runs one build alone.
converter only(const build<rowpairfns>& kernel)
{
    // The result has the same type as the one from chosen, so rowpair times a single build through
    // the same convertpixels call as the normal choice.
    converter conv;
    pinrowpairs(&conv, kernel);
    return conv;
}

converter chosen(const format& space, bool fast)
{
    converter conv;
    chooseconverter(&conv, space, fast);
    return conv;
}

// Runs body in the loop, counting pixels pixels an iteration.
template <typename Body>
void timed(benchmark::State& state, int64_t pixels, Body body)
{
    // Buffers and inputs are set up by the callers before this loop, so only body is timed.
    // ClobberMemory makes the compiler treat the output as read, so that it cannot drop the
    // stores.
    for (auto _ : state) {
        body();
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * pixels);
}

void lookup(benchmark::State& state, lookupfn* run)
{
    const std::vector<pixel> source = randomrow(3);
    std::vector<gray> in(width), out(width);
    gray table[256];
    for (int i = 0; i < width; ++i)
        in[size_t(i)] = source[size_t(i)].r;
    // An inverting table, 0 to 255 and 200 to 55, so the output differs from the input and a plain
    // copy could not stand in for the lookup.
    for (int g = 0; g < 256; ++g)
        table[g] = gray(255 - g);
    timed(state, width, [&] { run(in.data(), width, table, out.data()); });
}

// A row of 4:4:4 (u and v given) or mono (null), one pixel an item.
void rowline(benchmark::State& state, rowlinefn* run, bool mono)
{
    const std::vector<pixel> row = randomrow(4);
    std::vector<gray> y(width), u(width), v(width);
    timed(state, width, [&] { run(row.data(), width, y.data(), mono ? nullptr : u.data(), mono ? nullptr : v.data()); });
}

// A row of 4:2:2, one pixel an item.
void rowline422(benchmark::State& state, rowlinefn* run)
{
    const std::vector<pixel> row = randomrow(4);
    // Each two pixels share one u and one v, so these hold 1,920 samples where the 4:4:4 rows
    // above hold 3,840.
    std::vector<gray> y(width), u(width / 2), v(width / 2);
    timed(state, width, [&] { run(row.data(), width, y.data(), u.data(), v.data()); });
}

// The left-sited differences of a row of 4:2:2, one pixel an item.
void sitedline(benchmark::State& state, sitedlinefn* run)
{
    const std::vector<pixel> row = randomrow(4);
    std::vector<gray> u(width / 2), v(width / 2);
    timed(state, width, [&] { run(row.data(), width, u.data(), v.data()); });
}

// Two rows go in and one row of each colour difference comes out, with no luma. The count is still
// 2 * width source pixels, to match the row pair benchmarks.
void sited(benchmark::State& state, sitedfn* run)
{
    const std::vector<pixel> upper = randomrow(1), lower = randomrow(2);
    std::vector<gray> u(width / 2), v(width / 2);
    timed(state, 2 * width, [&] { run(upper.data(), lower.data(), width, u.data(), v.data()); });
}

// Two rows of samples of maxval, as three planes each.
struct deeprows {
    std::vector<uint16_t> planes[2][3];
    // Hands out addresses inside planes and no samples of its own, so the deeprows must outlive
    // what is returned and its vectors must not be resized meanwhile.
    deepsamples row(int r) const { return {planes[r][0].data(), planes[r][1].data(), planes[r][2].data()}; }
};

deeprows randomdeep(unsigned maxval)
{
    std::mt19937 rng(maxval);
    deeprows rows;
    for (auto& row : rows.planes)
        for (auto& plane : row) {
            plane.resize(width);
            // The remainder by maxval + 1 keeps samples within 0 to maxval inclusive: for 1023 it
            // is taken by 1024, so 1023 itself can occur.
            for (uint16_t& s : plane)
                s = uint16_t(rng() % (maxval + 1));
        }
    return rows;
}

// At depth 10, BT.709 limited nearest, from samples of maxval.
deepfactors deepfactorsof(unsigned maxval)
{
    format c{709, false, true};
    c.depth = 10;
    return makedeepfactors(c, maxval);
}

// The same maxval must go to the samples and to the factors, since the factors are made for that
// input range. The output depth stays 10 either way.
void deeprowpair(benchmark::State& state, deeprowpairfn* run, unsigned maxval)
{
    const deeprows rows = randomdeep(maxval);
    const deepfactors f = deepfactorsof(maxval);
    std::vector<uint16_t> yu(width), yl(width), u(width / 2), v(width / 2);
    timed(state, 2 * width,
          [&] { run(f, rows.row(0), rows.row(1), width, yu.data(), yl.data(), u.data(), v.data()); });
}

void deepline(benchmark::State& state, deeplinefn* run, int chroma)
{
    const deeprows rows = randomdeep(1023);
    const deepfactors f = deepfactorsof(1023);
    // Sized for 444, the case with the most colour samples, so the same three buffers serve 422
    // and 400 as well.
    std::vector<uint16_t> y(width), u(width), v(width);
    timed(state, width, [&] { run(f, rows.row(0), width, chroma, y.data(), u.data(), v.data()); });
}

void deepbytes(benchmark::State& state, deepbytesfn* run)
{
    const std::vector<pixel> row = randomrow(5);
    // One vector takes all three planes, width samples each, from a raw row of 3 * 3840 = 11,520
    // bytes.
    std::vector<uint16_t> planes(3 * width);
    timed(state, width,
          [&] { run(reinterpret_cast<const unsigned char*>(row.data()), width, 250, planes.data()); });
}

// A raw row of 16-bit pixels of random words.
void deepwords(benchmark::State& state, deepwordsfn* run)
{
    std::mt19937 rng(16);
    // Three samples of two bytes make six bytes a pixel, 23,040 for the row.
    std::vector<unsigned char> row(6 * size_t(width));
    for (unsigned char& b : row)
        b = static_cast<unsigned char>(rng());
    std::vector<uint16_t> planes(3 * width);
    timed(state, width, [&] { run(row.data(), width, 65000, planes.data()); });
}

void deepsited(benchmark::State& state, deepsitedfn* run)
{
    const deeprows rows = randomdeep(1023);
    const deepfactors f = deepfactorsof(1023);
    std::vector<uint16_t> u(width / 2), v(width / 2);
    timed(state, 2 * width, [&] { run(f, rows.row(0), rows.row(1), width, u.data(), v.data()); });
}

// The lambdas run only after this function has returned. Loop values such as fast, mono, maxval,
// chroma and kind are therefore captured by value, and a build captured by reference must stay
// alive until the benchmarks have run.
void registerbenchmarks()
{
    benchmark::RegisterBenchmark("rowpair/plain", [](benchmark::State& s) { rowpair(s, chosen({}, false)); });
    benchmark::RegisterBenchmark("rowpair/fast", [](benchmark::State& s) { rowpair(s, chosen({}, true)); });
    // Each kernel that this processor runs; the width is a multiple of every step.
    for (const build<rowpairfns>& kernel : runnable(rowpairkernels()))
        benchmark::RegisterBenchmark((std::string("rowpair/fast/") + kernel.set->name).c_str(),
                                     [&](benchmark::State& s) { rowpair(s, only(kernel)); });
    // Each colour space, the default's kernels first: the fast kernel against
    // rowpair/fast, and each build of it.
    for (const format& space : allspaces()) {
        const std::string name = std::string("rowpair/space/") + spacename(space);
        // The lambda copies space and fast, and makes its converter when the benchmark runs, ahead
        // of rowpair's timing loop.
        for (bool fast : {false, true})
            benchmark::RegisterBenchmark((name + (fast ? "/fast" : "/plain")).c_str(),
                                         [=](benchmark::State& s) { rowpair(s, chosen(space, fast)); });
        for (const build<rowpairfns>& kernel : runnable(builtkernels(space)))
            benchmark::RegisterBenchmark((name + "/fast/" + kernel.set->name).c_str(),
                                         [&](benchmark::State& s) { rowpair(s, only(kernel)); });
    }
    // Every build of the other families this processor runs, by family.
    for (const build<lookupfns>& k : runnable(lookupkernels()))
        benchmark::RegisterBenchmark((std::string("lookup/") + k.set->name).c_str(),
                                     [&](benchmark::State& s) { lookup(s, k.fns.run); });
    // These formats live only as long as the list in this loop, so the lambdas inside must not
    // capture space; they hold just the build, plus mono where it is needed.
    for (const format& space : {format{}, format{709, false, true}}) {
        const std::string name = spacename(space);
        for (const build<rowlinefn*>& k : runnable(rowlinekernels(space)))
            for (bool mono : {false, true})
                benchmark::RegisterBenchmark(
                    ("rowline/" + name + (mono ? "/mono/" : "/444/") + k.set->name).c_str(),
                    [&k, mono](benchmark::State& s) { rowline(s, k.fns, mono); });
        for (const build<rowlinefn*>& k : runnable(rowpairlinekernels(space)))
            benchmark::RegisterBenchmark(("rowline/" + name + "/422/" + k.set->name).c_str(),
                                         [&](benchmark::State& s) { rowline422(s, k.fns); });
        for (const build<sitedlinefn*>& k : runnable(sitedlinekernels(space)))
            benchmark::RegisterBenchmark(("rowline/" + name + "/422left/" + k.set->name).c_str(),
                                         [&](benchmark::State& s) { sitedline(s, k.fns); });
        for (const build<sitedfn*>& k : runnable(sitedkernels(space)))
            benchmark::RegisterBenchmark(("sited/" + name + "/" + k.set->name).c_str(),
                                         [&](benchmark::State& s) { sited(s, k.fns); });
    }
    // One build carries four functions, for row pairs, single rows, raw bytes and raw words. Row
    // pairs run at two input ranges, giving names such as deep/rowpair/255/ followed by the set.
    for (const build<deepfns>& k : runnable(deepkernels())) {
        const std::string set = k.set->name;
        for (unsigned maxval : {255u, 1023u})
            benchmark::RegisterBenchmark(("deep/rowpair/" + std::to_string(maxval) + "/" + set).c_str(),
                                         [&k, maxval](benchmark::State& s) { deeprowpair(s, k.fns.run, maxval); });
        for (int chroma : {422, 444, 400})
            benchmark::RegisterBenchmark(("deep/line/" + std::to_string(chroma) + "/" + set).c_str(),
                                         [&k, chroma](benchmark::State& s) { deepline(s, k.fns.line, chroma); });
        benchmark::RegisterBenchmark(("deep/bytes/" + set).c_str(), [&](benchmark::State& s) { deepbytes(s, k.fns.bytes); });
        benchmark::RegisterBenchmark(("deep/words/" + set).c_str(), [&](benchmark::State& s) { deepwords(s, k.fns.words); });
    }
    for (const build<deepsitedfns>& k : runnable(deepsitedkernels()))
        benchmark::RegisterBenchmark((std::string("deep/sited/") + k.set->name).c_str(),
                                     [&](benchmark::State& s) { deepsited(s, k.fns.run); });
    for (int kind = 1; kind <= 6; ++kind)
        for (bool fast : {false, true})
            benchmark::RegisterBenchmark(("readrow/P" + std::to_string(kind) + (fast ? "/fast" : "/plain")).c_str(),
                                         [=](benchmark::State& s) { readrows(s, kind, fast); });
}

}  // namespace

int main(int argc, char** argv)
{
    // Registration must come before the run, which sees only what is registered by then. It
    // happens at run time because the list of kernels depends on the processor.
    registerbenchmarks();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
