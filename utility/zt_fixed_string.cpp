/* ZTFixedStringBase: text over fixed storage that never allocates.
 *
 * Every member is defined here, out of line, so that the library exports the
 * class interface and nothing more. Shared steps live in the anonymous
 * namespace below as plain functions on pointers: they stay hidden, and they
 * need no access to the class.
 *
 * Sources that overlap the string's own storage (s << s, s.append(s.c_str()),
 * a pointer into the text) are handled by measuring the source before writing
 * and moving it with memmove, which gives the result of copying the source
 * first without any scratch buffer.
 */
#include <wahkern/zt_fixed_string.h>

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace {

/* The storage of a string built over a null pointer: capacity 0, one NUL byte.
 * It is read-only; write_terminator never stores into it, and nothing else can
 * store into a string of capacity 0. */
const char no_storage[1] = {'\0'};

char* no_storage_begin()
{
    return const_cast<char*>(no_storage);
}

void write_terminator(char* at)
{
    if (at != no_storage) *at = '\0';
}

/* Whether p lies in [first, last]; compared as addresses because p may point
 * into any object. */
bool lies_within(const char* p, const char* first, const char* last)
{
    const uintptr_t address = reinterpret_cast<uintptr_t>(p);
    return address >= reinterpret_cast<uintptr_t>(first) && address <= reinterpret_cast<uintptr_t>(last);
}

/* Length of the C text at text, looking at no more than most characters. A
 * text inside [storage, limit] is also not followed past the limit, so a
 * pointer into storage whose terminator was overwritten stays inside it. */
size_t c_text_length(const char* text, size_t most, const char* storage, const char* limit)
{
    if (lies_within(text, storage, limit)) {
        const size_t to_storage_end = static_cast<size_t>(limit - text) + 1;
        if (to_storage_end < most) most = to_storage_end;
    }
    size_t length = 0;
    while (length < most && text[length] != '\0')
        ++length;
    return length;
}

size_t smaller(size_t a, size_t b)
{
    return a < b ? a : b;
}

/* Stores up to count bytes of source at end, as many as fit before limit;
 * source may overlap the place written. Returns the new end. */
char* store_run(char* end, char* limit, const char* source, size_t count)
{
    const size_t stored = smaller(count, static_cast<size_t>(limit - end));
    if (stored != 0) std::memmove(end, source, stored);
    return end + stored;
}

char* store_c_text(char* end, char* storage, char* limit, const char* text)
{
    const size_t length = c_text_length(text, static_cast<size_t>(limit - end), storage, limit);
    return store_run(end, limit, text, length);
}

void reverse_range(char* first, char* last)
{
    if (first == nullptr || last == nullptr || !(first < last)) return;
    --last;
    while (first < last) {
        const char front = *first;
        *first++ = *last;
        *last-- = front;
    }
}

/* Digits come out least significant first and are kept only while there is
 * room, then reversed in place: a number that does not fit keeps its least
 * significant digits. */
char* store_digits(char* end, char* limit, unsigned long long value, unsigned base)
{
    char* const start = end;
    do {
        if (end == limit) break;  // every further digit would be dropped
        const unsigned digit = static_cast<unsigned>(value % base);
        *end++ = static_cast<char>(digit < 10 ? '0' + digit : 'A' + (digit - 10));
        value /= base;
    } while (value != 0);
    reverse_range(start, end);
    return end;
}

/* The sign is stored first (dropped when full) and survives a cut, because the
 * digits start after it. The magnitude is taken in unsigned arithmetic so the
 * most negative value needs no special case. */
char* store_signed(char* end, char* limit, long long value)
{
    unsigned long long magnitude = static_cast<unsigned long long>(value);
    if (value < 0) {
        if (end < limit) *end++ = '-';
        magnitude = 0ull - magnitude;
    }
    return store_digits(end, limit, magnitude, 10);
}

int print_fixed(char* buffer, size_t size, int precision, double value)
{
#if defined(__MINGW32__)
    /* The mingw-w64 runtime's own conversion: exact digits with correct
     * rounding, like glibc. The Windows C runtime's legacy snprintf rounds long
     * expansions differently and ignores a negative precision. */
    return __mingw_snprintf(buffer, size, "%.*f", precision, value);
#else
    return std::snprintf(buffer, size, "%.*f", precision, value);
#endif
}

const size_t fixed_text_size = 32;

void copy_c_text(char* to, const char* from, size_t most)
{
    size_t length = 0;
    while (length < most && from[length] != '\0') {
        to[length] = from[length];
        ++length;
    }
    to[length] = '\0';
}

/* Fills text with the first 31 characters of the "%.*f" conversion of value,
 * the same on every platform and in every C locale. */
void format_fixed(double value, int precision, char (&text)[fixed_text_size])
{
    const size_t most = fixed_text_size - 1;

    /* Spelled out rather than left to the C library, whose spellings differ
     * between runtimes; these are glibc's. */
    if (std::isnan(value)) {
        copy_c_text(text, std::signbit(value) ? "-nan" : "nan", most);
        return;
    }
    if (std::isinf(value)) {
        copy_c_text(text, std::signbit(value) ? "-inf" : "inf", most);
        return;
    }

    if (precision < 0) precision = 6;
    /* No double has more than 1074 fractional digits, so a larger precision
     * only adds zeros; capping it keeps the conversion's work bounded. */
    if (precision > 1074) precision = 1074;

    /* Room for the 31 characters plus a locale decimal point of up to 17
     * bytes, which is replaced by '.' below. */
    char raw[fixed_text_size + 16];
    const int full = print_fixed(raw, sizeof raw, precision, value);
    if (full < 0) {
        text[0] = '\0';
        return;
    }

    size_t head = raw[0] == '-' ? 1 : 0;
    while (raw[head] >= '0' && raw[head] <= '9')
        ++head;
    if (precision == 0 || head >= most) {
        copy_c_text(text, raw, most);
        return;
    }

    /* Whatever stands between the integer digits and the `precision`
     * fractional digits is the locale's decimal point. */
    const size_t fractional = static_cast<size_t>(precision);
    const size_t full_length = static_cast<size_t>(full);
    size_t point = 1;
    if (full_length > head + fractional) point = full_length - head - fractional;
    const size_t raw_length = std::strlen(raw);

    std::memcpy(text, raw, head);
    text[head] = '.';
    if (head + point < raw_length)
        copy_c_text(text + head + 1, raw + head + point, most - head - 1);
    else
        text[head + 1] = '\0';
}

bool is_member(const char* set, char character)
{
    if (character == '\0') return false;
    for (const char* p = set; *p != '\0'; ++p) {
        if (*p == character) return true;
    }
    return false;
}

/* End of the C-text view from `from`: its first NUL, but never past the text's
 * end, so that an overwritten terminator cannot walk a scan out of storage. */
const char* c_view_end(const char* from, const char* text_end)
{
    while (from < text_end && *from != '\0')
        ++from;
    return from;
}

unsigned char fold_case(char character)
{
    const unsigned char byte = static_cast<unsigned char>(character);
    return (byte >= 'A' && byte <= 'Z') ? static_cast<unsigned char>(byte - 'A' + 'a') : byte;
}

int compare_c_texts(const char* a, const char* b)
{
    const unsigned char* left = reinterpret_cast<const unsigned char*>(a);
    const unsigned char* right = reinterpret_cast<const unsigned char*>(b);
    while (*left == *right && *left != '\0') {
        ++left;
        ++right;
    }
    if (*left == *right) return 0;
    return *left < *right ? -1 : 1;
}

int case_insensitive_compare_c_texts(const char* a, const char* b)
{
    for (;; ++a, ++b) {
        const unsigned char left = fold_case(*a);
        const unsigned char right = fold_case(*b);
        if (left != right || left == '\0') return static_cast<int>(left) - static_cast<int>(right);
    }
}

/* Packs the bytes of [from, text_end) that keep() accepts down to `from`,
 * then fills the vacated places with NUL, which is what removing them one at
 * a time (each removal writing a terminator) would leave. Returns the new end. */
template <typename Keep> char* compact(char* from, char* scan_end, char* text_end, Keep keep)
{
    char* kept = from;
    for (char* p = from; p < scan_end; ++p) {
        if (keep(*p)) *kept++ = *p;
    }
    const size_t tail = static_cast<size_t>(text_end - scan_end);
    if (tail != 0) std::memmove(kept, scan_end, tail);
    kept += tail;
    std::memset(kept, '\0', static_cast<size_t>(text_end - kept));
    return kept;
}

}  // namespace

