// A processing call makes no system call: a child process puts itself under seccomp's
// strict mode, in which any system call but read, write, _exit and sigreturn kills it
// with SIGKILL, runs every path through both processing functions of a variant, and
// ends with the bare exit system call. The parent expects a normal exit with status 0.
#include <gtest/gtest.h>

#include <csignal>

#include "rt/processing_workload.h"
#include "support/strict_mode.h"
#include "support/variants.h"

namespace wahkern::test {
namespace {

// The harness itself: a child that does nothing exits cleanly, and one that makes a
// system call after entering strict mode is killed, so a clean exit below means no
// system call was made.
TEST(StrictModeHarness, CleanChildExitsAndSystemCallIsFatal)
{
    const ChildEnd idle = run_in_strict_mode([] { return 0; });
    EXPECT_TRUE(idle.exited && idle.status == 0) << idle.describe();

    const ChildEnd calls_getpid = run_in_strict_mode([] { return static_cast<int>(syscall(SYS_getpid) & 0); });
    EXPECT_FALSE(calls_getpid.exited) << calls_getpid.describe();
    EXPECT_EQ(calls_getpid.status, SIGKILL) << calls_getpid.describe();
}

class NoSystemCall : public ::testing::TestWithParam<VariantTraits> {};

TEST_P(NoSystemCall, ProcessingRunsUnderSeccompStrictMode)
{
    const LoadedVariant& v = loaded_variant(GetParam().name);
    ProcessingWorkload workload(v.mono(), v.stereo());
    workload.allow_denormals_are_zero(processor_supports_daz());
    // The child's first calls are the variant's first calls: nothing is warmed up.
    const ChildEnd end = run_in_strict_mode([&workload] {
        const bool first = workload.run();
        const bool second = workload.run();
        return first && second ? 0 : 3;
    });
    EXPECT_TRUE(end.exited) << GetParam().name << ": " << end.describe();
    EXPECT_EQ(end.status, 0) << GetParam().name << ": " << end.describe()
                             << (end.exited && end.status == 3 ? " (the workload produced no sound)" : "");
}

INSTANTIATE_TEST_SUITE_P(EveryVariant, NoSystemCall, ::testing::ValuesIn(all_variants()), VariantName());

}  // namespace
}  // namespace wahkern::test
