// Wah filter and output stage behaviours: gains at the band edges, bypass and output
// gain, the shape values reported to the host, and decay without denormals.
#include <gtest/gtest.h>

#include <cmath>

#include "support/blocks.h"
#include "support/rig.h"
#include "support/run.h"
#include "support/variants.h"

namespace wahkern::test {
namespace {

class WahFilter : public ::testing::TestWithParam<VariantTraits> {
protected:
    GuitarWahWahMprocFn mono = loaded_variant(GetParam().name).mono();
    WahCoefficients c = realistic_block(false);
    WahState s{};

    // Only the low-pass share, at unity (1/16), at both ends of the sweep.
    void lowpass_only()
    {
        c.lowpass_mix_min = c.lowpass_mix_max = 1.0f / 16;
        c.bandpass_mix_min = c.bandpass_mix_max = 0.0f;
        c.highpass_mix_min = c.highpass_mix_max = 0.0f;
        c.output_gain = 1.0f;
    }
};

TEST_P(WahFilter, UnityLowpassPassesAConstantUnchanged)
{
    lowpass_only();
    for (float position : {0.001f, 0.5f, 1.0f}) {
        SCOPED_TRACE(position);
        c.manual_position = position;
        s = WahState{};
        const auto out = run_mono(mono, c, s, std::vector<float>(20000, 0.25f));
        EXPECT_NEAR(out.back(), 0.25f, 1e-6f);
    }
}

TEST_P(WahFilter, UnityHighpassPassesAlternatingSamplesAndBlocksDc)
{
    c.lowpass_mix_min = c.lowpass_mix_max = 0.0f;
    c.bandpass_mix_min = c.bandpass_mix_max = 0.0f;
    c.highpass_mix_min = c.highpass_mix_max = 1.0f / 16;
    c.output_gain = 1.0f;
    std::vector<float> nyquist(20000), dc(20000, 0.25f);
    for (std::size_t i = 0; i < nyquist.size(); ++i)
        nyquist[i] = i % 2 ? -0.25f : 0.25f;
    const auto out = run_mono(mono, c, s, nyquist);
    EXPECT_NEAR(std::fabs(out.back()), 0.25f, 1e-5f);
    s = WahState{};
    EXPECT_NEAR(run_mono(mono, c, s, dc).back(), 0.0f, 1e-6f);
}

TEST_P(WahFilter, BypassIsTheDryInputBitForBitWhileTheStateAdvances)
{
    auto signal = guitar_signal(2000, 6);
    signal[10] = 1e-40f;  // subnormal
    signal[11] = -0.0f;
    WahState wet_state{};
    run_mono(mono, c, wet_state, signal);

    c.bypass = 7;
    const auto out = run_mono(mono, c, s, signal);
    for (std::size_t i = 0; i < signal.size(); ++i) {
        ASSERT_EQ(bits(out[i]), bits(signal[i])) << "frame " << i;
    }
    EXPECT_TRUE(same_words(s, wet_state));
}

TEST_P(WahFilter, OutputGainZeroSilencesWhileTheStateAdvances)
{
    const auto signal = guitar_signal(2000, 7);
    WahState reference_state{};
    run_mono(mono, c, reference_state, signal);
    c.output_gain = 0.0f;
    for (float y : run_mono(mono, c, s, signal)) {
        ASSERT_EQ(y, 0.0f);
    }
    EXPECT_TRUE(same_words(s, reference_state));
}

// The shape values in force at the ends of the sweep are the end fields themselves, bit
// for bit: at control value 1 (a manual position of 1, reached in the first frame with
// an attack pole of 0) the maximum-end fields, at control value 0 (a pole of 1 holds it
// there) the minimum-end fields. Between the ends the reference-differential tests
// compare them with the reference model.
TEST_P(WahFilter, ShapeValuesInForceAreReportedToTheHost)
{
    c.lowpass_mix_min = 0.01f;
    c.lowpass_mix_max = 0.03f;
    c.bandpass_mix_min = 0.05f;
    c.bandpass_mix_max = 0.07f;
    c.highpass_mix_min = 0.002f;
    c.highpass_mix_max = 0.006f;
    c.resonance_min = 0.25f;
    c.resonance_max = 0.5f;
    c.attack_coef = 0.0f;
    c.manual_position = 1.0f;
    run_mono(mono, c, s, {0.1f});
    EXPECT_EQ(s.smooth4, 1.0f);
    EXPECT_EQ(bits(s.cur_lowpass_mix), bits(c.lowpass_mix_max));
    EXPECT_EQ(bits(s.cur_bandpass_mix), bits(c.bandpass_mix_max));
    EXPECT_EQ(bits(s.cur_highpass_mix), bits(c.highpass_mix_max));
    EXPECT_EQ(bits(s.cur_resonance), bits(c.resonance_max));

    c.attack_coef = c.release_coef = 1.0f;
    s = WahState{};
    run_mono(mono, c, s, {0.1f, 0.2f});
    EXPECT_EQ(s.smooth4, 0.0f);
    EXPECT_EQ(bits(s.cur_lowpass_mix), bits(c.lowpass_mix_min));
    EXPECT_EQ(bits(s.cur_bandpass_mix), bits(c.bandpass_mix_min));
    EXPECT_EQ(bits(s.cur_highpass_mix), bits(c.highpass_mix_min));
    EXPECT_EQ(bits(s.cur_resonance), bits(c.resonance_min));
}

bool is_subnormal(float f)
{
    return std::fpclassify(f) == FP_SUBNORMAL;
}

TEST_P(WahFilter, AnImpulseDecaysWithoutEverStoringADenormal)
{
    c.resonance_min = c.resonance_max = 12.0f / 16;
    c.manual_position = 0.7f;
    std::vector<float> signal(1, 0.9f);
    signal.resize(200000, 0.0f);
    std::vector<float> out(1);
    PortBuffer in{nullptr, 1, 1, 0, 0}, op{out.data(), 1, 1, 0, 0};
    bool reached_zero = false;
    for (std::size_t i = 0; i < signal.size(); ++i) {
        in.data = &signal[i];
        mono(&in, 1, 1, &op, 1, 0, &c, &s);
        const float words[] = {s.det_x1,  s.det_x2, s.det_y1, s.det_y2, s.smooth1, s.smooth2, s.smooth3,
                               s.smooth4, s.wah_x1, s.wah_x2, s.wah_y1, s.wah_y2,  out[0]};
        // The residue is a rounding error, not a recursion value: once the output sits at
        // the offset's level (1e-30) it can be smaller than the smallest normal number,
        // and only a guard with flush-to-zero keeps it out of denormal range.
        if (GetParam().guard != Guard::none) {
            ASSERT_FALSE(is_subnormal(s.wah_residue)) << "frame " << i;
        }
        for (std::size_t w = 0; w < std::size(words); ++w) {
            ASSERT_FALSE(is_subnormal(words[w])) << "frame " << i << ", word " << w << ": " << words[w];
        }
        reached_zero = s.wah_y1 == 0.0f && s.wah_y2 == 0.0f && s.det_y1 == 0.0f && s.wah_residue == 0.0f;
    }
    // With the offset the memories settle at its level; without it (flushed by the
    // guard instead) they decay to exact zero.
    EXPECT_EQ(reached_zero, !GetParam().denormal_offset);
    if (GetParam().denormal_offset) {
        EXPECT_GT(std::fabs(s.wah_y1), 1e-32f);
        EXPECT_LT(std::fabs(s.wah_y1), 1e-27f);
    }
}

INSTANTIATE_TEST_SUITE_P(AllVariants, WahFilter, ::testing::ValuesIn(all_variants()), VariantName());

}  // namespace
}  // namespace wahkern::test
