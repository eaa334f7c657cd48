/*
 * Writes portable bitmaps, graymaps and pixmaps, makes random ones, and computes in doubles the y,
 * u and v bytes expected of an image. The low byte of the format code decides the samples per
 * pixel, the raster's encoding and whether a maxval is written. writepnm and modelplanes index the
 * samples alike, row by row, so one Image can feed both. Random choices come from a generator the
 * caller passes or seeds.
 */
#include "images.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

static int kindof(int format)
{
    return (format & 0xff) - '0';  // 1 to 6
}

static int channels(int format)
{
    const int kind = kindof(format);
    return kind == 3 || kind == 6 ? 3 : 1;
}

static bool isbitmap(int format)
{
    return kindof(format) == 1 || kindof(format) == 4;
}

static std::string separator(const WriteStyle& style)
{
    // style.rng is used only for a noisy style: it may be null for a plain one but must be set
    // here.
    if (!style.noisy)
        return " ";
    std::mt19937& rng = *style.rng;
    static const char* const pieces[] = {" ", "  ", "\t", "\n", "\r\n", "\r", "# a comment\n", "#\r", " #x#y\n\t"};
    std::string text = pieces[rng() % 9];
    if (rng() % 4 == 0)
        text += pieces[rng() % 9];
    return text;
}

std::string writepnm(const Image& image, const WriteStyle& style)
{
    const int kind = kindof(image.format);
    std::string text = "P" + std::to_string(kind);
    text += style.noisy ? separator(style) : "\n";
    text += std::to_string(image.width) + separator(style) + std::to_string(image.height);
    if (!isbitmap(image.format))
        text += separator(style) + std::to_string(image.maxval);
    // Exactly one character ends the last header number of a raw image.
    text += kind >= 4 ? "\n" : separator(style);

    const int perrow = image.width * channels(image.format);
    for (int row = 0; row < image.height; ++row) {
        const int* samples = image.samples.data() + static_cast<size_t>(row) * static_cast<size_t>(perrow);
        if (kind == 4) {
            // Eight pixels to a byte, the leftmost in the top bit; each row starts a new byte and
            // leaves its spare low bits 0. At width 11 the second byte holds pixels 8 to 10, so
            // samples 1, 0, 1 give 0xa0.
            for (int col = 0; col < image.width; col += 8) {
                int byte = 0;
                for (int k = 0; k < 8 && col + k < image.width; ++k)
                    byte |= samples[col + k] << (7 - k);
                text += static_cast<char>(byte);
            }
        } else if (kind >= 5) {
            // One byte a sample, so maxval must not exceed 255 here.
            for (int i = 0; i < perrow; ++i)
                text += static_cast<char>(samples[i]);
        } else {
            for (int i = 0; i < perrow; ++i) {
                text += std::to_string(samples[i]);
                // Plain bitmap digits need no separator.
                if (!(kind == 1 && style.noisy && (*style.rng)() % 3 == 0))
                    text += separator(style);
            }
            if (!style.noisy)
                text += "\n";
        }
    }
    return text;
}

Image randomimage(std::mt19937& rng, int format, int width, int height)
{
    Image image{format, width, height, isbitmap(format) ? 1 : static_cast<int>(1 + rng() % 255), {}};
    if (rng() % 3 == 0 && !isbitmap(format))
        image.maxval = 255;
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height) * static_cast<size_t>(channels(format));
    image.samples.resize(count);
    for (int& s : image.samples)
        s = static_cast<int>(rng() % static_cast<unsigned>(image.maxval + 1));
    return image;
}

Planes modelplanes(const Image& image)
{
    // An odd last column or row is dropped, since u and v take one value per 2x2 block: an 11x3
    // image gives 10x2 y values and 5x1 of u and v.
    const int w2 = image.width & ~1, h2 = image.height & ~1;
    const int ch = channels(image.format);
    auto rgb = [&](int row, int col, int c) {
        const int s = image.samples[(static_cast<size_t>(row) * static_cast<size_t>(image.width) + static_cast<size_t>(col)) * static_cast<size_t>(ch) + static_cast<size_t>(ch == 3 ? c : 0)];
        // A bitmap's 1 is black; its white is the top of its range.
        const double level = isbitmap(image.format) ? (s ? 0 : 1) : s;
        // Rounds to the nearest level: sample 50 of maxval 100 gives 127.5 + 0.5, so 128. The
        // minimum caps samples above maxval.
        const double scaled = std::floor(level * 255.0 / image.maxval + std::floor(image.maxval / 2.0) / image.maxval);
        return std::min(scaled, 255.0);
    };
    Planes planes;
    for (int row = 0; row < h2; ++row)
        for (int col = 0; col < w2; ++col) {
            // The weights add up to 65535 and 16711680 is 255 * 65536, so white comes to just
            // under 219 and is floored: y runs from 16 to 234.
            const double exact = 19595.0 * rgb(row, col, 0) + 38469.0 * rgb(row, col, 1) + 7471.0 * rgb(row, col, 2);
            planes.y += static_cast<char>(16 + std::floor(219.0 * exact / 16711680.0));
        }
    for (int row = 0; row < h2; row += 2)
        for (int col = 0; col < w2; col += 2) {
            double su = 0, sv = 0;
            for (int k = 0; k < 4; ++k) {
                const int r = row + k / 2, c = col + k % 2;
                // Each plane's weights add up to 0, so any gray gives 128.
                su += -11056.0 * rgb(r, c, 0) - 21712.0 * rgb(r, c, 1) + 32768.0 * rgb(r, c, 2);
                sv += 32768.0 * rgb(r, c, 0) - 27440.0 * rgb(r, c, 1) - 5328.0 * rgb(r, c, 2);
            }
            auto difference = [](double sum) {
                // The mean is floored, scaled with truncation toward 0, then floored again; for
                // negative sums the two roundings differ, so their order matters. Pure blue has
                // the mean 8355840, which scales to 112 * 65536 and gives u = 240.
                return 128 + std::floor(std::trunc(224.0 * std::floor(sum / 4) / 255.0) / 65536.0);
            };
            planes.u += static_cast<char>(difference(su));
            planes.v += static_cast<char>(difference(sv));
        }
    return planes;
}

std::string colourchart(int width, int height, int shift, unsigned seed)
{
    std::string ppm = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n65535\n";
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> any(0, 65535);
    for (int row = 0; row < height; ++row)
        for (int col = 0; col < width; ++col) {
            int rgb[3];
            if (row < height / 4) {
                // width must be at least 2 for the division. At width 5 and shift 1 column 0 holds
                // 16383 and column 4 wraps round to 0.
                for (int& s : rgb)
                    s = (col + shift) % width * 65535 / (width - 1);
            } else if (row < height / 2) {
                // Bits 0, 1 and 2 of hue switch on red, green and blue, so hue 3 is yellow. Seven
                // columns share a level: columns 0 to 6 have 6553, columns 63 to 69 have 65535.
                const int hue = col % 7 + 1, level = (col / 7 + 1) * 65535 / 10;
                for (int k = 0; k < 3; ++k)
                    rgb[k] = hue >> k & 1 ? level : 0;
            } else {
                for (int& s : rgb)
                    s = any(rng);
            }
            for (const int s : rgb)
                ppm += char(s >> 8), ppm += char(s & 255);
        }
    return ppm;
}
