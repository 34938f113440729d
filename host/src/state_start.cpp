#include <wahkern/host/state_start.h>

namespace wahkern {

void start_at_pedal(WahState& state, const WahCoefficients& block) noexcept
{
    // A stage whose stored value equals its input keeps it exactly (input + a x 0), so the
    // cascade stays where it is put while the pedal does not move.
    state.smooth1 = block.manual_position;
    state.smooth2 = block.manual_position;
    state.smooth3 = block.manual_position;
    state.smooth4 = block.manual_position;
}

void start_at_pedal(WahStereoState& state, const WahStereoCoefficients& block) noexcept
{
    start_at_pedal(state.shared, block.shared);
}

}  // namespace wahkern
