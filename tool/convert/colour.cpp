#include "colour.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>

// The tables are made with + - * / of doubles alone, each correctly rounded
// by IEEE 754 on every machine (the file is built without contraction into
// fused multiply-adds), and not with the C library's pow, exp and log,
// whose last bit differs between its builds for one processor and another.
namespace {

constexpr double ln2hi = 6.93147180369123816490e-01, ln2lo = 1.90821492927058770002e-10;

double logof(double x)
{
    int e;
    double m = std::frexp(x, &e);  // exact: x = m 2^e, m in [1/2, 1)
    if (m < 0.70710678118654752440)
        m *= 2, --e;
    // log m = 2 atanh(s), |s| < 0.172: the series to s^31 leaves less than 2^-60.
    const double s = (m - 1) / (m + 1), s2 = s * s;
    double sum = 0;
    for (int k = 31; k >= 1; k -= 2)
        sum = sum * s2 + 1.0 / k;
    return 2 * s * sum + e * ln2lo + e * ln2hi;
}

double expof(double x)
{
    const double k = std::floor(x / (ln2hi + ln2lo) + 0.5);
    const double r = (x - k * ln2hi) - k * ln2lo;  // |r| <= 0.35
    double sum = 1;
    for (int n = 22; n >= 1; --n)
        sum = 1 + sum * r / n;
    return std::ldexp(sum, static_cast<int>(k));  // exact
}

double powof(double x, double y)
{
    return x <= 0 ? 0 : expof(y * logof(x));
}

// SMPTE ST 2084: cd/m2 of a signal 0..1, 10000 at 1.
double pqnits(double e)
{
    const double m1 = 2610.0 / 16384, m2 = 2523.0 / 4096 * 128, c1 = 3424.0 / 4096, c2 = 2413.0 / 4096 * 32,
                 c3 = 2392.0 / 4096 * 32;
    const double p = powof(e, 1 / m2);
    return 10000 * powof(std::max(p - c1, 0.0) / (c2 - c3 * p), 1 / m1);
}

// BT.2100 HLG: scene light 0..1 of a signal 0..1, by the inverse of its OETF.
double hlgscene(double e)
{
    const double a = 0.17883277, b = 1 - 4 * a, c = 0.5 - a * logof(4 * a);
    return e <= 0.5 ? e * e / 3 : (expof((e - c) / a) + b) / 12;
}

// The chromaticities x, y of red, green and blue, and the white, D65 for all.
struct chromaticities {
    double xy[4][2];
};

chromaticities chromaticitiesof(int primaries)
{
    const double d65[2] = {0.3127, 0.3290};
    switch (primaries) {
    case primariesbt2020: return {{{0.708, 0.292}, {0.170, 0.797}, {0.131, 0.046}, {d65[0], d65[1]}}};
    case primariesp3: return {{{0.680, 0.320}, {0.265, 0.690}, {0.150, 0.060}, {d65[0], d65[1]}}};
    default: return {{{0.640, 0.330}, {0.300, 0.600}, {0.150, 0.060}, {d65[0], d65[1]}}};
    }
}

void invert(const double a[3][3], double out[3][3])
{
    const double det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
                       a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                       a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            // The cofactor of a[j][i].
            const int r0 = (j + 1) % 3, r1 = (j + 2) % 3, c0 = (i + 1) % 3, c1 = (i + 2) % 3;
            out[i][j] = (a[r0][c0] * a[r1][c1] - a[r0][c1] * a[r1][c0]) / det;
        }
}

// XYZ of linear RGB: each primary's xyz scaled so that RGB 1, 1, 1 is the
// white of Y 1.
void toxyz(int primaries, double out[3][3])
{
    const chromaticities c = chromaticitiesof(primaries);
    double p[3][3];
    for (int k = 0; k < 3; ++k) {
        const double x = c.xy[k][0], y = c.xy[k][1];
        p[0][k] = x / y, p[1][k] = 1, p[2][k] = (1 - x - y) / y;
    }
    const double wx = c.xy[3][0], wy = c.xy[3][1];
    const double white[3] = {wx / wy, 1, (1 - wx - wy) / wy};
    double inverse[3][3];
    invert(p, inverse);
    for (int k = 0; k < 3; ++k) {
        const double s = inverse[k][0] * white[0] + inverse[k][1] * white[1] + inverse[k][2] * white[2];
        for (int i = 0; i < 3; ++i)
            out[i][k] = p[i][k] * s;
    }
}

}  // namespace

