// The string class against a small std::string model over seeded random
// operation sequences: texts with NUL bytes and bytes of 0x80 and above,
// sources inside the string's own storage, capacities from 0 up. After every
// operation the text must equal the model's, the terminator must follow it, and
// the guard bytes around the capacity + 1 bytes of storage must be untouched.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <string>

#include "utility/zt_string_support.h"

namespace wahkern::test {
namespace {

// The class reports "not found" and "to the end" with this 32-bit value. std::string::npos is a
// std::size_t and does not compare equal to it where that type is wider, so search results of the
// model go through position() first.
const std::uint32_t npos = ZTFixedStringBase::npos;

// ---- the model: the rules written over std::string ----

std::string c_text(const std::string& bytes)
{
    // Without a NUL, find gives std::string::npos and substr then takes the whole string, so bytes
    // that hold no NUL come back unchanged.
    return bytes.substr(0, bytes.find('\0'));
}

// Translates a std::string search result into the class's terms. The narrowing cast loses nothing
// here because the texts are at most a few dozen bytes long.
std::uint32_t position(std::size_t found)
{
    return found == std::string::npos ? npos : static_cast<std::uint32_t>(found);
}

struct Model {
    std::uint32_t capacity;
    std::string text;

    // Depends on text never being longer than capacity: the subtraction is unsigned and would wrap
    // to a huge room otherwise. Code that writes text directly, as several operations below do,
    // has to keep that bound itself.
    std::size_t room() const { return capacity - text.size(); }
    // Keeps the leading bytes that fit: with capacity 4 and "ab" stored, appending "cdef" gives
    // "abcd".
    void append(const std::string& bytes) { text += bytes.substr(0, room()); }
    void assign(const std::string& bytes) { text = bytes.substr(0, capacity); }

    // Integer text keeps its least significant digits, after any sign.
    void append_integer(const std::string& decimal)
    {
        // The sign is split off so that the cut below applies to the digits alone.
        const bool negative = !decimal.empty() && decimal[0] == '-';
        const std::string digits = negative ? decimal.substr(1) : decimal;
        std::size_t free = room();
        // The sign claims its place before any digit: with a single place left, -5 becomes just
        // "-".
        if (negative && free > 0) {
            text += '-';
            --free;
        }
        // Skips the leading digits that do not fit. With two places free, "123" is read from index
        // 3 - 2 = 1 and gives "23"; with none free it is read from its own end, which substr
        // allows and answers with an empty string.
        text += digits.substr(digits.size() - std::min(free, digits.size()));
    }

    // The part of the text that operations taking a C text or another string can see. The text
    // itself may go on behind a NUL, and length, reversal and case mapping cover that part too.
    std::string view() const { return c_text(text); }
};

// std::string::compare promises only the sign of its result, while the class is expected to return
// exactly -1, 0 or 1.
int sign(int value)
{
    return (value > 0) - (value < 0);
}

// Works on the unsigned value, so bytes from 0x80 up stay above the letters and are never folded,
// and the result does not depend on the C locale.
unsigned char fold(char c)
{
    const unsigned char byte = static_cast<unsigned char>(c);
    return byte >= 'A' && byte <= 'Z' ? static_cast<unsigned char>(byte + 32) : byte;
}

// Gives the difference of the first two folded bytes that differ, not just its sign. A side that
// has ended counts as 0, so "ab" against "abc" is 0 - 99 = -99, and bytes count as unsigned, so
// 0xE9 sorts after 'z'.
int model_case_insensitive(const std::string& a, const std::string& b)
{
    std::string left, right;
    for (char c : c_text(a))
        left.push_back(static_cast<char>(fold(c)));
    for (char c : c_text(b))
        right.push_back(static_cast<char>(fold(c)));
    std::size_t i = 0;
    while (i < left.size() && i < right.size() && left[i] == right[i])
        ++i;
    const int l = i < left.size() ? static_cast<unsigned char>(left[i]) : 0;
    const int r = i < right.size() ? static_cast<unsigned char>(right[i]) : 0;
    return l - r;
}

// Base must lie in 2 to 36: 0 would divide by zero, 1 would never bring the value down to 0, and
// more than 36 would read past the digit table. The caller checks this.
std::string digits_in_base(unsigned long long value, unsigned base)
{
    static const char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::string text;
    // The remainder is the lowest digit, so each one goes in front of those already found: 255 in
    // base 16 gives 'F', then "FF". Testing after the first round makes 0 come out as "0" rather
    // than as nothing.
    do {
        text.insert(text.begin(), digits[value % base]);
        value /= base;
    } while (value != 0);
    return text;
}

// ---- random material ----

class Material {
public:
    // One seed fixes the whole run, which is what makes a reported capacity and seed repeatable.
    // The standard does not fix how its distributions use the engine, so another standard library
    // may draw a different sequence from the same seed.
    explicit Material(unsigned seed) : rng_(seed) {}

