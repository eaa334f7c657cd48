// The C API's speed against the kernel's: a frame 3840 wide converted from
// memory through pm420_convert (whole and by row pairs) and read from a
// pixmap in memory, beside the same kernel run on the same frame directly
// and on one row pair held in cache, as bench/kernels measures it. Frames
// of 16 rows stay in cache as that row pair does; frames of 2160 rows (4K)
// are as fast as memory lets any of them be.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "conversion.h"
#include "pm420.h"

namespace {

// Every height given to Arg below has to be even and at most tallest: the benchmarks work in row
// pairs, and a taller frame would run past the end of the shared pixels. Width is even too, so a
// row pair yields exactly width / 2 samples of each colour difference.
constexpr int width = 3840, tallest = 2160;

// Built on the first call and kept, 24,883,200 bytes in all, with a fixed seed so that each
// benchmark converts the same pixels. Callers fetch it before their timing loop, which keeps the
// filling out of the figures. A 16-row frame is just the first 16 rows.
const std::vector<unsigned char>& frame()
{
    static const std::vector<unsigned char> pixels = [] {
        std::mt19937 rng(1);
        std::vector<unsigned char> p(size_t{width} * tallest * 3);
        for (unsigned char& b : p)
            b = static_cast<unsigned char>(rng());
        return p;
    }();
    return pixels;
}

// The planes point into bytes, so a copy of this struct would still write to the original's
// buffer. At 16 rows the buffer is 61,440 bytes of luma and twice 15,360 of colour difference,
// 92,160 in all, which is width * height * 3 / 2.
struct Planes {
    std::vector<unsigned char> bytes;
    pm420_planes planes;
    explicit Planes(int height)
        : bytes(size_t{width} * size_t(height) * 3 / 2)
    {
        pm420_format f;
        pm420_format_init(&f);
        pm420_layout l{};
        l.size = sizeof l;
        pm420_layout_of(&f, width, static_cast<uint32_t>(height), &l);
        pm420_planes_tight(&l, bytes.data(), &planes);
    }
};

// The image borrows the pixels, so the vector must outlive it, as the static one from frame()
// does. The stride counts bytes, 11,520 a row, not pixels.
pm420_image imageof(const std::vector<unsigned char>& pixels, int height)
{
    pm420_image image;
    pm420_image_init(&image);
    image.width = width, image.height = uint32_t(height), image.data = pixels.data(), image.stride = width * 3;
    return image;
}

// Counting pixels instead of calls makes the rates comparable between one row pair, 16 rows and
// 2160 rows.
void done(benchmark::State& state, long pixels)
{
    state.SetItemsProcessed(state.iterations() * pixels);
}

void hotrowpair(benchmark::State& state)
{
    converter conv;
    chooseconverter(&conv, format{}, true);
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
    const int height = int(state.range(0));
    converter conv;
    chooseconverter(&conv, format{}, true);
    const pixel* pixels = reinterpret_cast<const pixel*>(frame().data());
    Planes out(height);
    gray* y = static_cast<gray*>(out.planes.data[0]);
    gray* u = static_cast<gray*>(out.planes.data[1]);
    gray* v = static_cast<gray*>(out.planes.data[2]);
    for (auto _ : state) {
        for (int pair = 0; pair < height / 2; ++pair) {
            // The planes are packed without gaps, so offsets follow from the pair alone: pair 3
            // starts at luma sample 6 * 3840 = 23,040 and at colour difference sample 3 * 3840 / 2
            // = 5,760.
            const size_t row = size_t(2 * pair) * width;
            convertpixels(conv, pixels + row, pixels + row + width, width, y + row, y + row + width,
                          u + size_t(pair) * width / 2, v + size_t(pair) * width / 2);
        }
        benchmark::ClobberMemory();
    }
    done(state, long{width} * height);
}
BENCHMARK(framekernel)->Name("frame/kernel")->Arg(16)->Arg(tallest);

void frameapi(benchmark::State& state)
{
    const int height = int(state.range(0));
    pm420_ctx* ctx = pm420_create();
    const pm420_image image = imageof(frame(), height);
    Planes out(height);
    for (auto _ : state) {
        if (pm420_convert(ctx, &image, &out.planes) != PM420_OK)
            state.SkipWithError(pm420_errmsg(ctx));
        benchmark::ClobberMemory();
    }
    pm420_destroy(ctx);
    done(state, long{width} * height);
}
BENCHMARK(frameapi)->Name("frame/api")->Arg(16)->Arg(tallest);

void frameapipairs(benchmark::State& state)
{
    const int height = int(state.range(0));
    pm420_ctx* ctx = pm420_create();
    const pm420_image image = imageof(frame(), height);
    Planes out(height);
    for (auto _ : state) {
        // The index counts row pairs, not rows: 2160 rows take 1080 calls, so the distance from
        // frame/api shows what entering the library once per pair costs.
        for (uint32_t pair = 0; pair < uint32_t(height / 2); ++pair)
            pm420_convert_rowpair(ctx, &image, pair, &out.planes);
        benchmark::ClobberMemory();
    }
    pm420_destroy(ctx);
    done(state, long{width} * height);
}
BENCHMARK(frameapipairs)->Name("frame/api-rowpairs")->Arg(16)->Arg(tallest);

void frameread(benchmark::State& state)
{
    const int height = int(state.range(0));
    const std::string header = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    std::string file = header;
    file.append(reinterpret_cast<const char*>(frame().data()), size_t{width} * size_t(height) * 3);
    pm420_ctx* ctx = pm420_create();
    Planes out(height);
    pm420_header h{};
    h.size = sizeof h;
    for (auto _ : state) {
        // Opening again puts the reader back at the header, so each iteration times the header's
        // parsing as well as the pixels. The header must be read before the frame, and file must
        // stay unchanged while the context reads from it.
        pm420_open_memory(ctx, file.data(), file.size(), nullptr);
        if (pm420_next_image(ctx, &h) != PM420_OK || pm420_read_frame(ctx, &out.planes) != PM420_OK)
            state.SkipWithError(pm420_errmsg(ctx));
        benchmark::ClobberMemory();
    }
    pm420_destroy(ctx);
    done(state, long{width} * height);
}
BENCHMARK(frameread)->Name("frame/api-read-p6")->Arg(16)->Arg(tallest);

}  // namespace

BENCHMARK_MAIN();
