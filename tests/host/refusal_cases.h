// Every kind of setting that cannot work, with the part of the designer's message that
// names the setting and its value; each range's two ends are pinned by a row just
// outside it. Shared by the tests of the C++ API (design() and design_into()) and of the
// C interface, which must refuse the same settings with the same messages.
#pragma once

#include <wahkern/host/designer.h>

#include <cmath>
#include <limits>
#include <vector>

namespace wahkern {

// Each row takes settings that work, spoils them through a function and states the text the
// refusal must contain. The rows change only what they need and rely on the defaults for the rest:
// 24000 Hz is half the sample rate only at the default 48000 Hz, and the upside-down detector band
// is reported against the default upper corner of 1500 Hz. A caller therefore applies each row to
// fresh default settings, never to ones another row has spoiled. Changing a default can make a row
// pass the designer or alter its message.
struct Refusal {
    const char* what;
    // A plain function pointer, so the lambdas in the table must not capture anything.
    void (*spoil)(WahSettings&);
    const char* message;  // part of what() naming the setting and its value
};

// The table is built on the first call and shared by later ones. Being inline, the function can be
// included in several source files of one program and still have a single table.
inline const std::vector<Refusal>& refusal_cases()
{
    // These two are static because a lambda without captures can use a static local but not an
    // ordinary one such as this, whose value the function pointer could not carry.
    static const double nan = std::numeric_limits<double>::quiet_NaN();
    static const double inf = std::numeric_limits<double>::infinity();
    // Expected values are spelled as the designer prints them, to ten significant digits. So
    // 1e-320, which a double can hold only roughly at that size, appears as 9.999888672e-321.
    // Where a range has two ends, rows such as 0.0999 and 100.001 sit just outside them, so moving
    // a limit makes a row fail.
    static const std::vector<Refusal> cases = {
        {"rate below 8 kHz", [](WahSettings& s) { s.sample_rate = 7999; }, "sample_rate = 7999 Hz"},
        {"rate above 384 kHz", [](WahSettings& s) { s.sample_rate = 400000; }, "sample_rate = 400000 Hz"},
        {"rate NaN", [](WahSettings& s) { s.sample_rate = nan; }, "sample_rate = nan Hz"},
        {"high end at Nyquist", [](WahSettings& s) { s.high_hz = 24000; }, "high_hz = 24000 Hz"},
        {"high end a hair below Nyquist",
         [](WahSettings& s) {
             s.sample_rate = 8000;
             // The largest double below 4000, which is 2^-41 or about 4.547e-13 less. It is under
             // half the rate, so a plain comparison would let it through, and it prints as 4000,
             // which is why the message also states the distance.
             s.high_hz = std::nextafter(4000.0, 0.0);
         },
         "high_hz = 4000 Hz: within 4.547473509e-13 Hz of half the sample rate (4000 Hz)"},
        {"low end of a reversed sweep a hair below Nyquist",
         [](WahSettings& s) {
             // Doubles are spaced more widely here than near 4000: the step below 24000 is 2^-38,
             // about 3.638e-12, the distance the message gives.
             s.low_hz = std::nextafter(24000.0, 0.0);
             // The highest Q allowed, so the resonance is as narrow as it can be and the row must
             // still be refused for its frequency.
             s.q.low = 100;
         },
         "low_hz = 24000 Hz: within 3.637978807e-12 Hz of half the sample rate (24000 Hz)"},
        {"low end above Nyquist", [](WahSettings& s) { s.low_hz = 30000; }, "low_hz = 30000 Hz"},
        {"low end zero", [](WahSettings& s) { s.low_hz = 0; }, "low_hz = 0 Hz: must be at least 20 Hz"},
        {"low end NaN", [](WahSettings& s) { s.low_hz = nan; }, "low_hz = nan Hz"},
        {"low end subnormal", [](WahSettings& s) { s.low_hz = 1e-320; },
         "low_hz = 9.999888672e-321 Hz: must be at least 20"},
        {"high end subnormal", [](WahSettings& s) { s.high_hz = 1e-320; }, "high_hz = 9.999888672e-321 Hz"},
        {"low end just below the audible band", [](WahSettings& s) { s.low_hz = 19.99; }, "low_hz = 19.99 Hz"},
        {"high end below the audible band", [](WahSettings& s) { s.high_hz = 5; }, "high_hz = 5 Hz"},
        {"detector corner below the audible band", [](WahSettings& s) { s.detector_low_hz = 1e-320; },
         "detector_low_hz = 9.999888672e-321 Hz"},
        {"Q zero", [](WahSettings& s) { s.q.low = 0; }, "q.low = 0"},
        {"Q negative", [](WahSettings& s) { s.q.high = -2; }, "q.high = -2"},
        {"Q tiny", [](WahSettings& s) { s.q.low = 1e-30; }, "q.low = 1e-30: must be between 0.1 and 100"},
        {"Q just below its range", [](WahSettings& s) { s.q.high = 0.0999; }, "q.high = 0.0999"},
        {"Q infinite", [](WahSettings& s) { s.q.high = inf; }, "q.high = inf"},
        {"Q just above its range", [](WahSettings& s) { s.q.low = 100.001; },
         "q.low = 100.001: must be between 0.1 and 100"},
        {"Q absurdly high", [](WahSettings& s) { s.q.high = 1e9; }, "q.high = 1000000000: must be between 0.1 and 100"},
        {"Q too broad for a resonance near Nyquist",
         [](WahSettings& s) {
             s.high_hz = 20000;
             // 0.8 is inside the general range of 0.1 to 100 but too low for this frequency: the
             // broadest Q at 20000 Hz is 2 * 20000 / 48000, about 0.833.
             s.q.high = 0.8;
         },
         "q.high = 0.8: too broad for a resonance at 20000 Hz at a sample rate of 48000 Hz"},
        {"gain negative", [](WahSettings& s) { s.bandpass_gain.high = -1; }, "bandpass_gain.high = -1"},
        {"gain NaN", [](WahSettings& s) { s.lowpass_gain.low = nan; }, "lowpass_gain.low = nan"},
        {"gain just above its range", [](WahSettings& s) { s.highpass_gain.high = 16.01; },
         "highpass_gain.high = 16.01: must be between 0 and 16"},
        {"output gain NaN", [](WahSettings& s) { s.output_gain_db = nan; }, "output_gain_db = nan dB"},
        {"output gain below its range", [](WahSettings& s) { s.output_gain_db = -120.5; },
         "output_gain_db = -120.5 dB: must be between -120 and 40"},
        {"output gain above its range", [](WahSettings& s) { s.output_gain_db = 40.5; }, "output_gain_db = 40.5 dB"},
        {"pedal beyond toe", [](WahSettings& s) { s.pedal = 1.5; }, "pedal = 1.5"},
        {"sensitivity NaN", [](WahSettings& s) { s.sensitivity_db = nan; }, "sensitivity_db = nan dB"},
        {"ceiling under floor", [](WahSettings& s) { s.ceiling_dbfs = -60; }, "ceiling_dbfs = -60 dBFS"},
        {"ceiling a hair above the floor", [](WahSettings& s) { s.ceiling_dbfs = s.floor_dbfs + 1e-12; },
         "must be at least 0.01 dB above floor_dbfs"},
        {"ceiling above +12 dBFS", [](WahSettings& s) { s.ceiling_dbfs = 12.5; }, "ceiling_dbfs = 12.5 dBFS"},
        {"floor NaN", [](WahSettings& s) { s.floor_dbfs = nan; }, "floor_dbfs = nan dBFS"},
        {"detector corner at Nyquist", [](WahSettings& s) { s.detector_high_hz = 24000; },
         "detector_high_hz = 24000 Hz"},
        {"detector band upside down", [](WahSettings& s) { s.detector_low_hz = 2000; }, "detector_high_hz = 1500 Hz"},
        {"attack zero", [](WahSettings& s) { s.attack_ms = 0; }, "attack_ms = 0 ms"},
        {"release negative", [](WahSettings& s) { s.release_ms = -5; }, "release_ms = -5 ms"},
        {"release NaN", [](WahSettings& s) { s.release_ms = nan; }, "release_ms = nan ms"},
        {"attack beyond a minute", [](WahSettings& s) { s.attack_ms = 60000.5; }, "attack_ms = 60000.5 ms"},
        {"detector mix outside 0..1", [](WahSettings& s) { s.detector_mix = 2; }, "detector_mix = 2"},
    };
    return cases;
}

}  // namespace wahkern