    // The distribution includes both ends, hence n - 1. n must be at least 1; with 0 the
    // subtraction wraps and the full unsigned range could come back.
    unsigned below(unsigned n) { return std::uniform_int_distribution<unsigned>(0, n - 1)(rng_); }
    bool chance(unsigned percent) { return below(100) < percent; }

    // Letters of both cases, digits, a few punctuation marks, NUL and high bytes.
    char byte()
    {
        static const char palette[] = "abcXYZ019-_[ ";
        // One draw in eight is a NUL and one in eight a byte from 0x80 to 0xFF, so both special
        // kinds turn up even in short texts.
        switch (below(8)) {
        case 0:
            return '\0';
        case 1:
            return static_cast<char>(0x80 + below(128));
        default:
            // The size is reduced by one to leave out the literal's own terminator, which would
            // otherwise add further NULs.
            return palette[below(sizeof palette - 1)];
        }
    }

    std::string bytes(unsigned most)
    {
        std::string b;
        // The length is drawn once, from 0 to most inclusive, before any byte is drawn.
        for (unsigned n = below(most + 1); n > 0; --n)
            b.push_back(byte());
        return b;
    }

    // A set or needle: mostly short, without NUL bytes so its C text is all of it.
    std::string c_text_argument(unsigned most)
    {
        std::string t;
        for (unsigned n = below(most + 1); n > 0; --n) {
            char c = byte();
            // A NUL is replaced rather than dropped, so the length drawn above is the length of
            // the C text.
            t.push_back(c == '\0' ? 'a' : c);
        }
        return t;
    }

    // One draw in ten is npos, so the "to the end" meaning is exercised beside ordinary counts
    // from 0 to most.
    std::uint32_t count_or_npos(std::uint32_t most) { return chance(10) ? npos : below(most + 1); }

    long long integer()
    {
        const unsigned bits = below(64);
        // Shifting by 0 to 63 bits spreads the values over all lengths. Without it nearly every
        // number would have 19 or 20 digits, and short ones, which fit small capacities, would
        // hardly occur.
        const unsigned long long magnitude = std::uniform_int_distribution<unsigned long long>()(rng_) >> bits;
        // The negation is done in unsigned arithmetic, where it wraps instead of overflowing; 0 -
        // 5 converts to -5.
        return static_cast<long long>(chance(50) ? magnitude : 0ull - magnitude);
    }

private:
    // Every draw advances this shared state, so adding, removing or reordering a draw anywhere
    // changes all operations that follow it in a sequence.
    std::mt19937 rng_;
};

// ---- one string under test and its model ----

struct Subject {
    // The storage is filled with '#', which byte() never produces, so a '#' that turns up in a
    // text comes from a place no operation has written.
    explicit Subject(std::uint32_t capacity) : real(capacity, '#'), model{capacity, ""} {}
    GuardedString real;
    Model model;
};

// The ASSERT macros leave only this function, not its caller. Sequence::run therefore asks for
// fatal failures itself after calling it.
void expect_in_step(const Subject& s, const std::string& what)
{
    ASSERT_EQ(text_of(s.real), s.model.text) << what;
    ASSERT_EQ(s.real.storage()[s.real.size()], '\0') << what << ": terminator";
    ASSERT_TRUE(s.real.guards_intact()) << what << ": written outside the storage";
}

class Sequence {
public:
    // Members are initialised in the order of their declaration, and the capacity of b_, 0 to 11,
    // is drawn from m_, so m_ has to be declared first.
    Sequence(unsigned seed, std::uint32_t capacity) : m_(seed), a_(capacity), b_(m_.below(12)) {}