const uint32_t ZTFixedStringBase::npos;
const char ZTFixedStringBase::hexdigits[17] = "0123456789ABCDEF";

ZTFixedStringBase::ZTFixedStringBase(char* const storage, uint32_t capacity)
    : storage_begin(storage != nullptr ? storage : no_storage_begin()),
      storage_capacity(storage != nullptr ? capacity : 0), text_end(storage_begin)
{
    write_terminator(text_end);
}

ZTFixedStringBase::~ZTFixedStringBase() {}

/* ---- storage and access ---- */

uint32_t ZTFixedStringBase::capacity()
{
    return storage_capacity;
}

uint32_t ZTFixedStringBase::max_size()
{
    return storage_capacity;
}

uint32_t ZTFixedStringBase::size() const
{
    return static_cast<uint32_t>(text_end - storage_begin);
}

uint32_t ZTFixedStringBase::length() const
{
    return static_cast<uint32_t>(text_end - storage_begin);
}

bool ZTFixedStringBase::empty() const
{
    return text_end == storage_begin;
}

const char* ZTFixedStringBase::c_str() const
{
    write_terminator(text_end);
    return storage_begin;
}

char* ZTFixedStringBase::peek()
{
    return storage_begin;
}

char ZTFixedStringBase::operator[](uint32_t index) const
{
    return storage_begin[index < storage_capacity ? index : storage_capacity];
}