double lineardouble(int transfer, double e, int whitenits)
{
    switch (transfer) {
    case transfersrgb: return e <= 0.04045 ? e / 12.92 : powof((e + 0.055) / 1.055, 2.4);
    case transferbt709: {
        // BT.2020's exact constants of BT.709's curve, by the inverse of its OETF.
        const double alpha = 1.09929682680944, beta = 0.018053968510807;
        return e < 4.5 * beta ? e / 4.5 : powof((e + alpha - 1) / alpha, 1 / 0.45);
    }
    case transferpq: return pqnits(e) / whitenits;
    case transferhlg: return hlgscene(e) / hlgscene(0.75);
    default: return e;
    }
}

void primariesmatrix(int from, int to, double out[3][3])
{
    double a[3][3], b[3][3], binverse[3][3];
    toxyz(from, a);
    toxyz(to, b);
    invert(b, binverse);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            out[i][j] = binverse[i][0] * a[0][j] + binverse[i][1] * a[1][j] + binverse[i][2] * a[2][j];
}

colourpath colourpathof(const format& conv)
{
    colourpath p = {conv.inprimaries, conv.intransfer, conv.primaries, conv.transfer};
    p.inprimaries = p.inprimaries ? p.inprimaries : p.primaries;
    p.primaries = p.primaries ? p.primaries : p.inprimaries;
    p.intransfer = p.intransfer ? p.intransfer : p.transfer;
    p.transfer = p.transfer ? p.transfer : p.intransfer;
    return p;
}

bool convertscolour(const format& conv)
{
    const colourpath p = colourpathof(conv);
    return p.inprimaries != p.primaries || p.intransfer != p.transfer;
}

const char* colourrefusal(const format& conv)
{
    const colourpath p = colourpathof(conv);
    if (p.inprimaries != p.primaries && p.intransfer == 0)
        return "converting primaries needs the transfer of the input or of the stream";
    return nullptr;
}

