// Linked into the suites that run again under PM420_CPU=c and avx2
// (tests/CMakeLists.txt): such a run that would prove nothing the others do
// not ends before its first test with the reason and status 77, which ctest
// counts as skipped, so that its list of tests not run names the sets this
// processor lacks. A set the processor lacks would run the one below it
// again; the widest set it has is what the run without PM420_CPU takes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "cpusets.h"

namespace {

class cpuvariant : public testing::Environment {
   public:
    void SetUp() override
    {
        const char* level = cpulevel();
        if (!level)
            return;
        const std::vector<instructionset> sets = builtsets();
        for (size_t i = 0; i < sets.size(); ++i) {
            if (sets[i].name != level)
                continue;
            if (!sets[i].present)
                skip("this processor lacks " + sets[i].name + ": no run under PM420_CPU=" + sets[i].name);
            if (i + 1 == sets.size() || !sets[i + 1].present)
                skip(sets[i].name + " is the widest set this processor has: the run without PM420_CPU is this one");
        }
    }

   private:
    [[noreturn]] static void skip(const std::string& reason)
    {
        std::printf("skipped: %s\n", reason.c_str());
        std::fflush(stdout);
        std::exit(77);
    }
};

[[maybe_unused]] testing::Environment* const registered = testing::AddGlobalTestEnvironment(new cpuvariant);

}  // namespace
