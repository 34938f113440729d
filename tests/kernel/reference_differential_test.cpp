// Every variant against the step-by-step reference model, bit for bit: random coefficient
// blocks, signals with subnormal, huge and signed-zero samples, random block splits and
// caller environments. The model runs under the environment the variant's guard
// promises, so this also checks what each guard puts in force during a call.
#include <gtest/gtest.h>

#include <xmmintrin.h>

#include <cmath>
#include <random>
#include <vector>

#include "support/blocks.h"
#include "support/mxcsr.h"
#include "support/reference_kernel.h"
#include "support/rig.h"
#include "support/variants.h"

namespace wahkern::test {
namespace {

// Feeds seeded random blocks and signals to a variant and to the reference model, then demands
// identical states and outputs. `Scenario` draws everything from one generator, so a seed fixes a
// case only while the draws keep their number and order. The two sides hold separate states that
// start at zero, but share coefficients, input and block lengths. The variant runs under the
// caller's MXCSR, the model under the value `environment_during_call` derives from it.
constexpr std::uint32_t kCallerEnvironments[] = {0x1F80, 0x9FC0, 0x7F80, 0x1F80 | 0x8000};

struct Scenario : SeededRandom {
    using SeededRandom::SeededRandom;

    // A block near a musical setting, with every field moved a little.
    WahCoefficients block()
    {
        WahCoefficients c = jittered_block(realistic_block(chance(0.6)), rng);
        // The range is -5 to 64, so shifts below 0 and above 31 both occur.
        c.det_shift = std::int32_t(rng() % 70) - 5;
        c.sens_shift = std::int32_t(rng() % 40);
        // The gain is scaled against the shift taken modulo 32, which also keeps the C++ shift
        // defined. A shift of 35 counts as 3, so the gain is divided by 8 and doubled, ending at a
        // quarter of its value.
        c.sens_gain = c.sens_gain / float(1u << (std::uint32_t(c.sens_shift) & 31u)) * 2.0f;
        // Reaches past both ends of 0 to 1, so out-of-range positions are compared as well.
        c.manual_position = uniform(-0.2f, 1.3f);
        c.bypass = chance(0.1);
        if (chance(0.2)) c.attack_coef = 0.0f;
        // Poles of 0 let the detector's last bits through the smoother to the filter.
        if (chance(0.3)) c.attack_coef = c.release_coef = 0.0f;
        return c;
    }

    std::vector<float> signal(std::size_t n)
    {
        auto s = guitar_signal(n, rng(), uniform(0.01f, 1.5f));
        for (auto& x : s) {
            // The branches exclude one another, so each later chance applies only to samples the
            // earlier ones passed over. Values up to 1e-39 in size lie below the smallest normal
            // float, about 1.18e-38.
            if (chance(0.04))
                x = uniform(-1.0f, 1.0f) * 1e-39f;  // subnormal
            else if (chance(0.003))
                x = chance(0.5) ? 0.0f : -0.0f;
            else if (chance(0.002))
                x = uniform(-50.0f, 50.0f);
        }
        if (chance(0.3)) std::fill(s.begin() + std::ptrdiff_t(n / 2), s.end(), 0.0f);  // silence
        return s;
    }
};

class ReferenceDifferential : public ::testing::TestWithParam<VariantTraits> {
protected:
    const LoadedVariant& variant = loaded_variant(GetParam().name);
    // The model must follow the variant's own arithmetic, since a bit-for-bit match leaves no
    // tolerance for another order of operations or an offset.
    const reference::Arithmetic arithmetic =
        GetParam().denormal_offset ? reference::offset_arithmetic : reference::multi_core_arithmetic;
};

TEST_P(ReferenceDifferential, MonoMatchesTheModelBitForBit)
{
    for (std::uint32_t seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE(seed);
        Scenario sc(seed);
        const WahCoefficients c = sc.block();
        const auto input = sc.signal(1500);
        // Seeds rotate through the four environments: seed 1 takes 0x9FC0 (FTZ and DAZ), seed 2
        // takes 0x7F80 (round toward zero), seed 3 adds FTZ alone and seed 4 returns to the
        // default.
        const std::uint32_t caller = kCallerEnvironments[seed % 4];
        WahState mine{}, model{};
        std::vector<float> my_out(input.size()), model_out(input.size());
        std::size_t at = 0;
        while (at < input.size()) {
            // Lengths run from 1 to 400, cut to what is left, so the loop advances on every pass
            // and ends exactly at the last sample.
            const std::size_t len = std::min<std::size_t>(input.size() - at, 1 + sc.rng() % 400);
            PortBuffer in{const_cast<float*>(&input[at]), 1, 1, 0, 0};
            PortBuffer out{&my_out[at], 1, 1, 0, 0}, out_model{&model_out[at], 1, 1, 0, 0};
            mxcsr_after(caller, [&] { variant.mono()(&in, 1, std::int32_t(len), &out, 1, 0, &c, &mine); });
            mxcsr_after(environment_during_call(GetParam(), caller), [&] {
                reference::mono_call(arithmetic, &in, 1, std::int32_t(len), &out_model, 1, &c, &model);
            });
            at += len;
        }
        // Checked once after the last block, because a difference in carried state would persist
        // or show in the outputs.
        ASSERT_EQ(first_different_value(mine, model), -1);
        for (std::size_t i = 0; i < input.size(); ++i) {
            ASSERT_EQ(first_different_value(my_out[i], model_out[i]), -1) << "frame " << i;
        }
    }
}

TEST_P(ReferenceDifferential, StereoMatchesTheModelBitForBit)
{
    for (std::uint32_t seed = 100; seed < 130; ++seed) {
        SCOPED_TRACE(seed);
        Scenario sc(seed);
        // Braced initialisers are evaluated left to right, so the mix is drawn before the block.
        // Its range goes beyond 0 to 1 on both sides.
        WahStereoCoefficients c{sc.uniform(-0.5f, 1.5f), sc.block()};
        auto left = sc.signal(1200), right = sc.signal(1200);
        const std::uint32_t caller = kCallerEnvironments[seed % 4];
        WahStereoState mine{}, model{};
        std::vector<float> ml(1200), mr(1200), rl(1200), rr(1200);
        PortBuffer ins[2] = {{left.data(), 1, 1, 0, 0}, {right.data(), 1, 1, 0, 0}};
        PortBuffer outs[2] = {{ml.data(), 1, 1, 0, 0}, {mr.data(), 1, 1, 0, 0}};
        PortBuffer model_outs[2] = {{rl.data(), 1, 1, 0, 0}, {rr.data(), 1, 1, 0, 0}};
        // Stereo runs as one call of 1200 frames; block splits are exercised only by the mono
        // test.
        mxcsr_after(caller, [&] { variant.stereo()(ins, 2, 1200, outs, 2, 0, &c, &mine); });
        mxcsr_after(environment_during_call(GetParam(), caller),
                    [&] { reference::stereo_call(arithmetic, ins, 2, 1200, model_outs, 2, &c, &model); });
        ASSERT_EQ(first_different_value(mine, model), -1);
        for (std::size_t i = 0; i < 1200; ++i) {
            ASSERT_EQ(first_different_value(ml[i], rl[i]), -1) << "frame " << i;
            ASSERT_EQ(first_different_value(mr[i], rr[i]), -1) << "frame " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(AllVariants, ReferenceDifferential, ::testing::ValuesIn(all_variants()), VariantName());

}  // namespace
}  // namespace wahkern::test
