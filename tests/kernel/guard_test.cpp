// The denormal guard of each variant, seen from outside a call: MXCSR after the return,
// and the floating-point environment in force during the call as the results show it.
#include <gtest/gtest.h>

#include <xmmintrin.h>

#include <cstdint>
#include <vector>

#include "support/blocks.h"
#include "support/mxcsr.h"
#include "support/rig.h"
#include "support/run.h"
#include "support/variants.h"

namespace wahkern::test {
namespace {

constexpr std::uint32_t kDefault = 0x1F80, kFtz = 0x8000, kDaz = 0x40, kFlags = 0x3F, kPrecisionFlag = 0x20;
constexpr std::uint32_t kRoundTowardZero = 0x6000, kZeroDivideMask = 0x0200;

struct CallerEnvironment {
    const char* what;
    std::uint32_t mxcsr;
};

const CallerEnvironment kCallers[] = {
    {"power-up default", kDefault},
    {"FTZ and DAZ already set", kDefault | kFtz | kDaz},
    {"round toward zero", kDefault | kRoundTowardZero},
    {"zero-divide exception unmasked", kDefault & ~kZeroDivideMask},
};

class Guard : public ::testing::TestWithParam<VariantTraits> {
protected:
    const LoadedVariant& variant = loaded_variant(GetParam().name);
    WahCoefficients c = realistic_block(true);
    std::vector<float> signal = guitar_signal(512, 8);
};

TEST_P(Guard, MxcsrAfterAProcessingCall)
{
    for (const auto& caller : kCallers) {
        SCOPED_TRACE(caller.what);
        WahState s{};
        const std::uint32_t after = mxcsr_after(caller.mxcsr, [&] { run_mono(variant.mono(), c, s, signal); });
        WahStereoCoefficients sc{0.5f, c};
        WahStereoState ss{};
        const std::uint32_t after_stereo =
            mxcsr_after(caller.mxcsr, [&] { run_stereo(variant.stereo(), sc, ss, signal, signal); });
        for (std::uint32_t a : {after, after_stereo}) {
            if (GetParam().guard == wahkern::test::Guard::full_restore) {
                EXPECT_EQ(a, caller.mxcsr) << std::hex << a;  // flags raised by the call do not reach us
            } else {
                // Control bits as the caller had them; the call's flags stay (it always
                // raises precision).
                EXPECT_EQ(a & ~kFlags, caller.mxcsr & ~kFlags) << std::hex << a;
                EXPECT_EQ(a & kPrecisionFlag, kPrecisionFlag) << std::hex << a;
            }
        }
    }
}

TEST_P(Guard, IgnoredAndSilencedCallsLeaveMxcsrAsTheyFoundIt)
{
    for (const auto& caller : kCallers) {
        SCOPED_TRACE(caller.what);
        Channel in(8, 1), out(8, 1);
        WahState s{};
        in.port.valid = 0;
        EXPECT_EQ(mxcsr_after(caller.mxcsr, [&] { variant.mono()(&in.port, 1, 8, &out.port, 1, 0, &c, &s); }),
                  caller.mxcsr);
        in.port.valid = 1;
        EXPECT_EQ(mxcsr_after(caller.mxcsr, [&] { variant.mono()(&in.port, 2, 8, &out.port, 1, 0, &c, &s); }),
                  caller.mxcsr);
        WahStereoCoefficients sc{0.5f, c};
        WahStereoState ss{};
        PortBuffer ins[2] = {in.port, in.port}, outs[2] = {out.port, out.port};
        EXPECT_EQ(mxcsr_after(caller.mxcsr, [&] { variant.stereo()(ins, 1, 8, outs, 2, 0, &sc, &ss); }), caller.mxcsr);
    }
}

// The offset-carrying variants differ only in their guards, so each one must compute
// exactly what the unguarded generic variant computes when its caller sets the
// environment that the guard promises. Subnormal samples and silence make FTZ and DAZ
// matter for the results.
TEST_P(Guard, ComputesUnderTheEnvironmentItsGuardPromises)
{
    if (!GetParam().denormal_offset) {
        GTEST_SKIP() << "no offset: compared with the reference model elsewhere";
    }
    std::vector<float> tricky = signal;
    for (std::size_t i = 0; i < tricky.size(); i += 37)
        tricky[i] = (i % 2 ? -1.0f : 1.0f) * 3e-39f;
    tricky.resize(1500, 0.0f);
    for (std::size_t i = 1200; i < 1500; i += 5)
        tricky[i] = 1e-41f;
    const auto& generic = loaded_variant("generic");
    for (bool auto_mode : {true, false}) {
        WahCoefficients k = realistic_block(auto_mode);
        for (const auto& caller : kCallers) {
            SCOPED_TRACE(caller.what);
            WahState mine{}, oracle{};
            std::vector<float> my_out, oracle_out;
            mxcsr_after(caller.mxcsr, [&] { my_out = run_mono(variant.mono(), k, mine, tricky); });
            mxcsr_after(environment_during_call(GetParam(), caller.mxcsr),
                        [&] { oracle_out = run_mono(generic.mono(), k, oracle, tricky); });
            EXPECT_TRUE(same_words(mine, oracle));
            EXPECT_EQ(my_out, oracle_out);
        }
    }
}

TEST_P(Guard, SubnormalInputSampleIsStoredAsTheGuardDecides)
{
    const float tiny = -1e-40f;
    for (const auto& caller : kCallers) {
        SCOPED_TRACE(caller.what);
        WahState s{};
        mxcsr_after(caller.mxcsr, [&] { run_mono(variant.mono(), c, s, {tiny}); });
        const bool flushed = (environment_during_call(GetParam(), caller.mxcsr) & (kFtz | kDaz)) != 0;
        const float expected = flushed ? -0.0f : tiny;
        EXPECT_EQ(bits(s.det_x1), bits(expected));
        EXPECT_EQ(bits(s.wah_x1), bits(expected));

        // Stereo: each channel's memory keeps its sample as read; the detector takes the
        // single-precision mix, which the guard flushes.
        WahStereoCoefficients sc{0.0f, c};
        WahStereoState ss{};
        mxcsr_after(caller.mxcsr, [&] { run_stereo(variant.stereo(), sc, ss, {tiny}, {tiny}); });
        EXPECT_EQ(bits(ss.shared.wah_x1), bits(tiny));
        EXPECT_EQ(bits(ss.wahR_x1), bits(tiny));
        EXPECT_EQ(bits(ss.shared.det_x1), bits(flushed ? -0.0f : tiny));

        // Bypass hands the subnormal sample through bit for bit.
        WahCoefficients bypassed = c;
        bypassed.bypass = 1;
        WahState sb{};
        std::vector<float> out;
        mxcsr_after(caller.mxcsr, [&] { out = run_mono(variant.mono(), bypassed, sb, {tiny}); });
        EXPECT_EQ(bits(out[0]), bits(tiny));
    }
}

INSTANTIATE_TEST_SUITE_P(AllVariants, Guard, ::testing::ValuesIn(all_variants()), VariantName());

}  // namespace
}  // namespace wahkern::test
