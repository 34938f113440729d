// libFuzzer target: ZTFixedStringBase against a model written over std::string.
//
// The fuzz input is decoded into a sequence of operations on four strings: two over
// caller storage of capacities picked from the input (0 included), one
// ZTFixedString<4>, and one built over a null storage pointer. The model keeps the
// whole capacity + 1 bytes of each storage and a length, and follows the class's own
// rules, not std::string's: C texts end at their first NUL, counted runs keep NUL
// bytes, integer text keeps its least significant digits, floating-point text is the
// first 31 characters of "%.*f", the case-insensitive compare returns the difference,
// sources inside the string's own storage behave as if copied first, and so on.
//
// After every operation the storage bytes, the length, every result and the guard
// zones around each storage (poisoned for AddressSanitizer as well) are checked; any
// difference aborts with a description of the operation.
#include <wahkern/zt_fixed_string.h>

#include <fuzzer/FuzzedDataProvider.h>

#include "guard_zone.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

// Doubles as the "not found" result the models return and as an extreme position or count handed
// to the class.
const uint32_t npos = ZTFixedStringBase::npos;

// Aborting is what makes libFuzzer record the input as a failure. Because the call never returns,
// a check can go on to use the values it has just verified, such as a pointer tested for null.
[[noreturn]] void fail(const char* what, const std::string& detail)
{
    std::fprintf(stderr, "fixed_string_fuzzer: %s: %s\n", what, detail.c_str());
    std::abort();
}

