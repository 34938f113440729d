// Pedal taper: the curve from how far a player has rocked the pedal (travel, 0 heel to
// 1 toe) to the kernel's manual position (the control value a pedal asks for).
//
// A real pedal's potentiometer and linkage do not move the sound evenly: in many the
// last tenth of travel covers an octave and the first a fraction of a semitone. The
// taper lets a design reproduce that without touching the kernel or its blocks: hosts
// map travel to position here, wherever a pedal enters, and hand the kernel the
// position as before.
//
// The curve is a monotone piecewise-cubic through its points (Fritsch-Carlson
// tangents), so it never overshoots or turns back between them. With no points it is
// the identity, position = travel exactly, and every design, block and output is the
// same as without a taper.
//
// Plain data, fixed size: copying a taper or evaluating it allocates nothing, so it may
// be used on the audio thread.
#pragma once

#include <array>

namespace wahkern {

struct PedalTaper {
    static constexpr int kMaxPoints = 16;

    // 0: the identity. Otherwise 2 to kMaxPoints points, travel rising strictly from 0
    // (the first point) to 1 (the last), position never falling and within 0 to 1.
    // The designer refuses any other taper, naming the point (taper.travel[2] = ...).
    int points = 0;
    std::array<double, kMaxPoints> travel{};
    std::array<double, kMaxPoints> position{};

    bool is_identity() const { return points == 0; }
};

// The manual position for pedal `travel` (held to 0..1; NaN gives NaN). Exactly
// `travel` for the identity taper; exactly `position[i]` at `travel[i]`.
double taper_position(const PedalTaper& taper, double travel) noexcept;

}  // namespace wahkern