char& ZTFixedStringBase::operator[](uint32_t index)
{
    return storage_begin[index < storage_capacity ? index : storage_capacity];
}

void ZTFixedStringBase::clear()
{
    text_end = storage_begin;
    write_terminator(text_end);
}

uint32_t ZTFixedStringBase::resize(uint32_t count)
{
    const uint32_t length = count < storage_capacity ? count : storage_capacity;
    text_end = storage_begin + length;
    write_terminator(text_end);
    return length;
}

void ZTFixedStringBase::reverse()
{
    reverse_range(storage_begin, text_end);
    write_terminator(text_end);
}

void ZTFixedStringBase::reverse(char* first, char* last)
{
    reverse_range(first, last);
}

/* ---- assignment ---- */

ZTFixedStringBase& ZTFixedStringBase::operator=(const ZTFixedStringBase& other)
{
    if (&other == this) return *this;
    /* The other's text ends at its text_end even if the caller overwrote the
     * terminator; it is measured before anything is written here, in case the
     * two strings share storage. */
    write_terminator(other.text_end);
    char* const limit = storage_begin + storage_capacity;
    const size_t length = c_text_length(other.storage_begin, storage_capacity, storage_begin, limit);
    text_end = store_run(storage_begin, limit, other.storage_begin, length);
    write_terminator(text_end);
    return *this;
}

ZTFixedStringBase& ZTFixedStringBase::operator=(const char* text)
{
    assign(text);
    return *this;
}

ZTFixedStringBase& ZTFixedStringBase::operator=(char character)
{
    text_end = storage_begin;
    if (storage_capacity != 0) *text_end++ = character;
    write_terminator(text_end);
    return *this;
}

void ZTFixedStringBase::assign(const char* text)
{
    char* const limit = storage_begin + storage_capacity;
    if (text == nullptr)
        text_end = storage_begin;
    else
        text_end = store_c_text(storage_begin, storage_begin, limit, text);
    write_terminator(text_end);
}

void ZTFixedStringBase::assign(const char* text, uint32_t count)
{
    char* const limit = storage_begin + storage_capacity;
    text_end = text == nullptr ? storage_begin : store_run(storage_begin, limit, text, count);
    write_terminator(text_end);
}

/* ---- appending ---- */

void ZTFixedStringBase::append(const char* text)
{
    if (text == nullptr) return;
    text_end = store_c_text(text_end, storage_begin, storage_begin + storage_capacity, text);
    write_terminator(text_end);
}

void ZTFixedStringBase::append(const char* text, uint32_t count)
{
    if (text != nullptr) text_end = store_run(text_end, storage_begin + storage_capacity, text, count);
    write_terminator(text_end);
}

void ZTFixedStringBase::append(const char* first, const char* last)
{
    if (first != nullptr && last != nullptr && first < last) {
        text_end = store_run(text_end, storage_begin + storage_capacity, first, static_cast<size_t>(last - first));
    }
    write_terminator(text_end);
}

void ZTFixedStringBase::append(char character, uint32_t count)
{
    const size_t stored = smaller(count, static_cast<size_t>(storage_begin + storage_capacity - text_end));
    std::memset(text_end, character, stored);
    text_end += stored;
    write_terminator(text_end);
}

ZTFixedStringBase& ZTFixedStringBase::operator<<(const ZTFixedStringBase& other)
{
    write_terminator(other.text_end);
    text_end = store_c_text(text_end, storage_begin, storage_begin + storage_capacity, other.storage_begin);
    write_terminator(text_end);
    return *this;
}