// Escapes the backslash as well as unprintable bytes, so two different byte strings can't print
// alike: the bytes 'a', NUL, '\' come out as a\x00\x5C. Looping over unsigned char keeps bytes
// from 0x80 up positive, so %02X yields two digits and hex needs 5 of its 8 bytes.
std::string printable(const std::string& bytes)
{
    std::string out;
    for (unsigned char c : bytes) {
        char hex[8];
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out.push_back(static_cast<char>(c));
        } else {
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

// ---- guarded memory ----

constexpr std::size_t kGuard = 64;
constexpr unsigned char kGuardByte = 0xA5;

// `size` usable bytes between two guard zones that nothing may touch.
class GuardedBlock {
public:
    // For size 5 the block is 133 bytes: guard at 0 to 63, usable bytes at 64 to 68, rear guard
    // from 69. Poisoning comes last because the two memset calls must still be able to write the
    // guards.
    GuardedBlock(std::size_t size, unsigned char fill) : size_(size), bytes_(new unsigned char[kGuard + size + kGuard])
    {
        std::memset(bytes_.get(), kGuardByte, kGuard + size + kGuard);
        std::memset(bytes_.get() + kGuard, fill, size);
        WAH_FUZZ_POISON(bytes_.get(), kGuard);
        WAH_FUZZ_POISON(bytes_.get() + kGuard + size, kGuard);
    }
    // Lifts the poison before bytes_ is released, since a destructor body runs ahead of the
    // members' own destructors. Otherwise the heap would get back memory still marked as
    // forbidden.
    ~GuardedBlock() { WAH_FUZZ_UNPOISON(bytes_.get(), kGuard + size_ + kGuard); }
    GuardedBlock(const GuardedBlock&) = delete;
    GuardedBlock& operator=(const GuardedBlock&) = delete;

    unsigned char* data() { return bytes_.get() + kGuard; }

    // Compares guard bytes by value, which also finds writes made by code that AddressSanitizer
    // doesn't instrument. The zones have to be unpoisoned while they are read here and are
    // poisoned again before returning; on a mismatch fail() ends the process, so that path needs
    // no restoring.
    void check_guards(const char* what) const
    {
        WAH_FUZZ_UNPOISON(bytes_.get(), kGuard);
        WAH_FUZZ_UNPOISON(bytes_.get() + kGuard + size_, kGuard);
        for (std::size_t i = 0; i < kGuard; ++i) {
            if (bytes_[i] != kGuardByte) fail(what, "write before the storage, guard byte " + std::to_string(i));
            if (bytes_[kGuard + size_ + i] != kGuardByte)
                fail(what, "write after the storage, guard byte " + std::to_string(i));
        }
        WAH_FUZZ_POISON(bytes_.get(), kGuard);
        WAH_FUZZ_POISON(bytes_.get() + kGuard + size_, kGuard);
    }

private:
    std::size_t size_;
    std::unique_ptr<unsigned char[]> bytes_;
};

// A C text or byte run from the input in a heap block of exactly its size plus a NUL,
// so that reading beyond it is caught by AddressSanitizer.
class Source {
public:
    // The two members are set up in declaration order, and both take their size from the argument,
    // not from each other. The copy uses the counted size, so NUL bytes inside the input survive,
    // and the extra NUL makes the block usable as a C text too.
    explicit Source(const std::string& bytes) : bytes_(bytes), block_(new char[bytes.size() + 1])
    {
        std::memcpy(block_.get(), bytes.data(), bytes.size());
        block_[bytes.size()] = '\0';
    }
    const char* data() const { return block_.get(); }
    std::size_t size() const { return bytes_.size(); }
    const std::string& bytes() const { return bytes_; }
    // What a NUL-terminated reader would see: input "ab\0cd" has size() 5 but c_text() "ab". With
    // no NUL, find returns std::string::npos and substr yields the whole run.
    std::string c_text() const { return bytes_.substr(0, bytes_.find('\0')); }

private:
    std::string bytes_;
    std::unique_ptr<char[]> block_;
};

// Gives the base class caller-provided storage and adds no fields. The using-declaration is needed
// because the derived class's implicit assignment operators would otherwise hide the base's
// assignments from text and characters.
class StringOver : public ZTFixedStringBase {
public:
    StringOver(char* storage, uint32_t capacity) : ZTFixedStringBase(storage, capacity) {}
    ~StringOver() = default;
    using ZTFixedStringBase::operator=;
};

// ---- the model ----

struct Model {
    // Counts text bytes without the terminator. The model keeps length <= capacity and
    // image.size() == capacity + 1, so image[length] exists even when the string is full.
    uint32_t capacity = 0;
    std::string image;  // all capacity + 1 storage bytes
    uint32_t length = 0;

    // Unsigned subtraction, so it relies on length <= capacity; a larger length would wrap to a
    // huge room and let store() run past the image.
    std::size_t room() const { return capacity - length; }
    // Kept apart from store() because the two are separate effects: some operations store nothing
    // yet write the terminator, and others leave even the terminator alone. The cases in run_one
    // choose which applies.
    void terminate() { image[length] = '\0'; }
    // Stores the leading part of `bytes` that fits, from the end of the text.
    void store(const std::string& bytes)
    {
        // With capacity 4 and length 3, storing "xyz" gives n = 1, so just "x" is kept and length
        // becomes 4. Replacing n bytes by n bytes keeps the image at capacity + 1, and bytes
        // beyond the new text keep their old values.
        const std::size_t n = std::min(bytes.size(), room());
        image.replace(length, n, bytes, 0, n);
        length += static_cast<uint32_t>(n);
    }
    std::string text() const { return image.substr(0, length); }
    // The C-text view of the whole text: up to its first NUL, never past the end.
    std::string c_view(uint32_t from = 0) const
    {
        // Needs from <= length, or the unsigned count would wrap. Callers pass 0 or a position
        // already checked against the length.
        const std::string t = image.substr(from, length - from);
        return t.substr(0, t.find('\0'));
    }
    // A C text read from position `at` of the storage: to the first NUL, at most to the
    // last storage byte.
    std::string c_text_in_storage(uint32_t at) const
    {
        // Unlike c_view() this ignores length, since a raw pointer into the storage also reaches
        // stale bytes behind the text. If no NUL follows, the run ends with the last storage byte.
        const std::string rest = image.substr(at);
        return rest.substr(0, rest.find('\0'));
    }
    // Integer text: the sign first (dropped when full), then the least significant
    // digits that fit.
    void store_integer(const std::string& text)
    {
        // With capacity 4 and an empty string, "-12345" stores "-", leaving room for 3, and then
        // "345", giving "-345". On a full string keep is 0 and substr starts exactly at the end,
        // which yields an empty string and doesn't throw.
        const bool negative = !text.empty() && text[0] == '-';
        const std::string digits = negative ? text.substr(1) : text;
        // The sign must be stored before keep is computed, because it uses up one place that
        // room() then no longer offers to the digits.
        if (negative && room() > 0) store("-");
        const std::size_t keep = std::min(room(), digits.size());
        store(digits.substr(digits.size() - keep));
    }
};

// Remainders arrive least significant first, hence the reversal: 30 in base 16 gives 'E', then
// '1', returned as "1E". The do-while makes zero produce "0". The caller ensures a base from 2 to
// 36; base 0 would divide by zero, and beyond 36 the letters run out.
std::string digits_in_base(unsigned long long value, unsigned base)
{
    std::string reversed;
    do {
        const unsigned d = static_cast<unsigned>(value % base);
        reversed.push_back(static_cast<char>(d < 10 ? '0' + d : 'A' + (d - 10)));
        value /= base;
    } while (value != 0);
    return std::string(reversed.rbegin(), reversed.rend());
}

// The first 31 characters of "%.*f". No double has more than 1074 fractional digits,
// so a larger precision only adds zeros, which the cut at 31 characters never shows
// beyond what precision 1100 gives.
std::string fixed_text(double value, int precision)
{
    // Room for 31 characters plus the NUL, so snprintf itself makes the cut. 1e30 has 31 integer
    // digits and fills the buffer before the decimal point. A negative precision counts as omitted
    // in C, so 1.5 with -1 gives "1.500000".
    char buffer[32];
    const int p = precision > 1100 ? 1100 : precision;
    const int n = std::snprintf(buffer, sizeof buffer, "%.*f", p, value);
    // A negative result is a formatting error. A result of 32 or more merely reports truncation,
    // which is the intended cut, so it isn't treated as a failure.
    if (n < 0) return std::string();
    return std::string(buffer);
}

// Lets the compare case demand exactly -1, 0 or 1, not just a value with the right sign.
int sign_of(int v)
{
    return (v > 0) - (v < 0);
}

// Folds ASCII letters alone, independent of the locale; bytes from 0x80 up pass through unchanged.
unsigned char fold(unsigned char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

// Bytes are ordered as unsigned values, so 0x80 sorts after 'a' even where char is signed. When
// one text is a prefix of the other, the shorter sorts first: "ab" against "abc" gives -1.
int compare_model(const std::string& a, const std::string& b)
{
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char l = a[i], r = b[i];
        if (l != r) return l < r ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

int case_insensitive_model(const std::string& a, const std::string& b)
{
    // The end of a text counts as a 0 byte, so "ab" against "A" matches at the first position and
    // then returns 98 - 0 = 98. Testing l == 0 ends the loop when both texts run out together;
    // without it equal texts would loop forever.
    for (std::size_t i = 0;; ++i) {
        const unsigned char l = i < a.size() ? fold(a[i]) : 0;
        const unsigned char r = i < b.size() ? fold(b[i]) : 0;
        if (l != r || l == 0) return int(l) - int(r);
    }
}

// A NUL is never a member of a set. The "not of" searches therefore report an embedded NUL as a
// match, while the "of" searches can't find one.
bool member(const std::string& set, char c)
{
    return c != '\0' && set.find(c) != std::string::npos;
}

// Searches the C view from pos, so a NUL inside the text ends the search. In "a\0b" with set "b",
// starting at 0 gives npos but starting at 2 gives 2.
uint32_t model_find_first_of(const Model& m, const std::string& set, uint32_t pos)
{
    if (pos >= m.length) return npos;
    const std::string view = m.c_view(pos);
    for (std::size_t i = 0; i < view.size(); ++i)
        if (member(set, view[i])) return pos + static_cast<uint32_t>(i);
    return npos;
}

// Here pos is where the forward search begins, not the last candidate as in std::string. Because
// it repeats the first-of search, it can't pass a NUL: "ab\0b" with set "b" gives 1, then the
// search from 2 sees an empty view and stops, so the result is 1 and not 3.
uint32_t model_find_last_of(const Model& m, const std::string& set, uint32_t pos)
{
    uint32_t found = npos;
    for (uint32_t i = model_find_first_of(m, set, pos); i != npos;) {
        found = i;
        if (i + 1 >= m.length) break;
        i = model_find_first_of(m, set, i + 1);
    }
    return found;
}

// Goes by the counted length and so continues past embedded NULs, in contrast to the first-of
// search. An empty set excludes nothing, which makes the result pos itself whenever pos lies
// inside the text.
uint32_t model_find_first_not_of(const Model& m, const std::string& set, uint32_t pos)
{
    if (pos >= m.length) return npos;
    for (uint32_t i = pos; i < m.length; ++i)
        if (!member(set, m.image[i])) return i;
    return npos;
}

// Repeats the forward search until it fails, giving the last non-member in the range from pos to
// the end. An embedded NUL counts as a match here and doesn't stop the walk.
uint32_t model_find_last_not_of(const Model& m, const std::string& set, uint32_t pos)
{
    uint32_t found = npos;
    for (uint32_t i = model_find_first_not_of(m, set, pos); i != npos;) {
        found = i;
        if (i + 1 >= m.length) break;
        i = model_find_first_not_of(m, set, i + 1);
    }
    return found;
}

void model_erase(Model& m, uint32_t pos, uint32_t count)
{
    // Nothing to erase means no write at all, not even of the terminator, so a previously
    // overwritten terminator byte stays as it was.
    if (pos >= m.length || count == 0) return;
    // Clamping against the remaining length, not computing pos + count, keeps huge counts such as
    // npos from overflowing. Erasing 2 at position 1 of "abcdef" moves "def" down and sets length
    // 4; the storage then holds "adef", a NUL and the stale "f", and the check compares those
    // leftovers too.
    const uint32_t k = std::min(count, m.length - pos);
    const std::string tail = m.image.substr(pos + k, m.length - pos - k);
    m.image.replace(pos, tail.size(), tail);
    m.length -= k;
    m.terminate();
}

// ---- the strings under test ----

struct Slot {
    std::string name;
    std::unique_ptr<GuardedBlock> block;  // storage, or the whole ZTFixedString<4>
    ZTFixedStringBase* string = nullptr;
    char* storage = nullptr;  // null for the string over a null pointer
    Model model;
    bool writable = true;  // peek and operator[] may write into it
    // The objects are created in different ways, by plain new or by placement new inside block, so
    // each slot carries the matching way to end its object. The raw string pointer is released
    // through this and nowhere else.
    void (*destroy)(Slot&) = nullptr;
};

// The object was built by placement new, so just its destructor is run; the memory belongs to the
// slot's block and is freed with it.
void destroy_inline(Slot& s)
{
    static_cast<ZTFixedString<4>*>(s.string)->~ZTFixedString<4>();
}

// Sets up the real string and its model in step. Storage starts filled with a known byte, and the
// model expects construction to change nothing but the first byte, to NUL. Capacity 0 still gets
// one byte of storage for the terminator.
void make_over(Slot& s, const std::string& name, uint32_t capacity, unsigned char fill)
{
    s.name = name;
    s.block = std::make_unique<GuardedBlock>(capacity + 1, fill);
    s.storage = reinterpret_cast<char*>(s.block->data());
    s.string = new StringOver(s.storage, capacity);
    s.destroy = [](Slot& slot) { delete static_cast<StringOver*>(slot.string); };
    s.model.capacity = capacity;
    s.model.image.assign(capacity + 1, static_cast<char>(fill));
    s.model.image[0] = '\0';
}

// ---- checks ----

void check_slot(const Slot& s, const std::string& op)
{
    // Prefixes each failure with the slot and the operation, so a report tells which string went
    // wrong and after what.
    const std::string what = s.name + " after " + op;
    if (s.block) s.block->check_guards(what.c_str());
    ZTFixedStringBase& str = *s.string;
    if (str.capacity() != s.model.capacity || str.max_size() != s.model.capacity)
        fail(what.c_str(), "capacity " + std::to_string(str.capacity()));
    if (str.size() != s.model.length || str.length() != s.model.length)
        fail(what.c_str(), "size " + std::to_string(str.size()) + ", model " + std::to_string(s.model.length));
    if (str.empty() != (s.model.length == 0)) fail(what.c_str(), "empty()");
    if (s.storage != nullptr) {
        // Compares the whole storage, including bytes behind the terminator, so a needless write
        // shows up even if the text is right. It reads the memory directly because c_str() is
        // modelled as writing the terminator and would change the state being checked.
        const std::string actual(s.storage, s.model.capacity + 1);
        if (actual != s.model.image)
            fail(what.c_str(), "storage \"" + printable(actual) + "\", model \"" + printable(s.model.image) + "\"");
    } else {
        // The string over a null pointer must read as the empty string throughout.
        const char* p = str.peek();
        if (p == nullptr || p[0] != '\0') fail(what.c_str(), "null-storage string is not an empty text");
    }
}

// long long holds both the negative results of the compares and the full uint32_t range with npos,
// so one helper serves both without a value wrapping into another.
void expect_result(const Slot& s, const std::string& op, long long actual, long long wanted)
{
    if (actual != wanted)
        fail((s.name + " " + op).c_str(), "result " + std::to_string(actual) + ", model " + std::to_string(wanted));
}

// ---- decoding ----

const uint32_t kCapacities[] = {0, 1, 2, 3, 4, 5, 7, 8, 15, 16, 31, 32, 33, 63, 100, 255};

// Picks values at the edges of "%.*f": signed zeros, infinities and NaNs, the smallest and largest
// finite magnitudes, and numbers whose integer part alone reaches the 31-character cut.
// 9.999999999 carries into a new digit at low precision: with 2 places it becomes "10.00".
const double kDoubles[] = {0.0,
                           -0.0,
                           1.5,
                           -2.25,
                           1e30,
                           -1e300,
                           123456789.125,
                           0.1,
                           5e-324,
                           1.7976931348623157e308,
                           __builtin_nan(""),
                           -__builtin_nan(""),
                           __builtin_inf(),
                           -__builtin_inf(),
                           0.5,
                           9.999999999};

// Covers negative precisions, values around the 31-character cut, and the int limits. The smallest
// int is spelled as a subtraction because 2147483648 doesn't fit in int and its negation would
// have a wider type.
const int32_t kPrecisions[] = {-1, 0, 1, 2, 5, 10, 17, 30, 31, 40, 1074, 5000, -2147483647 - 1, 2147483647};

double pick_double(FuzzedDataProvider& in)
{
    if (in.ConsumeBool()) return kDoubles[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kDoubles) - 1)];
    // Any 64-bit pattern may come up, including subnormals and NaNs with odd payloads. memcpy
    // reinterprets the bits without breaking the aliasing rules.
    uint64_t bits = in.ConsumeIntegral<uint64_t>();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

int32_t pick_precision(FuzzedDataProvider& in)
{
    if (in.ConsumeBool()) return kPrecisions[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kPrecisions) - 1)];
    return in.ConsumeIntegralInRange<int32_t>(-3, 40);
}

// Mixes zero, npos, arbitrary 32-bit values and a small range. The 300 lies above the largest
// entry of kCapacities, 255, so the small range yields both counts that fit and counts that must
// be cut.
uint32_t pick_count(FuzzedDataProvider& in)
{
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
        return 0;
    case 1:
        return npos;
    case 2:
        return in.ConsumeIntegral<uint32_t>();
    default:
        return in.ConsumeIntegralInRange<uint32_t>(0, 300);
    }
}

