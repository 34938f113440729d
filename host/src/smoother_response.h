// The kernel's control-value smoother seen from the designer: four identical one-pole
// stages sharing one pole, their exact step response, its 10-90 % rise time, and the
// search for the pole that gives a wanted rise time.
//
// Internal to the host library; the public entry points are smoother_pole_for_rise()
// and smoother_rise_samples() in <wahkern/host/designer.h>.
#pragma once

namespace wahkern::smoother {

// Step response of the four stages with pole `pole` in [0, 1), after the frame with
// index n (n = -1 is before the step): the chance of at least four successes in n + 4
// trials of chance 1 - pole,
//   s[n] = 1 - sum_{k=0..3} C(n+4, k) (1-pole)^k pole^(n+4-k).
double step_response(double pole, long long n);

// 10-90 % rise time in samples (each crossing interpolated linearly between frames,
// with s[-1] = 0) for a pole in [0, 1); infinity for 1 and above, where the smoother
// never moves; NaN for a negative or NaN pole.
double rise_samples(double pole);

// The pole whose rise time is `samples`, by bisection on rise_samples() over [0, 1],
// to the last bits of a double: the definition the fast search below is held to.
// 0 for rise times not above the fastest possible (0.8 samples).
double pole_by_bisection(double samples);

// Exactly pole_by_bisection(samples), in a bounded number of rise times (about thirty)
// when `guess` is within a part in 1e8 of the answer's rate -ln(pole): the bisection's
// steps are replayed, and only those that fall that close to the guess need a rise time
// to decide them. A guess further off costs the whole bisection.
double pole_by_bisection_near(double samples, double guess);

// The same pole, found by a safeguarded secant from the rise time of the continuous
// (Erlang) approximation of the smoother; its single-precision rounding, the pole the
// kernel's block stores, is checked just inside both of that float's rounding
// boundaries, and where the check cannot vouch for it the bisection decides, replayed
// from the secant's answer (pole_by_bisection_near). Rounded to single precision the
// result is always float(pole_by_bisection(samples)).
double pole_for_rise(double samples);

}  // namespace wahkern::smoother
