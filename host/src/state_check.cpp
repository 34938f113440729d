/*
 * Tests filter memories for NaN and infinity, stopping at the first one found; the stereo overload
 * scans the right channel's five values, then leaves the rest to the mono overload.
 */
#include <wahkern/host/state_check.h>

#include <cmath>

namespace wahkern {

bool state_is_finite(const WahState& s) noexcept
{
    const float memories[] = {s.det_x1,  s.det_x2, s.det_y2, s.det_y1, s.smooth1, s.smooth2,    s.smooth3,
                              s.smooth4, s.wah_x1, s.wah_x2, s.wah_y2, s.wah_y1,  s.wah_residue};
    for (const float v : memories) {
        if (!std::isfinite(v)) return false;
    }
    return true;
}

bool state_is_finite(const WahStereoState& s) noexcept
{
    const float right[] = {s.wahR_x1, s.wahR_x2, s.wahR_y2, s.wahR_y1, s.wahR_residue};
    for (const float v : right) {
        if (!std::isfinite(v)) return false;
    }
    // Reached only when the right channel is finite, so the shared part alone decides the result.
    return state_is_finite(s.shared);
}

}  // namespace wahkern
