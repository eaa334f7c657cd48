// The instruction sets the build carries, as the tests see them: asked of
// the processor here, apart from the library's choosers, and against the
// level PM420_CPU names (c, avx2, avx512, each allowing those before it).
#pragma once

#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

struct instructionset {
    std::string name;
    bool present;  // the processor has it
    bool allowed;  // PM420_CPU lets the process use it
};

inline void PrintTo(const instructionset& set, std::ostream* out)
{
    *out << set.name << (!set.present ? " (not on this processor)" : !set.allowed ? " (above PM420_CPU)"
                                                                                  : "");
}

// The value of PM420_CPU, or null when it is unset or empty.
inline const char* cpulevel()
{
    const char* level = std::getenv("PM420_CPU");
    return level && *level ? level : nullptr;
}

// The sets in the order of their levels, the portable code first. A name
// that is no level allows the portable code only, as the library has it.
inline std::vector<instructionset> builtsets()
{
    std::vector<instructionset> sets = {{"c", true, true}};
#if PM420_X86
    __builtin_cpu_init();
    sets.push_back({"avx2", __builtin_cpu_supports("avx2") != 0, true});
    sets.push_back({"avx512",
                    __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                        __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi"),
                    true});
#endif
    if (const char* level = cpulevel()) {
        const std::string levels[] = {"c", "avx2", "avx512"};
        size_t most = 0;
        for (size_t i = 0; i < std::size(levels); ++i)
            if (levels[i] == level)
                most = i;
        for (size_t i = 0; i < sets.size(); ++i)
            sets[i].allowed = i <= most;
    }
    return sets;
}