ZTFixedStringBase& ZTFixedStringBase::operator<<(const char* const text)
{
    append(text);
    return *this;
}

ZTFixedStringBase& ZTFixedStringBase::operator<<(char character)
{
    if (text_end < storage_begin + storage_capacity) *text_end++ = character;
    write_terminator(text_end);
    return *this;
}

ZTFixedStringBase& ZTFixedStringBase::operator<<(bool value)
{
    append(value ? "true" : "false");
    return *this;
}

/* ---- integer text ---- */

ZTFixedStringBase& ZTFixedStringBase::operator<<(short value)
{
    return *this << static_cast<long long>(value);
}

ZTFixedStringBase& ZTFixedStringBase::operator<<(int value)
{
    return *this << static_cast<long long>(value);
}

ZTFixedStringBase& ZTFixedStringBase::operator<<(long value)
{
    return *this << static_cast<long long>(value);
}

ZTFixedStringBase& ZTFixedStringBase::operator<<(long long value)
{
    text_end = store_signed(text_end, storage_begin + storage_capacity, value);
    write_terminator(text_end);
    return *this;
}

ZTFixedStringBase& ZTFixedStringBase::operator<<(unsigned int value)
{
    return *this << static_cast<unsigned long long>(value);
}

ZTFixedStringBase& ZTFixedStringBase::operator<<(unsigned long value)
{
    return *this << static_cast<unsigned long long>(value);
}

ZTFixedStringBase& ZTFixedStringBase::operator<<(unsigned long long value)
{
    text_end = store_digits(text_end, storage_begin + storage_capacity, value, 10);
    write_terminator(text_end);
    return *this;
}

void ZTFixedStringBase::append_uint(unsigned long long value, int32_t base)
{
    /* Base 0 cannot divide, base 1 never reaches 0, and there are no digits
     * beyond 'Z': such a base appends nothing. */
    if (base >= 2 && base <= 36)
        text_end = store_digits(text_end, storage_begin + storage_capacity, value, static_cast<unsigned>(base));
    write_terminator(text_end);
}

/* ---- floating-point text ---- */

ZTFixedStringBase& ZTFixedStringBase::operator<<(float value)
{
    append_double_with_precision(static_cast<double>(value), 5);
    return *this;
}

ZTFixedStringBase& ZTFixedStringBase::operator<<(double value)
{
    append_double_with_precision(value, 10);
    return *this;
}

void ZTFixedStringBase::append_double_with_precision(double value, int32_t precision)
{
    char text[fixed_text_size];
    format_fixed(value, precision, text);
    append(text);
}

/* ---- hexadecimal bytes ---- */

void ZTFixedStringBase::append_hex_binary(const unsigned char* data, uint32_t count)
{
    if (count == 0 || data == nullptr) return;
    char* const out = text_end;
    const size_t room = static_cast<size_t>(storage_begin + storage_capacity - out);
    const unsigned long long wanted = 2ull * count;
    const size_t digits = wanted < room ? static_cast<size_t>(wanted) : room;
    const size_t bytes = (digits + 1) / 2;  // the last `bytes` bytes give the digits that fit

    /* The data may lie in this storage, even where the digits go. Stage the
     * bytes that are needed, in printing order, at the back of the place the
     * digits will fill; expanding them from the front then never overwrites a
     * staged byte before it has been read. */
    char* const staged = out + (digits - bytes);
    if (bytes != 0) std::memmove(staged, data + (count - bytes), bytes);
    reverse_range(staged, staged + bytes);
    for (size_t i = 0; i < bytes; ++i) {
        const unsigned char byte = static_cast<unsigned char>(staged[i]);
        out[2 * i] = hexdigits[byte >> 4];
        if (2 * i + 1 < digits) out[2 * i + 1] = hexdigits[byte & 0x0F];
    }
    text_end = out + digits;
    write_terminator(text_end);
}

/* ---- comparison ---- */

int ZTFixedStringBase::compare(const ZTFixedStringBase& other) const
{
    write_terminator(other.text_end);
    write_terminator(text_end);
    return compare_c_texts(storage_begin, other.storage_begin);
}

int ZTFixedStringBase::compare(const char* text) const
{
    if (text == nullptr) return 1;
    write_terminator(text_end);
    return compare_c_texts(storage_begin, text);
}

int ZTFixedStringBase::case_insensitive_compare(const ZTFixedStringBase& other) const
{
    write_terminator(other.text_end);
    write_terminator(text_end);
    return case_insensitive_compare_c_texts(storage_begin, other.storage_begin);
}

