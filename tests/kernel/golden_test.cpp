// Golden results: a fixed scenario whose every output sample and state word is hashed.
// The scenario uses only literal constants and a signal made of additions and
// multiplications (no libm), so its inputs are the same bits on every platform; the
// hashes are the same on Linux x86-64, Linux i686 and Windows i686, and the four
// variants that carry the denormal offset share one. The multi-core variant shares it
// too: its other groupings change a double-precision sum only when the sum is inexact,
// which sums of products of single-precision values seldom are, and in this scenario no
// such difference reaches a stored word (silence, where the offset shows, tells them
// apart in other tests).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "support/run.h"
#include "support/variants.h"

namespace wahkern::test {
namespace {

WahCoefficients golden_block(bool auto_mode)
{
    WahCoefficients c{};
    c.det_b2 = -0.0422637f;
    c.det_b0 = 0.0422637f;
    c.det_b1 = 0.0f;
    c.det_a2 = 0.415473f;
    c.det_a1 = -0.904412f;
    c.det_shift = 1;
    c.env_ceiling = 0.6f;
    c.env_floor = 0.02f;
    c.sens_gain = 0.862069f;
    c.sens_shift = 1;
    c.auto_mode = auto_mode;
    c.manual_position = 0.35f;
    c.attack_coef = 0.995f;
    c.release_coef = 0.9993f;
    c.tune_c5 = 0.01f;
    c.tune_c4 = 0.04f;
    c.tune_c3 = -0.15f;
    c.tune_c2 = 0.3f;
    c.tune_c1 = 0.8f;
    c.tune_scale = 0.210637f;
    c.tune_offset = 0.0589256f;
    c.lowpass_mix_min = 0.02f;
    c.lowpass_mix_max = 0.005f;
    c.bandpass_mix_min = 0.0625f;
    c.bandpass_mix_max = 0.08125f;
    c.highpass_mix_min = 0.001f;
    c.highpass_mix_max = 0.004f;
    c.resonance_min = 0.1875f;
    c.resonance_max = 0.4375f;
    c.output_gain = 0.8f;
    return c;
}

// Two decaying rotating-phasor partials and integer noise: the same bits everywhere.
std::vector<float> golden_signal(std::size_t n, double step)
{
    std::vector<float> out(n);
    double x1 = 0.6, y1 = 0.0, x2 = 0.3, y2 = 0.0, decay = 1.0;
    std::uint32_t noise = 12345;
    for (std::size_t i = 0; i < n; ++i) {
        if (i % 3000 == 0) decay = 1.0;
        x1 = x1 - step * y1;
        y1 = y1 + step * x1;
        x2 = x2 - 3.0 * step * y2;
        y2 = y2 + 3.0 * step * x2;
        decay = decay * 0.9995;
        noise = noise * 1664525u + 1013904223u;
        const double n01 = double(noise >> 8) * (1.0 / 16777216.0) - 0.5;
        out[i] = float((x1 + x2) * decay + 0.002 * n01);
    }
    return out;
}

std::uint64_t fnv1a(std::uint64_t h, const void* data, std::size_t bytes)
{
    const auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < bytes; ++i) {
        h = (h ^ p[i]) * 0x100000001B3ull;
    }
    return h;
}

std::uint64_t golden_hash(const LoadedVariant& v)
{
    std::uint64_t h = 0xCBF29CE484222325ull;
    const auto a = golden_signal(4096, 0.02), b = golden_signal(4096, 0.031);
    for (int run = 0; run < 3; ++run) {
        WahCoefficients c = golden_block(run != 1);
        if (run == 2) {
            // Poles of 0 hand the envelope to the filter unsmoothed, so that the last bits
            // of the detector reach the output.
            c.attack_coef = c.release_coef = 0.0f;
        }
        WahState s{};
        const auto out = run_mono(v.mono(), c, s, a);
        h = fnv1a(h, out.data(), out.size() * sizeof(float));
        h = fnv1a(h, &s, sizeof s);
    }
    WahStereoCoefficients sc{0.4f, golden_block(true)};
    WahStereoState ss{};
    const auto st = run_stereo(v.stereo(), sc, ss, a, b);
    h = fnv1a(h, st.left.data(), st.left.size() * sizeof(float));
    h = fnv1a(h, st.right.data(), st.right.size() * sizeof(float));
    return fnv1a(h, &ss, sizeof ss);
}

class Golden : public ::testing::TestWithParam<VariantTraits> {};

TEST_P(Golden, ResultsAreTheSameBitsOnEveryPlatform)
{
    const std::uint64_t h = golden_hash(loaded_variant(GetParam().name));
    EXPECT_EQ(h, 0xBFB0170B2D1E911Full) << std::hex << "0x" << h;
}

INSTANTIATE_TEST_SUITE_P(AllVariants, Golden, ::testing::ValuesIn(all_variants()), VariantName());

}  // namespace
}  // namespace wahkern::test
