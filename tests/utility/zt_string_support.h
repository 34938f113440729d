// Helpers for the string-class tests: a string over storage with guard bytes on
// both sides, and ways to read its text and storage without writing to them.
#ifndef WAHKERN_TESTS_UTILITY_ZT_STRING_SUPPORT_H
#define WAHKERN_TESTS_UTILITY_ZT_STRING_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <wahkern/zt_fixed_string.h>

namespace wahkern::test {

// The storage a GuardedString works in: capacity + 1 bytes that start out as
// `fill`, between two runs of guard bytes that no operation may touch.
class GuardedStorage {
public:
    static constexpr std::size_t guard_size = 32;
    static constexpr char guard_byte = static_cast<char>(0xA5);

    GuardedStorage(std::uint32_t capacity, char fill)
        : bytes_(guard_size + capacity + 1 + guard_size, guard_byte), capacity_(capacity)
    {
        for (std::size_t i = 0; i <= capacity; ++i)
            bytes_[guard_size + i] = fill;
    }

    char* storage() { return bytes_.data() + guard_size; }
    const char* storage() const { return bytes_.data() + guard_size; }

    // All capacity + 1 storage bytes, terminator place included.
    std::string storage_image() const { return std::string(storage(), capacity_ + 1); }

    bool guards_intact() const
    {
        for (std::size_t i = 0; i < guard_size; ++i) {
            if (bytes_[i] != guard_byte || bytes_[guard_size + capacity_ + 1 + i] != guard_byte) return false;
        }
        return true;
    }

private:
    std::vector<char> bytes_;
    std::uint32_t capacity_;
};

class GuardedString : public GuardedStorage, public ZTFixedStringBase {
public:
    explicit GuardedString(std::uint32_t capacity, char fill = '#')
        : GuardedStorage(capacity, fill), ZTFixedStringBase(storage(), capacity)
    {
    }
    GuardedString(const GuardedString&) = delete;
    // Assigns the text only; each string keeps its own storage.
    GuardedString& operator=(const GuardedString& other)
    {
        ZTFixedStringBase::operator=(other);
        return *this;
    }

    using ZTFixedStringBase::operator=;
};

// A string over storage the caller hands in, for strings that share storage.
class StringOver : public ZTFixedStringBase {
public:
    StringOver(char* storage, std::uint32_t capacity) : ZTFixedStringBase(storage, capacity) {}
    using ZTFixedStringBase::operator=;
};

// The counted text, read through the constant operator[] so nothing is written.
inline std::string text_of(const ZTFixedStringBase& s)
{
    std::string text;
    for (std::uint32_t i = 0; i < s.size(); ++i)
        text.push_back(s[i]);
    return text;
}

inline const unsigned char* as_bytes(const char* p)
{
    return reinterpret_cast<const unsigned char*>(p);
}

}  // namespace wahkern::test

#endif