int ZTFixedStringBase::case_insensitive_compare(const char* text) const
{
    if (text == nullptr) return 1;
    write_terminator(text_end);
    return case_insensitive_compare_c_texts(storage_begin, text);
}

/* ---- searching ---- */

uint32_t ZTFixedStringBase::find(char character) const
{
    const void* found = std::memchr(storage_begin, character, size());
    if (found == nullptr) return npos;
    return static_cast<uint32_t>(static_cast<const char*>(found) - storage_begin);
}

uint32_t ZTFixedStringBase::find(const char* needle) const
{
    if (needle == nullptr) return npos;
    const uint32_t length = size();
    /* A needle longer than the text is never found, so it is measured no
     * further than one past the text's length. */
    uint32_t needle_length = 0;
    while (needle_length <= length && needle[needle_length] != '\0')
        ++needle_length;
    if (needle_length == 0 || needle_length > length) return npos;
    for (uint32_t i = 0; i + needle_length <= length; ++i) {
        if (std::memcmp(storage_begin + i, needle, needle_length) == 0) return i;
    }
    return npos;
}

uint32_t ZTFixedStringBase::find_first_of(const char* set, uint32_t pos) const
{
    if (pos >= size() || set == nullptr) return npos;
    const char* const view_end = c_view_end(storage_begin + pos, text_end);
    for (const char* p = storage_begin + pos; p < view_end; ++p) {
        if (is_member(set, *p)) return static_cast<uint32_t>(p - storage_begin);
    }
    return npos;
}

uint32_t ZTFixedStringBase::find_last_of(const char* set, uint32_t pos) const
{
    if (pos >= size() || set == nullptr) return npos;
    const char* const first = storage_begin + pos;
    for (const char* p = c_view_end(first, text_end); p > first;) {
        --p;
        if (is_member(set, *p)) return static_cast<uint32_t>(p - storage_begin);
    }
    return npos;
}

uint32_t ZTFixedStringBase::find_first_not_of(const char* set, uint32_t pos) const
{
    if (pos >= size()) return npos;
    const char* const empty_set = "";
    const char* const members = set != nullptr ? set : empty_set;
    for (const char* p = storage_begin + pos; p < text_end; ++p) {
        if (!is_member(members, *p)) return static_cast<uint32_t>(p - storage_begin);
    }
    return npos;
}

uint32_t ZTFixedStringBase::find_last_not_of(const char* set, uint32_t pos) const
{
    if (pos >= size()) return npos;
    const char* const empty_set = "";
    const char* const members = set != nullptr ? set : empty_set;
    const char* const first = storage_begin + pos;
    for (const char* p = text_end; p > first;) {
        --p;
        if (!is_member(members, *p)) return static_cast<uint32_t>(p - storage_begin);
    }
    return npos;
}

/* ---- erasure ---- */

void ZTFixedStringBase::erase(uint32_t pos, uint32_t count)
{
    const uint32_t length = size();
    if (pos >= length || count == 0) return;
    const uint32_t removed = count < length - pos ? count : length - pos;
    char* const at = storage_begin + pos;
    std::memmove(at, at + removed, static_cast<size_t>(text_end - (at + removed)));
    text_end -= removed;
    write_terminator(text_end);
}

void ZTFixedStringBase::erase_all_of(const char* set)
{
    const uint32_t first = find_first_of(set, 0);
    if (first == npos) return;
    /* Members after a NUL byte inside the text stay, as the search that finds
     * them stops at that NUL. */
    char* const from = storage_begin + first;
    char* const scan_end = const_cast<char*>(c_view_end(from, text_end));
    text_end = compact(from, scan_end, text_end, [set](char c) { return !is_member(set, c); });
    write_terminator(text_end);
}

void ZTFixedStringBase::erase_all_not_of(const char* set)
{
    const uint32_t first = find_first_not_of(set, 0);
    if (first == npos) return;
    const char* const empty_set = "";
    const char* const members = set != nullptr ? set : empty_set;
    text_end = compact(storage_begin + first, text_end, text_end, [members](char c) { return is_member(members, c); });
    write_terminator(text_end);
}

/* ---- case ---- */

void ZTFixedStringBase::to_lower()
{
    for (char* p = storage_begin; p < text_end; ++p) {
        if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p - 'A' + 'a');
    }
    write_terminator(text_end);
}

void ZTFixedStringBase::to_upper()
{
    for (char* p = storage_begin; p < text_end; ++p) {
        if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
    }
    write_terminator(text_end);
}

/* Takes its export from the declaration in the header. */
template class ZTFixedString<4>;
