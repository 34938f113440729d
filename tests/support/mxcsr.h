// Calls under a chosen caller MXCSR, as a host thread would have it set.
#pragma once

#include <xmmintrin.h>

#include <cstdint>

namespace wahkern::test {

// MXCSR set to `value` for the life of the scope, then given back as it was.
class MxcsrScope {
public:
    explicit MxcsrScope(std::uint32_t value) : saved_(_mm_getcsr()) { _mm_setcsr(value); }
    ~MxcsrScope() { _mm_setcsr(saved_); }
    MxcsrScope(const MxcsrScope&) = delete;
    MxcsrScope& operator=(const MxcsrScope&) = delete;

    // What was there before the scope.
    std::uint32_t saved() const { return saved_; }

private:
    std::uint32_t saved_;
};

// Runs `call` with the caller's MXCSR set to `entry` and returns MXCSR as the call left
// it; then gives back what was there before.
template <class Call> std::uint32_t mxcsr_after(std::uint32_t entry, Call&& call)
{
    const MxcsrScope scope(entry);
    call();
    return _mm_getcsr();
}

}  // namespace wahkern::test
