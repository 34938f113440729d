// The mono call contract: which calls are ignored, answered with silence or processed,
// and how buffers, strides and host words are treated. Every case runs on every variant.
#include <gtest/gtest.h>

#include "support/blocks.h"
#include "support/rig.h"
#include "support/variants.h"

namespace wahkern::test {
namespace {

// Drives the mono entry point of each variant with chosen counts, valid words, strides and
// pointers, then compares output slots and state words with what they held before or with a plain
// run. `reference_output` supplies that plain run: one call, unit strides, separate buffers,
// advancing whichever state it is given. Tests that process audio therefore copy `state` first, so
// that both runs start from the same words. Output slots begin as a sentinel pattern, which makes
// a stray write visible.
class MonoContract : public ::testing::TestWithParam<VariantTraits> {
protected:
    GuitarWahWahMprocFn mono = loaded_variant(GetParam().name).mono();
    WahCoefficients coefficients = realistic_block(true);
    WahState state = state_with_host_words<WahState>();

    // Processes `signal` with separate unit-stride buffers and returns the output.
    std::vector<float> reference_output(const std::vector<float>& signal, WahState& s)
    {
        std::vector<float> in = signal, out(signal.size());
        PortBuffer ip{in.data(), 1, 1, 0, 0}, op{out.data(), 1, 1, 0, 0};
        mono(&ip, 1, std::int32_t(signal.size()), &op, 1, 0, &coefficients, &s);
        return out;
    }
};

struct IgnoredCall {
    const char* what;
    std::int32_t valid, input_count, frame_count;
};

TEST_P(MonoContract, CallsThatWriteNothing)
{
    // Several rows break two rules at once to pin down precedence: an invalid first input or a
    // frame count of zero or less wins over a wrong input count, so not even silence is written.
    const IgnoredCall cases[] = {
        {"first input not valid (0)", 0, 1, 16},
        {"first input not valid (2)", 2, 1, 16},
        {"first input not valid (-1), wrong count too", -1, 3, 16},
        {"no inputs and no frames", 1, 0, 0},
        {"negative frame count, wrong count", 1, 2, -5},
        {"negative frame count", 1, 1, -5},
        {"zero frames", 1, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Channel in(32, 1), out(32, 1);
        // Nonzero input, so that a call which wrongly processed it would move the state.
        for (auto& f : in.slots)
            f = 0.25f;
        in.port.valid = c.valid;
        WahState before = state;
        mono(&in.port, c.input_count, c.frame_count, &out.port, 1, 0, &coefficients, &state);
        EXPECT_TRUE(out.untouched());
        EXPECT_TRUE(same_words(before, state));
    }
}

TEST_P(MonoContract, WrongInputCountAnswersWithSilenceAtTheOutputStride)
{
    // With a valid first input and frames to fill, a wrong count clears the output instead of
    // leaving it alone. Eight frames at stride 3 clear slots 0, 3, up to 21. Only one input record
    // exists, so a count of 2 or 3 must not lead the call to read a second.
    for (std::int32_t count : {0, 2, 3, -1}) {
        SCOPED_TRACE(count);
        Channel in(8, 1), out(24, 3);
        for (auto& f : in.slots)
            f = 0.5f;
        const WahState before = state;
        mono(&in.port, count, 8, &out.port, 0, 0, &coefficients, &state);
        for (std::size_t i = 0; i < out.slots.size(); ++i) {
            if (i % 3 == 0) {
                // Comparing bits demands positive zero; a plain float comparison would accept
                // -0.0f too.
                EXPECT_EQ(bits(out.slots[i]), bits(0.0f)) << "slot " << i;
            } else {
                EXPECT_EQ(bits(out.slots[i]), kSentinelBits) << "slot " << i;
            }
        }
        EXPECT_TRUE(same_words(before, state));
    }
}

// Null record arrays where the call would otherwise dereference them: no crash, nothing
// written (the stereo function never reads its records with a wrong count either).
TEST_P(MonoContract, NullRecordArraysWriteNothing)
{
    struct Case {
        const char* what;
        bool null_inputs, null_outputs;
        std::int32_t input_count;
    };
    // A wrong count with null inputs writes no silence although the output record is there,
    // because the first input's valid word cannot be read.
    const Case cases[] = {
        {"null inputs, right count", true, false, 1},  {"null inputs, wrong count", true, false, 2},
        {"null inputs and outputs", true, true, 1},    {"null outputs, right count", false, true, 1},
        {"wrong count, null outputs", false, true, 2}, {"no inputs counted, null outputs", false, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Channel in(16, 1), out(16, 1);
        for (auto& f : in.slots)
            f = 0.25f;
        const WahState before = state;
        mono(c.null_inputs ? nullptr : &in.port, c.input_count, 16, c.null_outputs ? nullptr : &out.port, 1, 0,
             &coefficients, &state);
        EXPECT_TRUE(out.untouched());
        EXPECT_TRUE(same_words(before, state));
    }
}

TEST_P(MonoContract, OutputCountIsNotConsulted)
{
    const auto signal = guitar_signal(64, 1);
    WahState s1 = state, s2 = state;
    const auto expected = reference_output(signal, s1);
    std::vector<float> in = signal, out(64);
    PortBuffer ip{in.data(), 1, 1, 0, 0}, op{out.data(), 1, 1, 0, 0};
    // The output count is 0 here and 1 in the reference run, and the argument after it is filled
    // with junk; neither may change a bit of the result.
    mono(&ip, 1, 64, &op, 0, 0xDEADBEEFu, &coefficients, &s2);
    EXPECT_EQ(out, expected);
    EXPECT_TRUE(same_words(s1, s2));
}

TEST_P(MonoContract, StridesInPlaceAndHostWords)
{
    const std::size_t n = 48;
    const auto signal = guitar_signal(n, 2);
    WahState ref_state = state;
    const auto expected = reference_output(signal, ref_state);

    struct Layout {
        const char* what;
        std::int32_t in_stride, out_stride;
        bool in_place;
    };
    const Layout layouts[] = {
        {"input 1, output 2", 1, 2, false}, {"input 3, output 1", 3, 1, false},    {"both backwards", -1, -2, false},
        {"in place, stride 1", 1, 1, true}, {"in place, stride -2", -2, -2, true},
    };
    for (const auto& l : layouts) {
        SCOPED_TRACE(l.what);
        const std::size_t in_span = n * std::size_t(std::abs(l.in_stride));
        const std::size_t out_span = n * std::size_t(std::abs(l.out_stride));
        // A negative stride needs frame 0 at the top of the buffer. For 48 frames at stride -2 the
        // span is 96 slots, so frame 0 sits in slot 95 and frame 47 in slot 1.
        Channel in(in_span, l.in_stride, l.in_stride < 0 ? in_span - 1 : 0);
        Channel out_separate(out_span, l.out_stride, l.out_stride < 0 ? out_span - 1 : 0);
        for (std::size_t k = 0; k < n; ++k)
            in.port.data[std::ptrdiff_t(k) * l.in_stride] = signal[k];
        // In place, input and output share one record, so each sample must be read before its own
        // slot is overwritten.
        Channel& out = l.in_place ? in : out_separate;
        WahState s = state;
        mono(&in.port, 1, std::int32_t(n), &out.port, 1, 0, &coefficients, &s);

        for (std::size_t k = 0; k < n; ++k) {
            EXPECT_EQ(bits(out.port.data[std::ptrdiff_t(k) * l.out_stride]), bits(expected[k])) << "frame " << k;
        }
        // Slots off the output's stride keep what they held.
        const std::vector<float>& slots = out.slots;
        for (std::size_t i = 0; i < slots.size(); ++i) {
            // The offset is counted from frame 0 and is negative for backward layouts. At stride
            // -2, offset -4 has remainder 0 and quotient 2, so it is frame 2; offset -3 leaves a
            // remainder and is off the stride.
            const std::ptrdiff_t offset = (slots.data() + i) - out.port.data;
            const bool on_stride =
                offset % l.out_stride == 0 && offset / l.out_stride >= 0 && offset / l.out_stride < std::ptrdiff_t(n);
            if (!on_stride && !l.in_place) {
                EXPECT_EQ(bits(slots[i]), kSentinelBits) << "slot " << i;
            }
        }
        EXPECT_TRUE(same_words(s, ref_state));
        EXPECT_EQ(in.port.host_word3, 0xC0FFEE03u);
        EXPECT_EQ(in.port.valid, 1);
    }
    // Each layout's state was found equal to `ref_state`, so checking the host words here covers
    // all of those runs.
    EXPECT_EQ(ref_state.reserved0, 0xAAAA0000u);
    EXPECT_EQ(ref_state.reserved1, 0xAAAA0001u);
    EXPECT_EQ(ref_state.reserved2, 0xAAAA0002u);
    EXPECT_EQ(ref_state.reserved3, 0xAAAA0003u);
}

TEST_P(MonoContract, ZeroStrideReadsOneSampleAndOverwritesOneSlot)
{
    Channel in(1, 0), out(1, 0);
    in.slots[0] = 0.3f;
    WahState s = state;
    // Ten frames pass through a single slot: the input repeats 0.3 and the output keeps only the
    // last frame. The state must still advance by ten frames, as it does for ten separate copies
    // of 0.3.
    mono(&in.port, 1, 10, &out.port, 1, 0, &coefficients, &s);
    WahState ref = state;
    const auto expected = reference_output(std::vector<float>(10, 0.3f), ref);
    EXPECT_EQ(bits(out.slots[0]), bits(expected.back()));
    EXPECT_TRUE(same_words(s, ref));
}

TEST_P(MonoContract, OneCallOrManyCallsGiveTheSameBits)
{
    const auto signal = guitar_signal(1000, 3);
    WahState whole = state;
    const auto expected = reference_output(signal, whole);

    WahState pieces = state;
    std::vector<float> out(signal.size());
    std::size_t at = 0;
    // The pieces add up to 630 frames, leaving 370 for the final call below. The 0 in the middle
    // checks that an empty call between two others does not disturb the carried state.
    for (std::size_t len : {1u, 2u, 7u, 64u, 0u, 255u, 1u, 300u}) {
        PortBuffer ip{const_cast<float*>(signal.data() + at), 1, 1, 0, 0}, op{out.data() + at, 1, 1, 0, 0};
        mono(&ip, 1, std::int32_t(len), &op, 1, 0, &coefficients, &pieces);
        at += len;
    }
    // The record's pointer is mutable, hence the cast; the output goes to `out`, not back into the
    // const signal.
    PortBuffer ip{const_cast<float*>(signal.data() + at), 1, 1, 0, 0}, op{out.data() + at, 1, 1, 0, 0};
    mono(&ip, 1, std::int32_t(signal.size() - at), &op, 1, 0, &coefficients, &pieces);
    EXPECT_EQ(out, expected);
    EXPECT_TRUE(same_words(pieces, whole));
}

INSTANTIATE_TEST_SUITE_P(AllVariants, MonoContract, ::testing::ValuesIn(all_variants()), VariantName());

}  // namespace
}  // namespace wahkern::test