    void run(int steps)
    {
        for (int step = 0; step < steps; ++step) {
            SCOPED_TRACE("step " + std::to_string(step));
            // Most steps go to the string with the capacity under test; the rest change the other
            // one, so that it holds varying text when it serves as a source.
            Subject& s = m_.chance(85) ? a_ : b_;
            Subject& other = &s == &a_ ? b_ : a_;
            const std::string what = one_operation(s, other);
            // Both strings are checked whichever was operated on, since an operation that reads
            // the other string must leave its text as it was.
            expect_in_step(a_, what);
            expect_in_step(b_, what);
            // Once real and model differ, every later step would fail as well, so the sequence
            // ends at the first step that went wrong.
            if (::testing::Test::HasFatalFailure()) return;
        }
    }

private:
    // Applies one random operation to s (and its model) and returns its name.
    std::string one_operation(Subject& s, Subject& other)
    {
        GuardedString& r = s.real;
        Model& m = s.model;
        const std::uint32_t capacity = m.capacity;
        // What the storage holds before the operation: sources inside it read
        // as if they were copied first.
        const std::string image = r.storage_image();

        // The bound must equal the number of cases with the default included: 0 to 29 have labels
        // and 30 falls to the default. Operations under two labels are drawn twice as often.
        switch (m_.below(31)) {
        case 0: {
            // Up to four bytes more than the capacity, so that sources which must be cut occur at
            // every capacity, 0 included.
            const std::string t = m_.bytes(capacity + 4);
            r.assign(t.c_str());
            m.assign(c_text(t));
            return "assign C text";
        }
        case 1: {
            const std::string t = m_.bytes(capacity + 4);
            r.assign(t.data(), static_cast<std::uint32_t>(t.size()));
            m.assign(t);
            return "assign counted";
        }
        case 2: {
            const std::string t = m_.bytes(capacity + 4);
            r.append(t.c_str());
            m.append(c_text(t));
            return "append C text";
        }
        case 3: {
            const std::string t = m_.bytes(capacity + 4);
            r.append(t.data(), static_cast<std::uint32_t>(t.size()));
            m.append(t);
            return "append counted";
        }
        case 4: {
            const std::string t = m_.bytes(capacity + 4);
            r.append(t.data(), t.data() + t.size());
            m.append(t);
            return "append pointer pair";
        }
        case 5: {
            const char c = m_.byte();
            const std::uint32_t n = m_.below(capacity + 3);
            r.append(c, n);
            m.append(std::string(n, c));
            return "append repeated character";
        }
        case 6: {
            const char c = m_.byte();
            r << c;
            m.append(std::string(1, c));
            return "<< character";
        }
        case 7: {
            const char c = m_.byte();
            r = c;
            m.assign(std::string(1, c));
            return "= character";
        }
        case 8: {
            // A pointer into the own storage, the count reaching anywhere up to its end.
            const std::uint32_t offset = m_.below(capacity + 1);
            // Offset plus count reaches at most capacity + 1, the size of the storage. With
            // capacity 3 and offset 2 the count is 0 to 2, ending with the last storage byte at
            // index 3.
            const std::uint32_t count = m_.below(capacity + 2 - offset);
            const std::string source = image.substr(offset, count);
            switch (m_.below(3)) {
            case 0:
                r.append(r.peek() + offset, count);
                m.append(source);
                return "append own bytes";
            case 1:
                r.append(r.peek() + offset, r.peek() + offset + count);
                m.append(source);
                return "append own pair";
            default:
                r.assign(r.peek() + offset, count);
                m.assign(source);
                return "assign own bytes";
            }
        }
        case 9: {
            // A C text inside the own storage; it is not followed past the storage's end.
            const std::uint32_t offset = m_.below(capacity + 1);
            const std::string source = c_text(image.substr(offset));
            if (m_.chance(50)) {
                r.append(r.peek() + offset);
                m.append(source);
                return "append own C text";
            }
            r = static_cast<const char*>(r.peek() + offset);
            m.assign(source);
            return "assign own C text";
        }
        case 10: {
            r << r;
            // Only the part before the first NUL is doubled: "ab", NUL, "c" becomes "ab", NUL,
            // "cab" where there is room.
            m.append(m.view());
            return "<< itself";
        }
        case 11: {
            const std::string source = other.model.view();
            if (m_.chance(50)) {
                r << other.real;
                m.append(source);
                return "<< other string";
            }
            r = other.real;
            m.assign(source);
            return "= other string";
        }
        case 12: {
            // The model is left alone on purpose: self-assignment keeps the text behind a NUL,
            // while assignment from another string stops at it.
            r = static_cast<const ZTFixedStringBase&>(r);
            return "= itself";
        }
        case 13: {
            const long long v = m_.integer();
            // Each branch narrows the value in the same way for both sides, so real and model
            // format the same number even when narrowing changes its sign.
            switch (m_.below(7)) {
            case 0:
                r << static_cast<short>(v);
                m.append_integer(std::to_string(static_cast<short>(v)));
                return "<< short";
            case 1:
                r << static_cast<int>(v);
                m.append_integer(std::to_string(static_cast<int>(v)));
                return "<< int";
            case 2:
                r << static_cast<long>(v);
                m.append_integer(std::to_string(static_cast<long>(v)));
                return "<< long";
            case 3:
                r << v;
                m.append_integer(std::to_string(v));
                return "<< long long";
            case 4:
                r << static_cast<unsigned>(v);
                m.append_integer(std::to_string(static_cast<unsigned>(v)));
                return "<< unsigned";
            case 5:
                r << static_cast<unsigned long>(v);
                m.append_integer(std::to_string(static_cast<unsigned long>(v)));
                return "<< unsigned long";
            default:
                r << static_cast<unsigned long long>(v);
                m.append_integer(std::to_string(static_cast<unsigned long long>(v)));
                return "<< unsigned long long";
            }
        }
        case 14: {
            const unsigned long long v = static_cast<unsigned long long>(m_.integer());
            const int base = static_cast<int>(m_.below(40)) - 1;  // -1 to 38, a few outside 2 to 36
            r.append_uint(v, base);
            // For a base outside the range the model stays as it is, which states that nothing may
            // be appended.
            if (base >= 2 && base <= 36) m.append_integer(digits_in_base(v, static_cast<unsigned>(base)));
            return "append_uint base " + std::to_string(base);
        }
        case 15: {
            const bool v = m_.chance(50);
            r << v;
            m.append(v ? "true" : "false");
            return "<< bool";
        }
        case 16: {
            // Each byte gives two digits, so this many bytes can overrun the capacity: 8 allows up
            // to 7 bytes, or 14 digits.
            std::string data = m_.bytes(capacity / 2 + 3);
            const bool own = m_.chance(40);
            std::uint32_t count = static_cast<std::uint32_t>(data.size());
            const unsigned char* bytes = as_bytes(data.data());
            if (own) {  // from the own storage, possibly where the digits go
                const std::uint32_t offset = m_.below(capacity + 1);
                count = m_.below(capacity + 2 - offset);
                // The model reads its bytes from the image taken before the call, while the class
                // gets a pointer into the live storage that its own digits may overwrite.
                data = image.substr(offset, count);
                bytes = as_bytes(r.peek() + offset);
            }
            if (count == 0) return "append_hex_binary of nothing";  // writes nothing at all, checked in the tables
            std::string digits;
            // Runs from the last byte to the first, so the bytes 01 AB become "AB01".
            for (std::size_t i = data.size(); i-- > 0;) {
                char pair[3];
                // The cast keeps a byte such as 0xE9 from being widened as a negative number,
                // which would print as FFFFFFE9 and be cut to "FF".
                std::snprintf(pair, sizeof pair, "%02X", static_cast<unsigned char>(data[i]));
                digits += pair;
            }
            r.append_hex_binary(bytes, count);
            // A plain append, so too long a result loses its trailing digits, the opposite of what
            // append_integer does.
            m.append(digits);
            return own ? "append_hex_binary own storage" : "append_hex_binary";
        }
        case 17: {
            const std::uint32_t pos = m_.below(capacity + 2);
            const std::uint32_t count = m_.count_or_npos(capacity + 1);
            r.erase(pos, count);
            // std::string::erase throws when the position lies behind the end, whereas the class
            // is expected to do nothing there, hence the test of pos first.
            if (pos < m.text.size() && count != 0) m.text.erase(pos, count == npos ? std::string::npos : count);
            return "erase";
        }
        case 18:
        case 19: {
            const std::string set = m_.c_text_argument(4);
            const bool null_set = m_.chance(5);
            const std::uint32_t before = r.size();
            std::string kept;
            if (m_.below(2) == 0) {
                // Members go up to the first NUL inside the text; the rest stays.
                const std::string view = m.view();
                for (char c : view) {
                    if (null_set || c == '\0' || set.find(c) == std::string::npos) kept.push_back(c);
                }
                // The tail from the first NUL on moves down unsearched: "a-", NUL, "-b" without
                // '-' becomes "a", NUL, "-b".
                m.text = kept + m.text.substr(view.size());
                r.erase_all_of(null_set ? nullptr : set.c_str());
            } else {
                // Every non-member goes, NUL bytes too.
                for (char c : m.text) {
                    // With a null set nothing counts as a member, so the whole text goes. NUL is
                    // tested separately because it can never be a member of a C text.
                    if (!null_set && c != '\0' && set.find(c) != std::string::npos) kept.push_back(c);
                }
                m.text = kept;
                r.erase_all_not_of(null_set ? nullptr : set.c_str());
            }
            // Every place between the new and the old length must hold a NUL, not only the one at
            // the new length. A later resize may bring those places back into the text.
            for (std::uint32_t i = r.size(); i < before; ++i)
                EXPECT_EQ(r.storage()[i], '\0') << "vacated place " << i;
            return "erase_all_of / erase_all_not_of";
        }
        case 20: {
            if (m_.chance(50)) {
                r.to_lower();
                for (char& c : m.text)
                    c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
                return "to_lower";
            }
            r.to_upper();
            for (char& c : m.text)
                c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
            return "to_upper";
        }
        case 21: {
            r.reverse();
            std::reverse(m.text.begin(), m.text.end());
            return "reverse";
        }
        case 22: {
            // Growing exposes what the storage holds, bytes written through peek included.
            const std::uint32_t count = m_.count_or_npos(capacity + 3);
            const std::uint32_t length = std::min(count, capacity);
            EXPECT_EQ(r.resize(count), length);
            // The length alone changes, so the new text is read from the old storage: growing "ab"
            // to 4 takes in its terminator and the byte behind it.
            m.text = image.substr(0, length);
            return "resize";
        }
        case 23: {
            r.clear();
            m.text.clear();
            return "clear";
        }
        case 24: {
            // Bytes behind the terminator, written directly: they must change no result.
            for (std::uint32_t i = r.size() + 1; i <= capacity; ++i) {
                // Such bytes do turn up later as proper results, when resize grows the text or a
                // source inside the own storage reaches them. Those cases start from storage_image
                // and therefore see them.
                if (m_.chance(50)) r.peek()[i] = m_.byte();
            }
            return "write behind the terminator";
        }
        case 25:
        case 26: {
            // With the terminator overwritten, queries answer as before and never
            // look past the text; c_str writes it again.
            const bool overwrite = m_.chance(50);
            // The replacement is never a NUL and is often 'a', a likely member of the set below,
            // so a scan that went one place too far would report a wrong position.
            if (overwrite) r[r.size()] = static_cast<char>(m_.chance(50) ? 'a' : 0x80 + m_.below(128));
            const std::string set = m_.c_text_argument(4);
            const char* const set_argument = m_.chance(5) ? nullptr : set.c_str();
            const std::string members = set_argument ? set : "";
            const std::uint32_t pos = m_.chance(10) ? npos : m_.below(capacity + 2);
            const std::string& text = m.text;
            const bool inside = pos < text.size();
            // The member searches read the C text that starts at pos.
            const std::string view = inside ? c_text(text.substr(pos)) : "";
            // Positions in view count from pos, so pos is added back before the comparison: a
            // member at index 1 of the view with pos 2 is at 3 in the text.
            const std::size_t first_member = view.find_first_of(members);
            const std::size_t last_member = view.find_last_of(members);
            const std::size_t last_non_member = text.find_last_not_of(members);
            EXPECT_EQ(r.find_first_of(set_argument, pos),
                      first_member == std::string::npos ? npos : position(pos + first_member));
            EXPECT_EQ(r.find_last_of(set_argument, pos),
                      last_member == std::string::npos ? npos : position(pos + last_member));
            EXPECT_EQ(r.find_first_not_of(set_argument, pos),
                      inside ? position(text.find_first_not_of(members, pos)) : npos);
            // pos is the lowest position that may be reported, not the place where a backward
            // search starts as in std::string. The last non-member of the whole text therefore
            // counts only if it is at pos or later.
            EXPECT_EQ(r.find_last_not_of(set_argument, pos),
                      inside && last_non_member != std::string::npos && last_non_member >= pos
                          ? position(last_non_member)
                          : npos);
            const char c = m_.byte();
            EXPECT_EQ(r.find(c), position(text.find(c)));
            const std::string needle =
                m_.chance(50) ? set : text.substr(m_.below(static_cast<unsigned>(text.size()) + 1), m_.below(4));
            // An empty needle is never found by the class, while std::string::find would report 0
            // for it, so that case is answered separately.
            EXPECT_EQ(r.find(needle.c_str()), c_text(needle).empty() ? npos : position(text.find(c_text(needle))));
            r.c_str();
            return overwrite ? "searches, terminator overwritten" : "searches";
        }
        case 27: {
            // Some of the texts are the stored text with up to two bytes added, because equal
            // texts and long common beginnings would hardly arise by chance.
            const std::string t = m_.chance(30) ? m.text + m_.bytes(2) : m_.bytes(capacity + 2);
            EXPECT_EQ(r.compare(t.c_str()), sign(m.view().compare(c_text(t))));
            EXPECT_EQ(r.case_insensitive_compare(t.c_str()), model_case_insensitive(m.text, t));
            return "compare with C text";
        }
        case 28: {
            EXPECT_EQ(r.compare(other.real), sign(m.view().compare(other.model.view())));
            EXPECT_EQ(r.case_insensitive_compare(other.real), model_case_insensitive(m.text, other.model.text));
            EXPECT_EQ(r.compare(r), 0);
            return "compare with another string";
        }
        case 29: {
            EXPECT_EQ(r.capacity(), capacity);
            EXPECT_EQ(r.max_size(), capacity);
            EXPECT_EQ(r.empty(), m.text.empty());
            EXPECT_EQ(r.c_str(), r.storage());
            const std::uint32_t index = m_.below(capacity + 3);
            // An index behind the storage is limited to the capacity, the last storage byte: with
            // capacity 5, index 7 refers to place 5.
            EXPECT_EQ(&r[index], r.storage() + std::min(index, capacity));
            return "access";
        }
        default: {
            // A second string whose storage starts inside this one's text: the
            // assignment overwrites its own source, which must read as copied first.
            if (capacity < 2) return "nothing";
            // The inner string covers bytes 1 to capacity, exactly the capacity - 1 places plus
            // terminator it needs. Its construction writes a NUL into this string's storage, so
            // the text is assigned only afterwards.
            StringOver inner(r.peek() + 1, capacity - 1);
            const std::string t = m_.bytes(capacity);
            r.assign(t.data(), static_cast<std::uint32_t>(t.size()));
            m.assign(t);
            std::string storage = r.storage_image();
            const std::string copied = m.view().substr(0, capacity - 1);
            inner = r;
            EXPECT_EQ(text_of(inner), copied);
            // Replays the copy on the image: with "abc" stored, the storage then starts with
            // "aabc" and a NUL. This string still has length 3, so its text has become "aab".
            storage.replace(1, copied.size(), copied);
            storage[1 + copied.size()] = '\0';
            m.text = storage.substr(0, m.text.size());
            r.c_str();  // inner's text may have run over this string's terminator
            return "assign between strings sharing storage";
        }
        }
    }

    // Must stay in front of the two strings, since the constructor draws the capacity of b_ from
    // it.
    Material m_;
    Subject a_;
    Subject b_;
};

TEST(ZTFixedStringModel, RandomOperationSequences)
{
    for (std::uint32_t capacity : {0u, 1u, 2u, 3u, 5u, 8u, 16u, 40u}) {
        for (unsigned seed = 1; seed <= 6; ++seed) {
            SCOPED_TRACE("capacity " + std::to_string(capacity) + ", seed " + std::to_string(seed));
            // The factor is larger than any capacity in the list, so every pair of capacity and
            // seed gets a random sequence of its own.
            Sequence sequence(seed * 7919u + capacity, capacity);
            sequence.run(1500);
            // A fatal failure inside run only ends run, so the remaining sequences have to be
            // stopped here.
            if (HasFatalFailure()) return;
        }
    }
}

}  // namespace
}  // namespace wahkern::test
