// Counting what a piece of code asks of the allocator and of pthread_mutex_lock, for the
// real-time checks (a processing call, an LV2 run()).
//
// A program that links call_counting.cpp replaces malloc and its family, every operator
// new and delete, and pthread_mutex_lock with counting versions. Built with its symbols
// exported (ENABLE_EXPORTS), the shared libraries it loads (a variant, the plugin, the
// C and C++ runtimes) bind to them as well. Under AddressSanitizer, whose runtime owns
// the allocator, allocations and releases are counted through its allocator hooks
// instead. Linux only.
#pragma once

namespace wahkern::test {

struct CallCounts {
    long allocations = 0;  // malloc, calloc, realloc, the aligned allocators, operator new
    long frees = 0;        // free and operator delete of a pointer that is not null
    long locks = 0;        // pthread_mutex_lock
};

void start_counting() noexcept;
CallCounts stop_counting() noexcept;

// What `body` calls; nothing before or after it counts.
template <class Body> CallCounts count_calls(Body&& body)
{
    start_counting();
    body();
    return stop_counting();
}

}  // namespace wahkern::test
