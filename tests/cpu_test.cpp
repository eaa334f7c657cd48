// The kernels against the processor, one test per instruction set the build
// carries: where the processor has the set and PM420_CPU allows it, every
// kernel family built for it runs it; otherwise none does, and the test is
// skipped naming the kernels not run and why, so that a pass on such a
// machine, or under such a level, says what it left unproved. The
// processor is asked here apart from the choosers (cpusets.h). Every
// family built for every set the build carries, from the one table of
// sets. And the levels PM420_CPU names, against processors of every kind.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "conversion.h"
#include "cpusets.h"
#include "deep.h"
#include "isa.h"
#include "kernels.h"
#include "rowkernel.h"
#include "siting.h"

namespace {

// A kernel family as the choosers see it: the sets of its builds, and of
// those this processor runs.
struct family {
    const char* name;
    std::vector<std::string> built;
    std::vector<std::string> run;
    std::vector<unsigned> needs;  // each build's, in the order of built
};

template <typename Fns>
family familyof(const char* name, std::span<const build<Fns>> builds)
{
    family f{name, {}, {}, {}};
    for (const build<Fns>& b : builds) {
        f.built.push_back(b.set->name);
        f.needs.push_back(b.set->needs);
    }
    for (const build<Fns>& b : runnable(builds))
        f.run.push_back(b.set->name);
    return f;
}

// Every family, and the sets of the build a family has no build of: each
// is built for every other set the build carries.
struct expected {
    family f;
    std::vector<std::string> lacks;
};

std::vector<expected> families()
{
    const format bt709{709, false, false};
    return {
        {familyof("row pair", rowpairkernels()), {}},
        {familyof("gray lookup", lookupkernels()), {}},
        {familyof("colour spaces", builtkernels(bt709)), {}},
        {familyof("deep", deepkernels()), {}},
        {familyof("row lines", rowlinekernels(bt709)), {}},
        {familyof("left siting", sitedkernels(bt709)), {"avx512"}},
        {familyof("deep left siting", deepsitedkernels()), {}},
    };
}

bool has(const std::vector<std::string>& names, const std::string& name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

// The sets a family is to be built for: those the tests see the build carry
// (cpusets.h), but those it lacks.
std::vector<std::string> wanted(const expected& e)
{
    std::vector<std::string> want;
    for (const instructionset& set : builtsets())
        if (!has(e.lacks, set.name))
            want.push_back(set.name);
    return want;
}

// The sets the build carries are those the tests know how to ask the
// processor about (cpusets.h), each a row of the table, in its order; every
// family is built for each of them but those it lacks, the portable code
// first, each set needing what those before it need, so that the sets a
// processor runs are a prefix of its builds.
TEST(KernelBuilds, CoverEverySetOfTheBuild)
{
    std::vector<std::string> carried;
    size_t row = 0;
    for (const pm_isa* set : builtisas()) {
        carried.push_back(set->name);
        while (row < std::size(pm_isas) && &pm_isas[row] != set)
            ++row;
        EXPECT_LT(row, std::size(pm_isas)) << set->name << " is no row of pm_isas, or out of its order";
    }
    std::vector<std::string> known;
    for (const instructionset& set : builtsets())
        known.push_back(set.name);
    EXPECT_EQ(carried, known) << "the sets the build carries against those cpusets.h asks the processor about";
    for (const expected& e : families()) {
        SCOPED_TRACE(e.f.name);
        EXPECT_EQ(e.f.built, wanted(e));
        ASSERT_FALSE(e.f.built.empty());
        EXPECT_EQ(e.f.built[0], "c");
        EXPECT_EQ(e.f.needs[0], 0u);
        for (size_t i = 1; i < e.f.needs.size(); ++i)
            EXPECT_EQ(e.f.needs[i] & e.f.needs[i - 1], e.f.needs[i - 1]) << e.f.built[i] << " after " << e.f.built[i - 1];
    }
}

class KernelSets : public testing::TestWithParam<instructionset> {};

TEST_P(KernelSets, RunWhereTheProcessorHasThem)
{
    const instructionset& set = GetParam();
    const bool runs = set.present && set.allowed;
    std::string notrun;
    for (const expected& e : families()) {
        const family& f = e.f;
        SCOPED_TRACE(f.name);
        const std::vector<std::string> want = wanted(e);
        for (const std::string& name : f.run)
            EXPECT_TRUE(has(want, name)) << name;
        if (!has(want, set.name))
            continue;
        EXPECT_TRUE(has(f.built, set.name)) << set.name << " not built";
        EXPECT_EQ(has(f.run, set.name), runs) << set.name;
        if (!runs)
            notrun += std::string(notrun.empty() ? "" : ", ") + f.name;
    }
    if (!runs && !HasFailure())
        GTEST_SKIP() << "kernels not run " << (set.present ? "under PM420_CPU=" + std::string(cpulevel()) : "on this processor")
                     << ": " << set.name << " (" << notrun << ")";
}

INSTANTIATE_TEST_SUITE_P(Built, KernelSets, testing::ValuesIn(builtsets()),
                         [](const testing::TestParamInfo<instructionset>& info) { return info.param.name; });

// PM420_CPU's levels on processors of every kind: each allows what the
// processor has up to it, never more; unset or empty allows all of it;
// anything else names no level and leaves the answer alone.
TEST(CpuLevels, AllowWhatTheProcessorHasUpToThem)
{
    const unsigned sse2 = pm_cpu_sse2, avx2 = pm_cpu_avx2, bmi2 = pm_cpu_bmi2, avx512 = pm_cpu_avx512;
    const unsigned all = sse2 | avx2 | bmi2 | avx512, upto2 = sse2 | avx2 | bmi2;
    const struct {
        const char* text;
        unsigned processor;
        bool known;
        unsigned allowed;
    } cases[] = {
        {nullptr, all, true, all},
        {"", upto2, true, upto2},
        {"avx512", all, true, all},
        {"avx512", upto2, true, upto2},  // a set the processor lacks: what it has below it
        {"avx512", sse2, true, sse2},
        {"avx2", all, true, upto2},
        {"avx2", sse2 | avx2, true, sse2 | avx2},  // AVX2 without BMI2
        {"avx2", sse2 | bmi2, true, sse2 | bmi2},
        {"avx2", 0, true, 0},  // another architecture's build: the portable code
        {"c", all, true, 0},
        {"c", 0, true, 0},
        {"AVX2", all, false, 0},
        {"avx2 ", all, false, 0},
        {" c", all, false, 0},
        {"sse2", all, false, 0},
        {"avx", all, false, 0},
        {"avx5120", all, false, 0},
        {"c,avx2", all, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text ? std::string("PM420_CPU='") + c.text + "'" : "PM420_CPU unset");
        unsigned got = 0xdead;
        EXPECT_EQ(pm_cpuallowed(c.text, c.processor, &got), c.known);
        EXPECT_EQ(got, c.known ? c.allowed : 0xdeadu);
    }
}

// The word every choice reads is the processor's sets up to this process's
// PM420_CPU, the scanners' SSE2 and BMI2 included, and PM420_CPU as the
// tests are run names a level.
TEST(CpuLevels, FlagsAreTheProcessorsUpToPM420_CPU)
{
    EXPECT_EQ(pm_cpuproblem(), nullptr);
    unsigned want = 0;
#if PM420_X86
    const std::vector<instructionset> sets = builtsets();
    const bool level2 = sets[1].allowed;  // avx2 or above
    if (level2 && __builtin_cpu_supports("sse2"))
        want |= pm_cpu_sse2;
    if (level2 && __builtin_cpu_supports("bmi2"))
        want |= pm_cpu_bmi2;
    if (sets[1].present && sets[1].allowed)
        want |= pm_cpu_avx2;
    if (sets[2].present && sets[2].allowed)
        want |= pm_cpu_avx512;
#endif
    EXPECT_EQ(pm_cpuflags(), want) << "PM420_CPU=" << (cpulevel() ? cpulevel() : "(unset)");
}

}  // namespace
