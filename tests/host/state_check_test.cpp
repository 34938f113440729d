// state_is_finite: which words of a state block are memories that a NaN or an infinity
// spoils, in the mono and the stereo form.
#include <wahkern/host/state_check.h>

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <set>

namespace {

// The memories by word index: detector 3-6, smoother 8-11, filter 16-20, the right
// channel's filter 21-25. The host's words (0-2, 7) and the cur_* display words (12-15)
// are not memories.
const std::set<std::size_t> kMonoMemories = {3, 4, 5, 6, 8, 9, 10, 11, 16, 17, 18, 19, 20};
const std::set<std::size_t> kRightMemories = {21, 22, 23, 24, 25};

WahStereoState with_word(std::size_t word, float value)
{
    WahStereoState s{};
    std::memcpy(reinterpret_cast<unsigned char*>(&s) + 4 * word, &value, sizeof value);
    return s;
}

TEST(StateIsFinite, AClearedBlockIsFinite)
{
    const WahStereoState s{};
    EXPECT_TRUE(wahkern::state_is_finite(s));
    EXPECT_TRUE(wahkern::state_is_finite(s.shared));
}

TEST(StateIsFinite, EveryMemoryWordAndNoOtherWordCounts)
{
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity()};
    for (std::size_t word = 0; word < sizeof(WahStereoState) / 4; ++word) {
        for (const float value : bad) {
            const WahStereoState s = with_word(word, value);
            const bool mono_memory = kMonoMemories.count(word) != 0;
            const bool memory = mono_memory || kRightMemories.count(word) != 0;
            EXPECT_EQ(wahkern::state_is_finite(s), !memory) << "word " << word << " = " << value;
            if (word < sizeof(WahState) / 4) {
                EXPECT_EQ(wahkern::state_is_finite(s.shared), !mono_memory) << "word " << word << " = " << value;
            }
        }
    }
}

TEST(StateIsFinite, LargeAndSubnormalValuesAreFinite)
{
    for (const float value : {std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(),
                              std::numeric_limits<float>::denorm_min(), -0.0f}) {
        EXPECT_TRUE(wahkern::state_is_finite(with_word(19, value))) << value;
        EXPECT_TRUE(wahkern::state_is_finite(with_word(24, value))) << value;
    }
}

}  // namespace
