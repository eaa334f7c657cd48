// The processor's instruction sets, asked once: none by default, then what
// each architecture's probe finds.
#include "pm.h"

#if PM420_X86
static unsigned x86flags()
{
    // Needed before the first question when the answer is wanted from a
    // static initializer, which may run before the compiler's own one.
    __builtin_cpu_init();
    unsigned flags = 0;
    if (__builtin_cpu_supports("avx2"))
        flags |= pm_cpu_avx2;
    if (__builtin_cpu_supports("bmi2"))
        flags |= pm_cpu_bmi2;
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi"))
        flags |= pm_cpu_avx512;
    return flags;
}
#endif

static unsigned probe()
{
    unsigned flags = 0;
#if PM420_X86
    flags |= x86flags();
#endif
    return flags;
}

unsigned pm_cpuflags()
{
    static const unsigned flags = probe();
    return flags;
}
