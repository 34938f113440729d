// The tuning curve: the kernel's degree-five polynomial in the control value, fitted by
// weighted least squares to the sweep the settings ask for, and checked as the kernel
// will evaluate it from the stored single-precision fields.
//
// Internal to the host library (design() and design_into() use it).
#pragma once

#include <wahkern/host/designer.h>

namespace wahkern::tuning {

// Fits the tuning fields of `c` (tune_offset, tune_scale, tune_c1..c5) to the sweep of
// `s`, using `scratch` as working memory; returns worst_error_cents().
double fit(const WahSettings& s, WahCoefficients& c, DesignScratch& scratch);

// Worst pitch error of `c`'s tuning curve against the sweep of `s`, in cents, over the
// control values i / 4000 (i = 0..4000), a grid four times finer than the fit's. A
// scan of every fourth point (the fit's) finds the local maxima, from the wanted tuning
// values and angles fit() left in `scratch`; the figure is the largest exact error among
// the seven points around each of the twelve highest. The error of a degree-five fit is
// smooth over far more than eight points and has at most seven humps, so the worst
// point is always among them (tests hold this to worst_error_cents_everywhere()); only
// an error flat to its own rounding (a fixed frequency, a sweep a few cents wide) has
// more peaks than twelve, and there the figure is the worst of the twelve highest.
// The work is bounded either way: 1001 polynomials and at most 84 exact errors. The
// figure is the same bits on every platform: the worst of those points is found with the
// C library's functions and its error then taken with atan, pow and log2 rounded to
// nearest (rounded_math.h), as glibc gives them wherever glibc rounds correctly.
double worst_error_cents(const WahSettings& s, const WahCoefficients& c, DesignScratch& scratch);

// The same figure from every one of the 4001 points: what worst_error_cents() is held to.
double worst_error_cents_everywhere(const WahSettings& s, const WahCoefficients& c);

}  // namespace wahkern::tuning
