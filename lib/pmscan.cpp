// Scanners of plain rasters: numbers and bits parsed where they lie in the
// stream's buffer, 64 bytes at a time, with SSE2 or AVX2 where the build
// and the processor have them and PM420_CPU allows them (pm_cpuflags).
#include <bit>
#include <cstdint>
#include <cstring>

#if PM420_X86
#include <immintrin.h>
#endif

#include "pmint.h"

// Bit k of *digits and of *spaces tells whether p[k] is a digit or white
// space, for the 64 bytes at p: with SSE2, or byte by byte.
template <bool sse2>
static inline void classify(const unsigned char* p, uint64_t* digits, uint64_t* spaces)
{
    uint64_t d = 0, s = 0;
#if PM420_X86
    if constexpr (sse2) {
        for (int k = 0; k < 64; k += 16) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k));
            const __m128i digit = _mm_and_si128(_mm_cmpgt_epi8(x, _mm_set1_epi8('0' - 1)),
                                                _mm_cmplt_epi8(x, _mm_set1_epi8('9' + 1)));
            const __m128i space = _mm_or_si128(
                _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(x, _mm_set1_epi8('\t'))),
                _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('\n')), _mm_cmpeq_epi8(x, _mm_set1_epi8('\r'))));
            d |= uint64_t(unsigned(_mm_movemask_epi8(digit))) << k;
            s |= uint64_t(unsigned(_mm_movemask_epi8(space))) << k;
        }
        *digits = d;
        *spaces = s;
        return;
    }
#endif
    for (int k = 0; k < 64; ++k) {
        d |= uint64_t(pm_isdigit(p[k])) << k;
        s |= uint64_t(pm_isspace(p[k])) << k;
    }
    *digits = d;
    *spaces = s;
}

// The low eight bits of a number of one to three digits, without a branch
// on its length: shifted to the top of a 32-bit word, the digits' low
// nibbles stand in bytes 1 to 3 (hundreds, tens, units), and one
// multiplication gathers 100 b1 + 10 b2 + b3 in the top byte, every other
// partial product falling below it or off the word.
static inline gray shortnumber(const unsigned char* p, int length)
{
    const uint32_t word = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    const uint32_t places = (word << (32 - 8 * length)) & 0x0f0f0f00u;
    return static_cast<gray>((places * (100u << 16 | 10u << 8 | 1u)) >> 24);
}

// Parses up to want numbers in place from a window of 64 buffered bytes, up
// to the first byte that is neither a digit nor white space: there each
// number is a run of digits, its terminator the white space after it, and
// the rest of the white space is what pbm_getint skips. Numbers of more than
// three digits, other terminators, comments and a number cut by the window's
// end are left to the careful reader. Returns the numbers stored and sets
// *used to the bytes consumed.
template <bool sse2>
static long parsewindow(const unsigned char* p, gray* samples, long want, size_t* used)
{
    uint64_t digits, spaces;
    classify<sse2>(p, &digits, &spaces);
    const uint64_t other = ~(digits | spaces);
    const uint64_t clean = other ? (other & -other) - 1 : ~uint64_t(0);  // below the first other byte
    // p never continues a number: it follows a terminator or white space.
    uint64_t starts = digits & ~(digits << 1) & clean;
    uint64_t ends = ~digits & (digits << 1) & clean;  // terminators of whole numbers
    long n = 0;
    int next = 0;
    for (; ends && n < want; starts &= starts - 1, ends &= ends - 1) {
        const int start = std::countr_zero(starts);
        const int end = std::countr_zero(ends);
        if (end - start > 3)
            break;
        samples[n++] = shortnumber(p + start, end - start);
        next = end + 1;
    }
    // Past the last number, white space runs up to the next number or the
    // first other byte.
    if (!ends && n < want)
        next = starts ? std::countr_zero(starts) : other ? std::countr_zero(other)
                                                         : 64;
    *used = static_cast<size_t>(next);
    return n;
}

