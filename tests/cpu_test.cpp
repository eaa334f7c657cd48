// The kernels against the processor, one test per instruction set the build
// carries: where the processor has the set and PM420_CPU allows it, every
// kernel family built for it runs it; otherwise none does, and the test is
// skipped naming the kernels not run and why, so that a pass on such a
// machine, or under such a level, says what it left unproved. The
// processor is asked here apart from the choosers (cpusets.h). And the
// levels PM420_CPU names, against processors of every kind.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "conversion.h"
#include "cpusets.h"
#include "deep.h"
#include "kernels.h"
#include "rowkernel.h"
#include "siting.h"

namespace {

template <typename Kernels>
std::vector<std::string> names(Kernels kernels)
{
    std::vector<std::string> out;
    for (const auto& k : kernels)
        out.push_back(k.name);
    return out;
}

struct family {
    const char* name;
    std::vector<std::string> run;    // what this processor runs
    std::vector<std::string> built;  // the instruction sets it is written for
};

std::vector<family> families()
{
    const conversion bt709{709, false, false};
    return {
        {"row pair", names(runnable(rowpairkernels())), {"c", "avx2", "avx512"}},
        {"gray lookup", names(runnable(lookupkernels())), {"c", "avx2", "avx512"}},
        {"colour spaces", names(runnable(builtkernels(bt709))), {"c", "avx2", "avx512"}},
        {"deep", names(runnable(deepkernels())), {"c", "avx2", "avx512"}},
        {"row lines", names(runnable(rowlinekernels())), {"c", "avx2", "avx512"}},
        {"left siting", names(runnable(sitedkernels(bt709))), {"c", "avx2"}},
        {"deep left siting", names(runnable(deepsitedkernels())), {"c", "avx2", "avx512"}},
    };
}

class KernelSets : public testing::TestWithParam<instructionset> {};

TEST_P(KernelSets, RunWhereTheProcessorHasThem)
{
    const instructionset& set = GetParam();
    const bool runs = set.present && set.allowed;
    std::string notrun;
    for (const family& f : families()) {
        SCOPED_TRACE(f.name);
        for (const std::string& name : f.run)
            EXPECT_NE(std::find(f.built.begin(), f.built.end(), name), f.built.end()) << name;
        if (std::find(f.built.begin(), f.built.end(), set.name) == f.built.end())
            continue;
        EXPECT_EQ(std::find(f.run.begin(), f.run.end(), set.name) != f.run.end(), runs) << set.name;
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
