// Running a call under a chosen caller MXCSR, as a host thread would have it set.
#pragma once

#include <xmmintrin.h>

#include <cstdint>

namespace wahkern::test {

// Runs `call` with the caller's MXCSR set to `entry`, puts back the power-up default
// (0x1F80) and returns MXCSR as the call left it.
template <class Call>
std::uint32_t mxcsr_after(std::uint32_t entry, Call&& call)
{
    _mm_setcsr(entry);
    call();
    const std::uint32_t after = _mm_getcsr();
    _mm_setcsr(0x1F80);
    return after;
}

}  // namespace wahkern::test
