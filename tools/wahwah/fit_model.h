// Fitting the designer to a measured pedal: every setting that shapes the response
// (the sweep's ends, Q and the low-, band- and high-pass mix at heel and toe, the
// output level) and the pedal taper, by nonlinear least squares (GSL's trust-region
// Levenberg-Marquardt) on the level difference in dB at analysis_frequencies(), the
// resonance weighed more, with each position's peak height and centre as residuals of
// their own, over all positions at once.
//
// The taper gets one point at each measured travel: the heel and toe measurements
// pin the sweep's ends (position 0 and 1), and each position between is free, kept
// rising by construction. What a taper cannot hold (more than 16 points) is refused.
#pragma once

#include "fit_measure.h"

#include <wahkern/host/designer.h>

#include <functional>
#include <vector>

namespace wahwah::fit {

struct PositionResponse {
    double travel;                  // 0 heel to 1 toe
    std::vector<double> magnitude;  // linear, at analysis_frequencies()
    Peak peak;                      // as measured; 0 Hz: found on the grid
};

// One row of the comparison between a reference and a fit at one travel.
struct PositionReport {
    double travel = 0;
    double reference_centre_hz = 0, fitted_centre_hz = 0;  // of each response's peak
    double centre_error_cents = 0;
    double reference_peak_db = 0, fitted_peak_db = 0;
    double peak_error_db = 0;  // fitted minus reference
    double rms_error_db = 0;   // over analysis_frequencies()
    // How far this travel lies from where the curve through the other positions puts
    // its sound (0 for the heel and the toe): a large value flags a recording whose
    // stated travel is off.
    double travel_offset = 0;
};

struct FitOutcome {
    wahkern::WahSettings settings;  // manual mode, the fitted taper
    std::vector<PositionReport> rows;
    double rms_error_db = 0;  // over every position
    int iterations = 0;
};

// Fits `positions` (travel 0 and 1 among them, at most 16, no travel twice; the caller
// checks) measured at `sample_rate`. `progress` (when given) hears the fraction done.
FitOutcome fit_pedal(const std::vector<PositionResponse>& positions, double sample_rate,
                     const std::function<void(double)>& progress = {});

// The response of `settings` at pedal `travel` (through its taper), linear, at
// `frequencies`.
std::vector<double> design_magnitude(const wahkern::WahDesign& design, double travel,
                                     const std::vector<double>& frequencies);

// The largest value of `magnitude` (linear, at increasing `frequencies`), placed
// between the grid points by a parabola through its neighbours in log frequency and dB.
Peak find_peak(const std::vector<double>& frequencies, const std::vector<double>& magnitude);

// The peak of `design`'s response at `travel`, 100 Hz to 8 kHz, to a fraction of a cent.
Peak design_peak(const wahkern::WahDesign& design, double travel);

// Centre and peak error (from the two peaks) and RMS error of `fitted` against
// `reference` (linear, at `frequencies`).
PositionReport compare(double travel, const std::vector<double>& frequencies, const std::vector<double>& reference,
                       const std::vector<double>& fitted, const Peak& reference_peak, const Peak& fitted_peak);

}  // namespace wahwah::fit
