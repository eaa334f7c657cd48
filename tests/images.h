// Test helpers for images: a writer of portable maps, random images, and an
// independent model of the planes pm420 makes of them.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

// An image as samples: 3 per pixel for pixmaps, 1 for graymaps, 0 or 1 (1
// black) for bitmaps.
struct Image {
    int format = 0;  // the format code, 'P' * 256 + '1' to '6'
    int width = 0, height = 0, maxval = 255;
    std::vector<int> samples;
};

// Options of the writer: plain rasters with random separators and comments.
struct WriteStyle {
    bool noisy = false;  // random white space, comments and line ends
    std::mt19937* rng = nullptr;
};
std::string writepnm(const Image& image, const WriteStyle& style = {});

// A random image of the given format with random maxval and samples.
Image randomimage(std::mt19937& rng, int format, int width, int height);

// A chart of 16-bit colour, a raw pixmap of maxval 65535: in its first
// quarter of rows a gray ramp across (each sample at (col + shift) % width
// of width - 1), in the next the primaries and secondaries at ten levels,
// then random colours from seed.
std::string colourchart(int width, int height, int shift, unsigned seed);

// Expected planes from an independent double-precision model of the
// conversion: exact fractions evaluated with floor and truncation.
struct Planes {
    std::string y, u, v;
};
Planes modelplanes(const Image& image);

// One pixel's samples above 8 bits, and a row of them laid out as the deep
// kernels take it: three planes.
struct widepixel {
    uint16_t r, g, b;
};
struct WideRow {
    std::vector<uint16_t> r, g, b;
    WideRow(const widepixel* pixels, size_t count)
    {
        for (size_t i = 0; i < count; ++i)
            r.push_back(pixels[i].r), g.push_back(pixels[i].g), b.push_back(pixels[i].b);
    }
    explicit WideRow(const std::vector<widepixel>& pixels)
        : WideRow(pixels.data(), pixels.size()) {}
    template <typename samples>
    samples as() const
    {
        return {r.data(), g.data(), b.data()};
    }
};
