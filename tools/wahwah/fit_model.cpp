#include "fit_model.h"

#include "fit_measure.h"

#include <gsl/gsl_multifit_nlinear.h>
#include <gsl/gsl_vector.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>

namespace wahwah::fit {
namespace {

using wahkern::WahSettings;

double to_db(double linear)
{
    return 20 * std::log10(std::max(linear, 1e-12));
}

// The fitted quantities, in coordinates where every step is of the same size and no
// value is out of range: log2 of the sweep's ends (around 1 kHz), ln Q, the square root
// of each mix gain (so that a part can fade to nothing), and the log of each taper
// segment's share of the sweep (so that the curve always rises).
enum Parameter { kLow, kHigh, kQLow, kQHigh, kLpLow, kLpHigh, kBpLow, kBpHigh, kHpLow, kHpHigh, kTaperStart };

constexpr double kMaxGain = 16;  // the designer's mix range
constexpr double kMinQ = 0.1, kMaxQ = 100;
// What the fit weighs besides the level difference at each frequency, chosen on the
// reference pedals (bench/fit_bench.cpp): within 10 dB of a position's peak a residual
// counts up to 1 + kPeakEmphasis times; each position adds its peak's height
// difference (dB) and its centre's distance (per 10 cents), each times its weight. The
// targets are the centre within 25 cents and the peak within 2 dB, which a fit on the
// level difference alone misses on broad peaks for little gain elsewhere.
constexpr double kPeakEmphasis = 2;
constexpr double kPeakHeightWeight = 15;
constexpr double kCentreWeight = 10;
constexpr double kSlopeCents = 12.5;  // half the span the centre's parabola is taken over

struct Problem {
    const std::vector<PositionResponse>* positions = nullptr;  // sorted by travel
    std::vector<std::vector<double>> reference_db;
    std::vector<std::vector<double>> weight;  // of each residual
    struct ReferencePeak {
        double hz, db;
        double curvature;  // dB, second difference over kSlopeCents (below zero)
    };
    std::vector<ReferencePeak> reference_peak;
    double sample_rate = 48000;
    double level_db = 0;  // the output gain the mix gains are relative to while fitting
    std::size_t residual_count = 0;
};

double gain_of(double root)
{
    return std::min(root * root, kMaxGain);
}

// The taper's positions at the measured travels from the segment logs (the first
// segment's log is 0: only the shares matter).
std::vector<double> taper_positions(const double* segment_logs, std::size_t positions)
{
    std::vector<double> share(positions - 1);
    double total = 0;
    for (std::size_t j = 0; j < share.size(); ++j) {
        share[j] = std::exp(std::clamp(j == 0 ? 0.0 : segment_logs[j - 1], -12.0, 12.0));
        total += share[j];
    }
    std::vector<double> p(positions, 0.0);
    for (std::size_t j = 0; j < share.size(); ++j)
        p[j + 1] = p[j] + share[j] / total;
    p.back() = 1.0;
    return p;
}

WahSettings settings_of(const double* x, const Problem& problem)
{
    WahSettings s;
    s.sample_rate = problem.sample_rate;
    s.mode = wahkern::WahMode::manual;
    // A foot's motion, smoothed as the pedal presets smooth it.
    s.attack_ms = s.release_ms = 12;
    const double top = 0.45 * problem.sample_rate;
    s.low_hz = std::clamp(1000 * std::exp2(x[kLow]), 20.0, top);
    s.high_hz = std::clamp(1000 * std::exp2(x[kHigh]), 20.0, top);
    s.q = {std::clamp(std::exp(x[kQLow]), kMinQ, kMaxQ), std::clamp(std::exp(x[kQHigh]), kMinQ, kMaxQ)};
    s.lowpass_gain = {gain_of(x[kLpLow]), gain_of(x[kLpHigh])};
    s.bandpass_gain = {gain_of(x[kBpLow]), gain_of(x[kBpHigh])};
    s.highpass_gain = {gain_of(x[kHpLow]), gain_of(x[kHpHigh])};
    s.output_gain_db = problem.level_db;
    const auto& pos = *problem.positions;
    const std::vector<double> p = taper_positions(x + kTaperStart, pos.size());
    if (pos.size() > 2) {
        s.taper.points = int(pos.size());
        for (std::size_t i = 0; i < pos.size(); ++i) {
            s.taper.travel[i] = pos[i].travel;
            s.taper.position[i] = p[i];
        }
    }
    return s;
}

int residuals(const gsl_vector* x, void* data, gsl_vector* f)
{
    const Problem& problem = *static_cast<const Problem*>(data);
    const auto& freqs = analysis_frequencies();
    std::size_t r = 0;
    try {
        const wahkern::WahDesign d = wahkern::design(settings_of(x->data, problem));
        for (std::size_t i = 0; i < problem.positions->size(); ++i) {
            const double control = wahkern::taper_position(d.settings.taper, (*problem.positions)[i].travel);
            for (std::size_t k = 0; k < freqs.size(); ++k) {
                const double model = wahkern::magnitude_response(d.block, problem.sample_rate, control, freqs[k]);
                gsl_vector_set(f, r++, problem.weight[i][k] * (to_db(model) - problem.reference_db[i][k]));
            }
            // The resonance itself: as high as the pedal's, and level (a peak) where
            // the pedal's peak is, which pins the centre between the grid's points.
            const auto& peak = problem.reference_peak[i];
            auto db_at = [&](double hz) {
                return to_db(wahkern::magnitude_response(d.block, problem.sample_rate, control, hz));
            };
            const double step = std::exp2(kSlopeCents / 1200);
            const double below = db_at(peak.hz / step), at = db_at(peak.hz), above = db_at(peak.hz * step);
            gsl_vector_set(f, r++, kPeakHeightWeight * (at - peak.db));
            // Where the model's own peak lies from the pedal's, in cents, from a
            // parabola through three points around it (its curvature held to the
            // pedal's where the model has none there): a broad peak counts as much as
            // a sharp one.
            const double curvature = std::min(below - 2 * at + above, peak.curvature);
            gsl_vector_set(f, r++, kCentreWeight * 0.5 * (below - above) / curvature * kSlopeCents / 10);
        }
    } catch (const wahkern::DesignError&) {
        // Settings the designer refuses are a wall the step falls back from.
        for (; r < problem.residual_count; ++r)
            gsl_vector_set(f, r, 100.0);
    }
    return GSL_SUCCESS;
}

// A first guess from each response's peak: its frequency places the position along
// the sweep, its width gives Q, its height the band-pass gain.
std::vector<double> first_guess(const Problem& problem)
{
    const auto& freqs = analysis_frequencies();
    const auto& pos = *problem.positions;
    std::vector<Peak> peaks;
    std::vector<double> widths;
    for (const auto& p : pos) {
        const Peak peak = p.peak.hz > 0 ? p.peak : find_peak(freqs, p.magnitude);
        peaks.push_back(peak);
        const auto top = std::max_element(p.magnitude.begin(), p.magnitude.end()) - p.magnitude.begin();
        const double half = *std::max_element(p.magnitude.begin(), p.magnitude.end()) / std::sqrt(2.0);
        std::ptrdiff_t lo = top, hi = top;
        while (lo > 0 && p.magnitude[std::size_t(lo)] > half)
            --lo;
        while (hi + 1 < std::ptrdiff_t(freqs.size()) && p.magnitude[std::size_t(hi)] > half)
            ++hi;
        const double bandwidth = freqs[std::size_t(hi)] - freqs[std::size_t(lo)];
        widths.push_back(std::clamp(peak.hz / std::max(bandwidth, 1e-3), 0.5, 50.0));
    }
    std::vector<double> x(kTaperStart + (pos.size() > 2 ? pos.size() - 2 : 0), 0.0);
    const double heel = peaks.front().hz, toe = peaks.back().hz;
    x[kLow] = std::log2(heel / 1000);
    x[kHigh] = std::log2((std::fabs(toe - heel) < 1 ? heel * 1.01 : toe) / 1000);
    x[kQLow] = std::log(widths.front());
    x[kQHigh] = std::log(widths.back());
    x[kLpLow] = x[kLpHigh] = x[kHpLow] = x[kHpHigh] = 0.2;
    x[kBpLow] = std::pow(10.0, (peaks.front().db - problem.level_db) / 40);
    x[kBpHigh] = std::pow(10.0, (peaks.back().db - problem.level_db) / 40);
    // Positions from the peaks' place between heel and toe, kept rising.
    std::vector<double> c(pos.size());
    const double span = std::log(x[kHigh] == x[kLow] ? 1.01 : std::exp2(x[kHigh] - x[kLow]));
    for (std::size_t i = 0; i < pos.size(); ++i) {
        c[i] = std::clamp(std::log(peaks[i].hz / heel) / span, 0.0, 1.0);
    }
    c.front() = 0;
    c.back() = 1;
    std::vector<double> share(pos.size() - 1);
    for (std::size_t j = 0; j < share.size(); ++j)
        share[j] = std::max(c[j + 1] - c[j], 0.02);
    for (std::size_t j = 1; j < share.size(); ++j)
        x[kTaperStart + j - 1] = std::log(share[j] / share[0]);
    return x;
}

struct GslWorkspace {
    void operator()(gsl_multifit_nlinear_workspace* w) const { gsl_multifit_nlinear_free(w); }
};

struct Run {
    std::vector<double> x;
    double cost = 0;
    int iterations = 0;
};

Run least_squares(Problem& problem, std::vector<double> x, int max_iterations,
                  const std::function<void(double)>& progress, double progress_from, double progress_to)
{
    gsl_multifit_nlinear_fdf fdf{};
    fdf.f = residuals;
    fdf.n = problem.residual_count;
    fdf.p = x.size();
    fdf.params = &problem;
    gsl_multifit_nlinear_parameters params = gsl_multifit_nlinear_default_parameters();
    params.trs = gsl_multifit_nlinear_trs_lm;
    // The blocks are single precision: finite differences need steps well above its
    // resolution.
    params.h_df = 1e-5;
    std::unique_ptr<gsl_multifit_nlinear_workspace, GslWorkspace> w(
        gsl_multifit_nlinear_alloc(gsl_multifit_nlinear_trust, &params, fdf.n, fdf.p));
    gsl_vector_view start = gsl_vector_view_array(x.data(), x.size());
    gsl_multifit_nlinear_init(&start.vector, &fdf, w.get());
    struct Watch {
        const std::function<void(double)>* progress;
        double from, to;
        int max;
    } watch{&progress, progress_from, progress_to, max_iterations};
    auto callback = [](const std::size_t iteration, void* data, const gsl_multifit_nlinear_workspace*) {
        const Watch& wt = *static_cast<const Watch*>(data);
        if (*wt.progress) (*wt.progress)(wt.from + (wt.to - wt.from) * double(iteration) / wt.max);
    };
    int info = 0;
    gsl_multifit_nlinear_driver(std::size_t(max_iterations), 1e-8, 1e-8, 1e-8, callback, &watch, &info, w.get());
    Run run;
    const gsl_vector* best = gsl_multifit_nlinear_position(w.get());
    run.x.assign(best->data, best->data + x.size());
    const gsl_vector* f = gsl_multifit_nlinear_residual(w.get());
    for (std::size_t i = 0; i < f->size; ++i)
        run.cost += f->data[i] * f->data[i];
    run.iterations = int(gsl_multifit_nlinear_niter(w.get()));
    return run;
}

// The travel at which `taper` gives `position` (the taper never falls).
double travel_for(const wahkern::PedalTaper& taper, double position)
{
    double lo = 0, hi = 1;
    for (int i = 0; i < 50; ++i) {
        const double mid = 0.5 * (lo + hi);
        (wahkern::taper_position(taper, mid) < position ? lo : hi) = mid;
    }
    return 0.5 * (lo + hi);
}

}  // namespace

std::vector<double> design_magnitude(const wahkern::WahDesign& design, double travel,
                                     const std::vector<double>& frequencies)
{
    const double control = wahkern::taper_position(design.settings.taper, travel);
    std::vector<double> m;
    m.reserve(frequencies.size());
    for (double f : frequencies)
        m.push_back(wahkern::magnitude_response(design.block, design.settings.sample_rate, control, f));
    return m;
}

Peak find_peak(const std::vector<double>& frequencies, const std::vector<double>& magnitude)
{
    const std::size_t k = std::size_t(std::max_element(magnitude.begin(), magnitude.end()) - magnitude.begin());
    Peak peak{frequencies[k], to_db(magnitude[k])};
    if (k == 0 || k + 1 == magnitude.size()) return peak;
    const double a = to_db(magnitude[k - 1]), b = peak.db, c = to_db(magnitude[k + 1]);
    const double curvature = a - 2 * b + c;
    if (!(curvature < 0)) return peak;
    const double offset = 0.5 * (a - c) / curvature;  // in grid steps, within +-0.5
    const double step = std::log2(frequencies[k + 1] / frequencies[k]);
    peak.hz = frequencies[k] * std::exp2(offset * step);
    peak.db = b - 0.25 * (a - c) * offset;
    return peak;
}

Peak design_peak(const wahkern::WahDesign& design, double travel)
{
    const auto& freqs = analysis_frequencies();
    const std::vector<double> m = design_magnitude(design, travel, freqs);
    const std::size_t k = std::size_t(std::max_element(m.begin(), m.end()) - m.begin());
    const double control = wahkern::taper_position(design.settings.taper, travel);
    auto db_at = [&](double log_hz) {
        return to_db(wahkern::magnitude_response(design.block, design.settings.sample_rate, control, std::exp(log_hz)));
    };
    // Golden-section search between the grid's neighbours of its largest point.
    double lo = std::log(freqs[k == 0 ? 0 : k - 1]), hi = std::log(freqs[std::min(k + 1, freqs.size() - 1)]);
    const double golden = 0.5 * (std::sqrt(5.0) - 1);
    double a = hi - golden * (hi - lo), b = lo + golden * (hi - lo), fa = db_at(a), fb = db_at(b);
    for (int i = 0; i < 60; ++i) {
        if (fa > fb) {
            hi = b;
            b = a;
            fb = fa;
            a = hi - golden * (hi - lo);
            fa = db_at(a);
        } else {
            lo = a;
            a = b;
            fa = fb;
            b = lo + golden * (hi - lo);
            fb = db_at(b);
        }
    }
    const double at = 0.5 * (lo + hi);
    return {std::exp(at), db_at(at)};
}

PositionReport compare(double travel, const std::vector<double>& frequencies, const std::vector<double>& reference,
                       const std::vector<double>& fitted, const Peak& ref, const Peak& fit)
{
    PositionReport r;
    r.travel = travel;
    r.reference_centre_hz = ref.hz;
    r.fitted_centre_hz = fit.hz;
    r.centre_error_cents = 1200 * std::log2(fit.hz / ref.hz);
    r.reference_peak_db = ref.db;
    r.fitted_peak_db = fit.db;
    r.peak_error_db = fit.db - ref.db;
    double sum = 0;
    for (std::size_t k = 0; k < frequencies.size(); ++k) {
        const double e = to_db(fitted[k]) - to_db(reference[k]);
        sum += e * e;
    }
    r.rms_error_db = std::sqrt(sum / double(frequencies.size()));
    return r;
}

FitOutcome fit_pedal(const std::vector<PositionResponse>& unsorted, double sample_rate,
                     const std::function<void(double)>& progress)
{
    std::vector<PositionResponse> positions = unsorted;
    std::sort(positions.begin(), positions.end(), [](const auto& a, const auto& b) { return a.travel < b.travel; });
    if (positions.size() < 2 || positions.front().travel != 0 || positions.back().travel != 1) {
        throw FitError("the heel (0) and the toe (1) must both be measured");
    }
    if (positions.size() > std::size_t(wahkern::PedalTaper::kMaxPoints)) {
        throw FitError("at most " + std::to_string(wahkern::PedalTaper::kMaxPoints) + " positions (a taper's points)");
    }
    Problem problem;
    problem.positions = &positions;
    problem.sample_rate = sample_rate;
    const auto& freqs = analysis_frequencies();
    problem.level_db = -1e9;
    for (const auto& p : positions) {
        std::vector<double> db;
        for (double m : p.magnitude)
            db.push_back(to_db(m));
        const double top = *std::max_element(db.begin(), db.end());
        problem.level_db = std::max(problem.level_db, top);
        std::vector<double> w;
        for (double v : db)
            w.push_back(1 + kPeakEmphasis * std::clamp((v - (top - 10)) / 10, 0.0, 1.0));
        problem.weight.push_back(std::move(w));
        problem.reference_db.push_back(std::move(db));
        const Peak peak = p.peak.hz > 0 ? p.peak : find_peak(freqs, p.magnitude);
        // The pedal's curvature there, read off the grid (kSlopeCents is a quarter
        // of its step, so the grid's second difference is scaled down sixteen times).
        const std::size_t k =
            std::size_t(std::max_element(p.magnitude.begin(), p.magnitude.end()) - p.magnitude.begin());
        double curvature = -1e-3;
        if (k > 0 && k + 1 < freqs.size()) {
            const double grid_cents = 1200 * std::log2(freqs[1] / freqs[0]);
            const double second = to_db(p.magnitude[k - 1]) - 2 * to_db(p.magnitude[k]) + to_db(p.magnitude[k + 1]);
            curvature = std::min(curvature, second * (kSlopeCents / grid_cents) * (kSlopeCents / grid_cents));
        }
        problem.reference_peak.push_back({peak.hz, peak.db, curvature});
    }
    problem.residual_count = positions.size() * (freqs.size() + 2);

    // The shape first with the taper as the peaks place it, then everything together.
    Run run = least_squares(problem, first_guess(problem), 200, progress, 0.0, 1.0);

    // Fold the mix's largest gain into the output level, as a player would set it.
    std::vector<double> best = run.x;
    WahSettings s = settings_of(best.data(), problem);
    const double largest = std::max({s.lowpass_gain.low, s.lowpass_gain.high, s.bandpass_gain.low, s.bandpass_gain.high,
                                     s.highpass_gain.low, s.highpass_gain.high});
    if (largest > 0) {
        for (wahkern::SweepEnds* g : {&s.lowpass_gain, &s.bandpass_gain, &s.highpass_gain}) {
            g->low /= largest;
            g->high /= largest;
        }
        s.output_gain_db += 20 * std::log10(largest);
    }

    FitOutcome outcome;
    outcome.settings = s;
    outcome.iterations = run.iterations;
    const wahkern::WahDesign d = wahkern::design(s);
    double sum = 0;
    for (std::size_t i = 0; i < positions.size(); ++i) {
        const Peak measured = positions[i].peak.hz > 0 ? positions[i].peak : find_peak(freqs, positions[i].magnitude);
        PositionReport row =
            compare(positions[i].travel, freqs, positions[i].magnitude, design_magnitude(d, positions[i].travel, freqs),
                    measured, design_peak(d, positions[i].travel));
        if (i > 0 && i + 1 < positions.size() && s.taper.points > 2) {
            // The taper through the other points, and where it puts this one's position.
            wahkern::PedalTaper others;
            for (int k = 0; k < s.taper.points; ++k) {
                if (std::size_t(k) == i) continue;
                others.travel[others.points] = s.taper.travel[k];
                others.position[others.points] = s.taper.position[k];
                ++others.points;
            }
            row.travel_offset = travel_for(others, s.taper.position[i]) - positions[i].travel;
        }
        sum += row.rms_error_db * row.rms_error_db;
        outcome.rows.push_back(row);
    }
    outcome.rms_error_db = std::sqrt(sum / double(positions.size()));
    if (progress) progress(1.0);
    return outcome;
}

}  // namespace wahwah::fit
