// The kernels against the processor, one test per instruction set the build
// carries: where the processor has the set, every kernel family built for it
// runs it; where it lacks it, none does, and the test is skipped naming the
// kernels not run, so that a pass on such a machine says what it left
// unproved. The processor is asked here apart from the choosers.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "conversion.h"
#include "deep.h"
#include "kernels.h"
#include "rowkernel.h"
#include "siting.h"

namespace {

struct instructionset {
    std::string name;
    bool present;
};

std::vector<instructionset> builtsets()
{
    std::vector<instructionset> sets = {{"c", true}};
#if PM420_X86
    __builtin_cpu_init();
    sets.push_back({"avx2", __builtin_cpu_supports("avx2") != 0});
    sets.push_back({"avx512", __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                                  __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi")});
#endif
    return sets;
}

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

void PrintTo(const instructionset& set, std::ostream* out)
{
    *out << set.name << (set.present ? "" : " (not on this processor)");
}

class KernelSets : public testing::TestWithParam<instructionset> {};

TEST_P(KernelSets, RunWhereTheProcessorHasThem)
{
    const instructionset& set = GetParam();
    std::string notrun;
    for (const family& f : families()) {
        SCOPED_TRACE(f.name);
        for (const std::string& name : f.run)
            EXPECT_NE(std::find(f.built.begin(), f.built.end(), name), f.built.end()) << name;
        if (std::find(f.built.begin(), f.built.end(), set.name) == f.built.end())
            continue;
        const bool runs = std::find(f.run.begin(), f.run.end(), set.name) != f.run.end();
        EXPECT_EQ(runs, set.present) << set.name;
        if (!set.present)
            notrun += std::string(notrun.empty() ? "" : ", ") + f.name;
    }
    if (!set.present && !HasFailure())
        GTEST_SKIP() << "kernels not run on this processor: " << set.name << " (" << notrun << ")";
}

INSTANTIATE_TEST_SUITE_P(Built, KernelSets, testing::ValuesIn(builtsets()),
                         [](const testing::TestParamInfo<instructionset>& info) { return info.param.name; });

}  // namespace
