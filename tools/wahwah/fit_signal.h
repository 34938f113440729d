// The test signal `wahwah fit` plays through a pedal, and where its parts lie.
//
//   0.5 s silence            the pedal and the interface settle
//   marker                   a 2 ms click, for eyes and editors: it shows where the
//                            signal starts in a recording and that the level is sane
//   0.5 s silence
//   sweep                    exponential sine sweep, 20 Hz to 20 kHz (below 0.45 of the
//                            rate at low rates), 4 s, 50 ms fade in, 10 ms fade out,
//                            peak -20 dBFS: a guitar's level, with room for a wah's
//                            resonant peak of +25 dB before a recording clips
//   1.5 s silence            the resonance rings out
//
// The fit finds each recording's delay from the whole signal (the sweep carries its
// energy), so the marker need not survive the pedal.
#pragma once

#include <vector>

namespace wahwah::fit {

struct TestSignal {
    double sample_rate = 48000;
    double low_hz = 20, high_hz = 20000;  // the sweep's ends
    double sweep_start_s = 0, sweep_seconds = 4;
    double peak = 0.1;  // of the sweep, linear
    std::vector<float> samples;
};

// The signal at `sample_rate` (8 kHz to 384 kHz; the caller checks).
TestSignal make_test_signal(double sample_rate);

}  // namespace wahwah::fit