#if PM420_X86
// The same window in AVX2 registers, with every number's value formed at
// once: V[k] = d[k] + 10 d[k-1] + 100 d[k-2] modulo 256, d being digit values
// (0 elsewhere) and the hundreds counted only where d[k-1] is a digit too.
// At the last digit of a number of up to three digits V holds its low eight
// bits, so each number costs one lookup. Windows with longer runs go to the
// portable parser.
__attribute__((target("avx2"))) static inline __m256i shifted(__m256i current, __m256i previous, int bytes)
{
    // current moved up by 1 or 2 bytes across the lanes, previous's top bytes below
    const __m256i carry = _mm256_permute2x128_si256(previous, current, 0x21);
    return bytes == 1 ? _mm256_alignr_epi8(current, carry, 15) : _mm256_alignr_epi8(current, carry, 14);
}

// For each set of eight bytes to keep, their positions in order.
struct compactionorder {
    alignas(8) unsigned char order[256][8];
};
static const compactionorder compaction = [] {
    compactionorder table;
    for (int picks = 0; picks < 256; ++picks) {
        int n = 0;
        for (int k = 0; k < 8; ++k)
            if (picks >> k & 1)
                table.order[picks][n++] = static_cast<unsigned char>(k);
        while (n < 8)
            table.order[picks][n++] = 0x80;
    }
    return table;
}();

__attribute__((target("avx2"))) static inline long parsewindowavx2(const unsigned char* p, gray* samples,
                                                                   long want, size_t* used)
{
    const __m256i tens = _mm256_setr_epi8(0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 0, 0, 0, 0, 0, 0,
                                          0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 0, 0, 0, 0, 0, 0);
    const __m256i hundreds = _mm256_setr_epi8(0, 100, -56, 44, -112, -12, 88, -68, 32, -124, 0, 0, 0, 0, 0, 0,
                                              0, 100, -56, 44, -112, -12, 88, -68, 32, -124, 0, 0, 0, 0, 0, 0);
    alignas(32) unsigned char values[64];
    uint64_t digits = 0, spaces = 0;
    __m256i previousvalue = _mm256_setzero_si256(), previousdigit = _mm256_setzero_si256();
    for (int half = 0; half < 2; ++half) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * half));
        const __m256i d = _mm256_sub_epi8(x, _mm256_set1_epi8('0'));
        const __m256i isdigit = _mm256_cmpeq_epi8(_mm256_min_epu8(d, _mm256_set1_epi8(9)), d);
        const __m256i isspace = _mm256_or_si256(
            _mm256_or_si256(_mm256_cmpeq_epi8(x, _mm256_set1_epi8(' ')), _mm256_cmpeq_epi8(x, _mm256_set1_epi8('\t'))),
            _mm256_or_si256(_mm256_cmpeq_epi8(x, _mm256_set1_epi8('\n')), _mm256_cmpeq_epi8(x, _mm256_set1_epi8('\r'))));
        digits |= uint64_t(uint32_t(_mm256_movemask_epi8(isdigit))) << (32 * half);
        spaces |= uint64_t(uint32_t(_mm256_movemask_epi8(isspace))) << (32 * half);
        const __m256i value = _mm256_and_si256(d, isdigit);
        const __m256i before = shifted(value, previousvalue, 1);
        const __m256i twobefore = _mm256_and_si256(shifted(value, previousvalue, 2), shifted(isdigit, previousdigit, 1));
        const __m256i sum = _mm256_add_epi8(_mm256_add_epi8(value, _mm256_shuffle_epi8(tens, before)),
                                            _mm256_shuffle_epi8(hundreds, twobefore));
        _mm256_store_si256(reinterpret_cast<__m256i*>(values + 32 * half), sum);
        previousvalue = value;
        previousdigit = isdigit;
    }
    const uint64_t other = ~(digits | spaces);
    const uint64_t clean = other ? (other & -other) - 1 : ~uint64_t(0);
    if (digits & (digits << 1) & (digits << 2) & (digits << 3) & clean)
        return parsewindow<true>(p, samples, want, used);
    const uint64_t starts = digits & ~(digits << 1) & clean;
    uint64_t ends = ~digits & (digits << 1) & clean;
    const int whole = std::popcount(ends);
    if (whole > want)  // the row ends inside the window
        return parsewindow<true>(p, samples, want, used);
    const int last = ends ? 63 - __builtin_clzll(ends) : 0;
    if (want - whole >= 8) {
        // Eight bytes at a time, each number's value picked at its last
        // digit by one byte shuffle; a store may run up to seven bytes past
        // the numbers, which the row has room for here.
        const uint64_t lastdigits = ends >> 1;
        long n = 0;
        for (int chunk = 0; chunk < 8; ++chunk) {
            const unsigned picks = unsigned(lastdigits >> (8 * chunk)) & 0xff;
            const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(values + 8 * chunk));
            const __m128i order = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(compaction.order[picks]));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(samples + n), _mm_shuffle_epi8(bytes, order));
            n += std::popcount(picks);
        }
    } else {
        long n = 0;
        for (uint64_t rest = ends; rest; rest &= rest - 1)
            samples[n++] = values[__builtin_ctzll(rest) - 1];
    }
    // The row's last number ends its reading; otherwise on to the number cut
    // by the window's end, or past the white space to the first other byte.
    const int next = whole == want                   ? last + 1
                     : std::popcount(starts) > whole ? 63 - __builtin_clzll(starts)
                     : other                         ? __builtin_ctzll(other)
                                                     : 64;
    *used = static_cast<size_t>(next);
    return whole;
}