static colourmap makecolourmap(const format& conv)
{
    colourmap m{};
    m.path = colourpathof(conv);
    m.mixes = m.path.inprimaries != m.path.primaries;
    double a[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    if (m.mixes)
        primariesmatrix(m.path.inprimaries, m.path.primaries, a);
    const double one = std::ldexp(1.0, matrixbits);
    for (int i = 0; i < 3; ++i) {
        int64_t sum = 0;
        for (int j = 0; j < 3; ++j)
            sum += m.matrix[i][j] = std::llround(a[i][j] * one);
        // The white stays the white, and gray gray, exactly: the diagonal
        // takes what the rounding left of each row's sum.
        m.matrix[i][i] += (int64_t{1} << matrixbits) - sum;
    }
    const double unit = std::ldexp(1.0, linearbits);
    m.curve.resize(65537);
    for (int i = 0; i <= 65536; ++i)
        m.curve[static_cast<size_t>(i)] = std::llround(lineardouble(m.path.intransfer, i / 65536.0, conv.whitenits) * unit);
    m.top = conv.depth > 8 ? 65535 : 255;
    m.steps.resize(m.top);
    for (unsigned n = 1; n <= m.top; ++n)
        m.steps[n - 1] =
            static_cast<int64_t>(std::ceil(lineardouble(m.path.transfer, (n - 0.5) / m.top, conv.whitenits) * unit));
    // The curves rise; a flat stretch (PQ's signals below its black) keeps
    // the steps in order, so that the count below is their encoding.
    for (unsigned n = 1; n < m.top; ++n)
        m.steps[n] = std::max(m.steps[n], m.steps[n - 1]);
    // Each bucket's first sample: the count of steps at or below its least
    // linear light.
    m.first.resize(bucketcount + 1);
    m.first[0] = 0;
    for (int k = 1; k < bucketcount; ++k) {
        const int e = 7 + (k - 128) / 64;
        const int64_t least = k < 128 ? k : int64_t{64 + (k - 128) % 64} << (e - 6);
        m.first[static_cast<size_t>(k)] = encodelinearplain(m, least);
    }
    m.first[bucketcount] = m.top;
    return m;
}

const colourmap& colourmapof(const format& conv)
{
    static std::mutex lock;
    static std::map<std::tuple<colourpath, int, bool>, std::unique_ptr<colourmap>,
                    bool (*)(const std::tuple<colourpath, int, bool>&, const std::tuple<colourpath, int, bool>&)>
        made([](const std::tuple<colourpath, int, bool>& a, const std::tuple<colourpath, int, bool>& b) {
            const auto key = [](const std::tuple<colourpath, int, bool>& t) {
                const colourpath& p = std::get<0>(t);
                return std::make_tuple(p.inprimaries, p.intransfer, p.primaries, p.transfer, std::get<1>(t),
                                       std::get<2>(t));
            };
            return key(a) < key(b);
        });
    const std::tuple<colourpath, int, bool> key = {colourpathof(conv), conv.whitenits, conv.depth > 8};
    const std::lock_guard<std::mutex> held(lock);
    std::unique_ptr<colourmap>& m = made[key];
    if (!m)
        m = std::make_unique<colourmap>(makecolourmap(conv));
    return *m;
}

int64_t decodesample(const colourmap& m, unsigned s, unsigned maxval)
{
    // s / maxval lies between the curve's points i and i + 1, r / maxval of
    // the way. The steepest rise between two points, PQ's last at a white of
    // 1 cd/m2, is below 2^41 (tests/colour_test.cpp), so the rise times r
    // (below 2^16) fits 64 bits.
    const uint64_t at = uint64_t{s} * 65536, i = at / maxval, r = at % maxval;
    const int64_t low = m.curve[i];
    if (r == 0)
        return low;
    const uint64_t rise = static_cast<uint64_t>(m.curve[i + 1] - low) * r;
    return low + static_cast<int64_t>((rise + maxval / 2) / maxval);
}

int bucketof(int64_t l)
{
    if (l < 128)
        return l <= 0 ? 0 : static_cast<int>(l);
    const int e = 63 - __builtin_clzll(static_cast<uint64_t>(l));
    return 128 + (e - 7) * 64 + static_cast<int>(l >> (e - 6) & 63);
}

unsigned encodelinearplain(const colourmap& m, int64_t l)
{
    return static_cast<unsigned>(std::upper_bound(m.steps.begin(), m.steps.end(), l) - m.steps.begin());
}

unsigned encodelinear(const colourmap& m, int64_t l)
{
    const size_t k = static_cast<size_t>(bucketof(l));
    const auto from = m.steps.begin() + m.first[k], to = m.steps.begin() + m.first[k + 1];
    return static_cast<unsigned>(std::upper_bound(from, to, l) - m.steps.begin());
}

void colourpixels(const colourmap& m, const uint16_t* r, const uint16_t* g, const uint16_t* b, unsigned maxval,
                  size_t n, uint16_t* outr, uint16_t* outg, uint16_t* outb)
{
    if ((r == g && g == b) || !m.mixes) {
        // Gray stays gray: each row of the matrix adds up to 1 exactly.
        const uint16_t* in[3] = {r, g, b};
        uint16_t* out[3] = {outr, outg, outb};
        const int planes = r == g && g == b ? 1 : 3;
        for (int k = 0; k < planes; ++k)
            for (size_t i = 0; i < n; ++i)
                out[k][i] = static_cast<uint16_t>(encodelinear(m, decodesample(m, in[k][i], maxval)));
        if (planes == 1)
            for (size_t i = 0; i < n; ++i)
                outg[i] = outb[i] = outr[i];
        return;
    }
    for (size_t i = 0; i < n; ++i) {
        const int64_t l[3] = {decodesample(m, r[i], maxval), decodesample(m, g[i], maxval),
                              decodesample(m, b[i], maxval)};
        uint16_t* out[3] = {outr + i, outg + i, outb + i};
        for (int k = 0; k < 3; ++k) {
            const __int128 sum = static_cast<__int128>(m.matrix[k][0]) * l[0] +
                                 static_cast<__int128>(m.matrix[k][1]) * l[1] +
                                 static_cast<__int128>(m.matrix[k][2]) * l[2];
            const __int128 half = __int128{1} << (matrixbits - 1);
            const int64_t mixed = static_cast<int64_t>((sum + half) >> matrixbits);
            *out[k] = static_cast<uint16_t>(encodelinear(m, mixed));
        }
    }
}
