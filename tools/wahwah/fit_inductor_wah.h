// A circuit-level model of an inductor wah of the classic kind, this project's own: the
// reference `wahwah fit` is judged on and the pedal `wahwah demo` clones.
//
// The small-signal circuit, solved by nodal analysis at each frequency:
//
//   in -- 68k -- 100n --+-- n1, the gain stage's input
//                       +-- 0.5 H inductor -- 100 ohm winding -- ground
//                       +-- 470k bias -- ground
//                       +-- 10n -- from the wiper's buffer (below)
//   gain stage: a common-emitter transistor (gm 40 mS, 470 ohm emitter resistor,
//     input 49k), 22k collector load, 250 pF at the collector, an emitter follower
//     after it (gm 40 mS, 10k)
//   follower -- 82k -- pot (100k, audio taper) -- 1k -- ground
//   wiper -- a second follower (gm 40 mS, 10k) -- the 10n back to n1
//   follower -- 1u -- out, 100k load
//
// The inverting gain stage multiplies the 10 nF through the pot (the Miller effect):
// rocking the pedal toward the heel feeds back more and tunes the tank from about
// 2.2 kHz down to about 450 Hz; the 100 ohm winding and the 27k of damping at n1 make Q
// fall from heel to toe. The pot is an audio (logarithmic) one, so the last tenth of
// travel sweeps about an octave and the first tenth a fraction of a tone.
#pragma once

#include <complex>
#include <vector>

namespace wahwah::fit {

// Output over input at `hz` with the pedal at `travel` (0 heel, 1 toe).
std::complex<double> inductor_wah_response(double travel, double hz);

// `x` at `sample_rate` through the model held at `travel`.
std::vector<float> inductor_wah_render(const std::vector<float>& x, double sample_rate, double travel);

}  // namespace wahwah::fit
