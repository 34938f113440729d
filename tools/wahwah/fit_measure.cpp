#include "fit_measure.h"

#include "fit_fft.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <memory>
#include <mutex>

namespace wahwah::fit {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kWindowSeconds = 0.5;  // of the impulse response kept, at most
constexpr double kShortestWindowSeconds = 0.05;
constexpr double kSmoothingPerOctave = 384;  // the half-width of a point's average
constexpr double kAboveNoise = 3;            // a response block this far above the noise is kept
constexpr double kLeadInSeconds = 0.040;     // kept before its peak (the band edge rings that long)
constexpr double kBandLowHz = 30, kBandHighHz = 12000;
constexpr float kFullScale = 0.9999f;  // a sample at or above this is at full scale
constexpr double kSilentPeak = 1e-5;   // -100 dBFS
// The response's peak must stand this far above the impulse response's median
// magnitude over the searched range: noise alone (the wrong file) gives about 7.
constexpr double kFoundRatio = 30;

// Raised-cosine ramp from 0 (x <= 0) to 1 (x >= 1).
double ramp(double x)
{
    return x <= 0 ? 0 : x >= 1 ? 1 : 0.5 - 0.5 * std::cos(kPi * x);
}

double rms(const float* x, std::size_t n)
{
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i)
        sum += double(x[i]) * x[i];
    return n ? std::sqrt(sum / double(n)) : 0;
}

std::string db_text(double linear)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f dBFS", 20 * std::log10(std::max(linear, 1e-30)));
    return text;
}

}  // namespace

const std::vector<double>& analysis_frequencies()
{
    static const std::vector<double> grid = [] {
        std::vector<double> f;
        constexpr double kPerOctave = 48;
        const int count = int(std::floor(kPerOctave * std::log2(8000.0 / 100.0) + 1e-9)) + 1;
        for (int i = 0; i < count; ++i)
            f.push_back(100.0 * std::exp2(i / kPerOctave));
        return f;
    }();
    return grid;
}

void check_recording(const std::vector<float>& samples, int channels, double sample_rate, const TestSignal& signal)
{
    char text[160];
    if (sample_rate != signal.sample_rate) {
        std::snprintf(text, sizeof text, "recorded at %g Hz, but the signal is at %g Hz", sample_rate,
                      signal.sample_rate);
        throw FitError(text);
    }
    if (channels != 1) {
        std::snprintf(text, sizeof text,
                      "has %d channels, but the signal has 1 (record the pedal's output alone, mono)", channels);
        throw FitError(text);
    }
    if (samples.size() < signal.samples.size()) {
        std::snprintf(text, sizeof text, "is %.3f s long, shorter than the signal (%.3f s): it cannot hold all of it",
                      double(samples.size()) / sample_rate, double(signal.samples.size()) / sample_rate);
        throw FitError(text);
    }
    // Clipping is a flat top: three samples in a row at one magnitude at or past full
    // scale (a float recording may pass full scale without clipping).
    float peak = 0, previous = -1;
    int run = 0;
    for (float x : samples) {
        const float magnitude = std::fabs(x);
        if (!std::isfinite(magnitude)) throw FitError("holds a sample that is not a finite number");
        peak = std::max(peak, magnitude);
        run = magnitude >= kFullScale && magnitude == previous ? run + 1 : 0;
        previous = magnitude;
        if (run == 2)
            throw FitError("is clipped (samples at full scale): turn the recording level down and record again");
    }
    if (peak < kSilentPeak) throw FitError("is silent (peak " + db_text(peak) + ")");
}

