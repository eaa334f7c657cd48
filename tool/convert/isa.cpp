/*
 * Turns the set list into pm_isas row pointers.
 */
#include "isas.h"

std::span<const pm_isa* const> builtisas()
{
#define PM420_BUILT_ISA(set, ...) &isanamed(#set),
    // Static, since the returned span points into it.
    static constexpr const pm_isa* all[] = {PM420_ISAS(PM420_BUILT_ISA, )};
#undef PM420_BUILT_ISA
    return all;
}
