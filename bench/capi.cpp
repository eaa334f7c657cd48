// The C API's speed against the kernel's: a 4K frame converted from memory
// through pm420_convert (whole and by row pairs) and read from a pixmap in
// memory, beside the same kernel run on the same frame directly and on one
// row pair held in cache, as bench/kernels measures it.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "conversion.h"
#include "pm420.h"

namespace {

constexpr int width = 3840, height = 2160;

const std::vector<unsigned char>& frame()
{
    static const std::vector<unsigned char> pixels = [] {
        std::mt19937 rng(1);
        std::vector<unsigned char> p(size_t{width} * height * 3);
        for (unsigned char& b : p)
            b = static_cast<unsigned char>(rng());
        return p;
    }();
    return pixels;
}

struct Planes {
    std::vector<unsigned char> bytes = std::vector<unsigned char>(size_t{width} * height * 3 / 2);
    pm420_planes planes;
    Planes()
    {
        pm420_format f;
        pm420_format_init(&f);
        pm420_layout l{};
        l.size = sizeof l;
        pm420_layout_of(&f, width, height, &l);
        pm420_planes_tight(&l, bytes.data(), &planes);
    }
};

pm420_image imageof(const std::vector<unsigned char>& pixels)
{
    pm420_image image;
    pm420_image_init(&image);
    image.width = width, image.height = height, image.data = pixels.data(), image.stride = width * 3;
    return image;
}

void done(benchmark::State& state, long pixels)
{
    state.SetItemsProcessed(state.iterations() * pixels);
}

void hotrowpair(benchmark::State& state)
{
    converter conv;
    chooseconverter(&conv, conversion{}, true);
    const pixel* upper = reinterpret_cast<const pixel*>(frame().data());
    std::vector<gray> yu(width), yl(width), u(width / 2), v(width / 2);
    for (auto _ : state) {
        convertpixels(conv, upper, upper + width, width, yu.data(), yl.data(), u.data(), v.data());
        benchmark::DoNotOptimize(yu.data());
        benchmark::ClobberMemory();
    }
    done(state, 2 * width);
}
BENCHMARK(hotrowpair)->Name("rowpair/fast");

void framekernel(benchmark::State& state)
{
    converter conv;
    chooseconverter(&conv, conversion{}, true);
    const pixel* pixels = reinterpret_cast<const pixel*>(frame().data());
    Planes out;
    gray* y = static_cast<gray*>(out.planes.data[0]);
    gray* u = static_cast<gray*>(out.planes.data[1]);
    gray* v = static_cast<gray*>(out.planes.data[2]);
    for (auto _ : state) {
        for (int pair = 0; pair < height / 2; ++pair) {
            const size_t row = size_t(2 * pair) * width;
            convertpixels(conv, pixels + row, pixels + row + width, width, y + row, y + row + width,
                          u + size_t(pair) * width / 2, v + size_t(pair) * width / 2);
        }
        benchmark::ClobberMemory();
    }
    done(state, long{width} * height);
}
BENCHMARK(framekernel)->Name("frame/kernel");

void frameapi(benchmark::State& state)
{
    pm420_ctx* ctx = pm420_create();
    const pm420_image image = imageof(frame());
    Planes out;
    for (auto _ : state) {
        if (pm420_convert(ctx, &image, &out.planes) != PM420_OK)
            state.SkipWithError(pm420_errmsg(ctx));
        benchmark::ClobberMemory();
    }
    pm420_destroy(ctx);
    done(state, long{width} * height);
}
BENCHMARK(frameapi)->Name("frame/api");

void frameapipairs(benchmark::State& state)
{
    pm420_ctx* ctx = pm420_create();
    const pm420_image image = imageof(frame());
    Planes out;
    for (auto _ : state) {
        for (uint32_t pair = 0; pair < height / 2; ++pair)
            pm420_convert_rowpair(ctx, &image, pair, &out.planes);
        benchmark::ClobberMemory();
    }
    pm420_destroy(ctx);
    done(state, long{width} * height);
}
BENCHMARK(frameapipairs)->Name("frame/api-rowpairs");

void frameread(benchmark::State& state)
{
    const std::string header = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    std::string file = header;
    file.append(reinterpret_cast<const char*>(frame().data()), frame().size());
    pm420_ctx* ctx = pm420_create();
    Planes out;
    pm420_header h{};
    h.size = sizeof h;
    for (auto _ : state) {
        pm420_open_memory(ctx, file.data(), file.size(), nullptr);
        if (pm420_next_image(ctx, &h) != PM420_OK || pm420_read_frame(ctx, &out.planes) != PM420_OK)
            state.SkipWithError(pm420_errmsg(ctx));
        benchmark::ClobberMemory();
    }
    pm420_destroy(ctx);
    done(state, long{width} * height);
}
BENCHMARK(frameread)->Name("frame/api-read-p6");

}  // namespace

BENCHMARK_MAIN();
