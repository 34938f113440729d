/* ZTFixedStringBase and ZTFixedString<N>: a text class over fixed storage.
 *
 * The string keeps its characters in storage handed to it (or, for
 * ZTFixedString<N>, carried inside the object), never allocates, never reports
 * an error and silently cuts off whatever does not fit. A NUL terminator always
 * follows the text after an operation that changes it. Positions, lengths and
 * counts are unsigned 32-bit; a search that finds nothing answers npos.
 *
 * Cutting: C texts, counted runs, repeated characters, booleans, floating-point
 * text and hexadecimal bytes keep their leading part; integer text keeps its
 * least significant digits (after any '-').
 *
 * Threads: no locks and no shared writable data, but a single string must not
 * be used from two threads at once, not even through constant references:
 * c_str() and the comparisons write terminators.
 *
 * NB: every member of ZTFixedStringBase is defined out of line in
 * zt_fixed_string.cpp, and ZTFixedString<4> is instantiated there, so that each
 * library exports exactly this interface: an inline member would be missing
 * from the export table, or on Windows add an entry of its own. Keep it that way.
 */
#ifndef WAHKERN_UTILITY_ZT_FIXED_STRING_H
#define WAHKERN_UTILITY_ZT_FIXED_STRING_H

#include <stdint.h>

#include <wahkern/wahkern_export.h>

class WAHKERN_API ZTFixedStringBase {
public:
    /* Answer of a failed search; as a count it reaches past the end of any text. */
    static const uint32_t npos = 0xFFFFFFFFu;

    /* storage must hold capacity + 1 characters and outlive the string; the
     * terminator is written into storage[0] at once. A null storage gives a
     * string of capacity 0 over a read-only NUL byte: it stays empty, and
     * writing through peek() or operator[] on it faults. */
    ZTFixedStringBase(char* const storage, uint32_t capacity);

    ZTFixedStringBase(const ZTFixedStringBase&) = delete;

    /* ---- storage and access ---- */
    uint32_t capacity();
    uint32_t max_size();
    uint32_t size() const;
    uint32_t length() const;
    bool empty() const;
    /* Writes the terminator at the end of the text, also on a constant string. */
    const char* c_str() const;
    /* The storage itself, for direct writes; writes nothing. resize() makes
     * characters written there part of the text. */
    char* peek();
    /* The index is limited to capacity(), not to size(): an index at or beyond
     * the capacity refers to the terminator's place at the end of the storage. */
    char operator[](uint32_t index) const;
    char& operator[](uint32_t index);
    void clear();
    /* New length min(count, capacity()); growing exposes whatever the storage
     * holds there. Returns the new length. */
    uint32_t resize(uint32_t count);
    void reverse();
    /* Reverses [first, last) anywhere in memory; nothing when first >= last. */
    void reverse(char* first, char* last);

    /* ---- assignment and appending ----
     * A source may lie in this string's own storage (s << s, s.append(s.c_str()),
     * a pointer into the text): the result is as if the source had been copied
     * first. A null C text reads as empty text. */
    ZTFixedStringBase& operator=(const ZTFixedStringBase& other);
    ZTFixedStringBase& operator=(const char* text);
    /* One character, NUL included (a NUL gives length 1). */
    ZTFixedStringBase& operator=(char character);
    void assign(const char* text);
    /* Exactly count characters, NUL bytes included. */
    void assign(const char* text, uint32_t count);
    void append(const char* text);
    void append(const char* text, uint32_t count);
    void append(const char* first, const char* last);
    void append(char character, uint32_t count);

    ZTFixedStringBase& operator<<(const ZTFixedStringBase& other);
    ZTFixedStringBase& operator<<(const char* const text);
    ZTFixedStringBase& operator<<(char character);
    /* "true" or "false" */
    ZTFixedStringBase& operator<<(bool value);
    /* Decimal integers keep their least significant digits when cut:
     * 123456 into four free places gives "3456", -123456 gives "-456". */
    ZTFixedStringBase& operator<<(short value);
    ZTFixedStringBase& operator<<(int value);
    ZTFixedStringBase& operator<<(long value);
    ZTFixedStringBase& operator<<(long long value);
    ZTFixedStringBase& operator<<(unsigned int value);
    ZTFixedStringBase& operator<<(unsigned long value);
    ZTFixedStringBase& operator<<(unsigned long long value);
    /* Fixed-point, 5 fractional digits */
    ZTFixedStringBase& operator<<(float value);
    /* Fixed-point, 10 fractional digits */
    ZTFixedStringBase& operator<<(double value);
    /* Pointers other than to characters have no text; without this they would
     * silently convert to bool and append "true". */
    template <typename T> ZTFixedStringBase& operator<<(const T* pointer) = delete;

