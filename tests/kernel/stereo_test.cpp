// The stereo entry point: its three checks, one shared wah position from the detector
// mix, two filters with their own memories, strides and buffer sharing, bypass and NaN.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "support/blocks.h"
#include "support/rig.h"
#include "support/run.h"
#include "support/variants.h"

namespace wahkern::test {
namespace {

// Runs the stereo entry point of each variant and checks it against untouched buffers, a plain
// stereo run or the mono function. The mono comparisons work because the shared part of the stereo
// blocks has the mono layout: its coefficients can drive a mono run and its state can be compared
// with the mono state. Each test gets a fresh fixture, so changes to `c` and `s` do not leak into
// the next one. Within a test, the state must be copied before the first call that advances it.
class Stereo : public ::testing::TestWithParam<VariantTraits> {
protected:
    const LoadedVariant& variant = loaded_variant(GetParam().name);
    // Initialised from `variant`, which must therefore stay declared above it.
    GuitarWahWahSprocFn stereo = variant.stereo();
    WahStereoCoefficients c = realistic_stereo_block(true, 0.3f);
    WahStereoState s = state_with_host_words<WahStereoState>();
    std::vector<float> left = guitar_signal(700, 10), right = guitar_signal(700, 11);
};

TEST_P(Stereo, CallsThatWriteNothing)
{
    struct Case {
        const char* what;
        std::int32_t input_count, output_count, first_valid, frame_count;
        bool null_inputs = false, null_outputs = false;
    };
    // Unlike the mono call, a wrong count here leaves the outputs alone instead of filling them
    // with silence. The row with three inputs passes only two records, so the count has to be
    // rejected before a third is read.
    const Case cases[] = {
        {"one input", 1, 2, 1, 16},
        {"three inputs", 3, 2, 1, 16},
        {"one output", 2, 1, 1, 16},
        {"three outputs", 2, 3, 1, 16},
        {"first input invalid", 2, 2, 0, 16},
        {"first input valid 2", 2, 2, 2, 16},
        {"no frames", 2, 2, 1, 0},
        {"negative frames", 2, 2, 1, -3},
        // Null record arrays with both counts right: never dereferenced.
        {"null inputs", 2, 2, 1, 16, true, false},
        {"null outputs", 2, 2, 1, 16, false, true},
        {"null inputs and outputs", 2, 2, 1, 16, true, true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        Channel il(16, 1), ir(16, 1), ol(16, 1), orr(16, 1);
        for (auto* ch : {&il, &ir}) {
            for (auto& f : ch->slots)
                f = 0.5f;
        }
        il.port.valid = k.first_valid;
        // The records are copied into the arrays, so the valid word has to be set before this line
        // to reach the call.
        PortBuffer ins[2] = {il.port, ir.port}, outs[2] = {ol.port, orr.port};
        const WahStereoState before = s;
        stereo(k.null_inputs ? nullptr : ins, k.input_count, k.frame_count, k.null_outputs ? nullptr : outs,
               k.output_count, 0, &c, &s);
        EXPECT_TRUE(ol.untouched());
        EXPECT_TRUE(orr.untouched());
        EXPECT_TRUE(same_words(before, s));
    }
}

TEST_P(Stereo, OnlyTheFirstInputsValidWordCounts)
{
    WahStereoState expected_state = s;
    const auto expected = run_stereo(stereo, c, expected_state, left, right);
    std::vector<float> l = left, r = right, ol(700), orr(700);
    // The right input and the left output carry 0 and the right output carries 7 as their valid
    // word; the result must still equal the plain run.
    PortBuffer ins[2] = {{l.data(), 1, 1, 0, 0}, {r.data(), 1, 0, 0, 0}};
    PortBuffer outs[2] = {{ol.data(), 1, 0, 0, 0}, {orr.data(), 1, 7, 0, 0}};
    stereo(ins, 2, 700, outs, 2, 0, &c, &s);
    EXPECT_EQ(ol, expected.left);
    EXPECT_EQ(orr, expected.right);
    EXPECT_TRUE(same_words(s, expected_state));
}

// Stereo with the same signal on both sides and detector_mix 0 is the mono effect, as
// long as the envelope stays below the ceiling (above it the two form ceiling - floor
// in different precisions).
TEST_P(Stereo, SameSignalOnBothSidesIsTheMonoEffect)
{
    for (bool auto_mode : {true, false}) {
        SCOPED_TRACE(auto_mode ? "auto" : "manual");
        const auto quiet = guitar_signal(3000, 12, 0.05f);
        // With a mix of 0 the detector input is 1 * left + 0 * right, which is the mono signal
        // itself for finite samples.
        WahStereoCoefficients sc = realistic_stereo_block(auto_mode, 0.0f);
        WahStereoState ss{};
        WahState ms{};
        const auto st = run_stereo(stereo, sc, ss, quiet, quiet);
        const auto mono = run_mono(variant.mono(), sc.shared, ms, quiet);
        EXPECT_EQ(st.left, mono);
        EXPECT_EQ(st.right, mono);
        EXPECT_TRUE(same_words(ss.shared, ms));
        // The right filter's memory lies outside the shared block, so the comparison above does
        // not cover it. With equal inputs it must end where the mono filter does.
        EXPECT_EQ(bits(ss.wahR_y1), bits(ms.wah_y1));
    }
}

// The detector hears (1 - m) * left + m * right, formed in single precision and with no
// limit on m: the shared control value is the mono one for that mixed signal.
TEST_P(Stereo, ControlValueFollowsTheDetectorMix)
{
    const auto l = guitar_signal(3000, 13, 0.04f), r = guitar_signal(3000, 14, 0.03f);
    for (float m : {0.0f, 1.0f, 0.3f, 2.0f, -1.0f}) {
        SCOPED_TRACE(m);
        WahStereoCoefficients sc = realistic_stereo_block(true, m);
        WahStereoState ss{};
        run_stereo(stereo, sc, ss, l, r);
        std::vector<float> mixed(l.size());
        for (std::size_t i = 0; i < l.size(); ++i) {
            // Rounds to single precision at each step, in the order share, products, sum; another
            // grouping could change the last bit. A mix of 2 gives -left + 2 * right, and -1 gives
            // 2 * left - right.
            const float left_share = 1.0f - m;
            const float a = left_share * l[i], b = m * r[i];
            mixed[i] = a + b;
        }
        WahState ms{};
        run_mono(variant.mono(), sc.shared, ms, mixed);
        // Only detector and control values are compared. The filter memories differ by design,
        // since the stereo filters take the separate channels while the mono filter takes the mix.
        EXPECT_EQ(bits(ss.shared.smooth4), bits(ms.smooth4));
        EXPECT_EQ(bits(ss.shared.det_y1), bits(ms.det_y1));
        EXPECT_EQ(bits(ss.shared.cur_resonance), bits(ms.cur_resonance));
    }
}

TEST_P(Stereo, BypassHandsBothInputsThroughWhileEverythingAdvances)
{
    WahStereoState wet = s;
    // The wet run works on a copy and comes before bypass is set, so both runs start from the same
    // state and differ in that one field.
    run_stereo(stereo, c, wet, left, right);
    c.shared.bypass = 1;
    const auto out = run_stereo(stereo, c, s, left, right);
    for (std::size_t i = 0; i < left.size(); ++i) {
        ASSERT_EQ(bits(out.left[i]), bits(left[i]));
        ASSERT_EQ(bits(out.right[i]), bits(right[i]));
    }
    // Equal states mean that bypass skips no detector or filter step, so processing can resume
    // later as if it had been wet throughout.
    EXPECT_TRUE(same_words(s, wet));
}

TEST_P(Stereo, BuffersStridesAndSharing)
{
    const std::size_t n = 64;
    WahStereoState ref_state = s;
    const auto l = std::vector<float>(left.begin(), left.begin() + n),
               r = std::vector<float>(right.begin(), right.begin() + n);
    const auto expected = run_stereo(stereo, c, ref_state, l, r);

    {
        SCOPED_TRACE("four different strides: 1, 2, 3 and -1");
        // At stride -1 the right output starts in slot 63 and frame k lands in slot 63 - k.
        Channel il(n, 1), ir(2 * n, 2), ol(3 * n, 3), orr(n, -1, n - 1);
        for (std::size_t k = 0; k < n; ++k) {
            il.port.data[k] = l[k];
            ir.port.data[2 * k] = r[k];
        }
        PortBuffer ins[2] = {il.port, ir.port}, outs[2] = {ol.port, orr.port};
        WahStereoState st = s;
        stereo(ins, 2, std::int32_t(n), outs, 2, 0, &c, &st);
        for (std::size_t k = 0; k < n; ++k) {
            EXPECT_EQ(bits(ol.port.data[3 * k]), bits(expected.left[k]));
            EXPECT_EQ(bits(orr.port.data[-std::ptrdiff_t(k)]), bits(expected.right[k]));
            // Slots between the left output's frames must keep the sentinel; the last one looked
            // at is 190 of 192.
            EXPECT_EQ(bits(ol.slots[3 * k + 1]), kSentinelBits);
        }
        EXPECT_TRUE(same_words(st, ref_state));
    }
    {
        SCOPED_TRACE("crossed in place");
        std::vector<float> a = l, b = r;
        PortBuffer ins[2] = {{a.data(), 1, 1, 0, 0}, {b.data(), 1, 1, 0, 0}};
        // Left output overwrites the right input and the reverse. Both samples of a frame must be
        // read before either result is stored, or one filter would take the other's output as its
        // input.
        PortBuffer outs[2] = {{b.data(), 1, 1, 0, 0}, {a.data(), 1, 1, 0, 0}};
        WahStereoState st = s;
        stereo(ins, 2, std::int32_t(n), outs, 2, 0, &c, &st);
        EXPECT_EQ(b, expected.left);
        EXPECT_EQ(a, expected.right);
        EXPECT_TRUE(same_words(st, ref_state));
    }
    {
        SCOPED_TRACE("both outputs on one buffer: the right channel wins");
        std::vector<float> a = l, b = r, out(n);
        PortBuffer ins[2] = {{a.data(), 1, 1, 0, 0}, {b.data(), 1, 1, 0, 0}};
        PortBuffer outs[2] = {{out.data(), 1, 1, 0, 0}, {out.data(), 1, 1, 0, 0}};
        WahStereoState st = s;
        stereo(ins, 2, std::int32_t(n), outs, 2, 0, &c, &st);
        // Each slot is written by both channels, so the right result has to be stored after the
        // left one.
        EXPECT_EQ(out, expected.right);
    }
    EXPECT_EQ(s.shared.reserved0, 0xAAAA0000u);
    EXPECT_EQ(s.shared.reserved3, 0xAAAA0003u);
}

TEST_P(Stereo, NanOnTheRightInput)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::size_t bad = 100;
    std::vector<float> r = right;
    r[bad] = nan;
    // A share of 0 does not keep the NaN out, because 0 * NaN is still NaN; the detector receives
    // it at frame 100.
    c.detector_mix = 0.0f;
    for (bool auto_mode : {true, false}) {
        SCOPED_TRACE(auto_mode ? "auto" : "manual");
        c.shared.auto_mode = auto_mode;
        WahStereoState st{};
        const auto out = run_stereo(stereo, c, st, left, r);
        for (std::size_t i = 0; i < bad; ++i) {
            ASSERT_FALSE(std::isnan(out.left[i]) || std::isnan(out.right[i])) << i;
        }
        // The NaN stays in the right filter's memory, so that output never recovers. In auto mode
        // it also reaches the shared position through the detector and spoils the left channel; in
        // manual mode the position does not follow the detector, and the left output stays a
        // number.
        for (std::size_t i = bad; i < left.size(); ++i) {
            ASSERT_TRUE(std::isnan(out.right[i])) << i;
            ASSERT_EQ(std::isnan(out.left[i]), auto_mode) << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(AllVariants, Stereo, ::testing::ValuesIn(all_variants()), VariantName());

}  // namespace
}  // namespace wahkern::test
