// The processor's instruction sets, asked once: none by default, then what
// each architecture's probe finds, masked by PM420_CPU.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "pm.h"

#if PM420_X86
static unsigned x86flags()
{
    // Needed before the first question when the answer is wanted from a
    // static initializer, which may run before the compiler's own one.
    __builtin_cpu_init();
    unsigned flags = 0;
    if (__builtin_cpu_supports("sse2"))
        flags |= pm_cpu_sse2;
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

bool pm_cpuallowed(const char* text, unsigned processor, unsigned* allowed)
{
    if (!text || !*text) {
        *allowed = processor;
        return true;
    }
    for (const pm_isa& level : pm_isas)
        if (std::strcmp(text, level.name) == 0) {
            *allowed = processor & level.allows;
            return true;
        }
    return false;
}

namespace {
struct cpu {
    unsigned flags;
    char problem[160];  // empty when PM420_CPU names a row of pm_isas or is unset
};
}  // namespace

static const cpu& asked()
{
    static const cpu answer = [] {
        cpu c{};
        const char* text = std::getenv("PM420_CPU");
        if (pm_cpuallowed(text, probe(), &c.flags))
            return c;
        // The names as a list: "c, avx2 or avx512".
        char names[64] = "";
        const size_t count = std::size(pm_isas);
        for (size_t i = 0; i < count; ++i) {
            const char* joint = i + 1 == count ? " or " : ", ";
            if (i == 0)
                joint = "";
            std::strncat(names, joint, sizeof names - std::strlen(names) - 1);
            std::strncat(names, pm_isas[i].name, sizeof names - std::strlen(names) - 1);
        }
        std::snprintf(c.problem, sizeof c.problem, "invalid value '%.64s' for PM420_CPU: give %s", text, names);
        return c;
    }();
    return answer;
}

unsigned pm_cpuflags()
{
    return asked().flags;
}

const char* pm_cpuproblem()
{
    const cpu& c = asked();
    return c.problem[0] ? c.problem : nullptr;
}