Measurement measure_response(const std::vector<float>& recording, const TestSignal& signal)
{
    const double rate = signal.sample_rate;
    const std::size_t signal_frames = signal.samples.size();
    // What can hold the signal: a later start is past the longest delay.
    const std::size_t delay_frames = std::size_t(kMaxDelaySeconds * rate);
    const std::size_t used = std::min(recording.size(), signal_frames + delay_frames);
    // Long enough that the lags looked at (a little before 0 to past the longest delay,
    // its window and the stretch after it where the noise is measured) take nothing
    // from lags a whole length away.
    const std::size_t window_frames = std::size_t((kLeadInSeconds + 2 * kWindowSeconds) * rate);
    const std::size_t n =
        fft_length_at_least(std::max(used + window_frames, signal_frames + delay_frames + window_frames));

    double mean = 0;
    for (std::size_t i = 0; i < used; ++i)
        mean += recording[i];
    mean /= double(used);
    std::vector<double> r(used), s(signal.samples.begin(), signal.samples.end());
    for (std::size_t i = 0; i < used; ++i)
        r[i] = recording[i] - mean;  // a DC offset goes

    const std::vector<Complex> R = spectrum(r, n), S = spectrum(s, n);
    // Regularised division in the swept band; out of it the signal carries nothing.
    double in_band_power = 0;
    std::size_t in_band = 0;
    const double bin_hz = rate / double(n);
    for (std::size_t k = 0; k < S.size(); ++k) {
        const double f = double(k) * bin_hz;
        if (f >= signal.low_hz && f <= signal.high_hz) {
            in_band_power += std::norm(S[k]);
            ++in_band;
        }
    }
    const double epsilon = 1e-4 * in_band_power / double(std::max<std::size_t>(in_band, 1));
    const double band_high = std::min(kBandHighHz, 0.9 * signal.high_hz);
    std::vector<Complex> H(S.size());
    for (std::size_t k = 0; k < S.size(); ++k) {
        const double f = double(k) * bin_hz;
        const double band = ramp((f - kBandLowHz) / kBandLowHz) * ramp((band_high * 1.25 - f) / (band_high * 0.25));
        if (band > 0) H[k] = band * R[k] * std::conj(S[k]) / (std::norm(S[k]) + epsilon);
    }
    const std::vector<double> h = inverse(H, n);

    // The peak within the delays allowed, against the typical (median) magnitude
    // there: noise alone, or a recording of something else, gives a peak of a few times
    // it; a response, however long it rings, stands far above it.
    const std::size_t search = std::min(delay_frames, n - 1);
    std::size_t peak_at = 0;
    double peak = 0;
    std::vector<double> magnitudes(search + 1);
    for (std::size_t i = 0; i <= search; ++i) {
        magnitudes[i] = std::fabs(h[i]);
        if (magnitudes[i] > peak) {
            peak = magnitudes[i];
            peak_at = i;
        }
    }
    std::nth_element(magnitudes.begin(), magnitudes.begin() + std::ptrdiff_t(search / 2), magnitudes.end());
    const double typical = magnitudes[search / 2];
    if (!(peak > kFoundRatio * typical)) {
        throw FitError("does not hold the test signal within its first " + std::to_string(int(kMaxDelaySeconds)) +
                       " s (no clear response found): record the signal from its start");
    }

    // The window around the response, circular: a response that starts at once reaches
    // back into the last samples. It ends where the response has sunk into the noise
    // (the noise's level taken well after the longest response), so that a short,
    // broad resonance is not measured through half a second of noise.
    const std::size_t longest = std::size_t(kWindowSeconds * rate);
    const std::size_t lead = std::size_t(kLeadInSeconds * rate);
    auto at = [&](std::size_t i) { return h[(peak_at + n - lead + i) % n]; };
    const std::size_t block = std::max<std::size_t>(1, std::size_t(0.005 * rate));
    auto block_rms = [&](std::size_t from) {
        double sum = 0;
        for (std::size_t i = from; i < from + block; ++i)
            sum += at(i) * at(i);
        return std::sqrt(sum / double(block));
    };
    double noise = 0;
    std::size_t noise_blocks = 0;
    for (std::size_t from = longest + lead; from + block <= 2 * longest + lead && from + block < n / 2; from += block) {
        noise += block_rms(from) * block_rms(from);
        ++noise_blocks;
    }
    noise = noise_blocks ? std::sqrt(noise / double(noise_blocks)) : 0;
    std::size_t window = std::size_t(kShortestWindowSeconds * rate);
    for (std::size_t from = lead; from + block <= longest; from += block) {
        if (block_rms(from) > kAboveNoise * noise) window = std::max(window, std::min(longest, from + 4 * block));
    }
    const std::size_t fade_out = window / 5;
    std::vector<double> w(window);
    for (std::size_t i = 0; i < window; ++i) {
        const double in = ramp(double(i) / double(lead / 2 + 1));
        const double out = ramp(double(window - i) / double(fade_out));
        w[i] = at(i) * in * out;
    }
    const std::size_t m = fft_length_at_least(std::max(4 * window, std::size_t(2 * rate)));
    const std::vector<Complex> W = spectrum(w, m);

    Measurement result;
    // The response starts where its first tenth of the peak is reached.
    std::size_t onset = peak_at;
    for (std::size_t back = 0; back < lead; ++back) {
        const std::size_t at = (peak_at + n - back) % n;
        if (std::fabs(h[at]) >= 0.1 * peak) onset = peak_at >= back ? peak_at - back : 0;
    }
    result.delay_seconds = double(onset) / rate;
    const std::size_t sweep_end = std::size_t((signal.sweep_start_s + signal.sweep_seconds) * rate);
    if (onset + sweep_end > recording.size()) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "ends %.2f s into the signal (which starts %.3f s in), before its sweep does: record until the "
                      "signal has ended",
                      double(recording.size() - std::min(onset, recording.size())) / rate, result.delay_seconds);
        throw FitError(text);
    }
    const std::size_t start = std::min(onset, recording.size());
    const std::size_t span = std::min(signal_frames, recording.size() - start);
    result.level_db = 20 * std::log10(std::max(rms(recording.data() + start, span), 1e-30) /
                                      rms(signal.samples.data(), signal_frames));
    // The peak from the window's bins, much finer than the grid (a Q of 70 is a band of
    // a fiftieth of an octave), placed between bins by a parabola in dB.
    {
        const std::size_t from = std::size_t(100.0 * double(m) / rate), to = std::size_t(8000.0 * double(m) / rate);
        std::size_t top = from;
        for (std::size_t k = from; k <= to; ++k) {
            if (std::abs(W[k]) > std::abs(W[top])) top = k;
        }
        auto db = [&](std::size_t k) { return 20 * std::log10(std::max(std::abs(W[k]), 1e-30)); };
        const double a = db(top - 1), b = db(top), c = db(top + 1);
        const double curvature = a - 2 * b + c;
        const double offset = curvature < 0 ? 0.5 * (a - c) / curvature : 0.0;
        result.peak = {(double(top) + offset) * rate / double(m), b - 0.25 * (a - c) * offset};
    }
    // Each point is the power averaged over the bins within a 384th of an octave of it
    // (at least its two neighbouring bins): noise averages out where bins are dense, the
    // narrowest resonance (a fiftieth of an octave) is left its height.
    const double half_width = std::exp2(1.0 / kSmoothingPerOctave);
    for (double f : analysis_frequencies()) {
        const double bin = f * double(m) / rate;
        const std::size_t lo = std::min(std::size_t(bin / half_width), std::size_t(bin));
        const std::size_t hi = std::max(std::size_t(std::ceil(bin * half_width)), std::size_t(bin) + 1);
        double power = 0;
        for (std::size_t k = lo; k <= hi; ++k)
            power += std::norm(W[k]);
        result.magnitude.push_back(std::sqrt(power / double(hi - lo + 1)));
    }
    return result;
}

Measurement relative_to(const Measurement& pedal, const Measurement& dry)
{
    Measurement m = pedal;
    for (std::size_t k = 0; k < m.magnitude.size(); ++k)
        m.magnitude[k] /= std::max(dry.magnitude[k], 1e-30);
    // The dry response at the peak, between the grid's points (it is smooth there).
    const auto& f = analysis_frequencies();
    const auto above = std::upper_bound(f.begin(), f.end(), pedal.peak.hz);
    if (above != f.begin() && above != f.end()) {
        const std::size_t k = std::size_t(above - f.begin());
        const double share = std::log(pedal.peak.hz / f[k - 1]) / std::log(f[k] / f[k - 1]);
        const double dry_db = 20 * std::log10(std::max(dry.magnitude[k - 1], 1e-30)) * (1 - share) +
                              20 * std::log10(std::max(dry.magnitude[k], 1e-30)) * share;
        m.peak.db -= dry_db;
    }
    return m;
}

}  // namespace wahwah::fit
