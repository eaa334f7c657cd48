// The AVX2 kernels: 32 columns of a row pair, or 32 gray lookups, at a
// time. This file is compiled for AVX2 and runs only where the processor has
// it.
#include <immintrin.h>

#include "isas.h"
#include "kernels.h"
#include "kernels_avx2.h"

static void rowpair(const pixel* upper, const pixel* lower, int w2, gray* yupper, gray* ylower, gray* u, gray* v)
{
    rowpairs<ownconversion>(upper, lower, w2, yupper, ylower, u, v);
}

// 32 lookups at a time: the table as sixteen rows of sixteen, each row a
// byte shuffle by the sample's low nibble, kept where the high nibble names
// that row.
static void lookup(const gray* in, int count, const gray table[256], gray* out)
{
    const __m256i nibble = _mm256_set1_epi8(0x0f);
    for (int i = 0; i < count; i += 32) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
        const __m256i low = _mm256_and_si256(x, nibble);
        const __m256i high = _mm256_and_si256(_mm256_srli_epi16(x, 4), nibble);
        __m256i result = _mm256_setzero_si256();
        for (int row = 0; row < 16; ++row) {
            const __m256i entries = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(table + 16 * row)));
            const __m256i here = _mm256_cmpeq_epi8(high, _mm256_set1_epi8(static_cast<char>(row)));
            result = _mm256_blendv_epi8(result, _mm256_shuffle_epi8(entries, low), here);
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), result);
    }
}

PM420_BUILD(rowpairfns, avx2) = {rowpair, 32};
PM420_BUILD(lookupfns, avx2) = {lookup, 32};
