// Control path behaviours seen through the state block: the manual target, the pole
// choice, the smoother, the shift counts and the detector, on every variant.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/blocks.h"
#include "support/rig.h"
#include "support/run.h"
#include "support/variants.h"

namespace wahkern::test {
namespace {

// Drives the mono process function of each variant with small blocks and reads the smoother and
// detector words of the state block to judge the control path. Tests adjust the coefficients in c,
// run a signal through control_value_after or run_mono, and compare state words instead of audio.
// GoogleTest builds a new fixture for each test and variant, so changes to c and s never leak
// between tests. Within one test s carries over from call to call, so cases that need a known
// start reset it first.
class ControlPath : public ::testing::TestWithParam<VariantTraits> {
protected:
    GuitarWahWahMprocFn mono = loaded_variant(GetParam().name).mono();
    WahCoefficients c = realistic_block(false);
    WahState s{};

    // Returns the last of the four smoother stages after the whole signal; successive calls
    // continue the same run, because s is not cleared here.
    float control_value_after(const std::vector<float>& signal)
    {
        run_mono(mono, c, s, signal);
        return s.smooth4;
    }
};

TEST_P(ControlPath, ManualTargetIsRaisedToAThousandthWithNoUpperLimit)
{
    struct Case {
        float position, expected;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {0.0f, 0.001f}, {-3.0f, 0.001f}, {0.0005f, 0.001f}, {0.001f, 0.001f},
        {0.25f, 0.25f}, {1.0f, 1.0f},    {2.5f, 2.5f},      {nan, nan},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.position);
        c.manual_position = k.position;
        c.attack_coef = 0.0f;  // a pole of 0 follows the target at once
        // From zero, each finite target lies above the control value, which selects the attack
        // pole. Without the reset, the second case would meet 0.001 against 0.001 and take the
        // release pole.
        s = WahState{};
        control_value_after({0.1f});
        for (float stage : {s.smooth1, s.smooth2, s.smooth3, s.smooth4}) {
            // Compared as bits because a NaN never equals itself.
            EXPECT_EQ(bits(stage), bits(k.expected));
        }
    }
}

// The 20 blocks form one run of 10000 silent frames. Later steps may be equal, since the value can
// settle, but the first block must already have moved off zero.
TEST_P(ControlPath, FromSilenceTheControlValueClimbsTowardsTheManualFloor)
{
    c.manual_position = 0.0f;
    float previous = 0.0f;
    for (int block = 0; block < 20; ++block) {
        const float now = control_value_after(std::vector<float>(500, 0.0f));
        if (block == 0) {
            EXPECT_GT(now, 0.0f);
        }
        EXPECT_GE(now, previous);
        EXPECT_LE(now, 0.001f);
        previous = now;
    }
    EXPECT_NEAR(previous, 0.001f, 1e-5);
}

TEST_P(ControlPath, PoleIsAttackOnlyWhileTheTargetIsAboveTheControlValue)
{
    // attack 0 jumps to the target; release 1 holds every stage where it is.
    c.attack_coef = 0.0f;
    c.release_coef = 1.0f;
    struct Case {
        const char* what;
        float previous_control, target;
        bool attack;
    };
    // The nextafter case exceeds 0.5 by one float step, so together with the equal case it pins
    // the comparison as strict.
    const Case cases[] = {
        {"equal: release", 0.5f, 0.5f, false},
        {"above: attack", 0.5f, std::nextafter(0.5f, 1.0f), true},
        {"below: release", 0.5f, 0.25f, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        s = WahState{};
        // Different values per stage make a held stage distinguishable from one that took its
        // neighbour's value.
        s.smooth1 = 0.2f;
        s.smooth2 = 0.3f;
        s.smooth3 = 0.4f;
        s.smooth4 = k.previous_control;
        c.manual_position = k.target;
        control_value_after({0.0f});
        if (k.attack) {
            EXPECT_EQ(s.smooth1, k.target);
            EXPECT_EQ(s.smooth4, k.target);
        } else {
            EXPECT_EQ(s.smooth1, 0.2f);
            EXPECT_EQ(s.smooth2, 0.3f);
            EXPECT_EQ(s.smooth3, 0.4f);
            EXPECT_EQ(s.smooth4, k.previous_control);
        }
    }
}

// With pole 0.99, ten frames bring four stages to about 7e-6, where a single stage would reach
// about 0.096. After 400 frames the cascade is near 0.57.
TEST_P(ControlPath, FourStagesGiveAnSShapedRise)
{
    c.manual_position = 1.0f;
    c.attack_coef = 0.99f;
    std::vector<float> curve;
    for (int i = 0; i < 400; ++i) {
        curve.push_back(control_value_after({0.0f}));
    }
    // Slow start (a cascade of four stages), then monotonic, bounded by the target.
    EXPECT_LT(curve[9], 1e-4f);
    for (std::size_t i = 1; i < curve.size(); ++i) {
        EXPECT_GE(curve[i], curve[i - 1]);
        EXPECT_LE(curve[i], 1.0f);
    }
    // Both spans cover ten frames; the rise is steepest near frame 300.
    const float first_step = curve[10] - curve[0], mid_step = curve[310] - curve[300];
    EXPECT_LT(first_step, mid_step);
    EXPECT_GT(curve.back(), 0.5f);
}

TEST_P(ControlPath, ShiftCountsTakeOnlyTheirLowFiveBits)
{
    c = realistic_block(true);
    const auto signal = guitar_signal(2000, 4);
    auto state_after = [&](std::int32_t det_shift, std::int32_t sens_shift) {
        WahCoefficients k = c;
        k.det_shift = det_shift;
        k.sens_shift = sens_shift;
        WahState st{};
        run_mono(mono, k, st, signal);
        return st;
    };
    // In two's complement, 33 and -31 both have low five bits equal to 1, and 32 has them equal to
    // 0.
    EXPECT_TRUE(same_words(state_after(33, 1), state_after(1, 1)));
    EXPECT_TRUE(same_words(state_after(1, 32), state_after(1, 0)));
    EXPECT_TRUE(same_words(state_after(-31, 1), state_after(1, 1)));
    // Shows that the shift count does affect the state, without which the equalities above would
    // prove nothing.
    EXPECT_FALSE(same_words(state_after(2, 1), state_after(1, 1)));
}

TEST_P(ControlPath, DetectorAdvancesTheSameInManualAndAutoMode)
{
    const auto signal = guitar_signal(3000, 5);
    WahCoefficients manual = realistic_block(false), automatic = realistic_block(true);
    WahState sm{}, sa{};
    run_mono(mono, manual, sm, signal);
    run_mono(mono, automatic, sa, signal);
    EXPECT_EQ(bits(sm.det_x1), bits(sa.det_x1));
    EXPECT_EQ(bits(sm.det_x2), bits(sa.det_x2));
    EXPECT_EQ(bits(sm.det_y1), bits(sa.det_y1));
    EXPECT_EQ(bits(sm.det_y2), bits(sa.det_y2));
    // Confirms the two runs really used different targets.
    EXPECT_NE(bits(sm.smooth4), bits(sa.smooth4));
}

TEST_P(ControlPath, AutoTargetAtTheEnvelopeExtremes)
{
    c = realistic_block(true);
    c.attack_coef = 0.0f;
    // Worked in double and rounded to float once, since the expected control value is compared
    // exactly.
    const double sensitivity = double(c.sens_gain) * 2.0;  // sens_shift 1
    const double offset = GetParam().denormal_offset ? double(1e-30f) : 0.0;

    // Far above the ceiling: the target is the sensitivity times (ceiling - floor + offset).
    s = WahState{};
    control_value_after({100.0f});
    const double span = double(c.env_ceiling) - double(c.env_floor);
    EXPECT_EQ(s.smooth4, float(sensitivity * (span + offset)));
    EXPECT_NEAR(s.smooth4, 1.0f, 1e-6f);

    // Silence from an all-zero state: below the floor, the target is the sensitivity
    // times the offset (exactly zero without one).
    s = WahState{};
    control_value_after({0.0f});
    // With an offset the target is above zero and attack reaches it in one frame; without one,
    // target and state are both zero and stay there.
    EXPECT_EQ(s.smooth4, float(sensitivity * offset));
}

INSTANTIATE_TEST_SUITE_P(AllVariants, ControlPath, ::testing::ValuesIn(all_variants()), VariantName());

}  // namespace
}  // namespace wahkern::test
