// What `wahwah fit` shows of a fit: the table, one row per travel, and the pictures of
// the pedal against the fit (through the tool's gnuplot path, gnuplot.h).
#pragma once

#include "fit_model.h"

#include <string>
#include <vector>

namespace wahwah::fit {

// The measured pedal, as the fit saw it.
struct Measured {
    std::vector<PositionResponse> positions;  // by travel
    std::vector<double> delays;               // seconds, by position
    std::vector<double> gains_db;             // each recording's level against the signal's
    bool calibrated = false;                  // a dry recording took the interface out
};

// The table and the notes under it, each line indented by two spaces.
std::string fit_table(const FitOutcome& fit, const Measured& measured);

// PREFIX-response (each travel's gain, pedal solid and fit dashed) and PREFIX-sweep
// (centre against travel, measured and fitted, and the taper): PNG, SVG and the data.
// Returns the files written.
std::vector<std::string> draw_fit_figures(const FitOutcome& fit, const Measured& measured, const std::string& prefix,
                                          const std::string& name);

}  // namespace wahwah::fit
