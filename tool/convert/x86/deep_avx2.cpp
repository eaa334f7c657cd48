// The same kernel compiled for AVX2, four doubles a vector; chosen only where
// the processor has AVX2. Raw 16-bit rows are spread into planes by hand,
// 16 pixels a step.
#include <immintrin.h>

#include <array>

#include "deep_kernel.h"
#include "isas.h"

namespace {

// Each 128-bit lane of a step holds eight pixels, 48 bytes, as three
// vectors of 16. For plane k and vector v, the byte of v that each of the
// plane's 16 output bytes of a lane takes, or none (0x80): sample i's low
// byte is the second of its word (6i + 2k + 1), its high byte the first.
using wordshuffles = std::array<std::array<unsigned char, 16>, 3>;

constexpr wordshuffles shufflesof(int k)
{
    wordshuffles s{};
    for (int j = 0; j < 16; ++j) {
        const int at = 6 * (j / 2) + 2 * k + (j % 2 == 0 ? 1 : 0);
        for (int v = 0; v < 3; ++v)
            s[static_cast<size_t>(v)][static_cast<size_t>(j)] = static_cast<unsigned char>(at / 16 == v ? at % 16 : 0x80);
    }
    return s;
}

constexpr wordshuffles shuffles[3] = {shufflesof(0), shufflesof(1), shufflesof(2)};

__m256i lanes(const unsigned char* low, const unsigned char* high)
{
    return _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(high), reinterpret_cast<const __m128i*>(low));
}

// Three byte shuffles a plane, which swap each word's bytes as they gather
// them.
void words(const unsigned char* in, int cols, uint16_t cap, uint16_t* planes)
{
    const size_t n = static_cast<size_t>(cols);
    __m256i pick[3][3];
    for (int k = 0; k < 3; ++k)
        for (int v = 0; v < 3; ++v)
            pick[k][v] = _mm256_broadcastsi128_si256(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(shuffles[k][static_cast<size_t>(v)].data())));
    const __m256i top = _mm256_set1_epi16(static_cast<short>(cap));
    size_t col = 0;
    for (; col + 16 <= n; col += 16) {
        const unsigned char* at = in + 6 * col;
        const __m256i a = lanes(at, at + 48), b = lanes(at + 16, at + 64), c = lanes(at + 32, at + 80);
        for (int k = 0; k < 3; ++k) {
            const __m256i s = _mm256_or_si256(
                _mm256_or_si256(_mm256_shuffle_epi8(a, pick[k][0]), _mm256_shuffle_epi8(b, pick[k][1])),
                _mm256_shuffle_epi8(c, pick[k][2]));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(planes + static_cast<size_t>(k) * n + col),
                                _mm256_min_epu16(s, top));
        }
    }
    if (col < n) {
        // The columns left over, into planes of their own width, then in place.
        const int rest = static_cast<int>(n - col);
        uint16_t tail[3 * 16];
        deepwords(in + 6 * col, rest, cap, tail);
        for (size_t k = 0; k < 3; ++k)
            std::memcpy(planes + k * n + col, tail + k * static_cast<size_t>(rest), sizeof(uint16_t) * (n - col));
    }
}

}  // namespace

PM420_BUILD(deepfns, avx2) = {deeprowpair, deepline, deepbytes, words};
