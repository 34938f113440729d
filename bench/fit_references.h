// The pedals `wahwah fit` is judged on, each as something that plays a signal with the
// pedal held at a travel: a design of the designer's own with a taper, played by the
// kernel (the known answer); this project's circuit-level inductor wah; two analytic
// resonators whose Q falls faster along the sweep than the kernel's can; and, where
// Debian's faust generated them at build time, Faust's ve.crybaby and ve.wah4.
//
// The recordings the fit is given are made as an interface would: 50 ms of latency,
// -6 dB of level, a DC offset of 0.01 and white noise 40 dB below the recording, the
// same chain for a dry recording of the signal alone.
#pragma once

#include <wahkern/host/designer.h>

#include <functional>
#include <string>
#include <vector>

namespace wahkern::bench {

struct ReferencePedal {
    std::string name;
    // The pedal's output for `x` at 48 kHz with the pedal held at `travel`.
    std::function<std::vector<float>(const std::vector<float>& x, double travel)> play;
};

// Every reference this build has; a note on stderr for those it lacks.
std::vector<ReferencePedal> reference_pedals(const std::string& variant_directory);

// The known answer's settings: a design with a taper that is not the identity.
WahSettings known_answer_settings();

// `clean` as an interface records it: delay, level offset, DC and noise, seeded.
std::vector<float> through_interface(const std::vector<float>& clean, double sample_rate, unsigned seed);

}  // namespace wahkern::bench
