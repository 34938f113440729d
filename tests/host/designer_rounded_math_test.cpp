// The rounded atan, log2 and pow under the tuning fit's reported error, bit for bit
// against values rounded to nearest from 300-bit evaluations, on every platform the
// tests run on. The first arguments of each are ones the classic preset at 384 kHz
// meets, where glibc and mingw-w64 give different last bits (and glibc's pow is the one
// that misses); the others cover the reductions: beyond 1 and negative for atan, exact
// results, bases on either side of 1 and exponents at the ends for pow.
#include <gtest/gtest.h>

#include "rounded_math.h"

namespace wahkern {
namespace {

enum class Fn { atan, log2, pow };

struct RoundedCase {
    Fn fn;
    double x, exponent;  // exponent: pow's only
    double nearest;
};

const RoundedCase cases[] = {
    {Fn::atan, 0x1.290f92dd97ca2p-6, 0, 0x1.29073df8a559bp-6},
    {Fn::atan, 0x1.ffdf99897019ep-9, 0, 0x1.ffdeeeff901eap-9},
    {Fn::atan, 0x1.1c72a62038e64p-8, 0, 0x1.1c72311152600p-8},
    {Fn::atan, -0x1.290f92dd97ca2p-6, 0, -0x1.29073df8a559bp-6},
    {Fn::atan, 0x1.0000000000000p+0, 0, 0x1.921fb54442d18p-1},
    {Fn::atan, 0x1.12e0be826d695p-30, 0, 0x1.12e0be826d695p-30},
    {Fn::atan, 0x1.0000000000000p-1, 0, 0x1.dac670561bb4fp-2},
    {Fn::atan, 0x1.e000000000000p+1, 0, 0x1.4f68dea672617p+0},
    {Fn::atan, 0x1.e848000000000p+19, 0, 0x1.921fa47d4b30dp+0},
    {Fn::atan, 0x1.5p+52, 0, 0x1.921fb54442d18p+0},
    {Fn::pow, 0x1.3b2a1907f6e5dp+2, 0x1.7be76c8b43958p-2, 0x1.ce7e0710d0a8cp+0},
    {Fn::pow, 0x1.3b2a1907f6e5dp+2, 0x1.f0624dd2f1aap-2, 0x1.15393b80d25c6p+1},
    {Fn::pow, 0x1.3b2a1907f6e5dp+2, 0x1.c147ae147ae14p-1, 0x1.0340b771334ccp+2},
    {Fn::pow, 0x1.3b2a1907f6e5dp+2, 0x1p+0, 0x1.3b2a1907f6e5dp+2},
    {Fn::pow, 0x1p+2, 0x1p-1, 0x1.0000000000000p+1},
    {Fn::pow, 0x1.f400000000000p+9, 0x1.3333333333333p-2, 0x1.fc5ebcec13540p+2},
    {Fn::pow, 0x1.0624dd2f1a9fcp-10, 0x1.6666666666666p-1, 0x1.044914f3c02b2p-7},
    {Fn::log2, 0x1.fffcd27876f4fp-1, 0, -0x1.256c1a5e7856bp-15},
    {Fn::log2, 0x1.fffd58320ead3p-1, 0, -0x1.ea6156dd0496ep-16},
    {Fn::log2, 0x1.000071d270a3fp+0, 0, 0x1.486b7b076451ap-17},
    {Fn::log2, 0x1.ffffc90bcee8ep-1, 0, -0x1.3d208227db80bp-19},
    {Fn::log2, 0x1.0000000000000p+3, 0, 0x1.8000000000000p+1},
    {Fn::log2, 0x1.8000000000000p-1, 0, -0x1.a8ff971810a5ep-2},
    {Fn::log2, 0x1.f400000000000p+9, 0, 0x1.3ee7b471b3a95p+3},
    {Fn::log2, 0x1.0000000000000p+0, 0, 0x0.0p+0},
};

TEST(RoundedMath, EveryCaseIsTheNearestDouble)
{
    for (const RoundedCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "x " << std::hexfloat << c.x << ", exponent " << c.exponent);
        const double got = c.fn == Fn::atan   ? rounded::atan(c.x)
                           : c.fn == Fn::log2 ? rounded::log2(c.x)
                                              : rounded::pow(c.x, c.exponent);
        EXPECT_EQ(got, c.nearest) << std::hexfloat << got;
    }
}

}  // namespace
}  // namespace wahkern