// Blocks of 64 bytes at fixed strides from *p, while each holds only digits
// and white space, no run of four digits, and fewer numbers than the row
// still wants by eight: the common case of a row's middle. The next block's
// place never waits on this one's numbers, so that blocks overlap in the
// processor; what links them is the digits carried across the edge. Each
// number's value is taken at its terminator, one byte after its last digit.
// Stops at the first other block and moves *p to the number left open
// there, or to the block if none is, for the windows to go on from.
__attribute__((target("avx2"))) static inline long parseblocksavx2(const unsigned char** p, const unsigned char* end,
                                                                   gray* samples, long want)
{
    const __m256i tens = _mm256_setr_epi8(0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 0, 0, 0, 0, 0, 0,
                                          0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 0, 0, 0, 0, 0, 0);
    const __m256i hundreds = _mm256_setr_epi8(0, 100, -56, 44, -112, -12, 88, -68, 32, -124, 0, 0, 0, 0, 0, 0,
                                              0, 100, -56, 44, -112, -12, 88, -68, 32, -124, 0, 0, 0, 0, 0, 0);
    // White space by its low nibble, each of the four having its own: a byte
    // is white space when the entry for its nibble is itself (bytes from 0x80
    // look up 0, which none of them is).
    const __m256i blanks = _mm256_setr_epi8(' ', -1, -1, -1, -1, -1, -1, -1, -1, '\t', '\n', -1, -1, '\r', -1, -1,
                                            ' ', -1, -1, -1, -1, -1, -1, -1, -1, '\t', '\n', -1, -1, '\r', -1, -1);
    const unsigned char* block = *p;
    long n = 0;
    uint64_t previousdigits = 0;  // *p never continues a number
    __m256i previousvalue = _mm256_setzero_si256(), previousdigit = _mm256_setzero_si256(),
            previoussum = _mm256_setzero_si256();
    while (end - block >= 64) {
        uint64_t digits = 0, spaces = 0;
        __m256i value[2], isdigit[2], sum[2], atterminator[2];
        for (int half = 0; half < 2; ++half) {
            const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 32 * half));
            const __m256i d = _mm256_sub_epi8(x, _mm256_set1_epi8('0'));
            isdigit[half] = _mm256_cmpeq_epi8(_mm256_min_epu8(d, _mm256_set1_epi8(9)), d);
            const __m256i isspace = _mm256_cmpeq_epi8(x, _mm256_shuffle_epi8(blanks, x));
            digits |= uint64_t(uint32_t(_mm256_movemask_epi8(isdigit[half]))) << (32 * half);
            spaces |= uint64_t(uint32_t(_mm256_movemask_epi8(isspace))) << (32 * half);
            value[half] = _mm256_and_si256(d, isdigit[half]);
            const __m256i lastvalue = half ? value[0] : previousvalue, lastdigit = half ? isdigit[0] : previousdigit;
            const __m256i before = shifted(value[half], lastvalue, 1);
            const __m256i twobefore =
                _mm256_and_si256(shifted(value[half], lastvalue, 2), shifted(isdigit[half], lastdigit, 1));
            sum[half] = _mm256_add_epi8(_mm256_add_epi8(value[half], _mm256_shuffle_epi8(tens, before)),
                                        _mm256_shuffle_epi8(hundreds, twobefore));
            atterminator[half] = shifted(sum[half], half ? sum[0] : previoussum, 1);
        }
        const uint64_t other = ~(digits | spaces);
        const uint64_t one = digits << 1 | previousdigits >> 63, two = digits << 2 | previousdigits >> 62,
                       three = digits << 3 | previousdigits >> 61;
        const uint64_t terminators = ~digits & one;
        const long whole = std::popcount(terminators);
        if ((other | (digits & one & two & three)) || want - n - whole < 8)
            break;
        // Eight bytes at a time, each number's value picked by one byte
        // shuffle from the registers, two at once from each 16 bytes; a store
        // may run up to seven bytes past the numbers.
        gray* out = samples + n;
        for (int chunk = 0; chunk < 8; chunk += 2) {
            const __m256i from = atterminator[chunk / 4];
            const __m128i bytes = chunk & 2 ? _mm256_extracti128_si256(from, 1) : _mm256_castsi256_si128(from);
            const unsigned low = unsigned(terminators >> (8 * chunk)) & 0xff,
                           high = unsigned(terminators >> (8 * chunk + 8)) & 0xff;
            const __m128i order = _mm_add_epi8(
                _mm_castpd_si128(_mm_loadh_pd(
                    _mm_castsi128_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(compaction.order[low]))),
                    reinterpret_cast<const double*>(compaction.order[high]))),
                _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 8, 8, 8, 8, 8, 8, 8, 8));
            const __m128i picked = _mm_shuffle_epi8(bytes, order);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out), picked);
            out += std::popcount(low);
            const uint64_t upper = uint64_t(_mm_extract_epi64(picked, 1));
            std::memcpy(out, &upper, 8);
            out += std::popcount(high);
        }
        n += whole;
        previousdigits = digits;
        previousvalue = value[1], previousdigit = isdigit[1], previoussum = sum[1];
        block += 64;
    }
    // A number open at the last block's end has at most three digits there.
    *p = block - std::countl_one(previousdigits);
    return n;
}
#endif

