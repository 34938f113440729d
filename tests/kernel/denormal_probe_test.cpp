// The load-time probe's decision from the processor's MXCSR_MASK, and the mask this
// processor reports.
#include <gtest/gtest.h>

extern "C" {
#include "denormal_probe.h"
}

#include <wahkern/host/variant_loader.h>

namespace {

TEST(DenormalProbe, DazSupportIsBitSixOfTheMask)
{
    struct Case {
        std::uint32_t mask;
        bool supported;
    };
    for (const Case c : {Case{0xFFFF, true}, Case{0xFFBF, false}, Case{0, false}, Case{0x40, true}}) {
        EXPECT_EQ(wah_daz_supported_by_mask(c.mask), c.supported) << std::hex << c.mask;
    }
}

TEST(DenormalProbe, ReadsThisProcessorsMask)
{
    const std::uint32_t mask = wah_read_mxcsr_mask();
    // Every SSE2 processor supports at least the flags, masks, rounding control and FTZ.
    EXPECT_EQ(mask & 0xFFBF, 0xFFBFu) << std::hex << mask;
    EXPECT_EQ(wah_daz_supported_by_mask(mask), wahkern::processor_supports_daz());
}

}  // namespace
