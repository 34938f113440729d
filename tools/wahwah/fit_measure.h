// From a recording of the test signal through a pedal to the pedal's magnitude
// response: the checks a recording must pass, its delay, and the response on the
// frequencies the fit works on.
//
// The response is the recording's spectrum divided by the signal's (a regularised
// division, band-limited to 30 Hz - 12 kHz), back in time as an impulse response: its
// peak within the first 2 s gives the delay (an interface's latency plus the pedal's
// own), and a 0.5 s window from 10 ms before the peak, faded out over its last fifth,
// gives the magnitude. A DC offset and noise spread over the whole recording fall
// mostly outside that window and that band.
#pragma once

#include "fit_signal.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace wahwah::fit {

// Why a recording cannot be used; the caller names the file.
class FitError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

constexpr double kMaxDelaySeconds = 2.0;

// The frequencies the fit compares responses at: 100 Hz to 8 kHz, 48 to the octave.
const std::vector<double>& analysis_frequencies();

// Throws FitError saying why `samples` (interleaved, `channels` of them, at
// `sample_rate`) is no recording of `signal`: another rate, another channel count,
// shorter than the signal, silent, or clipped (three samples in a row at one magnitude
// at full scale).
void check_recording(const std::vector<float>& samples, int channels, double sample_rate, const TestSignal& signal);

struct Peak {
    double hz = 0, db = 0;  // 0 Hz: not known
};

struct Measurement {
    double delay_seconds = 0;       // where the response starts in the recording
    double level_db = 0;            // the recording's RMS against the signal's
    std::vector<double> magnitude;  // linear, at analysis_frequencies()
    Peak peak;                      // the response's peak, 100 Hz to 8 kHz, read finer than the grid
};

// Measures a checked mono recording. Throws FitError when the signal is not found in it
// (no clear response within the first kMaxDelaySeconds).
Measurement measure_response(const std::vector<float>& recording, const TestSignal& signal);

// `pedal`'s magnitude over `dry`'s, frequency by frequency: a recording of the signal
// through the same interface with the pedal switched off takes the interface's level
// and response out.
Measurement relative_to(const Measurement& pedal, const Measurement& dry);

}  // namespace wahwah::fit
