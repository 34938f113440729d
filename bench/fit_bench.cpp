// wahwah fit against the reference pedals: each is recorded at nine travels through a
// simulated interface (fit_references.h), fitted as `wahwah fit` fits, and the fitted
// design compared with the pedal itself (its response measured without the interface),
// one row per travel. Prints the time of the measurement and fit per pedal (one
// thread: processor time, and the wall clock). Not a test: the figures go to
// docs/VOICING.md.
//
//   wahkern_fit_bench [VARIANT_DIR]
#include "fit_references.h"

#include "fit_measure.h"
#include "fit_model.h"
#include "fit_signal.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace {

// This thread's processor time: on a machine shared with other work, what the fit
// itself costs on its one core, where the wall clock also counts the waits.
double cpu_seconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

}  // namespace

int main(int argc, char** argv)
{
    using namespace wahwah::fit;
    const std::string variant_dir = argc > 1 ? argv[1] : "";
    const double rate = 48000;
    const TestSignal signal = make_test_signal(rate);
    const auto& freqs = analysis_frequencies();
    const std::vector<double> travels{0, 0.125, 0.25, 0.375, 0.5, 0.625, 0.75, 0.875, 1};
    int failures = 0;
    for (const auto& pedal : wahkern::bench::reference_pedals(variant_dir)) {
        unsigned seed = 1;
        // The recordings, made before the clock starts: playing the pedal is not the fit's work.
        const std::vector<float> dry_recording = wahkern::bench::through_interface(signal.samples, rate, seed++);
        std::vector<std::vector<float>> recordings;
        std::vector<Measurement> truth;
        const Measurement signal_itself = measure_response(signal.samples, signal);
        for (double t : travels) {
            const std::vector<float> clean = pedal.play(signal.samples, t);
            recordings.push_back(wahkern::bench::through_interface(clean, rate, seed++));
            // The clean measurement against the signal itself: the pedal's own response.
            truth.push_back(relative_to(measure_response(clean, signal), signal_itself));
        }

        const auto start = std::chrono::steady_clock::now();
        const double cpu_start = cpu_seconds();
        check_recording(dry_recording, 1, rate, signal);
        const Measurement dry = measure_response(dry_recording, signal);
        std::vector<PositionResponse> positions;
        for (std::size_t i = 0; i < travels.size(); ++i) {
            check_recording(recordings[i], 1, rate, signal);
            const Measurement r = relative_to(measure_response(recordings[i], signal), dry);
            positions.push_back({travels[i], r.magnitude, r.peak});
        }
        const FitOutcome fit = fit_pedal(positions, rate);
        const double seconds = cpu_seconds() - cpu_start;
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

        const wahkern::WahDesign d = wahkern::design(fit.settings);
        std::printf("\n%s: measured and fitted in %.2f s of processor time (%.2f s on the wall clock, %d iterations), "
                    "dry delay %.1f ms\n",
                    pedal.name.c_str(), seconds, wall, fit.iterations, 1e3 * dry.delay_seconds);
        std::printf(
            "| travel | pedal centre Hz | fitted centre Hz | centre error cents | pedal peak dB | peak error dB | "
            "error 100 Hz-8 kHz dB RMS |\n|---|---|---|---|---|---|---|\n");
        double worst_rms = 0, worst_cents = 0, worst_peak = 0, sum = 0;
        for (std::size_t i = 0; i < travels.size(); ++i) {
            const PositionReport r =
                compare(travels[i], freqs, truth[i].magnitude, design_magnitude(d, travels[i], freqs), truth[i].peak,
                        design_peak(d, travels[i]));
            std::printf("| %.3f | %.0f | %.0f | %+.1f | %+.1f | %+.2f | %.2f |\n", r.travel, r.reference_centre_hz,
                        r.fitted_centre_hz, r.centre_error_cents, r.reference_peak_db, r.peak_error_db, r.rms_error_db);
            worst_rms = std::max(worst_rms, r.rms_error_db);
            worst_cents = std::max(worst_cents, std::fabs(r.centre_error_cents));
            worst_peak = std::max(worst_peak, std::fabs(r.peak_error_db));
            sum += r.rms_error_db * r.rms_error_db;
        }
        const double overall = std::sqrt(sum / double(travels.size()));
        const bool met = overall <= 1.0 && worst_cents <= 25 && worst_peak <= 2 && seconds <= 2;
        failures += met ? 0 : 1;
        std::printf("overall %.2f dB RMS (worst position %.2f), worst centre %.1f cents, worst peak %.2f dB: %s\n",
                    overall, worst_rms, worst_cents, worst_peak, met ? "targets met" : "TARGETS MISSED");
        const auto& s = fit.settings;
        std::printf(
            "fitted: low %.1f Hz, high %.1f Hz, Q %.2f -> %.2f, lp %.3f/%.3f bp %.3f/%.3f hp %.3f/%.3f, level %+.2f dB,"
            " taper",
            s.low_hz, s.high_hz, s.q.low, s.q.high, s.lowpass_gain.low, s.lowpass_gain.high, s.bandpass_gain.low,
            s.bandpass_gain.high, s.highpass_gain.low, s.highpass_gain.high, s.output_gain_db);
        for (int i = 0; i < s.taper.points; ++i)
            std::printf(" %.3f", s.taper.position[i]);
        std::printf("\n");
    }
    return failures == 0 ? 0 : 1;
}
