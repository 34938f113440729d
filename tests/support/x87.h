// Running a call under a chosen x87 precision control, as a host thread would have it
// set (Linux starts threads at 64-bit precision, Windows at 53-bit).
#pragma once

#include <cstdint>

namespace wahkern::test {

enum class X87Precision : std::uint16_t { bits53 = 0x0200, bits64 = 0x0300 };

inline std::uint16_t x87_control_word()
{
    std::uint16_t word;
    __asm__ __volatile__("fnstcw %0" : "=m"(word));
    return word;
}

inline void set_x87_control_word(std::uint16_t word)
{
    __asm__ __volatile__("fldcw %0" : : "m"(word));
}

// Runs `call` with the precision-control field of the x87 control word set to
// `precision`, puts the previous control word back and returns the control word as
// the call left it.
template <class Call> std::uint16_t x87_control_after(X87Precision precision, Call&& call)
{
    const std::uint16_t saved = x87_control_word();
    set_x87_control_word(static_cast<std::uint16_t>((saved & ~0x0300u) | static_cast<std::uint16_t>(precision)));
    call();
    const std::uint16_t after = x87_control_word();
    set_x87_control_word(saved);
    return after;
}

}  // namespace wahkern::test
