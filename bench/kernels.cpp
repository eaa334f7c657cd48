// Microbenchmarks of pm420's kernels: the block conversion per row pair and
// each row reader, plain against fast, on 4K rows; the colour spaces'
// kernels against pm420's own.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "conversion.h"
#include "convert.h"
#include "kernels.h"

namespace {

// Times the row-pair kernels on random pixels and the row readers on generated rasters. Most
// benchmarks are registered at run time, because their number depends on the kernels this
// processor runs and on the list of colour spaces. registerbenchmarks() binds a converter or an
// encoding to one of two shared bodies, rowpair() and readrows(), and main() must call it before
// the run starts. Only the gray kernel has a body of its own, registered statically.
constexpr int width = 3840;

// The seed alone fixes the row, so benchmarks that pass equal seeds convert equal pixels. Braces
// evaluate in order, which makes the draws r, g, b on any compiler.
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
    // One random row gives two unlike gray rows: its red samples the upper, its green the lower.
    for (int i = 0; i < width; ++i)
        upper[size_t(i)] = source[size_t(i)].r, lower[size_t(i)] = source[size_t(i)].g;
    converter conv;
    // Needed only for the graylumas table; the kernel is called directly below, not through the
    // converter.
    chooseconverter(&conv, conversion{}, true);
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
    // Seeded by the encoding, so the plain and the fast reader of one kind parse identical bytes.
    std::mt19937 rng(kind);
    std::string text;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < width; ++c) {
            switch (kind) {
            case 1: text += char('0' + rng() % 2), text += ' '; break;
            case 2: text += std::to_string(rng() % 256) + ' '; break;
            case 3:
                for (int k = 0; k < 3; ++k)
                    text += std::to_string(rng() % 256) + ' ';
                break;
            case 4:
                // Eight pixels share a byte, so one is added at every eighth column: 3840 / 8 =
                // 480 bytes a row, with no padding bits.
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
    // The stream reads from bytes in place, so the string must stay alive and unchanged until
    // fclose.
    FILE* file = fmemopen(bytes.data(), bytes.size(), "rb");
    std::vector<pixel> row(width);
    // Gray rows reuse the pixel row's storage, which has room for three samples per column.
    gray* grays = reinterpret_cast<gray*>(row.data());
    // The two magic characters packed into one number, the first in the high byte: P6 gives 80 *
    // 256 + 48 + 6 = 20534.
    const int format = 'P' * 256 + '0' + kind;
    for (auto _ : state) {
        // Each pass starts again at the first row; without this the second would find the stream
        // at its end.
        std::fseek(file, 0, SEEK_SET);
        for (int r = 0; r < rows; ++r) {
            if (kind == 3 || kind == 6)
                (fast ? ppm_readppmrowfast : ppm_readppmrow)(file, row.data(), width, 255, format);
            else
                (fast ? pgm_readpgmrowfast : pgm_readpgmrow)(file, grays, width, 1, format);
        }
        benchmark::DoNotOptimize(row.data());
    }
    // The rate counts encoded bytes, not pixels, so it compares readers of one kind rather than
    // kinds with each other: a P6 pass is 16 * 3840 * 3 = 184320 bytes, a P4 pass 7680.
    state.SetBytesProcessed(state.iterations() * int64_t(bytes.size()));
    std::fclose(file);
}

void rowpair(benchmark::State& state, const converter& conv)
{
    // Different seeds, so that the two rows of the pair differ.
    const std::vector<pixel> upper = randomrow(1), lower = randomrow(2);
    std::vector<gray> yu(width), yl(width), u(width / 2), v(width / 2);
    for (auto _ : state) {
        convertpixels(conv, upper.data(), lower.data(), width, yu.data(), yl.data(), u.data(), v.data());
        benchmark::DoNotOptimize(yu.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 2 * width);
}

// A converter that runs kernel alone.
converter only(const rowpairkernel& kernel)
{
    converter conv{};
    conv.kernel = kernel;
    // Both fields get the same function, so no other kernel can slip into the measurement. The
    // remaining fields stay zero from conv{}.
    conv.rest = kernel.run;
    return conv;
}

converter chosen(const conversion& space, bool fast)
{
    converter conv;
    chooseconverter(&conv, space, fast);
    return conv;
}

void registerbenchmarks()
{
    benchmark::RegisterBenchmark("rowpair/plain", [](benchmark::State& s) { rowpair(s, chosen({}, false)); });
    benchmark::RegisterBenchmark("rowpair/fast", [](benchmark::State& s) { rowpair(s, chosen({}, true)); });
    // Each kernel that this processor runs; the width is a multiple of every step.
    for (const rowpairkernel& kernel : runnable(rowpairkernels()))
        benchmark::RegisterBenchmark((std::string("rowpair/fast/") + kernel.name).c_str(),
                                     [&](benchmark::State& s) { rowpair(s, only(kernel)); });
    // Each colour space, the default's kernels first: the fast kernel against
    // rowpair/fast, and each build of it.
    for (const conversion& space : allconversions()) {
        const std::string name = std::string("rowpair/space/") + conversionname(space);
        for (bool fast : {false, true})
            benchmark::RegisterBenchmark((name + (fast ? "/fast" : "/plain")).c_str(),
                                         [=](benchmark::State& s) { rowpair(s, chosen(space, fast)); });
        for (const rowpairkernel& kernel : runnable(builtkernels(space)))
            benchmark::RegisterBenchmark((name + "/fast/" + kernel.name).c_str(),
                                         [&](benchmark::State& s) { rowpair(s, only(kernel)); });
    }
    // Twelve benchmarks, from readrow/P1/plain to readrow/P6/fast. The lambdas copy kind and fast
    // because they run after these loops have ended.
    for (int kind = 1; kind <= 6; ++kind)
        for (bool fast : {false, true})
            benchmark::RegisterBenchmark(("readrow/P" + std::to_string(kind) + (fast ? "/fast" : "/plain")).c_str(),
                                         [=](benchmark::State& s) { readrows(s, kind, fast); });
}

}  // namespace

// Written out instead of BENCHMARK_MAIN so that the run-time registrations come before
// RunSpecifiedBenchmarks, which would otherwise not see them.
int main(int argc, char** argv)
{
    registerbenchmarks();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