// Favours the borders: npos, exactly the length, or a position up to two past the capacity. The
// range follows the capacity and not the length, so positions in stale storage behind the text
// turn up as well.
uint32_t pick_pos(FuzzedDataProvider& in, const Model& m)
{
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
        return npos;
    case 1:
        return m.length;
    default:
        return in.ConsumeIntegralInRange<uint32_t>(0, m.capacity + 2);
    }
}

// kOpCount has to stay last, since run_one draws from 0 to kOpCount - 1. Adding or moving an entry
// changes which operation a byte selects, so saved fuzz inputs then replay as different sequences.
enum Op : uint8_t {
    kClear,
    kResize,
    kReverse,
    kReverseRange,
    kAssignString,
    kAssignText,
    kAssignChar,
    kAssignNull,
    kAssignCounted,
    kAppendText,
    kAppendNull,
    kAppendCounted,
    kAppendRange,
    kAppendRepeated,
    kAppendOwnText,
    kAppendOwnCounted,
    kAppendOwnRange,
    kStreamString,
    kStreamText,
    kStreamChar,
    kStreamBool,
    kStreamShort,
    kStreamInt,
    kStreamLong,
    kStreamLongLong,
    kStreamUnsigned,
    kStreamUnsignedLong,
    kStreamUnsignedLongLong,
    kStreamFloat,
    kStreamDouble,
    kAppendDouble,
    kAppendUint,
    kAppendHex,
    kAppendOwnHex,
    kCompareString,
    kCompareText,
    kCaseCompareString,
    kCaseCompareText,
    kFindChar,
    kFindNeedle,
    kFindFirstOf,
    kFindLastOf,
    kFindFirstNotOf,
    kFindLastNotOf,
    kErase,
    kEraseAllOf,
    kEraseAllNotOf,
    kToLower,
    kToUpper,
    kCStr,
    kWriteIndex,
    kWritePeek,
    kReadIndex,
    kCopyConstruct,
    kCopyAssignInline,
    kOpCount
};

