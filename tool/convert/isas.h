// The instruction sets this build carries kernels for, and the families'
// lists of builds made from them; for the core's own files, which are
// compiled with PM420_X86 (the tests ask builtisas() and the lists).
#pragma once

#include <string_view>

#include "isa.h"

#ifndef PM420_X86
#error "isas.h is the converter core's: its files are compiled with PM420_X86"
#endif

// X(set, ...) for each set, in the order of pm_isas, set being its row's
// name as the kernel files spell it: the portable code, and on x86-64 the
// sets of x86/. CMakeLists.txt compiles the same sets (PM420_ISAS), each
// with its options.
#if PM420_X86
#define PM420_ISAS(X, ...) X(c, __VA_ARGS__) X(avx2, __VA_ARGS__) X(avx512, __VA_ARGS__)
#else
#define PM420_ISAS(X, ...) X(c, __VA_ARGS__)
#endif

// The row of pm_isas of that name; a name that is no row does not compile.
consteval const pm_isa& isanamed(std::string_view name)
{
    for (const pm_isa& set : pm_isas)
        if (name == set.name)
            return set;
    throw "no row of pm_isas has this name";
}

// Every family has one file for each set, <family>_<set>.cpp, which defines
// the family's functions compiled for it, an object named after their type
// and the set: PM420_BUILD(deepfns, avx2) = {...} is deepfns_avx2, and {}
// says the family has no build for the set. PM420_BUILDS(deepfns,
// deepkernels) declares every set's object and defines deepkernels(), the
// family's list of builds.
#define PM420_BUILD(type, set)      \
    extern const type type##_##set; \
    const type type##_##set
#define PM420_DECLARE_BUILD(set, type) extern const type type##_##set;
#define PM420_ADD_BUILD(set, type) list.add(isanamed(#set), type##_##set);
#define PM420_BUILDS(type, name)                \
    PM420_ISAS(PM420_DECLARE_BUILD, type)       \
    std::span<const build<type>> name()         \
    {                                           \
        static const buildlist<type> all = [] { \
            buildlist<type> list;               \
            PM420_ISAS(PM420_ADD_BUILD, type)   \
            return list;                        \
        }();                                    \
        return all;                             \
    }
