// A host whose design failed may hand the kernel NULL for its coefficient or state block
// (an IntPtr.Zero, a None): in every variant, mono and stereo, the call is ignored.
#include <gtest/gtest.h>

#include "support/variants.h"

namespace wahkern::test {
namespace {

class NullBlocks : public ::testing::TestWithParam<VariantTraits> {};

TEST_P(NullBlocks, CallIsIgnored)
{
    const LoadedVariant& lib = loaded_variant(GetParam().name);
    EXPECT_EQ(null_block_faults(lib.mono(), lib.stereo()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(AllVariants, NullBlocks, ::testing::ValuesIn(all_variants()), VariantName());

}  // namespace
}  // namespace wahkern::test
