// A processing call makes no system call: a child process puts itself under seccomp's
// strict mode, in which any system call but read, write, _exit and sigreturn kills it
// with SIGKILL, runs every path through both processing functions of a variant, and
// ends with the bare exit system call. The parent expects a normal exit with status 0.
#include <gtest/gtest.h>

#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "rt/processing_workload.h"
#include "support/variants.h"

namespace wahkern::test {
namespace {

// How a child ended.
struct ChildEnd {
    bool exited = false;
    int status = -1;  // exit status, or the signal that ended it
    std::string describe() const
    {
        return exited ? "exited with status " + std::to_string(status) : "killed by signal " + std::to_string(status);
    }
};

// Forks; the child enters strict mode and runs `body`, whose result becomes its exit
// status through the exit system call itself (exit_group, which exit() uses, is not
// allowed in strict mode). Everything `body` needs is prepared before the fork.
template <class Body>
ChildEnd run_in_strict_mode(Body body)
{
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_STRICT) != 0) syscall(SYS_exit, 99);
        const int status = body();
        syscall(SYS_exit, status);
    }
    ChildEnd end;
    int raw = 0;
    if (pid < 0 || waitpid(pid, &raw, 0) != pid) return end;
    if (WIFEXITED(raw)) {
        end.exited = true;
        end.status = WEXITSTATUS(raw);
    } else if (WIFSIGNALED(raw)) {
        end.status = WTERMSIG(raw);
    }
    return end;
}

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
    EXPECT_TRUE(end.exited) << GetParam().name << ": " << end.describe()
                            << (end.status == SIGKILL ? " (a system call under strict mode)" : "");
    EXPECT_EQ(end.status, 0) << GetParam().name << ": " << end.describe()
                             << (end.exited && end.status == 3 ? " (the workload produced no sound)" : "");
}

INSTANTIATE_TEST_SUITE_P(EveryVariant, NoSystemCall, ::testing::ValuesIn(all_variants()), VariantName());

}  // namespace
}  // namespace wahkern::test
