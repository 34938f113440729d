// A call rig: port records, buffers filled with a sentinel, and blocks, so that a test
// can see exactly which words a call wrote.
#pragma once

#include <wahkern/wahkern.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace wahkern::test {

inline constexpr std::uint32_t kSentinelBits = 0x7FA5A5A5u;  // a NaN nobody computes

inline float sentinel()
{
    float f;
    std::memcpy(&f, &kSentinelBits, sizeof f);
    return f;
}

// A sample buffer of `slots` words, all sentinel, with a port record pointing at `first`.
struct Channel {
    std::vector<float> slots;
    PortBuffer port{};

    Channel(std::size_t n, std::int32_t stride, std::size_t first = 0) : slots(n, sentinel())
    {
        port.data = slots.data() + first;
        port.stride = stride;
        port.valid = 1;
        port.host_word3 = 0xC0FFEE03u;
        port.host_word4 = 0xC0FFEE04u;
    }
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    bool untouched() const
    {
        for (float f : slots) {
            std::uint32_t b;
            std::memcpy(&b, &f, sizeof b);
            if (b != kSentinelBits) return false;
        }
        return true;
    }
};

template <class Block> bool same_words(const Block& a, const Block& b)
{
    return std::memcmp(&a, &b, sizeof(Block)) == 0;
}

// Index of the first 32-bit word in which two blocks differ, or -1: for failure messages.
template <class Block> int first_different_word(const Block& a, const Block& b)
{
    const auto* wa = reinterpret_cast<const std::uint32_t*>(&a);
    const auto* wb = reinterpret_cast<const std::uint32_t*>(&b);
    for (std::size_t i = 0; i < sizeof(Block) / 4; ++i) {
        if (wa[i] != wb[i]) return int(i);
    }
    return -1;
}

// Like first_different_word, but any two NaNs count as the same value: which NaN an
// operation passes on depends on operand order, which the compiler may swap for
// commutative operations, so only NaN-ness is a property of the arithmetic.
template <class Block> int first_different_value(const Block& a, const Block& b)
{
    const auto* wa = reinterpret_cast<const std::uint32_t*>(&a);
    const auto* wb = reinterpret_cast<const std::uint32_t*>(&b);
    auto is_nan = [](std::uint32_t w) { return (w & 0x7F800000u) == 0x7F800000u && (w & 0x007FFFFFu) != 0; };
    for (std::size_t i = 0; i < sizeof(Block) / 4; ++i) {
        if (wa[i] != wb[i] && !(is_nan(wa[i]) && is_nan(wb[i]))) return int(i);
    }
    return -1;
}

// A state block with recognisable host words in its reserved slots.
template <class State> State state_with_host_words()
{
    State s{};
    WahState& m = reinterpret_cast<WahState&>(s);
    m.reserved0 = 0xAAAA0000u;
    m.reserved1 = 0xAAAA0001u;
    m.reserved2 = 0xAAAA0002u;
    m.reserved3 = 0xAAAA0003u;
    return s;
}

}  // namespace wahkern::test
