// The row kernels compiled for AVX-512 (F, BW, VL and VBMI), chosen only
// where the processor has all four: the x86 row pair's arithmetic 32 columns
// at a time, but for the 4:4:4 of the colour spaces beside pm420's own,
// where the portable template's 512-bit lanes ran ahead of it (BT.709
// limited nearest, bench/kernels.cpp: 3.76 against 3.31 G pixels/s).
#include "isas.h"
#include "rowkernel_avx2.h"

namespace {

template <const variantweights& w, bool full, bool nearest>
struct avx512space {
    static void line(const pixel* row, int cols, gray* y, gray* u, gray* v)
    {
        if (u)
            rowspace<w, false, full, nearest>::line(row, cols, y, u, v);
        else
            x86space<w, full, nearest>::line(row, cols, y, nullptr, nullptr);
    }
    static void pairline(const pixel* row, int cols, gray* y, gray* u, gray* v)
    {
        x86space<w, full, nearest>::pairline(row, cols, y, u, v);
    }
    static void sitedline(const pixel* row, int cols, gray* u, gray* v)
    {
        x86space<w, full, nearest>::sitedline(row, cols, u, v);
    }
};

}  // namespace

PM420_BUILD(rowlinefns, avx512) = {PM420_X86_ROW_KERNELS(avx512space, line),
                                   PM420_X86_ROW_KERNELS(avx512space, pairline),
                                   PM420_X86_ROW_KERNELS(avx512space, sitedline)};