    /* Digits of value in base 2 to 36 (upper-case letters above 9), no prefix,
     * sign or fill; any other base appends nothing. */
    void append_uint(unsigned long long value, int32_t base);
    /* "%.*f" text, at most its first 31 characters; a negative precision gives
     * 6 fractional digits, 0 gives no decimal point. The decimal point is '.'
     * whatever the C locale says; infinities and NaNs read "inf", "-inf",
     * "nan" and "-nan". */
    void append_double_with_precision(double value, int32_t precision);
    /* Two upper-case hexadecimal digits per byte, last byte first, so a
     * little-endian number prints most significant byte first. A count of 0
     * (or null data) does nothing at all, not even the terminator write. */
    void append_hex_binary(const unsigned char* data, uint32_t count);

    /* ---- comparison ----
     * Both compare C texts (a NUL byte inside a text ends it) and write the
     * terminators of both strings first. A null text compares as +1. */
    /* -1, 0 or +1, bytes compared as unsigned */
    int compare(const ZTFixedStringBase& other) const;
    int compare(const char* text) const;
    /* Difference of the first pair of bytes that differ after folding 'A'-'Z'
     * to 'a'-'z' ("ab" against "ABC" gives -99). */
    int case_insensitive_compare(const ZTFixedStringBase& other) const;
    int case_insensitive_compare(const char* text) const;

    /* ---- searching ----
     * A set is a C text listing characters; NUL is never a member and a null
     * set is the empty set. The set searches consider positions from pos on
     * (for the *_last_* ones too) and never look past the end of the text. */
    /* Over the whole text, NUL bytes included; never finds the terminator. */
    uint32_t find(char character) const;
    /* First position of the needle's C text; an empty or null needle is
     * never found. */
    uint32_t find(const char* needle) const;
    /* These two stop at the first NUL byte inside the text. */
    uint32_t find_first_of(const char* set, uint32_t pos = 0) const;
    uint32_t find_last_of(const char* set, uint32_t pos = 0) const;
    /* For these two a NUL byte inside the text is a non-member. */
    uint32_t find_first_not_of(const char* set, uint32_t pos = 0) const;
    uint32_t find_last_not_of(const char* set, uint32_t pos = 0) const;

    /* ---- erasure and case ---- */
    /* Removes min(count, size() - pos) characters at pos; nothing when pos is
     * not below size() or count is 0. */
    void erase(uint32_t pos, uint32_t count = npos);
    /* Removes every member of the set up to the first NUL byte inside the
     * text; the places vacated at the end of the old text read NUL. */
    void erase_all_of(const char* set);
    /* Removes every non-member, NUL bytes included; vacated places read NUL. */
    void erase_all_not_of(const char* set);
    /* ASCII letters only; bytes 0x80 to 0xFF stay as they are. */
    void to_lower();
    void to_upper();

protected:
    /* Strings exist only as derived objects such as ZTFixedString<N>. */
    ~ZTFixedStringBase();

private:
    /* The digit table of append_hex_binary: "0123456789ABCDEF". */
    static const char hexdigits[17];

    char* const storage_begin;
    const uint32_t storage_capacity;
    /* Just after the last character; the only field that ever changes. */
    char* text_end;
};

/* A string carrying its own storage of N characters and the terminator.
 * Copies never share storage; assignment from another string, a C text or a
 * character works as on the base. */
template <uint32_t N> class ZTFixedString : public ZTFixedStringBase {
public:
    ZTFixedString();
    /* Takes the other's text up to its first NUL byte. */
    ZTFixedString(const ZTFixedString& other);
    ZTFixedString& operator=(const ZTFixedString& other);
    ~ZTFixedString();

    using ZTFixedStringBase::operator=;

private:
    char inline_storage[N + 1];
};

/* Defined out of the class body so that they are not inline: for N = 4 every
 * user calls the library's copies. */
template <uint32_t N> ZTFixedString<N>::ZTFixedString() : ZTFixedStringBase(inline_storage, N) {}

template <uint32_t N> ZTFixedString<N>::ZTFixedString(const ZTFixedString& other) : ZTFixedStringBase(inline_storage, N)
{
    *this << other;
}

template <uint32_t N> ZTFixedString<N>& ZTFixedString<N>::operator=(const ZTFixedString& other)
{
    ZTFixedStringBase::operator=(other);
    return *this;
}

template <uint32_t N> ZTFixedString<N>::~ZTFixedString() {}

extern template class WAHKERN_API ZTFixedString<4>;

#endif /* WAHKERN_UTILITY_ZT_FIXED_STRING_H */