// Window after window from *p while 67 bytes remain (shortnumber may look
// three bytes past a window), up to want numbers or a window that takes
// none; moves *p past what they consumed. Each instruction set has its copy
// of the loop with the window inlined, so that the window's constants stay
// in registers from one to the next.
template <long (*window)(const unsigned char*, gray*, long, size_t*)>
static inline long parsewindows(const unsigned char** p, const unsigned char* end, gray* samples, long want)
{
    const unsigned char* at = *p;
    long n = 0;
    while (n < want && end - at >= 67) {
        size_t used;
        n += window(at, samples + n, want - n, &used);
        if (used == 0)
            break;
        at += used;
    }
    *p = at;
    return n;
}

template <bool sse2>
static long parseplain(const unsigned char** p, const unsigned char* end, gray* samples, long want)
{
    return parsewindows<parsewindow<sse2>>(p, end, samples, want);
}

#if PM420_X86
__attribute__((target("avx2"), flatten)) static long parseavx2(const unsigned char** p, const unsigned char* end,
                                                               gray* samples, long want)
{
    // Blocks while they are plain, a window wherever one is not.
    const unsigned char* at = *p;
    long n = 0;
    while (n < want && end - at >= 67) {
        n += parseblocksavx2(&at, end, samples + n, want - n);
        if (n == want || end - at < 67)
            break;
        size_t used;
        n += parsewindowavx2(at, samples + n, want - n, &used);
        if (used == 0)
            break;
        at += used;
    }
    *p = at;
    return n;
}
#endif

// Chosen once: the AVX2 windows where the process may use them, else SSE2's,
// else the portable ones.
static auto* const parse = [] {
#if PM420_X86
    if (pm_cpuflags() & pm_cpu_avx2)
        return parseavx2;
    if (pm_cpuflags() & pm_cpu_sse2)
        return parseplain<true>;
#endif
    return parseplain<false>;
}();

