// The kernels' builds, one a set of pm_isas (pm.h): every kernel family is
// compiled once for each set this build carries (isas.h), and what runs is
// the widest build the processor has and PM420_CPU allows (pm_cpuflags).
#pragma once

#include <cstddef>
#include <iterator>
#include <span>
#include <type_traits>

#include "pm.h"

// One build of a kernel family: the row of pm_isas it is compiled for, and
// the family's functions compiled so (a struct of the family's own).
template <typename Fns>
struct build {
    const pm_isa* set;
    Fns fns;
};

// A family's builds in the order of pm_isas, the portable one first, at
// most one a set; a set whose functions are none (all null) is left out.
template <typename Fns>
class buildlist {
   public:
    void add(const pm_isa& set, const Fns& fns)
    {
        if (!(fns == Fns{}))
            items[count++] = {&set, fns};
    }
    operator std::span<const build<Fns>>() const { return {items, count}; }

   private:
    build<Fns> items[std::size(pm_isas)] = {};
    size_t count = 0;
};

// The builds of a family that this processor runs, the portable one at
// least: each set of a family's builds needs what those before it need
// (tests/cpu_test.cpp holds every family to that), so they are a prefix.
template <typename Fns>
std::span<const build<Fns>> runnable(std::span<const build<Fns>> builds)
{
    const unsigned flags = pm_cpuflags();
    size_t n = 1;
    while (n < builds.size() && (builds[n].set->needs & ~flags) == 0)
        ++n;
    return builds.first(n);
}

// The one that runs: the widest of those.
template <typename Fns>
const build<Fns>& widest(std::span<const build<Fns>> builds)
{
    return runnable(builds).back();
}

// The builds of one part of a family's functions, part(fns) of each, those
// with none of it left out: a family of a kernel for each colour space, say,
// as the builds of one colour space's kernel.
template <typename Fns, typename Part>
buildlist<std::invoke_result_t<Part, const Fns&>> partof(std::span<const build<Fns>> builds, Part part)
{
    buildlist<std::invoke_result_t<Part, const Fns&>> out;
    for (const build<Fns>& b : builds)
        out.add(*b.set, part(b.fns));
    return out;
}

// The sets this build carries kernels for, in the order of pm_isas: what
// every family is built for, but for the sets a family has no build of.
std::span<const pm_isa* const> builtisas();
