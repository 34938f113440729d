// Behaviour of the exported string class, family by family, as tables of cases.
// Every case runs on a string whose storage has guard bytes on both sides, and
// checks that the guards survive.
#include <gtest/gtest.h>

#include <clocale>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "utility/zt_string_support.h"

namespace wahkern::test {
namespace {

using namespace std::string_literals;

const std::uint32_t npos = ZTFixedStringBase::npos;

// ---- the overload set, checked at compile time ----

template <typename T, typename = void> struct streams : std::false_type {
};
// Chosen only when the << expression compiles. If no overload fits, or several fit equally well,
// the substitution fails quietly and the false_type version above remains, so a missing and an
// ambiguous overload both read as false.
template <typename T>
struct streams<T, std::void_t<decltype(std::declval<ZTFixedStringBase&>() << std::declval<T>())>> : std::true_type {
};

// Covers literals as arrays of known size and non-const pointers as well, as these could bind to a
// different overload than const char* does.
static_assert(streams<const char*>::value && streams<char*>::value && streams<const char (&)[3]>::value);
static_assert(streams<const ZTFixedString<4>&>::value && streams<char>::value && streams<bool>::value);
static_assert(streams<long long>::value && streams<unsigned long>::value && streams<float>::value);
// A pointer to anything but characters would otherwise turn into "true".
static_assert(!streams<const int*>::value && !streams<int*>::value && !streams<const void*>::value);
// Raw bytes are not text to the string either: they go in through append_hex_binary, and streaming
// a pointer to them must fail to compile.
static_assert(!streams<const unsigned char*>::value && !streams<double*>::value);
// No long double overload: it matches none better than another.
static_assert(!streams<long double>::value);
// Returning the base by reference is what lets calls be chained whatever the capacity of the
// string at the left end.
static_assert(std::is_same_v<decltype(std::declval<ZTFixedStringBase&>() << 1), ZTFixedStringBase&>);
// Only the base refuses to be copied, as it does not know where a copy would keep its text.
// ZTFixedString, which has storage of its own, is copied in the tests below.
static_assert(!std::is_copy_constructible_v<ZTFixedStringBase>);
// With no virtual functions the objects carry no hidden pointer, and deleting one through a
// pointer to the base would not reach the derived destructor.
static_assert(!std::is_polymorphic_v<ZTFixedStringBase>);
// Callers may store or pass the number itself, so both its value and its 32-bit width are pinned.
static_assert(ZTFixedStringBase::npos == 0xFFFFFFFFu);

// ---- one table shape for everything that edits the text ----

struct EditCase {
    // Shown as the trace of a failure, so each row needs wording that picks it out within its
    // table.
    const char* what;
    std::uint32_t capacity;
    std::string initial;  // stored by the counted assign, NUL bytes included
    // Receives the string already filled with the initial text and may call anything on it; the
    // runner looks only at the state it leaves behind.
    std::function<void(GuardedString&)> edit;
    std::string expected;
};

// Gives every row a new string, fills it, applies the edit and then checks text, length,
// terminator and guards. Rows cannot affect each other unless their edits share captured objects.
void run_edit_cases(const std::vector<EditCase>& cases)
{
    for (const EditCase& c : cases) {
        SCOPED_TRACE(c.what);
        GuardedString s(c.capacity);
        // The counted form is used because the C text form would stop at the first NUL of an
        // initial text such as "a", NUL, "b".
        s.assign(c.initial.data(), static_cast<std::uint32_t>(c.initial.size()));
        // Confirms the starting point, cut to the capacity, before the edit runs. A failure here
        // ends the whole table, since ASSERT returns from this function.
        ASSERT_EQ(text_of(s), c.initial.substr(0, c.capacity));
        c.edit(s);
        EXPECT_EQ(text_of(s), c.expected);
        EXPECT_EQ(s.size(), c.expected.size());
        EXPECT_EQ(s.length(), c.expected.size());
        EXPECT_EQ(s.empty(), c.expected.empty());
        // Read straight from the storage, because c_str would write a missing terminator itself
        // and the check could never fail.
        EXPECT_EQ(s.storage()[s.size()], '\0') << "terminator";
        EXPECT_TRUE(s.guards_intact());
    }
}

// ---- storage and access ----

TEST(ZTFixedStringStorage, ConstructionWritesTheTerminatorIntoTheStorageAtOnce)
{
    for (std::uint32_t capacity : {0u, 1u, 4u, 100u}) {
        SCOPED_TRACE(capacity);
        GuardedString s(capacity, '#');
        // The image is capacity + 1 bytes: one NUL followed by the fill. Construction may
        // therefore write the first byte and nothing else; with capacity 4 the storage holds NUL
        // and "####".
        EXPECT_EQ(s.storage_image(), "\0"s + std::string(capacity, '#'));
        EXPECT_EQ(s.capacity(), capacity);
        EXPECT_EQ(s.max_size(), capacity);
        EXPECT_EQ(s.size(), 0u);
        EXPECT_TRUE(s.empty());
        // Both accessors must point at the caller's storage itself, so that text written through
        // the string is visible there without any copying.
        EXPECT_EQ(s.c_str(), s.storage());
        EXPECT_EQ(s.peek(), s.storage());
        EXPECT_TRUE(s.guards_intact());
    }
}

TEST(ZTFixedStringStorage, IndexIsLimitedToTheCapacityNotTheLength)
{
    // Capacity 4 means five bytes of storage, so place 4 exists and is where the terminator of a
    // full text stands.
    ZTFixedString<4> s;
    s = "ab";
    const ZTFixedStringBase& cs = s;
    // Every index from 4 up must lead here, npos included. The limit keeps reads and writes inside
    // the storage, but an index between length and capacity is still let through.
    char* const limit = s.peek() + 4;
    const struct {
        std::uint32_t index;
        char* place;
    } cases[] = {
        {0, s.peek()},     {1, s.peek() + 1}, {2, s.peek() + 2},                 // 2: the terminator
        {3, s.peek() + 3},                                                       // storage beyond the text
        {4, limit},        {5, limit},        {1000, limit},     {npos, limit},  // the terminator's place at the limit
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        // The addresses are compared rather than the characters, because several places could hold
        // the same byte.
        EXPECT_EQ(&s[c.index], c.place);
        *c.place = 'q';
        // The byte was written through the pointer and is read back through the constant operator,
        // which shows that both forms of operator[] apply the same limit.
        EXPECT_EQ(cs[c.index], 'q');
    }
}

TEST(ZTFixedStringStorage, ResizeCutsAtTheCapacityAndExposesWhatTheStorageHolds)
{
    // With 'q' written at place 3 the storage is 'a', 'b', NUL, 'q', '#'. Growing to 4 makes the
    // first four bytes the text and puts the terminator over the '#'; a count of 3 ends the text
    // just after the old terminator.
    const struct {
        std::uint32_t count;
        std::uint32_t expected_length;
        std::string expected_text;
    } cases[] = {
        {100, 4, "ab\0q"s},  // the old terminator and the byte written through peek
        {npos, 4, "ab\0q"s}, {4, 4, "ab\0q"s}, {3, 3, "ab\0"s}, {1, 1, "a"}, {0, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        // A new string for every count, since resize writes a terminator that would change what
        // the next count exposes.
        GuardedString s(4, '#');
        s = "ab";
        s.peek()[3] = 'q';
        // The return value is the length reached, so a caller can tell that 100 was reduced to 4.
        EXPECT_EQ(s.resize(c.count), c.expected_length);
        EXPECT_EQ(text_of(s), c.expected_text);
        EXPECT_EQ(s.storage()[c.expected_length], '\0');
        EXPECT_TRUE(s.guards_intact());
    }
}

TEST(ZTFixedStringStorage, TerminatorOverwrittenByTheCallerIsWrittenAgain)
{
    // Each operation should leave the text as "ab", so the only visible effect is the terminator
    // coming back. Appending nothing and appending with an unusable base are included because they
    // add no characters and could easily return too early.
    const struct {
        const char* what;
        std::function<void(ZTFixedStringBase&)> operation;
    } cases[] = {
        {"c_str on a constant string", [](ZTFixedStringBase& s) { static_cast<const ZTFixedStringBase&>(s).c_str(); }},
        {"clear then append",
         [](ZTFixedStringBase& s) {
             // Clearing moves the length to 0, and the append then has to place a terminator at 2,
             // the very place that was overwritten.
             s.clear();
             s << "ab";
         }},
        {"resize to the length", [](ZTFixedStringBase& s) { s.resize(2); }},
        {"append nothing by count", [](ZTFixedStringBase& s) { s.append("xyz", 0u); }},
        {"append a base outside 2 to 36", [](ZTFixedStringBase& s) { s.append_uint(5, 1); }},
        {"compare with a text", [](ZTFixedStringBase& s) { s.compare("ab"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        GuardedString s(8, '#');
        s = "ab";
        // Index 2 equals the length, so this replaces the terminator while the stored length stays
        // 2.
        s[2] = 'x';
        c.operation(s);
        EXPECT_EQ(text_of(s), "ab");
        // Checked before the call to c_str below, which restores the terminator and would hide an
        // operation that had not done so.
        EXPECT_EQ(s.storage()[2], '\0');
        EXPECT_STREQ(s.c_str(), "ab");
    }
}

TEST(ZTFixedStringStorage, CapacityZeroAndNullStorageStayEmpty)
{
    // Capacity 0 still needs one byte, for the terminator. The '#' in it shows afterwards that a
    // NUL really was written.
    char one_byte = '#';
    StringOver zero(&one_byte, 0);
    StringOver none(nullptr, 50);  // no storage: capacity 0 over a read-only NUL
    const unsigned char bytes[] = {0x12, 0x34};
    // Both strings go through the same calls. For the one without storage any write would hit the
    // read-only NUL, so the calls must not store even a terminator that is already there.
    for (ZTFixedStringBase* s : {static_cast<ZTFixedStringBase*>(&zero), static_cast<ZTFixedStringBase*>(&none)}) {
        *s << "hello" << 'x' << 123 << -4 << true << 1.5 << 2.5f << *s;
        s->append("abc", 3u);
        s->append('x', 3);
        s->append_uint(255, 16);
        s->append_hex_binary(bytes, 2);
        s->assign("abc");
        *s = 'c';
        s->resize(10);
        s->erase(0, npos);
        s->erase_all_not_of("");
        s->reverse();
        s->to_upper();
        EXPECT_EQ(s->capacity(), 0u);
        EXPECT_EQ(s->size(), 0u);
        EXPECT_TRUE(s->empty());
        EXPECT_STREQ(s->c_str(), "");
        // The index is limited to the capacity, here 0, so any index reads the terminator.
        EXPECT_EQ((*s)[7], '\0');
        // The terminator is not part of the text, so even a search for NUL finds nothing in an
        // empty string.
        EXPECT_EQ(s->find('\0'), npos);
        EXPECT_EQ(s->find_first_not_of("", 0), npos);
        EXPECT_EQ(s->compare(""), 0);
    }
    // The only byte there is holds the terminator: no character of the many appended ones was
    // kept.
    EXPECT_EQ(one_byte, '\0');
    EXPECT_EQ(zero.c_str(), &one_byte);
}

TEST(ZTFixedStringStorage, ReverseTheTextOrAnyRange)
{
    // The range form takes a start and an end that is itself left out: places 1 to 4 of "hello"
    // cover "ell", which turns into "lle" and gives "hlleo". A range that is empty, runs backwards
    // or starts at null leaves the text alone.
    run_edit_cases({
        {"empty", 8, "", [](GuardedString& s) { s.reverse(); }, ""},
        {"one", 8, "a", [](GuardedString& s) { s.reverse(); }, "a"},
        {"even", 8, "abcd", [](GuardedString& s) { s.reverse(); }, "dcba"},
        {"odd, with NUL and high bytes", 8, "a\0\xE9z"s, [](GuardedString& s) { s.reverse(); }, "z\xE9\0a"s},
        {"full", 3, "abc", [](GuardedString& s) { s.reverse(); }, "cba"},
        {"inner range", 8, "hello", [](GuardedString& s) { s.reverse(s.peek() + 1, s.peek() + 4); }, "hlleo"},
        {"empty range", 8, "hello", [](GuardedString& s) { s.reverse(s.peek() + 2, s.peek() + 2); }, "hello"},
        {"range backwards", 8, "hello", [](GuardedString& s) { s.reverse(s.peek() + 4, s.peek() + 1); }, "hello"},
        {"null range", 8, "hello", [](GuardedString& s) { s.reverse(nullptr, s.peek() + 3); }, "hello"},
    });
    // Six bytes with the literal's NUL. The range passed below ends at that NUL and so leaves it
    // in place, which the comparison as a C text relies on.
    char outside[] = "12345";
    GuardedString s(4);
    s.reverse(outside, outside + 5);  // does not look at the string's own fields
    EXPECT_STREQ(outside, "54321");
}

TEST(ZTFixedStringStorage, InlineStorageStringsCopyIntoTheirOwnStorage)
{
    ZTFixedString<4> a;
    EXPECT_EQ(a.capacity(), 4u);
    EXPECT_STREQ(a.c_str(), "");

    a = "hello";
    EXPECT_STREQ(a.c_str(), "hell");

    const ZTFixedString<4> copy(a);
    EXPECT_STREQ(copy.c_str(), "hell");
    // The copy must point into its own array. If it had taken over the pointer of a, it would
    // change along with a and dangle once a is gone.
    EXPECT_NE(copy.c_str(), a.c_str());

    ZTFixedString<4> assigned;
    (assigned = a) << "more";
    // The chained append found the string full with "hell" and added nothing, so this shows both
    // that the assignment copied and that it returned a string that can be streamed to.
    EXPECT_STREQ(assigned.c_str(), "hell");
    a = 'x';
    // a has changed since the assignment, and the text here must not follow it.
    EXPECT_STREQ(assigned.c_str(), "hell");
    EXPECT_STREQ(a.c_str(), "x");

    a.clear();
    // Three bytes with a NUL in the middle; the counted form is needed to store them all.
    a.append("a\0b", 3u);
    const ZTFixedString<4> up_to_nul(a);
    // Copying a string reads its C text, so the copy ends at the NUL and has length 1, although
    // the source has length 3.
    EXPECT_EQ(up_to_nul.size(), 1u);

    ZTFixedString<8> wider;
    wider = "abcdefgh";
    a = wider;  // another capacity: the base assignment, cut at 4
    EXPECT_STREQ(a.c_str(), "abcd");
    ZTFixedString<2> narrow;
    // Streaming between different capacities cuts at the target's: two of the eight characters
    // arrive.
    narrow << wider;
    EXPECT_STREQ(narrow.c_str(), "ab");
}

// ---- assignment and appending ----

TEST(ZTFixedStringAssignAppend, CTextsCountedRunsAndCharacters)
{
    // Has a type of its own, so the calls below select the overloads for character pointers, as a
    // null variable in a caller's code would.
    const char* const null_text = nullptr;
    // Null and empty sources differ by operation: appending a null text changes nothing, while
    // assigning one empties the string. A cut keeps the leading characters, so "ab" with capacity
    // 4 takes two of the ten 'x', and a NUL given as a character counts as text and adds to the
    // length.
    run_edit_cases({
        {"C text cut at the capacity", 4, "", [](GuardedString& s) { s << "hello"; }, "hell"},
        {"append C text", 8, "ab", [](GuardedString& s) { s.append("cd"); }, "abcd"},
        {"append stops at the C text's NUL", 8, "ab", [](GuardedString& s) { s.append("c\0d"); }, "abc"},
        {"append null changes nothing", 8, "ab", [=](GuardedString& s) { s.append(null_text); }, "ab"},
        {"<< null changes nothing", 8, "ab", [=](GuardedString& s) { s << null_text << nullptr; }, "ab"},
        {"operator= C text", 8, "abcdef", [](GuardedString& s) { s = "xy"; }, "xy"},
        {"assign C text cut", 3, "a", [](GuardedString& s) { s.assign("wxyz"); }, "wxy"},
        {"assign null empties", 8, "abc", [=](GuardedString& s) { s.assign(null_text); }, ""},
        {"operator= null empties", 8, "abc", [=](GuardedString& s) { s = null_text; }, ""},
        {"counted append keeps NUL bytes", 8, "", [](GuardedString& s) { s.append("ab\0cd", 5u); }, "ab\0cd"s},
        {"counted append cut", 4, "ab", [](GuardedString& s) { s.append("cdef", 4u); }, "abcd"},
        {"counted append of nothing", 8, "ab", [](GuardedString& s) { s.append("cd", 0u); }, "ab"},
        {"counted append from null", 8, "ab", [=](GuardedString& s) { s.append(null_text, 5u); }, "ab"},
        {"counted assign keeps NUL bytes", 8, "abc", [](GuardedString& s) { s.assign("x\0y", 3u); }, "x\0y"s},
        {"counted assign cut", 2, "", [](GuardedString& s) { s.assign("xyz", 3u); }, "xy"},
        {"counted assign from null empties", 8, "abc", [=](GuardedString& s) { s.assign(null_text, 5u); }, ""},
        {"pointer pair", 8, "ab",
         [](GuardedString& s) {
             // The four characters are 'c', NUL, 'd' and 'e'. The pair ends in front of the
             // literal's own terminator, so only the inner NUL is copied.
             const char* t = "c\0de";
             s.append(t, t + 4);
         },
         "abc\0de"s},
        {"pointer pair backwards", 8, "ab",
         [](GuardedString& s) {
             const char* t = "cd";
             // The start lies behind the end. Subtracting the pointers would give a negative
             // length, which must not turn into a huge count.
             s.append(t + 2, t);
         },
         "ab"},
        {"pointer pair with null", 8, "ab", [=](GuardedString& s) { s.append(null_text, "cd"); }, "ab"},
        {"repeated character cut", 4, "ab", [](GuardedString& s) { s.append('x', 10); }, "abxx"},
        {"repeated NUL", 8, "ab", [](GuardedString& s) { s.append('\0', 2); }, "ab\0\0"s},
        {"repeated zero times", 8, "ab", [](GuardedString& s) { s.append('x', 0); }, "ab"},
        {"<< character", 8, "ab", [](GuardedString& s) { s << 'c' << '\xFF'; }, "abc\xFF"},
        {"<< NUL character", 8, "ab", [](GuardedString& s) { s << '\0'; }, "ab\0"s},
        {"<< character when full", 2, "ab", [](GuardedString& s) { s << 'c'; }, "ab"},
        {"operator= NUL character gives length 1", 8, "abc", [](GuardedString& s) { s = '\0'; }, "\0"s},
        {"operator= character on capacity 0", 0, "", [](GuardedString& s) { s = 'x'; }, ""},
        {"chained", 16, "", [](GuardedString& s) { (s = "a") << "b" << 'c' << 1 << true; }, "abc1true"},
    });
}

TEST(ZTFixedStringAssignAppend, OtherStrings)
{
    ZTFixedString<8> other;
    // Five characters are stored with a NUL at place 2, so a reader of the C text sees "ab" while
    // the length says 5.
    other.append("ab\0cd", 5u);
    ZTFixedString<8> overwritten;
    overwritten = "xyz";
    // Without this NUL a copy that looked for the end of the text would run on past "xyz", so it
    // has to go by the length, 3.
    overwritten[3] = 'Q';  // the terminator, overwritten through operator[]
    // The edits hold references to the two source strings, which therefore have to outlive the
    // call and keep any change made to them from one row to the next.
    run_edit_cases({
        {"operator= copies up to the other's NUL", 8, "zzzz", [&](GuardedString& s) { s = other; }, "ab"},
        {"<< appends up to the other's NUL", 8, "zz", [&](GuardedString& s) { s << other; }, "zzab"},
        {"operator= ends at the other's text_end", 8, "", [&](GuardedString& s) { s = overwritten; }, "xyz"},
        {"<< ends at the other's text_end", 8, "", [&](GuardedString& s) { s << overwritten; }, "xyz"},
        {"operator= cut at the capacity", 2, "", [&](GuardedString& s) { s = overwritten; }, "xy"},
        {"self-assignment keeps everything, NUL bytes too", 8, "ab\0cd"s,
         [](GuardedString& s) { s = static_cast<const ZTFixedStringBase&>(s); }, "ab\0cd"s},
    });
    // Being read as a source puts the terminator back, so streaming or assigning from a string may
    // write one byte into that string's storage.
    EXPECT_EQ(overwritten.peek()[3], '\0');
}

// A source inside the string's own storage reads as if it had been copied first.
TEST(ZTFixedStringAssignAppend, SourcesInsideTheOwnStorage)
{
    // Storage starts as '#', so after "abc" it holds "abc\0####...".
    run_edit_cases({
        {"s << s doubles", 10, "abc", [](GuardedString& s) { s << s; }, "abcabc"},
        {"s << s doubles up to the capacity", 8, "abc", [](GuardedString& s) { s << s << s; }, "abcabcab"},
        {"s << s stops at a NUL inside", 10, "ab\0c"s, [](GuardedString& s) { s << s; }, "ab\0cab"s},
        {"own c_str appended", 10, "abc", [](GuardedString& s) { s.append(s.c_str()); }, "abcabc"},
        {"own suffix appended", 10, "abc", [](GuardedString& s) { s << (s.c_str() + 1); }, "abcbc"},
        {"own text by count", 10, "abc", [](GuardedString& s) { s.append(s.peek(), 3u); }, "abcabc"},
        // The source runs on into the place being written: a forward copy would
        // read back its own output instead of the NUL and the '#' bytes.
        {"count reaching past the text", 10, "abc", [](GuardedString& s) { s.append(s.peek(), 6u); }, "abcabc\0##"s},
        {"pair reaching past the text", 10, "abc", [](GuardedString& s) { s.append(s.peek() + 1, s.peek() + 5); },
         "abcbc\0#"s},
        {"own suffix assigned", 8, "abcd", [](GuardedString& s) { s = s.c_str() + 1; }, "bcd"},
        {"own text assigned", 8, "abcd", [](GuardedString& s) { s.assign(s.c_str()); }, "abcd"},
        {"own bytes assigned by count", 8, "abcd", [](GuardedString& s) { s.assign(s.peek() + 2, 4u); }, "cd\0#"s},
        // Storage beyond the text with no NUL up to the limit: the C text is not
        // followed out of the storage into the guard bytes.
        {"C text running to the end of the storage", 4, "a", [](GuardedString& s) { s.append(s.peek() + 3); }, "a##"},
    });
}

TEST(ZTFixedStringAssignAppend, StringsSharingStorageCopyAsIfFirstCopied)
{
    // Sized for both strings: 15 characters plus terminator from the start, and 13 plus terminator
    // from offset 2, each ending at byte 16.
    char storage[16] = {};
    StringOver whole(storage, 15);
    StringOver tail(storage + 2, 13);  // its storage starts inside whole's text
    // Assigned after both strings exist, because constructing tail writes a NUL at offset 2, which
    // would cut a text stored earlier.
    whole = "hello";
    // The target starts two places into the source. Copying byte by byte from the front would
    // write 'h' over the first 'l' and later read it back, giving "hehe" and so on instead of
    // "hello".
    tail = whole;
    EXPECT_STREQ(tail.c_str(), "hello");
    // Read from the start of the array: the first two characters of the old text, then the copy,
    // up to the terminator tail wrote at offset 7. The text of whole has changed with it.
    EXPECT_STREQ(storage, "hehello");
}

// ---- integer, boolean and hexadecimal text ----

TEST(ZTFixedStringFormatting, DecimalIntegersKeepTheirLeastSignificantDigits)
{
    // With four places, 123456 gives "3456" and -123456 gives '-' and three digits, "-456". The
    // minimum of each signed type matters because its magnitude does not fit the type itself, so
    // it cannot simply be negated. The expected texts for long come from std::to_string because
    // the width of long differs between platforms.
    run_edit_cases({
        {"cut, positive", 4, "", [](GuardedString& s) { s << 123456; }, "3456"},
        {"cut, negative keeps the sign", 4, "", [](GuardedString& s) { s << -123456; }, "-456"},
        {"small negative", 4, "", [](GuardedString& s) { s << -5; }, "-5"},
        {"after text", 4, "ab", [](GuardedString& s) { s << 123; }, "ab23"},
        {"room only for the sign", 4, "abc", [](GuardedString& s) { s << -5; }, "abc-"},
        {"full", 4, "abcd", [](GuardedString& s) { s << -7 << 7u; }, "abcd"},
        {"zero", 4, "", [](GuardedString& s) { s << 0; }, "0"},
        {"short minimum", 32, "", [](GuardedString& s) { s << static_cast<short>(-32768); }, "-32768"},
        {"int minimum", 32, "", [](GuardedString& s) { s << INT_MIN; }, "-2147483648"},
        {"int maximum", 32, "", [](GuardedString& s) { s << INT_MAX; }, "2147483647"},
        {"long minimum", 32, "", [](GuardedString& s) { s << LONG_MIN; }, std::to_string(LONG_MIN)},
        {"long long minimum", 32, "", [](GuardedString& s) { s << LLONG_MIN; }, "-9223372036854775808"},
        {"unsigned int maximum", 32, "", [](GuardedString& s) { s << UINT_MAX; }, "4294967295"},
        {"unsigned long maximum", 32, "", [](GuardedString& s) { s << ULONG_MAX; }, std::to_string(ULONG_MAX)},
        {"unsigned long long maximum", 32, "", [](GuardedString& s) { s << ULLONG_MAX; }, "18446744073709551615"},
        {"long long minimum cut", 6, "", [](GuardedString& s) { s << LLONG_MIN; }, "-75808"},
        {"unsigned long long maximum cut", 3, "", [](GuardedString& s) { s << ULLONG_MAX; }, "615"},
        // Types without an overload of their own take the int one; char stays a character.
        {"unsigned short", 32, "", [](GuardedString& s) { s << static_cast<unsigned short>(65535); }, "65535"},
        {"signed char", 32, "", [](GuardedString& s) { s << static_cast<signed char>(-3); }, "-3"},
        {"unsigned char", 32, "", [](GuardedString& s) { s << static_cast<unsigned char>(200); }, "200"},
        {"char", 32, "", [](GuardedString& s) { s << 'A'; }, "A"},
    });
}

TEST(ZTFixedStringFormatting, UnsignedIntegersInAnyBase)
{
    // Digits above 9 are capital letters, up to 'Z' for 35. With "ab" stored and capacity 5,
    // 0xABCDEF has three places and leaves "DEF". Base 2 needs the most room, 64 digits for the
    // largest value. A base outside 2 to 36 appends nothing, however negative it is.
    run_edit_cases({
        {"hexadecimal", 32, "", [](GuardedString& s) { s.append_uint(255, 16); }, "FF"},
        {"binary", 32, "", [](GuardedString& s) { s.append_uint(255, 2); }, "11111111"},
        {"base 36", 32, "", [](GuardedString& s) { s.append_uint(35, 36); }, "Z"},
        {"zero", 32, "", [](GuardedString& s) { s.append_uint(0, 10); }, "0"},
        {"maximum, base 36", 32, "", [](GuardedString& s) { s.append_uint(ULLONG_MAX, 36); }, "3W5E11264SGSF"},
        {"maximum, base 16", 32, "", [](GuardedString& s) { s.append_uint(ULLONG_MAX, 16); }, "FFFFFFFFFFFFFFFF"},
        {"maximum, base 2", 64, "", [](GuardedString& s) { s.append_uint(ULLONG_MAX, 2); }, std::string(64, '1')},
        {"cut keeps the low digits", 5, "ab", [](GuardedString& s) { s.append_uint(0xABCDEF, 16); }, "abDEF"},
        {"base 0", 32, "ab", [](GuardedString& s) { s.append_uint(5, 0); }, "ab"},
        {"base 1", 32, "ab", [](GuardedString& s) { s.append_uint(5, 1); }, "ab"},
        {"base 37", 32, "ab", [](GuardedString& s) { s.append_uint(5, 37); }, "ab"},
        {"negative base", 32, "ab", [](GuardedString& s) { s.append_uint(5, -10); }, "ab"},
        {"most negative base", 32, "ab", [](GuardedString& s) { s.append_uint(5, INT_MIN); }, "ab"},
    });
}

TEST(ZTFixedStringFormatting, Booleans)
{
    // Words are cut like text, keeping their beginning: "false" with four places left becomes
    // "fals", where a number would have kept its end.
    run_edit_cases({
        {"true", 8, "", [](GuardedString& s) { s << true; }, "true"},
        {"false", 8, "", [](GuardedString& s) { s << false; }, "false"},
        {"true cut", 3, "", [](GuardedString& s) { s << true; }, "tru"},
        {"false cut", 6, "ab", [](GuardedString& s) { s << false; }, "abfals"},
    });
}

TEST(ZTFixedStringFormatting, HexadecimalBytesLastByteFirst)
{
    // The bytes of 0x12345678 as a little-endian machine stores them. Written last byte first,
    // they read as the number again.
    static const unsigned char little_endian[] = {0x78, 0x56, 0x34, 0x12};
    static const unsigned char two[] = {0x01, 0xAB};
    const unsigned char* const null_bytes = nullptr;
    // In the last two rows the bytes are 61 00 23 23, which give "23230061". Digits go in from
    // place 1 on, over bytes still to be read, so the source must be read as it was before the
    // call. Seven places keep "2323006" and five keep "23230", the latter ending in the middle of
    // a byte.
    run_edit_cases({
        {"two bytes", 8, "", [](GuardedString& s) { s.append_hex_binary(two, 2); }, "AB01"},
        {"little-endian number", 16, "", [](GuardedString& s) { s.append_hex_binary(little_endian, 4); }, "12345678"},
        {"cut keeps the leading digits", 5, "ab", [](GuardedString& s) { s.append_hex_binary(two, 2); }, "abAB0"},
        {"full", 2, "ab", [](GuardedString& s) { s.append_hex_binary(two, 2); }, "ab"},
        {"null data", 8, "ab", [=](GuardedString& s) { s.append_hex_binary(null_bytes, 2); }, "ab"},
        {"own text", 8, "AB", [](GuardedString& s) { s.append_hex_binary(as_bytes(s.peek()), 2); }, "AB4241"},
        // The bytes read run on into the place the digits go: 'a', NUL, '#', '#'.
        {"own storage beyond the text", 8, "a", [](GuardedString& s) { s.append_hex_binary(as_bytes(s.peek()), 4); },
         "a2323006"},
        {"own storage, odd number of places", 6, "a",
         [](GuardedString& s) { s.append_hex_binary(as_bytes(s.peek()), 4); }, "a23230"},
    });
}

TEST(ZTFixedStringFormatting, HexadecimalOfNoBytesDoesNotEvenWriteTheTerminator)
{
    static const unsigned char two[] = {0x01, 0xAB};
    // The count alone decides: with 0 bytes, valid data and a null pointer must behave alike.
    for (const unsigned char* data : {two, static_cast<const unsigned char*>(nullptr)}) {
        GuardedString s(8);
        s = "ab";
        // Left in the terminator's place as a marker: any attempt to end the text would replace it
        // with a NUL.
        s[2] = 'x';
        const std::string before = s.storage_image();
        s.append_hex_binary(data, 0);
        // Compares the whole storage and not just the text, so the 'x' has to survive too.
        // Appending nothing by count differs here, as it does write the terminator again.
        EXPECT_EQ(s.storage_image(), before);
    }
}

// ---- floating-point text ----

TEST(ZTFixedStringFormatting, FloatingPointIsTheSameOnEveryPlatform)
{
    // Infinity and NaN are written as short words, with a sign if the sign bit is set. They ignore
    // the precision but are still cut at the capacity, so two places keep "-i".
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Two limits apply in turn: 31 characters for the conversion, then the room left. One third
    // with 29 decimals takes exactly 31 characters and is rounded to end in 625; with 30 it would
    // take 32, so the last digit is dropped and it ends in 624. The literal 16777217.0f already
    // becomes 16777216 as a float, because above 2^24 floats hold only even whole numbers.
    run_edit_cases({
        {"double, 10 digits", 32, "", [](GuardedString& s) { s << 1.5; }, "1.5000000000"},
        {"float, 5 digits", 32, "", [](GuardedString& s) { s << 1.5f; }, "1.50000"},
        {"float widened exactly", 32, "", [](GuardedString& s) { s << 0.1f; }, "0.10000"},
        {"float above 2^24", 32, "", [](GuardedString& s) { s << 16777217.0f; }, "16777216.00000"},
        {"precision 0 has no point", 32, "", [](GuardedString& s) { s.append_double_with_precision(2.0, 0); }, "2"},
        {"negative precision gives 6", 32, "", [](GuardedString& s) { s.append_double_with_precision(2.0, -1); },
         "2.000000"},
        {"most negative precision", 32, "", [](GuardedString& s) { s.append_double_with_precision(2.0, INT_MIN); },
         "2.000000"},
        // Exact binary values, rounded half to even like glibc (not "0.13").
        {"tie rounds to even, down", 32, "", [](GuardedString& s) { s.append_double_with_precision(0.125, 2); },
         "0.12"},
        {"tie rounds to even, up", 32, "", [](GuardedString& s) { s.append_double_with_precision(0.375, 2); }, "0.38"},
        {"tie to even at precision 0", 32, "", [](GuardedString& s) { s.append_double_with_precision(2.5, 0); }, "2"},
        {"exact expansion", 32, "", [](GuardedString& s) { s.append_double_with_precision(0.1, 20); },
         "0.10000000000000000555"},
        {"negative zero", 32, "", [](GuardedString& s) { s << -0.0; }, "-0.0000000000"},
        {"negative, rounds to zero", 32, "", [](GuardedString& s) { s.append_double_with_precision(-1e-4, 2); },
         "-0.00"},
        // Only the first 31 characters of the conversion: cut, not rounded again.
        {"1e30 keeps its 31 integer digits", 64, "", [](GuardedString& s) { s << 1e30; },
         "1000000000000000019884624838656"},
        {"-1e300", 64, "", [](GuardedString& s) { s.append_double_with_precision(-1e300, 2); },
         "-100000000000000005250476025520"},
        {"rounded at digit 29", 64, "", [](GuardedString& s) { s.append_double_with_precision(1.0 / 3, 29); },
         "0.33333333333333331482961625625"},
        {"cut after digit 29", 64, "", [](GuardedString& s) { s.append_double_with_precision(1.0 / 3, 30); },
         "0.33333333333333331482961625624"},
        {"huge precision", 64, "", [](GuardedString& s) { s.append_double_with_precision(1.0 / 3, INT_MAX); },
         "0.33333333333333331482961625624"},
        {"smallest subnormal", 64, "", [](GuardedString& s) { s.append_double_with_precision(5e-324, 1074); },
         "0.00000000000000000000000000000"},
        {"infinity", 32, "", [=](GuardedString& s) { s.append_double_with_precision(inf, 3); }, "inf"},
        {"minus infinity", 32, "", [=](GuardedString& s) { s << -inf; }, "-inf"},
        {"float infinity", 32, "", [=](GuardedString& s) { s << static_cast<float>(inf); }, "inf"},
        {"NaN", 32, "", [=](GuardedString& s) { s << nan; }, "nan"},
        {"NaN with the sign bit", 32, "", [=](GuardedString& s) { s << std::copysign(nan, -1.0); }, "-nan"},
        {"cut keeps the leading part", 6, "ab", [](GuardedString& s) { s << -2.5; }, "ab-2.5"},
        {"cut before the point", 4, "ab", [](GuardedString& s) { s << 123.0f; }, "ab12"},
        {"infinity cut", 2, "", [=](GuardedString& s) { s << -inf; }, "-i"},
    });
}

// Hosts may switch the C locale; the decimal point stays '.'.
TEST(ZTFixedStringFormatting, DecimalPointIgnoresTheCLocale)
{
    // A null name only asks for the current setting. The answer is copied into a string because a
    // later setlocale call may overwrite the buffer it points to.
    const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
    // The same locale goes by different names on different systems, and which ones are installed
    // varies, so the first usable one is taken.
    const char* const candidates[] = {"de_DE.UTF-8", "de_DE.utf8",          "de_DE",
                                      "fr_FR.UTF-8", "German_Germany.1252", "ps_AF.UTF-8"};
    const char* chosen = nullptr;
    for (const char* name : candidates) {
        // setlocale returns null and changes nothing for an unknown name. A name it accepts may
        // still use '.', which would prove nothing here, so the decimal point in force is checked
        // as well.
        if (std::setlocale(LC_NUMERIC, name) != nullptr && std::strcmp(std::localeconv()->decimal_point, ".") != 0) {
            chosen = name;
            break;
        }
    }
    if (chosen == nullptr) {
        // A candidate that was accepted but kept '.' may still be in effect, so the old setting is
        // restored before the test is skipped.
        std::setlocale(LC_NUMERIC, saved.c_str());
        GTEST_SKIP() << "no C locale with a decimal point other than '.' is installed";
    }
    SCOPED_TRACE(chosen);
    // Room enough for all three numbers: 12, 8 and 31 characters with two spaces make 53, so
    // nothing is cut by the capacity.
    GuardedString s(64);
    s << 1.5 << ' ' << -2.25f << ' ';
    s.append_double_with_precision(1e30, 10);
    // The locale belongs to the whole process. It is restored before the result is checked, so
    // that later tests run under the setting they expect.
    std::setlocale(LC_NUMERIC, saved.c_str());
    EXPECT_EQ(text_of(s), "1.5000000000 -2.25000 1000000000000000019884624838656");
}

// ---- comparison ----

TEST(ZTFixedStringCompare, OrdinaryAndCaseInsensitive)
{
    // compare gives only -1, 0 or 1, while the case-insensitive form gives the difference of the
    // folded bytes, with 0 for a text that has ended: "ab" against "abc" is 0 - 99. The order can
    // change with folding: '_' (95) is above 'A' (65) but below 'a' (97), hence 1 and -2.
    const struct {
        std::string left, right;  // the right side is also used as a C text, up to its NUL
        int compare, case_insensitive;
    } cases[] = {
        {"abc", "abd", -1, -1},
        {"abd", "abc", 1, 1},
        {"ab", "abc", -1, -99},
        {"abc", "ab", 1, 99},
        {"", "", 0, 0},
        {"", "a", -1, -97},
        {"\xE9", "z", 1, 0xE9 - 'z'},
        {"Hello", "hELLO", -1, 0},
        {"AZ", "az", -1, 0},        // both ends of the letters fold
        {"@", "`", -1, '@' - '`'},  // their neighbours do not
        {"abc", "ABD", 1, -1},
        {"_", "A", 1, -2},  // '_' sorts before every letter once letters fold to lower case
        {"[", "a", -1, '[' - 'a'},
        {"\xC9", "\xE9", -1, 0xC9 - 0xE9},  // no folding above 0x7F
        {"ab\0x"s, "ab", 0, 0},             // a NUL inside the text ends the comparison
        {"ab", "ab\0x"s, 0, 0},
        {"a\0b"s, "a\0c"s, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("\"" + c.left + "\" against \"" + c.right + "\"");
        GuardedString left(16), right(16);
        // Stored by count, so that the rows with a NUL really hold the characters behind it and
        // show that the comparison ignores them.
        left.assign(c.left.data(), static_cast<std::uint32_t>(c.left.size()));
        right.assign(c.right.data(), static_cast<std::uint32_t>(c.right.size()));
        EXPECT_EQ(left.compare(c.right.c_str()), c.compare);
        // The overloads for C texts and for strings must agree on every row, in spite of finding
        // the end of the right side in different ways.
        EXPECT_EQ(left.compare(right), c.compare);
        EXPECT_EQ(left.case_insensitive_compare(c.right.c_str()), c.case_insensitive);
        EXPECT_EQ(left.case_insensitive_compare(right), c.case_insensitive);
    }
}

TEST(ZTFixedStringCompare, NullTextAndOverwrittenTerminators)
{
    GuardedString s(8), other(8);
    // The string is still empty here, so a null text is not the same as an empty one: it sorts
    // before everything, and even an empty string compares greater.
    EXPECT_EQ(s.compare(static_cast<const char*>(nullptr)), 1);
    EXPECT_EQ(s.case_insensitive_compare(static_cast<const char*>(nullptr)), 1);

    // Both terminators are written again first, the other's too although it is
    // passed as a constant reference.
    s = "abc";
    other = "ABC";
    s[3] = 'x';
    other[3] = 'x';
    // Forces the overload for constant strings; the byte behind the text changes even through this
    // reference.
    const ZTFixedStringBase& cother = other;
    EXPECT_EQ(s.case_insensitive_compare(cother), 0);
    EXPECT_EQ(s.storage()[3], '\0');
    EXPECT_EQ(other.storage()[3], '\0');
    // The comparison before has just repaired this terminator, so it is overwritten again to test
    // the other function on its own.
    other[3] = 'x';
    EXPECT_EQ(s.compare(cother), 1);
    EXPECT_EQ(other.storage()[3], '\0');
    s[3] = 'x';
    // If the 'x' counted as text, "abcx" would compare greater and the result would be 1.
    EXPECT_EQ(s.compare("abc"), 0);
}

// ---- searching ----

TEST(ZTFixedStringSearch, CharacterAndSubstring)
{
    // The search covers exactly the stored length. A NUL at place 2 of "ab", NUL, "c" is therefore
    // found, while in "abc" the only NUL is the terminator at place 3 and the answer is npos.
    const struct {
        std::string text;
        char character;
        std::uint32_t found;
    } characters[] = {
        {"hello", 'l', 2},    {"hello", 'z', npos}, {"", 'a', npos},
        {"", '\0', npos},     {"ab\0c"s, '\0', 2},  // a NUL inside the text is found
        {"abc", '\0', npos},                        // but never the terminator
        {"a\xE9", '\xE9', 1},
    };
    for (const auto& c : characters) {
        SCOPED_TRACE(c.text + " / " + c.character);
        GuardedString s(16);
        s.assign(c.text.data(), static_cast<std::uint32_t>(c.text.size()));
        EXPECT_EQ(s.find(c.character), c.found);
    }

    // A null and an empty needle are both never found, not even in an empty text. In "aaab" the
    // needle "aab" fails at place 0 on its third character, and the search has to go on from place
    // 1, not from where it failed.
    const struct {
        std::string text;
        const char* needle;
        std::uint32_t found;
    } needles[] = {
        {"hello", "lo", 3},     {"hello", "hello", 0}, {"hello", "hello!", npos}, {"hello", "", npos},
        {"", "", npos},         {"", "a", npos},       {"hello", nullptr, npos},  {"aaab", "aab", 1},
        {"ab\0cd"s, "cd", 3},    // NUL bytes of the text are ordinary bytes here
        {"ab\0cd"s, "b\0c", 1},  // the needle ends at its NUL: "b"
        {"abcab", "ab", 0},     {"xxab", "ab", 2},
    };
    for (const auto& c : needles) {
        // Adding a null pointer to a std::string is undefined, so the trace puts a word in its
        // place.
        SCOPED_TRACE(c.text + " / " + (c.needle ? c.needle : "(null)"));
        GuardedString s(16);
        s.assign(c.text.data(), static_cast<std::uint32_t>(c.text.size()));
        EXPECT_EQ(s.find(c.needle), c.found);
    }
}

TEST(ZTFixedStringSearch, SetSearches)
{
    const struct {
        std::string text;
        const char* set;
        // The lowest place that may be reported. At the length or beyond it, npos included, all
        // four searches find nothing.
        std::uint32_t pos;
        // For "hello" and the set "lo" from 0: the first member is 'l' at 2, the last is 'o' at 4,
        // the first non-member is 'h' at 0 and the last is 'e' at 1. From 3 on only members
        // remain, so the last two become npos.
        std::uint32_t first_of, last_of, first_not_of, last_not_of;
    } cases[] = {
        {"hello", "lo", 0, 2, 4, 0, 1},
        {"hello", "lo", 3, 3, 4, npos, npos},
        {"hello", "lo", 5, npos, npos, npos, npos},
        {"hello", "lo", npos, npos, npos, npos, npos},
        {"hello", "xyz", 0, npos, npos, 0, 4},
        {"hello", "l", 0, 2, 3, 0, 4},
        {"hello", "h", 1, npos, npos, 1, 4},  // pos is the lowest position, for the last_ ones too
        {"  ab ", " ", 0, 0, 4, 2, 3},
        {"   ", " ", 0, 0, 2, npos, npos},
        {"hello", "", 0, npos, npos, 0, 4},
        {"hello", nullptr, 1, npos, npos, 1, 4},  // a null set is the empty set
        {"", "a", 0, npos, npos, npos, npos},
        // A NUL inside the text ends the *_of scans but is a non-member for the *_not_of ones.
        {"a\0a"s, "a", 0, 0, 0, 1, 1},
        {"a\0a"s, "a", 1, npos, npos, 1, 1},
        {"b\0ab"s, "b", 2, 3, 3, 2, 2},
        {"aa\0aa"s, "a", 0, 0, 1, 2, 2},
        {"\xE9x\xE9", "\xE9", 0, 0, 2, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text + " / " + (c.set ? c.set : "(null)") + " / " + std::to_string(c.pos));
        GuardedString s(16);
        s.assign(c.text.data(), static_cast<std::uint32_t>(c.text.size()));
        // For the two member searches the NUL that ends the scan is the first one at pos or later:
        // in "b", NUL, "ab" a search from 2 starts behind the NUL and finds 'b' at 3.
        EXPECT_EQ(s.find_first_of(c.set, c.pos), c.first_of);
        EXPECT_EQ(s.find_last_of(c.set, c.pos), c.last_of);
        EXPECT_EQ(s.find_first_not_of(c.set, c.pos), c.first_not_of);
        EXPECT_EQ(s.find_last_not_of(c.set, c.pos), c.last_not_of);
    }
    GuardedString s(8);
    s = "abca";
    EXPECT_EQ(s.find_last_of("a"), 3u);  // pos defaults to 0
}

// With the terminator overwritten, scans stop at the text's end instead of
// running through the storage and on into the guard bytes.
TEST(ZTFixedStringSearch, ScansStopAtTheEndOfTheTextWhenTheTerminatorIsGone)
{
    // A set made of the byte that surrounds the storage: a scan that ran out of the string would
    // find a member there and return a position instead of npos.
    const char guard[] = {GuardedStorage::guard_byte, '\0'};
    GuardedString s(8, '#');
    s = "ab";
    // Place 2 is where the terminator stood. The fill has the same character, so from here to the
    // end of the storage each byte is a member of the sets that contain '#'.
    s[2] = '#';  // storage now holds "ab######" and '#' at the limit: no NUL anywhere
    for (const char* set : {"#", guard, "#\xA5z"}) {
        EXPECT_EQ(s.find_first_of(set, 0), npos);
        EXPECT_EQ(s.find_last_of(set, 0), npos);
    }
    // Both characters of the text are members, and the '#' behind them is not. The answer npos
    // shows that the byte at the length is not taken for a non-member.
    EXPECT_EQ(s.find_first_not_of("ab", 0), npos);
    EXPECT_EQ(s.find_last_not_of("ab", 0), npos);
    EXPECT_EQ(s.find_first_not_of("a", 0), 1u);
    EXPECT_EQ(s.find_last_not_of("b", 0), 0u);
    EXPECT_EQ(s.find('#'), npos);
    // A needle that would match only across the end of the text, with its second character in the
    // terminator's place.
    EXPECT_EQ(s.find("b#"), npos);

    // Nothing in the text matches, so neither the length nor a single byte may change, the
    // overwritten terminator included.
    s.erase_all_of("#");  // a naive loop would find '#' at the length and never end
    EXPECT_EQ(text_of(s), "ab");
    EXPECT_EQ(s.storage()[2], '#') << "nothing removed, nothing written";
    s.erase_all_not_of("ab#");
    EXPECT_EQ(text_of(s), "ab");
    // The first real removal: 'b' moves to place 0, and place 1, now vacated, gets a NUL.
    s.erase_all_of("a");
    EXPECT_EQ(text_of(s), "b");
    // Place 2 still holds '#', so the erase_all_not_of call that removed nothing did not write
    // there either. Only places 0 and 1 have changed.
    EXPECT_EQ(s.storage_image(), "b\0######"s + "#");
    EXPECT_TRUE(s.guards_intact());

    // Storage of exactly capacity + 1 bytes with no NUL in it, for the sanitizers.
    std::unique_ptr<char[]> exact(new char[5]);
    // Five bytes for capacity 4, with nothing around them. Reading one byte too far leaves the
    // heap block, which a memory checker reports even if the result happens to be right.
    StringOver full(exact.get(), 4);
    full = "abcd";
    // The text fills the capacity, so its terminator is the last byte of the block, and replacing
    // it leaves nothing for a scan to stop at except the length.
    full[4] = 'x';
    EXPECT_EQ(full.find_first_of("x", 0), npos);
    // 'x' is in the set and stands at place 4, directly behind the text; the right answer is the
    // 'd' at 3.
    EXPECT_EQ(full.find_last_of("xd", 1), 3u);
    EXPECT_EQ(full.find_first_not_of("abcd", 0), npos);
    EXPECT_EQ(full.find_last_not_of("bcd", 0), 0u);
    full.erase_all_not_of("bd");
    EXPECT_EQ(text_of(full), "bd");
}

// ---- erasure ----

TEST(ZTFixedStringErase, RangesAndSets)
{
    // A null set is an empty one: erase_all_of then removes nothing, and erase_all_not_of removes
    // everything.
    const char* const null_set = nullptr;
    // Erasing from 1 with count 2 takes "bc" out of "abcde". A count that reaches past the end is
    // cut to what is there, so npos and 100 both mean the rest, and starting at the length does
    // nothing. A range moves NULs like other bytes, but erase_all_of searches only up to the first
    // one.
    run_edit_cases({
        {"middle", 8, "abcde", [](GuardedString& s) { s.erase(1, 2); }, "ade"},
        {"to the end by npos", 8, "abcde", [](GuardedString& s) { s.erase(3, npos); }, "abc"},
        {"to the end by default", 8, "abcde", [](GuardedString& s) { s.erase(3); }, "abc"},
        {"count past the end", 8, "abcde", [](GuardedString& s) { s.erase(1, 100); }, "a"},
        {"everything", 8, "abcde", [](GuardedString& s) { s.erase(0, 5); }, ""},
        {"last character", 8, "abcde", [](GuardedString& s) { s.erase(4, 1); }, "abcd"},
        {"at the end does nothing", 8, "abcde", [](GuardedString& s) { s.erase(5, 1); }, "abcde"},
        {"count 0 does nothing", 8, "abcde", [](GuardedString& s) { s.erase(0, 0); }, "abcde"},
        {"NUL bytes move like others", 8, "a\0b\0c"s, [](GuardedString& s) { s.erase(1, 1); }, "ab\0c"s},
        {"all of a set", 8, "a-b--c", [](GuardedString& s) { s.erase_all_of("-"); }, "abc"},
        {"all of a set, several members", 16, "x1y22z", [](GuardedString& s) { s.erase_all_of("21"); }, "xyz"},
        {"all of the empty set", 8, "a-b", [](GuardedString& s) { s.erase_all_of(""); }, "a-b"},
        {"all of a null set", 8, "a-b", [=](GuardedString& s) { s.erase_all_of(null_set); }, "a-b"},
        {"all of, everything", 8, "---", [](GuardedString& s) { s.erase_all_of("-"); }, ""},
        {"all of stops at a NUL inside", 8, "a-\0-b"s, [](GuardedString& s) { s.erase_all_of("-"); }, "a\0-b"s},
        {"all not of a set", 8, "a1b2c3", [](GuardedString& s) { s.erase_all_not_of("0123456789"); }, "123"},
        {"all not of the empty set", 8, "abc", [](GuardedString& s) { s.erase_all_not_of(""); }, ""},
        {"all not of a null set", 8, "abc", [=](GuardedString& s) { s.erase_all_not_of(null_set); }, ""},
        {"all not of, nothing to remove", 8, "abc", [](GuardedString& s) { s.erase_all_not_of("cba"); }, "abc"},
        {"all not of removes NUL bytes", 8, "1\0 2\xE9"s, [](GuardedString& s) { s.erase_all_not_of("12"); }, "12"},
    });
}

// What an erasure leaves behind the text is what removing one character at a
// time, each removal writing a terminator, leaves; resize can expose it.
TEST(ZTFixedStringErase, BytesLeftBehindTheText)
{
    // In the first row "de" moves to place 1 and a NUL goes to 3, while the old 'e' at 4 and the
    // old terminator at 5 remain. In the second, three characters go, so places 3 to 5 become NUL
    // in front of the old terminator at 6. Code that only moved the rest down in one go would
    // leave other bytes there.
    const struct {
        const char* what;
        std::string initial;
        std::function<void(GuardedString&)> edit;
        std::string image;  // all 9 storage bytes; '#' was never written
    } cases[] = {
        {"erase moves down and writes one terminator", "abcde", [](GuardedString& s) { s.erase(1, 2); },
         "ade\0e\0###"s},
        {"erase_all_of leaves NUL in every vacated place", "a-b--c", [](GuardedString& s) { s.erase_all_of("-"); },
         "abc\0\0\0\0##"s},
        {"erase_all_not_of too", "a1b2c3", [](GuardedString& s) { s.erase_all_not_of("123"); }, "123\0\0\0\0##"s},
        {"erase_all_of with a NUL inside keeps the tail", "a-\0-b"s, [](GuardedString& s) { s.erase_all_of("-"); },
         "a\0-b\0\0###"s},
        {"a shorter assignment leaves the old bytes", "abcdef", [](GuardedString& s) { s = "xy"; }, "xy\0def\0##"s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The fill makes untouched places recognisable: a '#' in the image shows that neither the
        // initial text nor the edit wrote there.
        GuardedString s(8, '#');
        s.assign(c.initial.data(), static_cast<std::uint32_t>(c.initial.size()));
        c.edit(s);
        EXPECT_EQ(s.storage_image(), c.image);
        EXPECT_TRUE(s.guards_intact());
    }
}

// ---- case mapping ----

TEST(ZTFixedStringCase, AsciiLettersOnly)
{
    // Literals with high bytes are split where a letter that is also a hexadecimal digit follows,
    // since "\xC9A" would be read as one escape. The characters '@', '[', '`' and '{' stand
    // directly beside the two ranges of letters, so a bound that is off by one would change them.
    // Mapping goes by length, so letters behind a NUL are changed as well.
    run_edit_cases({
        {"upper", 16, "abc-xyz", [](GuardedString& s) { s.to_upper(); }, "ABC-XYZ"},
        {"lower", 16, "ABC-XYZ", [](GuardedString& s) { s.to_lower(); }, "abc-xyz"},
        {"lower leaves high bytes", 16,
         "\xC9"
         "A\xE9",
         [](GuardedString& s) { s.to_lower(); },
         "\xC9"
         "a\xE9"},
        {"upper leaves high bytes", 16,
         "\xE9"
         "a\xC9",
         [](GuardedString& s) { s.to_upper(); },
         "\xE9"
         "A\xC9"},
        {"neighbours of the letters", 16, "@[`{",
         [](GuardedString& s) {
             // Both mappings run in a row, and the characters must come through each of them
             // unchanged.
             s.to_upper();
             s.to_lower();
         },
         "@[`{"},
        {"past a NUL inside", 16, "a\0b"s, [](GuardedString& s) { s.to_upper(); }, "A\0B"s},
        {"empty", 16, "", [](GuardedString& s) { s.to_lower(); }, ""},
    });
}

}  // namespace
}  // namespace wahkern::test
