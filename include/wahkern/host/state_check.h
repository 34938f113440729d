// Whether an effect's state block can still make sound. The kernel carries a NaN or an
// infinity from its input into its memories, after which the effect stays NaN until the
// host clears the state; a host checks after each call and clears the block when this
// says no (wahwah and the LV2 plugin do).
#pragma once

#include <wahkern/wah_blocks.h>

namespace wahkern {

// Whether every memory of the block is finite: the detector's, the smoother's and the
// filter's words (the cur_* display words and the host's words are not memories). The
// stereo form checks the right channel's filter as well. Real-time safe: reads only.
bool state_is_finite(const WahState& state) noexcept;
bool state_is_finite(const WahStereoState& state) noexcept;

}  // namespace wahkern
