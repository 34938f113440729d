// Where a manual-mode effect starts. A fresh state block (all zero) has its smoother at
// rest at the heel, so the first ~50 ms of a render would glide from the heel to the
// pedal; a pedal is already where the foot is. Hosts call this on a fresh (or cleared)
// block, after designing it, to start with the smoother's four stages at the block's
// manual position: the first frame plays there. (Below the kernel's floor of 0.001 the
// stages start at the position itself and rise the last thousandth in the first frames.)
// Real-time safe: writes four words.
#pragma once

#include <wahkern/wah_blocks.h>

namespace wahkern {

void start_at_pedal(WahState& state, const WahCoefficients& block) noexcept;
void start_at_pedal(WahStereoState& state, const WahStereoCoefficients& block) noexcept;

}  // namespace wahkern
