// A processing call allocates nothing: this program replaces malloc, calloc, realloc,
// free, the aligned allocators and every operator new and delete with counting versions
// (exported, so the dlopen()ed variant libraries bind to them too), and counts while
// every path through both processing functions of every variant runs.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "rt/processing_workload.h"
#include "support/variants.h"

extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);
}

namespace {

std::atomic<bool> counting{false};
std::atomic<long> allocator_calls{0};

inline void note()
{
    if (counting.load(std::memory_order_relaxed)) allocator_calls.fetch_add(1, std::memory_order_relaxed);
}

void* allocate(std::size_t n)
{
    note();
    void* p = __libc_malloc(n == 0 ? 1 : n);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

void* allocate_aligned(std::size_t n, std::align_val_t alignment)
{
    note();
    void* p = __libc_memalign(static_cast<std::size_t>(alignment), n == 0 ? 1 : n);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

void release(void* p) noexcept
{
    note();
    __libc_free(p);
}

}  // namespace

extern "C" {
void* malloc(std::size_t n) { note(); return __libc_malloc(n); }
void* calloc(std::size_t count, std::size_t n) { note(); return __libc_calloc(count, n); }
void* realloc(void* p, std::size_t n) { note(); return __libc_realloc(p, n); }
void free(void* p) { note(); __libc_free(p); }
void* memalign(std::size_t alignment, std::size_t n) { note(); return __libc_memalign(alignment, n); }
void* aligned_alloc(std::size_t alignment, std::size_t n) { note(); return __libc_memalign(alignment, n); }
void* valloc(std::size_t n) { note(); return __libc_memalign(4096, n); }
int posix_memalign(void** out, std::size_t alignment, std::size_t n)
{
    note();
    void* p = __libc_memalign(alignment, n);
    if (p == nullptr) return ENOMEM;
    *out = p;
    return 0;
}
}

void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { note(); return __libc_malloc(n == 0 ? 1 : n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { note(); return __libc_malloc(n == 0 ? 1 : n); }
void* operator new(std::size_t n, std::align_val_t a) { return allocate_aligned(n, a); }
void* operator new[](std::size_t n, std::align_val_t a) { return allocate_aligned(n, a); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }

namespace wahkern::test {
namespace {

// Counts allocator calls made between construction and count().
class AllocationWatch {
public:
    AllocationWatch() { allocator_calls = 0; counting = true; }
    ~AllocationWatch() { counting = false; }
    long count() { counting = false; return allocator_calls.load(); }
};

// The counting itself must see allocations from every place a variant library could
// make them: this program, the C library and the C++ runtime, both shared libraries
// that reach the allocator the way a variant library would.
TEST(AllocationCounting, SeesAllocationsFromProgramAndSharedLibraries)
{
    struct Case {
        const char* what;
        void (*allocate)();
    };
    const Case cases[] = {
        {"malloc/free", [] { void* volatile p = std::malloc(16); std::free(p); }},
        {"calloc/realloc", [] { void* p = std::calloc(4, 4); p = std::realloc(p, 64); std::free(p); }},
        {"new/delete", [] { int* volatile p = new int(3); delete p; }},
        {"new[]/delete[]", [] { char* volatile p = new char[40]; delete[] p; }},
        {"aligned new", [] { struct alignas(64) Wide { char c[64]; }; Wide* volatile p = new Wide; delete p; }},
        {"strdup in the C library", [] { char* volatile p = strdup("wah"); std::free(p); }},
        {"std::string in the C++ runtime", [] { std::string s(100, 'x'); s += s; }},
    };
    for (const Case& c : cases) {
        AllocationWatch watch;
        c.allocate();
        EXPECT_GE(watch.count(), 2) << c.what;
    }
}

class NoAllocation : public ::testing::TestWithParam<VariantTraits> {};

TEST_P(NoAllocation, ProcessingCallsAllocateNothing)
{
    const LoadedVariant& v = loaded_variant(GetParam().name);
    ProcessingWorkload workload(v.mono(), v.stereo());
    workload.allow_denormals_are_zero(processor_supports_daz());

    // The very first calls count too: nothing may be set up lazily.
    AllocationWatch watch;
    const bool sound = workload.run();
    const bool again = workload.run();
    const long calls = watch.count();
    EXPECT_EQ(calls, 0) << "allocator calls while " << GetParam().name << " processed";
    EXPECT_TRUE(sound && again) << "the workload produced no sound: it did not process";
}

INSTANTIATE_TEST_SUITE_P(EveryVariant, NoAllocation, ::testing::ValuesIn(all_variants()), VariantName());

}  // namespace
}  // namespace wahkern::test