void pm_scansamples(FILE* file, gray* samples, long count)
{
    long i = 0;
    while (i < count) {
        auto [p, end] = pm_readwindow(file);
        i += parse(&p, end, samples + i, count - i);
        pm_readto(file, p);
        if (i < count)
            samples[i++] = static_cast<gray>(pbm_getint(file));
    }
}

#if PM420_X86
// A plain bitmap 64 bytes at a time: the digits' values gathered in order by
// one bit extraction, up to the first byte that is neither a digit 0 or 1
// nor white space, and spelled out eight columns at a time. The row's last
// digit ends the reading, as pbm_getbit reads nothing after a digit. Returns
// the columns stored and sets *used to the bytes consumed.
struct lowfirstcolumns {
    bit columns[256][8];  // bit k of the index is column k
};
static const lowfirstcolumns lowfirst = [] {
    lowfirstcolumns table{};
    for (int byte = 0; byte < 256; ++byte)
        for (int k = 0; k < 8; ++k)
            table.columns[byte][k] = static_cast<bit>((byte >> k) & 1);
    return table;
}();

__attribute__((target("avx2,bmi2"))) static int bitwindowavx2(const unsigned char* p, bit* out, int want,
                                                              size_t* used)
{
    uint64_t zero = 0, one = 0, space = 0;
    for (int half = 0; half < 2; ++half) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * half));
        const __m256i blank = _mm256_or_si256(
            _mm256_or_si256(_mm256_cmpeq_epi8(x, _mm256_set1_epi8(' ')), _mm256_cmpeq_epi8(x, _mm256_set1_epi8('\t'))),
            _mm256_or_si256(_mm256_cmpeq_epi8(x, _mm256_set1_epi8('\n')), _mm256_cmpeq_epi8(x, _mm256_set1_epi8('\r'))));
        const int shift = 32 * half;
        zero |= uint64_t(uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(x, _mm256_set1_epi8('0'))))) << shift;
        one |= uint64_t(uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(x, _mm256_set1_epi8('1'))))) << shift;
        space |= uint64_t(uint32_t(_mm256_movemask_epi8(blank))) << shift;
    }
    const uint64_t other = ~(zero | one | space);
    const uint64_t clean = other ? (other & -other) - 1 : ~uint64_t(0);
    uint64_t taken = (zero | one) & clean;
    int n = std::popcount(taken);
    if (n >= want) {
        const uint64_t last = _pdep_u64(uint64_t(1) << (want - 1), taken);
        taken &= last | (last - 1);
        n = want;
        *used = static_cast<size_t>(std::countr_zero(last)) + 1;
    } else {
        *used = other ? static_cast<size_t>(std::countr_zero(other)) : 64;
    }
    uint64_t bits = _pext_u64(one, taken);
    int k = 0;
    for (; k + 8 <= n; k += 8, bits >>= 8)
        std::memcpy(out + k, lowfirst.columns[bits & 0xff], 8);
    std::memcpy(out + k, lowfirst.columns[bits & 0xff], static_cast<size_t>(n - k));
    return n;
}

static const bool bitwindows = (~pm_cpuflags() & (pm_cpu_avx2 | pm_cpu_bmi2)) == 0;
#endif

void pm_scanbits(FILE* file, bit* bitrow, int cols)
{
    for (int col = 0; col < cols;) {
        auto [p, end] = pm_readwindow(file);
#if PM420_X86
        while (bitwindows && col < cols && end - p >= 64) {
            size_t used;
            col += bitwindowavx2(p, bitrow + col, cols - col, &used);
            p += used;
            if (used == 0)
                break;
        }
#endif
        // Digits and white space in place; anything else, and the buffer's
        // end, go to pbm_getbit.
        for (; col < cols && p < end; ++p) {
            const unsigned digit = *p - unsigned('0');
            if (digit < 2)
                bitrow[col++] = static_cast<bit>(digit);
            else if (!pm_isspace(*p))
                break;
        }
        pm_readto(file, p);
        if (col < cols)
            bitrow[col++] = pbm_getbit(file);
    }
}
