// The kernel lists and the choosers: the one place that asks the processor
// what it has.
#include "kernels.h"

#include <cstring>

namespace {

struct features {
    bool avx2, avx512;
};

features probe()
{
#if PM420_X86
    __builtin_cpu_init();
    return {__builtin_cpu_supports("avx2") != 0, __builtin_cpu_supports("avx512f") &&
                                                     __builtin_cpu_supports("avx512bw") &&
                                                     __builtin_cpu_supports("avx512vbmi")};
#else
    return {false, false};
#endif
}

const features& cpu()
{
    static const features found = probe();
    return found;
}

// The columns a kernel's step leaves over go to the portable kernel.
void lookupany(const lookupkernel& kernel, const gray* in, int count, const gray table[256], gray* out)
{
    const int wide = count - count % kernel.step;
    kernel.run(in, wide, table, out);
    lookup_c(in + wide, count - wide, table, out + wide);
}

}  // namespace

// Each list is ordered so that every kernel needs what those before it need:
// the ones this processor runs are a prefix.
std::span<const rowpairkernel> rowpairkernels()
{
    static const rowpairkernel all[] = {
        {"c", rowpair_c, 2},
#if PM420_X86
        {"avx2", rowpair_avx2, 16},
        {"avx512", rowpair_avx512, 32},
#endif
    };
    static const size_t runnable = 1 + (cpu().avx2 ? 1 + cpu().avx512 : 0);
    return {all, runnable};
}

std::span<const lookupkernel> lookupkernels()
{
    static const lookupkernel all[] = {
        {"c", lookup_c, 1},
#if PM420_X86
        {"avx2", lookup_avx2, 32},
        {"avx512", lookup_avx512, 64},
#endif
    };
    static const size_t runnable = 1 + (cpu().avx2 ? 1 + cpu().avx512 : 0);
    return {all, runnable};
}

void rowpairconvertfast(const pixel* upper, const pixel* lower, int w2, gray* yupper, gray* ylower, gray* u, gray* v)
{
    static const rowpairkernel& kernel = rowpairkernels().back();
    const int wide = w2 - w2 % kernel.step;
    kernel.run(upper, lower, wide, yupper, ylower, u, v);
    rowpair_c(upper + wide, lower + wide, w2 - wide, yupper + wide, ylower + wide, u + wide / 2, v + wide / 2);
}

void grayrowpairconvert(const gray* upper, const gray* lower, int w2, const gray lumatable[256],
                        gray* yupper, gray* ylower, gray* u, gray* v)
{
    static const lookupkernel& kernel = lookupkernels().back();
    lookupany(kernel, upper, w2, lumatable, yupper);
    lookupany(kernel, lower, w2, lumatable, ylower);
    std::memset(u, 128, static_cast<size_t>(w2 / 2));
    std::memset(v, 128, static_cast<size_t>(w2 / 2));
}
