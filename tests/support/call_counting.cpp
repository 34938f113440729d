/*
 * Puts counting versions in front of the program's allocator and mutex lock, then forwards each
 * request to glibc's real implementation. One process-wide flag decides whether a call is counted,
 * so the wrappers run for the whole life of the program but touch the counters only between
 * start_counting and stop_counting. Calls from any thread land in the same three totals. In an
 * AddressSanitizer build the sanitizer's hooks feed the two memory counters, while the lock
 * wrapper stays in place.
 */
#include "support/call_counting.h"

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <new>

extern "C" {
#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's allocator hooks (clang's sanitizer/allocator_interface.h; GCC
// ships no header for them).
int __sanitizer_install_malloc_and_free_hooks(void (*on_allocation)(const volatile void*, std::size_t),
                                              void (*on_release)(const volatile void*));
#else
// glibc's entry points under names this program doesn't replace. Forwarding to plain malloc or
// free would come straight back into the wrappers below.
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);
#endif
// glibc's own lock, under its old (non-default) version name.
int __pthread_mutex_lock(pthread_mutex_t*);
#if defined(__x86_64__)
// Symbol versions start at 2.2.5 in glibc for x86-64 and at 2.0 for i386, hence a string for each.
__asm__(".symver __pthread_mutex_lock, __pthread_mutex_lock@GLIBC_2.2.5");
#elif defined(__i386__)
__asm__(".symver __pthread_mutex_lock, __pthread_mutex_lock@GLIBC_2.0");
#endif
}

namespace {

// Constant-initialised, so a malloc or lock made before static constructors run already finds
// valid values.
std::atomic<bool> counting{false};
std::atomic<long> allocations{0}, frees{0}, locks{0};

void note(std::atomic<long>& counter) noexcept
{
    // Relaxed order is enough for plain tallies; it orders nothing else between threads.
    if (counting.load(std::memory_order_relaxed)) counter.fetch_add(1, std::memory_order_relaxed);
}

#if defined(__SANITIZE_ADDRESS__)
// Under AddressSanitizer its runtime owns the allocator (malloc and operator new alike)
// and reports every allocation and release to hooks, installed with the first count.
void on_allocation(const volatile void*, std::size_t)
{
    note(allocations);
}
void on_release(const volatile void* p)
{
    if (p) note(frees);
}
void install_hooks() noexcept
{
    // A local static, so repeated counts register the hooks once.
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(on_allocation, on_release) != 0;
    (void)installed;
}
#else
void install_hooks() noexcept {}

void* allocate(std::size_t n)
{
    note(allocations);
    // operator new must return a distinct non-null pointer even for size 0, so 0 becomes 1.
    void* p = __libc_malloc(n == 0 ? 1 : n);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

void* allocate_aligned(std::size_t n, std::align_val_t alignment)
{
    note(allocations);
    void* p = __libc_memalign(static_cast<std::size_t>(alignment), n == 0 ? 1 : n);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

void release(void* p) noexcept
{
    // Null is still passed on, but free(nullptr) leaves the count unchanged.
    if (p) note(frees);
    __libc_free(p);
}
#endif

}  // namespace

namespace wahkern::test {

void start_counting() noexcept
{
    install_hooks();
    // The totals are cleared before the flag goes up; a second start without a stop begins again
    // from zero.
    allocations = 0;
    frees = 0;
    locks = 0;
    counting = true;
}

CallCounts stop_counting() noexcept
{
    // Lowered first, so that later calls don't add to the totals being read.
    counting = false;
    return {allocations.load(), frees.load(), locks.load()};
}

}  // namespace wahkern::test

#if defined(__SANITIZE_ADDRESS__)
// The runtime intercepts the lock too, and glibc's versioned __pthread_mutex_lock binds
// to an interceptor of it that is never set up: the lock goes to the next
// pthread_mutex_lock after this program's (the runtime's, which calls glibc's).
using LockFunction = int (*)(pthread_mutex_t*);
std::atomic<LockFunction> next_lock{nullptr};
int real_lock(pthread_mutex_t* m)
{
    LockFunction lock = next_lock.load(std::memory_order_relaxed);
    // Looked up on first use. Threads racing here find the same function and store the same
    // pointer, so no lock is needed, which this path could not take anyway.
    if (lock == nullptr) {
        lock = reinterpret_cast<LockFunction>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
        next_lock.store(lock, std::memory_order_relaxed);
    }
    return lock(m);
}
#else
int real_lock(pthread_mutex_t* m)
{
    // Calling pthread_mutex_lock here would recurse into the definition below.
    return __pthread_mutex_lock(m);
}
#endif

extern "C" int pthread_mutex_lock(pthread_mutex_t* m)
{
    // Counted before the attempt, so a lock that blocks or returns an error counts too.
    note(locks);
    return real_lock(m);
}

// The allocator replaced by counting versions (without AddressSanitizer).
#if !defined(__SANITIZE_ADDRESS__)
extern "C" {
void* malloc(std::size_t n)
{
    note(allocations);
    return __libc_malloc(n);
}
void* calloc(std::size_t count, std::size_t n)
{
    note(allocations);
    return __libc_calloc(count, n);
}
void* realloc(void* p, std::size_t n)
{
    // One allocation and no free, whether or not the block moves: malloc, realloc, free gives 2
    // allocations and 1 free.
    note(allocations);
    return __libc_realloc(p, n);
}
void free(void* p)
{
    release(p);
}
void* memalign(std::size_t alignment, std::size_t n)
{
    note(allocations);
    return __libc_memalign(alignment, n);
}
void* aligned_alloc(std::size_t alignment, std::size_t n)
{
    note(allocations);
    return __libc_memalign(alignment, n);
}
void* valloc(std::size_t n)
{
    note(allocations);
    return __libc_memalign(4096, n);
}
int posix_memalign(void** out, std::size_t alignment, std::size_t n)
{
    note(allocations);
    void* p = __libc_memalign(alignment, n);
    // On failure the caller's pointer is left untouched, and the error is returned.
    if (p == nullptr) return ENOMEM;
    *out = p;
    return 0;
}
}

void* operator new(std::size_t n)
{
    return allocate(n);
}
void* operator new[](std::size_t n)
{
    return allocate(n);
}
// Doesn't go through allocate, whose bad_alloc would terminate the program on leaving a noexcept
// function; failure comes back as null.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept
{
    note(allocations);
    return __libc_malloc(n == 0 ? 1 : n);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept
{
    note(allocations);
    return __libc_malloc(n == 0 ? 1 : n);
}
void* operator new(std::size_t n, std::align_val_t a)
{
    return allocate_aligned(n, a);
}
void* operator new[](std::size_t n, std::align_val_t a)
{
    return allocate_aligned(n, a);
}
void operator delete(void* p) noexcept
{
    release(p);
}
void operator delete[](void* p) noexcept
{
    release(p);
}
// Size and alignment arguments can be dropped in these overloads, since glibc's free needs only
// the pointer, for aligned blocks as well.
void operator delete(void* p, std::size_t) noexcept
{
    release(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    release(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept
{
    release(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    release(p);
}
void operator delete(void* p, std::align_val_t) noexcept
{
    release(p);
}
void operator delete[](void* p, std::align_val_t) noexcept
{
    release(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept
{
    release(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept
{
    release(p);
}
#endif