// A set or needle: from the input, or null when `allow_null` and the input says so.
struct MaybeText {
    // An empty pointer stands for a null argument to the class. c_text() maps that to an empty
    // text, which is how the find and erase cases model a null set or needle.
    std::unique_ptr<Source> source;
    const char* pointer() const { return source ? source->data() : nullptr; }
    std::string c_text() const { return source ? source->c_text() : std::string(); }
};

MaybeText pick_text(FuzzedDataProvider& in, bool allow_null)
{
    MaybeText t;
    if (allow_null && in.ConsumeIntegralInRange<int>(0, 7) == 0) return t;
    t.source = std::make_unique<Source>(in.ConsumeRandomLengthString(300));
    return t;
}

// Applies one decoded operation to the real string and, by the class's rules, to the model, then
// compares the two. Cases that don't apply to the chosen slot return early, having changed
// nothing.
void run_one(FuzzedDataProvider& in, std::vector<Slot>& slots, Slot& inline_slot)
{
    const uint8_t op = in.ConsumeIntegralInRange<uint8_t>(0, kOpCount - 1);
    Slot& s = slots[in.ConsumeIntegralInRange<std::size_t>(0, slots.size() - 1)];
    // May be the same slot as s, so the two-string operations also run with a string as its own
    // source. Both slots are drawn before the operation is looked at, which keeps the leading part
    // of the decoding the same for each operation.
    Slot& other = slots[in.ConsumeIntegralInRange<std::size_t>(0, slots.size() - 1)];
    ZTFixedStringBase& str = *s.string;
    Model& m = s.model;
    std::string name = "op " + std::to_string(op);

    switch (op) {
    case kClear:
        str.clear();
        m.length = 0;
        m.terminate();
        break;
    case kResize: {
        const uint32_t count = pick_count(in);
        name = "resize(" + std::to_string(count) + ")";
        const uint32_t r = str.resize(count);
        // Growing is limited to the capacity and fills nothing in: the stale storage bytes simply
        // become text. With capacity 4, resize(300) returns 4.
        m.length = std::min(count, m.capacity);
        m.terminate();
        expect_result(s, name, r, m.length);
        break;
    }
    case kReverse: {
        str.reverse();
        std::reverse(m.image.begin(), m.image.begin() + m.length);
        m.terminate();
        break;
    }
    case kReverseRange: {
        // The range form takes raw storage pointers, which the null-storage string can't supply.
        // The bounds may reach across the terminator to the end of the storage; the model swaps
        // those bytes, leaves length alone and writes no new terminator.
        if (s.storage == nullptr) return;
        const uint32_t a = in.ConsumeIntegralInRange<uint32_t>(0, m.capacity + 1);
        const uint32_t b = in.ConsumeIntegralInRange<uint32_t>(0, m.capacity + 1);
        name = "reverse(" + std::to_string(a) + ", " + std::to_string(b) + ")";
        str.reverse(s.storage + a, s.storage + b);
        if (a < b) std::reverse(m.image.begin() + a, m.image.begin() + b);
        break;
    }
    case kAssignString: {
        name = "operator=(" + other.name + ")";
        str = *other.string;
        // Self-assignment must change nothing. For two different strings the source is read as a C
        // text, so it is cut at its first NUL, and reading it also writes the source's terminator,
        // which is why the other model changes too.
        if (&other != &s) {
            other.model.terminate();
            const std::string source = other.model.c_view();
            m.length = 0;
            m.terminate();
            m.store(source);
            m.terminate();
        }
        break;
    }
    case kAssignText: {
        const Source text(in.ConsumeRandomLengthString(300));
        name = "operator=(\"" + printable(text.bytes()) + "\")";
        if (in.ConsumeBool())
            str = text.data();
        else
            str.assign(text.data());
        m.length = 0;
        m.store(text.c_text());
        m.terminate();
        break;
    }
    case kAssignChar: {
        const char c = in.ConsumeIntegral<char>();
        name = "operator=(char " + std::to_string(static_cast<unsigned char>(c)) + ")";
        str = c;
        m.length = 0;
        // A NUL character is stored like any other and gives length 1, unlike assigning a C text
        // that starts with NUL. With capacity 0 the result is the empty string.
        if (m.capacity >= 1) m.store(std::string(1, c));
        m.terminate();
        break;
    }
    case kAssignNull: {
        name = "assign(nullptr)";
        if (in.ConsumeBool())
            str = static_cast<const char*>(nullptr);
        else
            str.assign(nullptr);
        m.length = 0;
        m.terminate();
        break;
    }
    case kAssignCounted: {
        const Source text(in.ConsumeRandomLengthString(300));
        // The count stays within the source block, so any AddressSanitizer report comes from the
        // class reading too far and not from a wrong request. NUL bytes inside the count are kept.
        const uint32_t count = in.ConsumeIntegralInRange<uint32_t>(0, static_cast<uint32_t>(text.size()));
        name = "assign(\"" + printable(text.bytes()) + "\", " + std::to_string(count) + ")";
        str.assign(text.data(), count);
        m.length = 0;
        m.store(text.bytes().substr(0, count));
        m.terminate();
        break;
    }
    case kAppendText:
    case kStreamText: {
        const Source text(in.ConsumeRandomLengthString(300));
        name = "append(\"" + printable(text.bytes()) + "\")";
        if (op == kAppendText)
            str.append(text.data());
        else
            str << text.data();
        m.store(text.c_text());
        m.terminate();
        break;
    }
    case kAppendNull: {
        name = "append(nullptr)";
        // The counted and uncounted forms differ when an earlier write through operator[] or
        // peek() has replaced the byte at the text's end: the counted form puts the NUL back, the
        // others leave that byte as it is.
        const bool counted = in.ConsumeBool();
        if (counted) {
            const uint32_t count = pick_count(in);
            name = "append(nullptr, " + std::to_string(count) + ")";
            str.append(static_cast<const char*>(nullptr), count);
            m.terminate();  // reads as empty text: nothing stored, terminator written
        } else if (in.ConsumeBool()) {
            str.append(static_cast<const char*>(nullptr));  // changes nothing at all
        } else {
            str << static_cast<const char*>(nullptr);
        }
        break;
    }
    case kAppendCounted:
    case kAppendRange: {
        const Source text(in.ConsumeRandomLengthString(300));
        // The bounds are drawn independently, so first may lie after last; such a range appends
        // nothing but still writes the terminator. The counted form uses last as its count.
        uint32_t first = in.ConsumeIntegralInRange<uint32_t>(0, static_cast<uint32_t>(text.size()));
        uint32_t last = in.ConsumeIntegralInRange<uint32_t>(0, static_cast<uint32_t>(text.size()));
        if (op == kAppendCounted) {
            name = "append(\"" + printable(text.bytes()) + "\", " + std::to_string(last) + ")";
            str.append(text.data(), last);
            m.store(text.bytes().substr(0, last));
        } else {
            name = "append(first " + std::to_string(first) + ", last " + std::to_string(last) + " of \"" +
                   printable(text.bytes()) + "\")";
            str.append(text.data() + first, text.data() + last);
            if (first < last) m.store(text.bytes().substr(first, last - first));
        }
        m.terminate();
        break;
    }
    case kAppendRepeated: {
        const char c = in.ConsumeIntegral<char>();
        const uint32_t count = pick_count(in);
        name = "append(char " + std::to_string(static_cast<unsigned char>(c)) + ", " + std::to_string(count) + ")";
        str.append(c, count);
        // The count can reach about four billion, so it is limited to the free room before the
        // string is built; otherwise the model would try to allocate that much.
        m.store(std::string(std::min<std::size_t>(count, m.room()), c));
        m.terminate();
        break;
    }
    case kAppendOwnText: {
        if (s.storage == nullptr) return;
        const uint32_t at = in.ConsumeIntegralInRange<uint32_t>(0, m.capacity);
        name = "append(own storage + " + std::to_string(at) + ")";
        // A copy is needed because the append starts by overwriting the very NUL that ends the
        // source. Appending "ab" to itself from position 0 with capacity 7 must give "abab" and
        // not chase its own output.
        const std::string source = m.c_text_in_storage(at);
        if (in.ConsumeBool())
            str.append(s.storage + at);
        else
            str << static_cast<const char*>(s.storage + at);
        m.store(source);
        m.terminate();
        break;
    }
    case kAppendOwnCounted:
    case kAppendOwnRange: {
        if (s.storage == nullptr) return;
        // A start of capacity + 1 is one past the last storage byte and leaves a count of 0. The
        // count is bounded by what remains, so the run stays inside the storage though it may
        // cover the terminator and stale bytes.
        const uint32_t at = in.ConsumeIntegralInRange<uint32_t>(0, m.capacity + 1);
        const uint32_t count = in.ConsumeIntegralInRange<uint32_t>(0, m.capacity + 1 - at);
        const std::string source = m.image.substr(at, count);
        if (op == kAppendOwnCounted) {
            name = "append(own storage + " + std::to_string(at) + ", " + std::to_string(count) + ")";
            str.append(s.storage + at, count);
        } else {
            name = "append(own storage + " + std::to_string(at) + " .. +" + std::to_string(at + count) + ")";
            str.append(static_cast<const char*>(s.storage + at), static_cast<const char*>(s.storage + at + count));
        }
        m.store(source);
        m.terminate();
        break;
    }
    case kStreamString: {
        name = "operator<<(" + other.name + ")";
        str << *other.string;
        // When other is s this is the model's own terminator, and c_view() has copied the text
        // before store() extends it. "ab" streamed into itself with capacity 3 therefore gives
        // "aba".
        other.model.terminate();
        const std::string source = other.model.c_view();
        m.store(source);
        m.terminate();
        break;
    }
    case kStreamChar: {
        const char c = in.ConsumeIntegral<char>();
        name = "operator<<(char " + std::to_string(static_cast<unsigned char>(c)) + ")";
        str << c;
        if (m.room() > 0) m.store(std::string(1, c));
        m.terminate();
        break;
    }
    case kStreamBool: {
        const bool b = in.ConsumeBool();
        name = b ? "operator<<(true)" : "operator<<(false)";
        str << b;
        // Truncates like any text, from the right: with room for 2, true is stored as "tr".
        m.store(b ? "true" : "false");
        m.terminate();
        break;
    }
    case kStreamShort:
    case kStreamInt:
    case kStreamLong:
    case kStreamLongLong: {
        // Each integer type goes through its own overload, and the value is widened for a shared
        // model. Working from std::to_string text means the most negative value needs no negation,
        // which would overflow.
        long long v = 0;
        if (op == kStreamShort) {
            const short x = in.ConsumeIntegral<short>();
            v = x;
            str << x;
        }
        if (op == kStreamInt) {
            const int x = in.ConsumeIntegral<int>();
            v = x;
            str << x;
        }
        if (op == kStreamLong) {
            const long x = in.ConsumeIntegral<long>();
            v = x;
            str << x;
        }
        if (op == kStreamLongLong) {
            const long long x = in.ConsumeIntegral<long long>();
            v = x;
            str << x;
        }
        name = "operator<<(" + std::to_string(v) + ")";
        m.store_integer(std::to_string(v));
        m.terminate();
        break;
    }
    case kStreamUnsigned:
    case kStreamUnsignedLong:
    case kStreamUnsignedLongLong: {
        // Kept apart from the signed cases because the upper half of the unsigned long long range
        // doesn't fit in long long.
        unsigned long long v = 0;
        if (op == kStreamUnsigned) {
            const unsigned x = in.ConsumeIntegral<unsigned>();
            v = x;
            str << x;
        }
        if (op == kStreamUnsignedLong) {
            const unsigned long x = in.ConsumeIntegral<unsigned long>();
            v = x;
            str << x;
        }
        if (op == kStreamUnsignedLongLong) {
            const unsigned long long x = in.ConsumeIntegral<unsigned long long>();
            v = x;
            str << x;
        }
        name = "operator<<(" + std::to_string(v) + "u)";
        m.store_integer(std::to_string(v));
        m.terminate();
        break;
    }
    case kStreamFloat: {
        const uint32_t bits = in.ConsumeIntegral<uint32_t>();
        float f;
        std::memcpy(&f, &bits, sizeof f);
        name = "operator<<(float bits " + std::to_string(bits) + ")";
        str << f;
        // Widening a float to double is exact, so the expected text can come from the double
        // formatter. Streaming a float uses 5 fractional digits, streaming a double 10.
        m.store(fixed_text(static_cast<double>(f), 5));
        m.terminate();
        break;
    }
    case kStreamDouble:
    case kAppendDouble: {
        const double d = pick_double(in);
        const int32_t precision = op == kStreamDouble ? 10 : pick_precision(in);
        char shown[64];
        // %a prints the value in hexadecimal without rounding, so a failure report is enough to
        // reproduce a finite double bit for bit.
        std::snprintf(shown, sizeof shown, "%a, %d", d, precision);
        name = std::string("append_double_with_precision(") + shown + ")";
        if (op == kStreamDouble)
            str << d;
        else
            str.append_double_with_precision(d, precision);
        m.store(fixed_text(d, precision));
        m.terminate();
        break;
    }
    case kAppendUint: {
        // The random shift varies the number of significant bits, so short numbers turn up
        // alongside full-width ones; a shift of 63 leaves 0 or 1.
        const unsigned long long v = in.ConsumeIntegral<unsigned long long>() >> in.ConsumeIntegralInRange<int>(0, 63);
        const int32_t base =
            in.ConsumeBool() ? in.ConsumeIntegralInRange<int32_t>(-2, 40) : in.ConsumeIntegral<int32_t>();
        name = "append_uint(" + std::to_string(v) + ", " + std::to_string(base) + ")";
        str.append_uint(v, base);
        // A base outside 2 to 36 appends no digits, yet the terminator is still written
        // afterwards. Half the bases are drawn from -2 to 40 to land near those limits.
        if (base >= 2 && base <= 36) m.store_integer(digits_in_base(v, static_cast<unsigned>(base)));
        m.terminate();
        break;
    }
    case kAppendHex:
    case kAppendOwnHex: {
        std::unique_ptr<Source> data;
        const unsigned char* bytes = nullptr;
        std::string source;
        if (op == kAppendHex) {
            if (in.ConsumeIntegralInRange<int>(0, 7) != 0) {
                data = std::make_unique<Source>(in.ConsumeRandomLengthString(300));
                bytes = reinterpret_cast<const unsigned char*>(data->data());
                source = data->bytes();
            }
        } else {
            if (s.storage == nullptr) return;
            const uint32_t at = in.ConsumeIntegralInRange<uint32_t>(0, m.capacity + 1);
            bytes = reinterpret_cast<const unsigned char*>(s.storage + at);
            source = m.image.substr(at);
        }
        // A null pointer goes with an empty source, so its count is 0. For the own-storage form
        // the source runs to the last storage byte, which bounds the count there.
        const uint32_t count = in.ConsumeIntegralInRange<uint32_t>(0, static_cast<uint32_t>(source.size()));
        name = "append_hex_binary(\"" + printable(source.substr(0, count)) + "\", " + std::to_string(count) +
               (bytes == nullptr ? ", null)" : ")");
        str.append_hex_binary(bytes, count);
        // A null pointer or a zero count changes nothing, so the terminator isn't written either.
        if (bytes != nullptr && count != 0) {
            std::string digits;
            // The bytes are taken from last to first, each with its high half first: 01 AB becomes
            // "AB01". Since store() keeps the leading characters, room for 3 gives "AB0", dropping
            // digits of the lowest byte.
            for (uint32_t i = count; i-- > 0;) {
                const unsigned char b = static_cast<unsigned char>(source[i]);
                digits.push_back("0123456789ABCDEF"[b >> 4]);
                digits.push_back("0123456789ABCDEF"[b & 15]);
            }
            m.store(digits);
            m.terminate();
        }
        break;
    }
    case kCompareString:
    case kCaseCompareString: {
        const bool folded = op == kCaseCompareString;
        name = std::string(folded ? "case_insensitive_compare(" : "compare(") + other.name + ")";
        const int r = folded ? str.case_insensitive_compare(*other.string) : str.compare(*other.string);
        // Comparing reads both sides as C texts and writes both terminators, so each model has to
        // follow, although neither text changes.
        other.model.terminate();
        m.terminate();
        const int wanted = folded ? case_insensitive_model(m.c_view(), other.model.c_view())
                                  : compare_model(m.c_view(), other.model.c_view());
        expect_result(s, name, r, wanted);
        if (!folded && r != sign_of(r)) fail(name.c_str(), "compare gave " + std::to_string(r));
        break;
    }
    case kCompareText:
    case kCaseCompareText: {
        const bool folded = op == kCaseCompareText;
        const MaybeText text = pick_text(in, true);
        name = std::string(folded ? "case_insensitive_compare(\"" : "compare(\"") + printable(text.c_text()) + "\")";
        const int r = folded ? str.case_insensitive_compare(text.pointer()) : str.compare(text.pointer());
        int wanted = 1;  // a null text gives +1 at once and writes nothing
        if (text.source) {
            m.terminate();
            wanted =
                folded ? case_insensitive_model(m.c_view(), text.c_text()) : compare_model(m.c_view(), text.c_text());
        }
        expect_result(s, name, r, wanted);
        break;
    }
    case kFindChar: {
        const char c = in.ConsumeIntegral<char>();
        name = "find(char " + std::to_string(static_cast<unsigned char>(c)) + ")";
        // Searches the counted text, so a NUL character can be found inside it, while the
        // terminator behind the text doesn't count as a match.
        const std::size_t f = m.text().find(c);
        expect_result(s, name, str.find(c), f == std::string::npos ? npos : static_cast<uint32_t>(f));
        break;
    }
    case kFindNeedle: {
        const MaybeText needle = pick_text(in, true);
        name = "find(\"" + printable(needle.c_text()) + "\")";
        const std::string n = needle.c_text();
        uint32_t wanted = npos;
        // An empty or null needle gives npos, where std::string::find would return 0. The search
        // covers the counted text, so in "a\0b" the needle "b" is found at 2.
        if (!n.empty() && n.size() <= m.length) {
            const std::size_t f = m.text().find(n);
            if (f != std::string::npos) wanted = static_cast<uint32_t>(f);
        }
        expect_result(s, name, str.find(needle.pointer()), wanted);
        break;
    }
    case kFindFirstOf:
    case kFindLastOf:
    case kFindFirstNotOf:
    case kFindLastNotOf: {
        const MaybeText set = pick_text(in, true);
        const uint32_t pos = pick_pos(in, m);
        const std::string members = set.c_text();
        name = "find_*_of(op " + std::to_string(op) + ", \"" + printable(members) + "\", " + std::to_string(pos) + ")";
        uint32_t r = 0, wanted = 0;
        if (op == kFindFirstOf) {
            r = str.find_first_of(set.pointer(), pos);
            wanted = model_find_first_of(m, members, pos);
        }
        if (op == kFindLastOf) {
            r = str.find_last_of(set.pointer(), pos);
            wanted = model_find_last_of(m, members, pos);
        }
        if (op == kFindFirstNotOf) {
            r = str.find_first_not_of(set.pointer(), pos);
            wanted = model_find_first_not_of(m, members, pos);
        }
        if (op == kFindLastNotOf) {
            r = str.find_last_not_of(set.pointer(), pos);
            wanted = model_find_last_not_of(m, members, pos);
        }
        expect_result(s, name, r, wanted);
        break;
    }
    case kErase: {
        const uint32_t pos = pick_pos(in, m);
        const uint32_t count = pick_count(in);
        name = "erase(" + std::to_string(pos) + ", " + std::to_string(count) + ")";
        str.erase(pos, count);
        model_erase(m, pos, count);
        break;
    }
    case kEraseAllOf:
    case kEraseAllNotOf: {
        const MaybeText set = pick_text(in, true);
        const std::string members = set.c_text();
        name = std::string(op == kEraseAllOf ? "erase_all_of(\"" : "erase_all_not_of(\"") + printable(members) + "\")";
        if (op == kEraseAllOf)
            str.erase_all_of(set.pointer());
        else
            str.erase_all_not_of(set.pointer());
        // One character at a time, as the rule states it.
        for (uint32_t p = 0;;) {
            const uint32_t i =
                op == kEraseAllOf ? model_find_first_of(m, members, p) : model_find_first_not_of(m, members, p);
            if (i == npos) break;
            model_erase(m, i, 1);
            p = i;
        }
        break;
    }
    case kToLower:
    case kToUpper: {
        name = op == kToLower ? "to_lower()" : "to_upper()";
        if (op == kToLower)
            str.to_lower();
        else
            str.to_upper();
        // Runs over the counted length, so letters behind an embedded NUL are converted too. Only
        // ASCII letters change.
        for (uint32_t i = 0; i < m.length; ++i) {
            char& c = m.image[i];
            if (op == kToLower && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (op == kToUpper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        }
        m.terminate();
        break;
    }
    case kCStr: {
        name = "c_str()";
        const ZTFixedStringBase& constant = str;
        const char* p = constant.c_str();
        // The call is made on a const reference, yet it is modelled as writing the terminator:
        // c_str() repairs a terminator byte that was overwritten earlier.
        m.terminate();
        if (p != str.peek()) fail(name.c_str(), "c_str() is not the storage");
        if (std::string(p) != m.c_view()) fail(name.c_str(), "c_str() reads \"" + printable(p) + "\"");
        break;
    }
    case kWriteIndex:
    case kWritePeek: {
        if (!s.writable) return;
        const char c = in.ConsumeIntegral<char>();
        if (op == kWriteIndex) {
            const uint32_t index = in.ConsumeBool() ? in.ConsumeIntegral<uint32_t>()
                                                    : in.ConsumeIntegralInRange<uint32_t>(0, m.capacity + 1);
            name = "operator[](" + std::to_string(index) + ") = " + std::to_string(static_cast<unsigned char>(c));
            str[index] = c;
            // An index past the end is clamped to the last storage byte: with capacity 4, index 9
            // writes image[4]. No terminator follows, so image[length] may be something other than
            // NUL until a later operation restores it.
            m.image[std::min(index, m.capacity)] = c;
        } else {
            // peek() hands out a plain pointer without clamping, so the index must itself stay
            // within the storage.
            const uint32_t index = in.ConsumeIntegralInRange<uint32_t>(0, m.capacity);
            name = "peek()[" + std::to_string(index) + "] = " + std::to_string(static_cast<unsigned char>(c));
            str.peek()[index] = c;
            m.image[index] = c;
        }
        break;
    }
    case kReadIndex: {
        const uint32_t index =
            in.ConsumeBool() ? in.ConsumeIntegral<uint32_t>() : in.ConsumeIntegralInRange<uint32_t>(0, m.capacity + 1);
        name = "const operator[](" + std::to_string(index) + ")";
        const ZTFixedStringBase& constant = str;
        // Reading clamps the same way as writing. For the string over null, with capacity 0, this
        // makes every index read its single NUL byte.
        expect_result(s, name, constant[index], m.image[std::min(index, m.capacity)]);
        break;
    }
    case kCopyConstruct: {
        // A fresh ZTFixedString<4> from the inline one, in guarded memory of its own.
        name = "ZTFixedString<4> copy constructor";
        const unsigned char fill = in.ConsumeIntegral<unsigned char>();
        // The memory is filled with an arbitrary byte first, so a constructor that relied on
        // zeroed memory would show up.
        GuardedBlock place(sizeof(ZTFixedString<4>), fill);
        auto* copy = new (place.data()) ZTFixedString<4>(*static_cast<ZTFixedString<4>*>(inline_slot.string));
        inline_slot.model.terminate();
        Model expected;
        expected.capacity = 4;
        // Starts from the copy's own bytes, because what lies behind its text is unspecified here;
        // the comparison below covers just the text and its terminator. The 5 is the capacity of 4
        // plus the terminator.
        expected.image = std::string(reinterpret_cast<const char*>(copy->peek()), 5);  // bytes beyond the text
        expected.length = 0;
        expected.store(inline_slot.model.c_view());
        expected.terminate();
        const std::string actual(copy->peek(), 5);
        if (copy->size() != expected.length ||
            actual.substr(0, expected.length + 1) != expected.image.substr(0, expected.length + 1))
            fail(name.c_str(), "copy holds \"" + printable(actual) + "\"");
        // The copy must point at its own inline buffer. A pointer taken over from the source would
        // read correctly now but would tie the copy to the other object's storage.
        if (copy->peek() < reinterpret_cast<char*>(place.data()) ||
            copy->peek() + 5 > reinterpret_cast<char*>(place.data()) + sizeof(ZTFixedString<4>))
            fail(name.c_str(), "copy does not use its own storage");
        // Destroyed before the guards are checked, so writes made by the destructor are caught
        // too, and before place gives up the memory the object lives in.
        copy->~ZTFixedString<4>();
        place.check_guards(name.c_str());
        check_slot(inline_slot, name);
        return;
    }
    case kCopyAssignInline: {
        name = "ZTFixedString<4> copy assignment";
        ZTFixedString<4> copy;
        copy = *static_cast<ZTFixedString<4>*>(inline_slot.string);
        // Like copy construction, assigning reads the source as a C text and writes its
        // terminator, so the source slot is checked afterwards as well. The slots s and other
        // weren't touched, hence the early return.
        inline_slot.model.terminate();
        const std::string wanted = inline_slot.model.c_view();
        if (std::string(copy.c_str()) != wanted || copy.size() != wanted.size())
            fail(name.c_str(), "copy holds \"" + printable(copy.c_str()) + "\"");
        check_slot(inline_slot, name);
        return;
    }
    default:
        return;
    }
    check_slot(s, name);
    // Operations that only read the second string may still write its terminator, so it is checked
    // as well unless it is the same slot.
    if (&other != &s) check_slot(other, name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    FuzzedDataProvider in(data, size);

    // The vector gets its final size at once and isn't resized later, so the references taken to
    // its elements below stay valid.
    std::vector<Slot> slots(4);
    const unsigned char fill = in.ConsumeIntegral<unsigned char>();
    // The second string gets a different fill byte, since XOR with a nonzero constant can't give
    // the same value back. Stale bytes from one storage are thereby distinguishable from the
    // other's.
    make_over(slots[0], "string A", kCapacities[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kCapacities) - 1)],
              fill);
    make_over(slots[1], "string B", kCapacities[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kCapacities) - 1)],
              fill ^ 0x5A);

    // ZTFixedString<4> in guarded memory: the object's own fields sit next to its
    // inline storage, so a stray write would also show in capacity() and size().
    Slot& inline_slot = slots[2];
    inline_slot.name = "ZTFixedString<4>";
    inline_slot.block = std::make_unique<GuardedBlock>(sizeof(ZTFixedString<4>), fill ^ 0x33);
    // The array from new is aligned for ordinary objects, and the 64-byte guard in front keeps
    // that alignment for the object placed after it.
    inline_slot.string = new (inline_slot.block->data()) ZTFixedString<4>();
    // Asks the object where its inline buffer is, so nothing here depends on the field layout. The
    // guards surround the whole object, not just the 5 storage bytes.
    inline_slot.storage = inline_slot.string->peek();
    inline_slot.destroy = destroy_inline;
    inline_slot.model.capacity = 4;
    inline_slot.model.image = std::string(inline_slot.storage, 5);  // whatever the object's bytes held
    inline_slot.model.image[0] = '\0';

    // A string over a null storage pointer: capacity 0 over a read-only NUL byte.
    Slot& null_slot = slots[3];
    null_slot.name = "string over null";
    // Asks for capacity 7 on purpose while the model expects 0: without storage the requested
    // capacity must be ignored, or appends would write through the null pointer.
    null_slot.string = new StringOver(nullptr, 7);
    null_slot.destroy = [](Slot& slot) { delete static_cast<StringOver*>(slot.string); };
    null_slot.writable = false;
    null_slot.model.capacity = 0;
    null_slot.model.image = std::string(1, '\0');

    // Compares the freshly built strings first, so a constructor error isn't blamed on the first
    // operation.
    for (Slot& s : slots)
        check_slot(s, "construction");
    // Ends because each call takes at least the operation byte. If the input runs out in the
    // middle of an operation, the provider hands back the lowest values and empty strings, so that
    // operation still completes.
    while (in.remaining_bytes() > 0)
        run_one(in, slots, inline_slot);
    // Looks at each slot once more, so a stray write into a string that the latest operations
    // didn't involve is still found.
    for (Slot& s : slots)
        check_slot(s, "the last operation");

    // Must run before slots goes out of scope: the inline object lives inside its block, and the
    // other strings point into theirs.
    for (Slot& s : slots)
        s.destroy(s);
    return 0;
}
