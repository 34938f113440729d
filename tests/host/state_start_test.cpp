// A manual-mode effect started at the pedal plays there from its first frame, through
// every variant, mono and stereo: the smoother's stages never move while the pedal
// holds still. From rest (a zeroed block) it glides from the heel instead.
#include <wahkern/host/designer.h>
#include <wahkern/host/state_start.h>
#include <wahkern/host/variant_loader.h>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "support/run.h"

namespace wahkern {
namespace {

std::vector<float> pluck(std::size_t frames)
{
    std::vector<float> x(frames);
    for (std::size_t i = 0; i < frames; ++i)
        x[i] = float(0.5 * std::sin(0.05 * double(i)) * std::exp(-1e-3 * double(i)));
    return x;
}

WahSettings manual_at(double pedal)
{
    WahSettings s = find_preset("classic").settings;
    s.mode = WahMode::manual;
    s.pedal = pedal;
    return s;
}

TEST(StartAtPedal, TheSmootherHoldsThePedalFromTheFirstFrame)
{
    for (const std::string& name : variant_names()) {
        const LoadedVariant variant = LoadedVariant::open(name);
        for (double pedal : {0.0, 0.3, 1.0}) {
            SCOPED_TRACE(name + " at " + std::to_string(pedal));
            const WahDesign d = design(manual_at(pedal));
            WahState mono{};
            start_at_pedal(mono, d.block);
            test::run_mono(variant.mono(), d.block, mono, pluck(4096));
            // The stages stayed at the pedal (the kernel raises a heel below 0.001 to it).
            const float held = std::max(d.block.manual_position, 0.001f);
            EXPECT_NEAR(mono.smooth4, held, pedal == 0.0 ? 0.001 : 0.0);
            if (pedal != 0.0) {
                EXPECT_EQ(mono.smooth1, held);
            }

            const WahStereoCoefficients sc = d.stereo_block();
            WahStereoState stereo{};
            start_at_pedal(stereo, sc);
            test::run_stereo(variant.stereo(), sc, stereo, pluck(4096), pluck(4096));
            if (pedal != 0.0) {
                EXPECT_EQ(stereo.shared.smooth4, held);
            }
        }
    }
}

TEST(StartAtPedal, FromRestTheSweepGlidesUpFromTheHeel)
{
    const LoadedVariant variant = LoadedVariant::open(default_variant());
    const WahDesign d = design(manual_at(1.0));
    WahState rest{};
    test::run_mono(variant.mono(), d.block, rest, std::vector<float>(64, 0.0f));
    EXPECT_LT(rest.smooth4, 0.5f);  // 64 frames into a glide of many milliseconds
}

}  // namespace
}  // namespace wahkern
