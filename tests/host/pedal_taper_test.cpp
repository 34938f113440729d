// The pedal taper: the identity gives travel back exactly, a curve passes through its
// points without overshoot, the designer puts the tapered position in the block, and
// refuses a curve that is not one, naming the point.
#include <wahkern/host/designer.h>
#include <wahkern/host/pedal_taper.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace wahkern {
namespace {

// Builds a taper from {travel, position} pairs, stored in the order given and unchecked, so a test
// can also make curves that the designer must refuse. It counts up from a default PedalTaper, so
// two pairs leave points at 2.
PedalTaper curve(std::initializer_list<std::pair<double, double>> points)
{
    PedalTaper t;
    for (const auto& [travel, position] : points) {
        t.travel[t.points] = travel;
        t.position[t.points] = position;
        ++t.points;
    }
    return t;
}

// A pedal whose last tenth of travel does most of the work.
const PedalTaper kLateSweep = curve({{0, 0}, {0.5, 0.1}, {0.9, 0.4}, {1, 1}});

TEST(PedalTaper, IdentityGivesTravelBackExactly)
{
    const PedalTaper identity;
    // The comparison is exact, so even a last-bit rounding error fails. 1e-300 and the largest
    // double below 1 are the values that stray arithmetic would most easily disturb.
    for (double travel : {0.0, 1e-300, 0.1, 0.3, 0.5, std::nextafter(1.0, 0.0), 1.0}) {
        EXPECT_EQ(taper_position(identity, travel), travel);
    }
    // NaN never equals itself, so it needs isnan instead of a row in the loop above.
    EXPECT_TRUE(std::isnan(taper_position(identity, std::numeric_limits<double>::quiet_NaN())));
}

TEST(PedalTaper, PassesThroughItsPointsAndNeverTurnsBack)
{
    for (int i = 0; i < kLateSweep.points; ++i) {
        EXPECT_EQ(taper_position(kLateSweep, kLateSweep.travel[i]), kLateSweep.position[i]) << "point " << i;
    }
    // Starting at 0 makes the first comparison a lower bound as well. The 10001 samples lie 0.0001
    // apart, and ASSERT stops at the first bad one instead of reporting thousands.
    double previous = 0;
    for (int k = 0; k <= 10000; ++k) {
        const double p = taper_position(kLateSweep, k / 10000.0);
        ASSERT_GE(p, previous) << "travel " << k / 10000.0;
        ASSERT_LE(p, 1.0);
        previous = p;
    }
    // Outside the pedal's travel the curve holds its ends; a flat stretch stays flat.
    EXPECT_EQ(taper_position(kLateSweep, -3), 0.0);
    EXPECT_EQ(taper_position(kLateSweep, 7), 1.0);
    // Travel 0.1 lies midway between two points at position 0, so any bulge caused by the rise
    // after 0.2 would show here.
    const PedalTaper dead_zone = curve({{0, 0}, {0.2, 0}, {0.6, 0.5}, {1, 1}});
    EXPECT_EQ(taper_position(dead_zone, 0.1), 0.0);
}

TEST(PedalTaper, TheBlockHoldsTheTaperedPosition)
{
    WahSettings s = find_preset("classic").settings;
    s.pedal = 0.7;
    s.taper = kLateSweep;
    // The expected value is narrowed to float so that both sides carry the same rounding.
    EXPECT_EQ(design(s).block.manual_position, float(taper_position(kLateSweep, 0.7)));
    s.taper = PedalTaper{};
    EXPECT_EQ(design(s).block.manual_position, float(0.7));
}

TEST(PedalTaper, RefusesACurveThatIsNotOneNamingThePoint)
{
    struct Row {
        const char* what;
        PedalTaper taper;
        const char* message;
    };
    // Only the count is raised, to 17; the stored points are still the valid four, so the refusal
    // has to come from the count.
    PedalTaper too_many = kLateSweep;
    too_many.points = PedalTaper::kMaxPoints + 1;
    const Row rows[] = {
        {"one point", curve({{0, 0}}), "taper.points = 1: must be 0 (no taper) or from 2 to 16"},
        {"too many points", too_many, "taper.points = 17"},
        {"starts past the heel", curve({{0.1, 0}, {1, 1}}), "taper.travel[0] = 0.1: must be 0"},
        {"ends before the toe", curve({{0, 0}, {0.9, 1}}), "taper.travel[1] = 0.9: must be 1"},
        {"travel not rising", curve({{0, 0}, {0.5, 0.2}, {0.5, 0.3}, {1, 1}}),
         "taper.travel[2] = 0.5: must be above taper.travel[1] (0.5)"},
        {"turns back", curve({{0, 0}, {0.5, 0.6}, {0.7, 0.4}, {1, 1}}),
         "taper.position[2] = 0.4: must not be below taper.position[1] (0.6)"},
        {"position past the toe", curve({{0, 0}, {1, 1.5}}), "taper.position[1] = 1.5: must be between 0 and 1"},
        {"position NaN", curve({{0, 0}, {1, std::numeric_limits<double>::quiet_NaN()}}), "taper.position[1] = nan"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // Everything but the taper keeps its default, which ties the refusal to the curve.
        WahSettings s;
        s.taper = r.taper;
        try {
            design(s);
            ADD_FAILURE() << "accepted";
        } catch (const DesignError& e) {
            // A substring match lets a row give just the part that names the field and its value,
            // such as "taper.points = 17".
            EXPECT_NE(std::string(e.what()).find(r.message), std::string::npos) << e.what();
        }
        // The same settings go through design_into, which reports refusal by returning false where
        // design throws.
        DesignScratch scratch;
        WahCoefficients block{};
        EXPECT_FALSE(design_into(s, block, scratch));
    }
}

}  // namespace
}  // namespace wahkern
