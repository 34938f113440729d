/*
 * Builds the list of pedals a fit is judged on and imitates the chain that records them. Each
 * pedal is a closure that renders a whole signal at one fixed travel from fresh state, so calls
 * may come in any order and nothing carries over between travels. A caller takes the list, plays a
 * signal through an entry, and either measures that output directly as the truth or passes it
 * through the simulated interface first.
 */
#include "fit_references.h"

#include "fit_fft.h"
#include "fit_inductor_wah.h"

#include <wahkern/host/pedal_taper.h>
#include <wahkern/host/variant_loader.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <memory>
#include <random>

#if WAHKERN_FIT_FAUST
#  include <faust/dsp/dsp.h>
#  include <faust/gui/UI.h>
#  include <faust/gui/meta.h>

#  include "faust_slider.h"
// Generated code, compiled as it comes.
#  pragma GCC diagnostic push
#  pragma GCC diagnostic ignored "-Wunused-parameter"
#  include "fit_crybaby.h"
#  include "fit_wah4.h"
#  pragma GCC diagnostic pop
#endif

namespace wahkern::bench {
namespace {

// The play closures take no rate, so the signals given to them must be sampled at this one.
constexpr double kRate = 48000;

#if WAHKERN_FIT_FAUST
// A generated effect played with its pedal held at `travel` from the first sample
// (its own smoothing settles in the signal's leading silence).
template <class Dsp> std::vector<float> play_faust(const std::vector<float>& x, double travel)
{
    Dsp dsp;
    dsp.init(int(kRate));
    // The slider is set after init(), which puts the controls back to their defaults. The effect
    // must declare a slider, as zone is otherwise null; of several, the last one visited wins.
    SliderFinder slider;
    dsp.buildUserInterface(&slider);
    *slider.zone = FAUSTFLOAT(travel);
    std::vector<float> in(x), out(x.size());
    float* inputs[1] = {in.data()};
    float* outputs[1] = {out.data()};
    dsp.compute(int(x.size()), inputs, outputs);
    return out;
}
#endif

// An analog-style resonator whose Q falls exponentially with travel, much faster along
// the sweep than the kernel's can: band-pass plus a little high-pass, a 40 Hz coupling
// capacitor, the gain rising `rise_db` heel to toe.
struct SharpResonator {
    // For example, 350 Hz, 2.6 octaves and curve 1.7 give 350 Hz at the heel, about 609 Hz at half
    // travel and about 2122 Hz at the toe.
    double heel_hz, octaves, curve;  // centre = heel_hz 2^(octaves travel^curve)
    double heel_q, toe_q, rise_db;
    std::complex<double> operator()(double travel, double hz) const
    {
        const double centre = heel_hz * std::exp2(octaves * std::pow(travel, curve));
        // A geometric path between the ends: 71 to 3.8 passes about 16.4 at half travel, not the
        // mean of 37.4.
        const double q = heel_q * std::pow(toe_q / heel_q, travel);
        const std::complex<double> s(0, hz / centre), coupling(0, hz / 40);
        // At the centre s * s + 1 cancels and leaves s / q, so the band-pass term is 1 whatever
        // the Q. The high-pass term there grows with Q: 0.02 x 71 = 1.42 in quadrature, which
        // lifts the heel peak by about 1.74.
        const std::complex<double> den = s * s + s / q + 1.0;
        return std::pow(10.0, rise_db * travel / 20) * 8.0 * (s / q + 0.02 * s * s) / den * coupling / (1.0 + coupling);
    }
};

}  // namespace

WahSettings known_answer_settings()
{
    // Settings not assigned below keep the preset's values, so a change to that preset can move
    // this answer too.
    WahSettings s = find_preset("classic").settings;
    s.sample_rate = kRate;
    s.mode = WahMode::manual;
    s.low_hz = 430;
    s.high_hz = 2300;
    s.q = {9.0, 2.5};
    s.lowpass_gain = {0.2, 0.05};
    s.bandpass_gain = {1.0, 0.8};
    s.highpass_gain = {0.0, 0.1};
    s.output_gain_db = 14;
    s.match_level = false;  // the level as set, whatever the preset's
    // A late sweep: the last fifth of travel does most of the work.
    s.taper.points = 4;
    s.taper.travel = {0, 0.4, 0.8, 1};
    s.taper.position = {0, 0.12, 0.4, 1};
    return s;
}

std::vector<ReferencePedal> reference_pedals(const std::string& variant_directory)
{
    std::vector<ReferencePedal> pedals;
    // Shared because the closure outlives this function and std::function needs it copyable; the
    // variant stays loaded while any copy of the pedal exists.
    auto variant = std::make_shared<LoadedVariant>(LoadedVariant::open("generic", variant_directory));
    // fit_voicing.cpp skips this entry by the prefix "known answer", so keep the name's start.
    pedals.push_back({"known answer (designer + taper, kernel)", [variant](const std::vector<float>& x, double travel) {
                          WahSettings s = known_answer_settings();
                          s.pedal = travel;
                          const WahDesign d = design(s);
                          WahState state{};
                          std::vector<float> in(x), out(x.size());
                          PortBuffer ib{in.data(), 1, 1, 0, 0}, ob{out.data(), 1, 1, 0, 0};
                          variant->mono()(&ib, 1, int32_t(x.size()), &ob, 1, 0, &d.block, &state);
                          return out;
                      }});
    pedals.push_back({"inductor wah (circuit model)", [](const std::vector<float>& x, double travel) {
                          return wahwah::fit::inductor_wah_render(x, kRate, travel);
                      }});
    for (const auto& [name, model] :
         {std::pair{std::string("sharp resonator (Q 71 to 3.8, analytic)"), SharpResonator{350, 2.6, 1.7, 71, 3.8, 12}},
          {std::string("sharp resonator (Q 22 to 3, analytic)"), SharpResonator{500, 2.0, 1.0, 22, 3, 6}}}) {
        // The model is copied into the closure, since the list being looped over is gone once the
        // loop ends.
        pedals.push_back({name, [model = model](const std::vector<float>& x, double travel) {
                              return wahwah::fit::filter_by_response(x, kRate,
                                                                     [&](double hz) { return model(travel, hz); });
                          }});
    }
#if WAHKERN_FIT_FAUST
    pedals.push_back(
        {"ve.crybaby (Faust)", [](const std::vector<float>& x, double t) { return play_faust<FitCryBaby>(x, t); }});
    pedals.push_back(
        {"ve.wah4 (Faust)", [](const std::vector<float>& x, double t) { return play_faust<FitWah4>(x, t); }});
#else
    std::fprintf(stderr,
                 "fit bench: faust not found at build time (apt-get install faust): ve.crybaby and ve.wah4 skipped\n");
#endif
    return pedals;
}

// `clean` needs at least one non-zero sample: the mean square divides by its length, and the
// normal distribution requires a positive deviation.
std::vector<float> through_interface(const std::vector<float>& clean, double sample_rate, unsigned seed)
{
    const std::size_t latency = std::size_t(0.050 * sample_rate);
    const double gain = std::pow(10.0, -6.0 / 20);
    double power = 0;
    for (float v : clean)
        power += double(v) * v;
    // Relative to the attenuated signal, without the DC: an RMS of 0.2 gives noise of about 0.001.
    const double noise_rms = gain * std::sqrt(power / double(clean.size())) * std::pow(10.0, -40.0 / 20);
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0.0, noise_rms);
    // The extra quarter second keeps the delayed signal whole and leaves a tail for ringing; at 48
    // kHz the output is 2400 + 12000 samples longer.
    std::vector<float> out(clean.size() + latency + std::size_t(0.25 * sample_rate));
    for (std::size_t i = 0; i < out.size(); ++i) {
        // The latency test comes first because the unsigned subtraction would wrap for earlier
        // samples.
        const double x = i >= latency && i - latency < clean.size() ? clean[i - latency] : 0.0;
        out[i] = float(gain * x + 0.01 + noise(random));
    }
    return out;
}

}  // namespace wahkern::bench
