// Test helpers for images: a writer of portable maps, random images, and an
// independent model of the planes pm420 makes of them.
#pragma once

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

// Expected planes from an independent double-precision model of the
// conversion: exact fractions evaluated with floor and truncation.
struct Planes {
    std::string y, u, v;
};
Planes modelplanes(const Image& image);
