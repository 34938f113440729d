// A processing call allocates nothing and takes no lock: this program counts the calls
// of the allocator and of pthread_mutex_lock (support/call_counting.h) from every place,
// the dlopen()ed variant libraries included, while every path through both processing
// functions of every variant runs.
#include <gtest/gtest.h>

#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "rt/processing_workload.h"
#include "support/call_counting.h"
#include "support/variants.h"

namespace wahkern::test {
namespace {

// The counting itself must see allocations and locks from every place a variant library
// could make them: this program, the C library and the C++ runtime, both shared
// libraries that reach the allocator the way a variant library would.
TEST(AllocationCounting, SeesAllocationsFromProgramAndSharedLibraries)
{
    struct Case {
        const char* what;
        void (*allocate)();
        long allocations, frees;  // at least
    };
    const Case cases[] = {
        {"malloc/free",
         [] {
             void* volatile p = std::malloc(16);
             std::free(p);
         },
         1, 1},
        {"calloc/realloc",
         [] {
             void* p = std::calloc(4, 4);
             p = std::realloc(p, 64);
             std::free(p);
         },
         2, 1},
        {"new/delete",
         [] {
             int* volatile p = new int(3);
             delete p;
         },
         1, 1},
        {"new[]/delete[]",
         [] {
             char* volatile p = new char[40];
             delete[] p;
         },
         1, 1},
        {"aligned new",
         [] {
             struct alignas(64) Wide {
                 char c[64];
             };
             Wide* volatile p = new Wide;
             delete p;
         },
         1, 1},
        {"strdup in the C library",
         [] {
             char* volatile p = strdup("wah");
             std::free(p);
         },
         1, 1},
        {"std::string in the C++ runtime",
         [] {
             std::string s(100, 'x');
             s += s;
         },
         1, 1},
    };
    for (const Case& c : cases) {
        const CallCounts counts = count_calls(c.allocate);
        EXPECT_GE(counts.allocations, c.allocations) << c.what;
        EXPECT_GE(counts.frees, c.frees) << c.what;
    }
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    const CallCounts locked = count_calls([&] {
        pthread_mutex_lock(&mutex);
        pthread_mutex_unlock(&mutex);
    });
    EXPECT_EQ(locked.locks, 1);
}

class NoAllocation : public ::testing::TestWithParam<VariantTraits> {};

TEST_P(NoAllocation, ProcessingCallsAllocateNothing)
{
    const LoadedVariant& v = loaded_variant(GetParam().name);
    ProcessingWorkload workload(v.mono(), v.stereo());
    workload.allow_denormals_are_zero(processor_supports_daz());

    // The very first calls count too: nothing may be set up lazily.
    bool sound = false, again = false;
    const CallCounts counts = count_calls([&] {
        sound = workload.run();
        again = workload.run();
    });
    EXPECT_EQ(counts.allocations + counts.frees, 0) << "allocator calls while " << GetParam().name << " processed";
    EXPECT_EQ(counts.locks, 0) << "locks taken while " << GetParam().name << " processed";
    EXPECT_TRUE(sound && again) << "the workload produced no sound: it did not process";
}

INSTANTIATE_TEST_SUITE_P(EveryVariant, NoAllocation, ::testing::ValuesIn(all_variants()), VariantName());

}  // namespace
}  // namespace wahkern::test
