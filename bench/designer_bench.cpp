// Design time: design_into() (what a plugin may call on its audio thread when a control
// changes) and design() for every preset at 48 kHz, the smoother-pole search alone, and
// the distribution of design_into() over the property tests' random sweeps and the slow
// corners of old (a fixed frequency, narrow sweeps), against 4096 mono frames of the
// batched kernel timed in the same run; and the classic preset against Faust's
// ve.crybaby, response against response. Each figure is the median of single timed calls,
// so that a call disturbed by the shared machine counts once, not in an average; the
// calls are taken in rounds that visit everything in turn, so that a busy spell of the
// machine falls on all of it alike. Writes Markdown to stdout; run by `make bench`
// (bench/run.sh).
//
//   wahkern_designer_bench [--calls=N]    (N calls of each preset's, default 301; each
//                                          random sweep and corner gets N / 20, at least 5)
#include <wahkern/host/designer.h>
#include <wahkern/host/variant_loader.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench_signal.h"
#include "random_settings.h"

namespace {

using Clock = std::chrono::steady_clock;

volatile float sink;  // keeps every result alive

// One thing to time, and the microseconds of each of its timed calls.
struct Timed {
    std::function<void()> call;
    std::vector<double> us;

    void time_once()
    {
        const auto start = Clock::now();
        call();
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    double median()
    {
        std::sort(us.begin(), us.end());
        return us[us.size() / 2];
    }
    double fastest() const { return *std::min_element(us.begin(), us.end()); }
};

std::string fmt(const char* format, double v)
{
    char text[64];
    std::snprintf(text, sizeof text, format, v);
    return text;
}

// The value below which a fraction `q` of `v` lies (nearest rank).
double quantile(std::vector<double> v, double q)
{
    std::sort(v.begin(), v.end());
    const std::size_t rank = std::min(v.size() - 1, std::size_t(q * double(v.size())));
    return v[rank];
}

struct Distribution {
    std::string name;
    std::vector<Timed> designs;  // one per setting

    std::vector<double> medians()
    {
        std::vector<double> m;
        for (Timed& t : designs)
            m.push_back(t.median());
        return m;
    }
};

// Faust's ve.crybaby (vaeffects.lib), the classic pedal's published measurement as a
// filter, at a held wah position w: g (1 - z^-1) / (1 + a1 z^-1 + a2 z^-2) with
// Q = 2^(2 (1 - w) + 1), f = 450 x 2^(2.3 w), g = 0.1 x 4^w, pole radius
// R = 1 - pi f / (Q rate) at the angle 2 pi f / rate. Its magnitude at `hz`.
double crybaby_gain(double wah, double rate, double hz)
{
    constexpr double kPi = 3.14159265358979323846;
    const double q = std::pow(2.0, 2 * (1 - wah) + 1), f = 450 * std::pow(2.0, 2.3 * wah), g = 0.1 * std::pow(4.0, wah);
    const double r = 1 - kPi * f / rate / q, theta = 2 * kPi * f / rate;
    const std::complex<double> z1 = std::polar(1.0, -2 * kPi * hz / rate);
    return std::abs(g * (1.0 - z1) / (1.0 + -2 * r * std::cos(theta) * z1 + r * r * z1 * z1));
}

// The classic preset against ve.crybaby at nine pedal positions, 48 kHz: the peak and
// where it lies (on a grid of twelfths of an octave) for each, and the difference over
// 100 Hz to 8 kHz on that grid, as it is (dB RMS) and with the mean level difference
// taken out (the shape alone).
std::string classic_against_crybaby()
{
    constexpr double kRate = 48000;
    wahkern::WahSettings s = wahkern::find_preset("classic").settings;
    s.sample_rate = kRate;
    const WahCoefficients c = wahkern::design(s).block;
    std::string out =
        "### classic against Faust's ve.crybaby (48 kHz, its transfer function at a held position)\n\n"
        "| travel | classic: peak | at | ve.crybaby: peak | at | difference, dB RMS | shape only, dB RMS |\n"
        "|---|---|---|---|---|---|---|\n";
    double all = 0, all_shape = 0;
    int positions = 0;
    for (int i = 0; i <= 8; ++i, ++positions) {
        const double travel = i / 8.0;
        const double control = std::max(0.001, wahkern::taper_position(s.taper, travel));
        std::vector<double> diff;
        double peak_c = 0, at_c = 0, peak_r = 0, at_r = 0;
        for (double hz = 100; hz <= 8000 * 1.0001; hz *= std::pow(2.0, 1.0 / 12)) {
            const double a = wahkern::magnitude_response(c, kRate, control, hz), b = crybaby_gain(travel, kRate, hz);
            if (a > peak_c) peak_c = a, at_c = hz;
            if (b > peak_r) peak_r = b, at_r = hz;
            diff.push_back(20 * std::log10(a / b));
        }
        double mean = 0, sum2 = 0, shape2 = 0;
        for (double d : diff)
            mean += d / double(diff.size());
        for (double d : diff)
            sum2 += d * d, shape2 += (d - mean) * (d - mean);
        const double rms = std::sqrt(sum2 / double(diff.size())), shape = std::sqrt(shape2 / double(diff.size()));
        all += rms * rms, all_shape += shape * shape;
        out += "| " + fmt("%.3f", travel) + " | " + fmt("%+.1f dB", 20 * std::log10(peak_c)) + " | " +
               fmt("%.0f Hz", at_c) + " | " + fmt("%+.1f dB", 20 * std::log10(peak_r)) + " | " + fmt("%.0f Hz", at_r) +
               " | " + fmt("%.2f", rms) + " | " + fmt("%.2f", shape) + " |\n";
    }
    out += "| all nine | | | | | " + fmt("%.2f", std::sqrt(all / positions)) + " | " +
           fmt("%.2f", std::sqrt(all_shape / positions)) +
           " |\n\nThe classic preset follows the published centre and Q but stays as loud as the dry sound, where the "
           "crybaby is louder than the dry sound, by more at the heel: the shape is the crybaby's, the level is not.\n";
    return out;
}

}  // namespace

int main(int argc, char** argv)
{
    int calls = 301;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("--calls=", 0) == 0) {
            calls = std::max(1, std::atoi(a.c_str() + 8));
        } else {
            std::fprintf(stderr, "usage: %s [--calls=N]\n", argv[0]);
            return 2;
        }
    }
    const int sample_calls = std::max(5, calls / 20);

    const auto scratch = std::make_unique<wahkern::DesignScratch>();
    WahCoefficients block{};
    auto design_call = [&block, &scratch](const wahkern::WahSettings& s) -> std::function<void()> {
        return [s, &block, &scratch] {
            wahkern::design_into(s, block, *scratch);
            sink = block.attack_coef;
        };
    };

    struct Row {
        std::string preset;
        Timed into, whole, attack, release;
    };
    std::vector<Row> rows;
    for (const auto& preset : wahkern::presets()) {
        wahkern::WahSettings s = preset.settings;
        s.sample_rate = 48000;
        const double attack = s.attack_ms * 1e-3 * s.sample_rate, release = s.release_ms * 1e-3 * s.sample_rate;
        rows.push_back({preset.name,
                        {design_call(s), {}},
                        {[s] { sink = wahkern::design(s).block.release_coef; }, {}},
                        {[attack] { sink = float(wahkern::smoother_pole_for_rise(attack)); }, {}},
                        {[release] { sink = float(wahkern::smoother_pole_for_rise(release)); }, {}}});
    }

    // The property tests' sweeps, and the corners that were slow: a fixed frequency and
    // sweeps from a millionth of a cent to a few cents wide, at three rates.
    Distribution random{"property-test sweeps", {}}, corners{"fixed and narrow sweeps", {}};
    std::mt19937 rng(wahkern::test::kRandomSweepSeed);
    for (int n = 0; n < 400; ++n)
        random.designs.push_back({design_call(wahkern::test::random_sweep_settings(rng, n)), {}});
    for (double rate : {8000.0, 48000.0, 384000.0}) {
        for (double width : {0.0, 1e-9, 1e-5, 1e-3}) {
            wahkern::WahSettings s;
            s.sample_rate = rate;
            s.low_hz = 1000;
            s.high_hz = 1000 * (1 + width);
            corners.designs.push_back({design_call(s), {}});
        }
    }

    // The kernel: 4096 frames of the batched loop, mono, auto mode, in one call.
    const wahkern::LoadedVariant variant = wahkern::LoadedVariant::open(wahkern::default_variant());
    const std::vector<float> input = wahkern::bench::guitar_signal(4096, 1);
    std::vector<float> output(input.size());
    const WahCoefficients kernel_block = wahkern::bench::designed_block(true);
    WahState state{};
    Timed kernel{[&] {
                     PortBuffer in{const_cast<float*>(input.data()), 1, 1, 0, 0}, out{output.data(), 1, 1, 0, 0};
                     variant.mono()(&in, 1, int(input.size()), &out, 1, 0, &kernel_block, &state);
                     sink = output.back();
                 },
                 {}};

    std::vector<Timed*> all{&kernel};
    for (Row& r : rows)
        all.insert(all.end(), {&r.into, &r.whole, &r.attack, &r.release});
    std::vector<Timed*> sampled;
    for (Distribution* d : {&random, &corners}) {
        for (Timed& t : d->designs)
            sampled.push_back(&t);
    }
    for (Timed* t : all) {
        for (int i = 0; i < 5; ++i)
            t->call();  // code and tables into the caches
    }
    constexpr int kCallsPerVisit = 10;
    for (int done = 0, visit = 0; done < calls; done += kCallsPerVisit, ++visit) {
        for (Timed* t : all) {
            for (int i = done; i < std::min(calls, done + kCallsPerVisit); ++i)
                t->time_once();
        }
        // The sampled settings once each per visit, as many visits as they need.
        if (visit < sample_calls) {
            for (Timed* t : sampled)
                t->time_once();
        }
    }
    for (int visit = (calls + kCallsPerVisit - 1) / kCallsPerVisit; visit < sample_calls; ++visit) {
        for (Timed* t : sampled)
            t->time_once();
    }

    constexpr double kIntoTargetUs = 50, kDesignTargetUs = 100;
    std::string out =
        "### Design time (48 kHz, µs per call, median of " + std::to_string(calls) + " calls; fastest in brackets)\n\n";
    out += "| preset | design_into() | design() | smoother pole, attack | smoother pole, release | "
           "design_into() at most " +
           fmt("%.0f", kIntoTargetUs) + " µs | design() at most " + fmt("%.0f", kDesignTargetUs) +
           " µs |\n|---|---|---|---|---|---|---|\n";
    std::vector<double> preset_medians;
    for (Row& r : rows) {
        auto cell = [](Timed& t) { return fmt("%.1f", t.median()) + " (" + fmt("%.1f", t.fastest()) + ")"; };
        out += "| " + r.preset + " | " + cell(r.into) + " | " + cell(r.whole) + " | " + cell(r.attack) + " | " +
               cell(r.release) + " | " + (r.into.median() <= kIntoTargetUs ? "yes" : "no") + " | " +
               (r.whole.median() <= kDesignTargetUs ? "yes" : "no") + " |\n";
        preset_medians.push_back(r.into.median());
    }

    out += "\n### design_into() over settings (µs; each setting's median of " + std::to_string(sample_calls) +
           " calls, then over the settings)\n\n| settings | count | median | p99 | max |\n|---|---|---|---|---|\n";
    auto distribution_row = [&](const std::string& name, const std::vector<double>& v) {
        out += "| " + name + " | " + std::to_string(v.size()) + " | " + fmt("%.1f", quantile(v, 0.5)) + " | " +
               fmt("%.1f", quantile(v, 0.99)) + " | " + fmt("%.1f", *std::max_element(v.begin(), v.end())) + " |\n";
    };
    distribution_row("presets", preset_medians);
    const std::vector<double> random_medians = random.medians(), corner_medians = corners.medians();
    distribution_row(random.name, random_medians);
    distribution_row(corners.name, corner_medians);

    const double presets_median = quantile(preset_medians, 0.5);
    const double random_p99 = quantile(random_medians, 0.99);
    const double kernel_us = kernel.median();
    out += "\nKernel, batched loop, mono auto, 4096 frames in one call: " + fmt("%.1f", kernel_us) + " µs (" +
           fmt("%.2f", kernel_us * 1e3 / 4096) +
           " ns a frame).\n\n| target | measured | limit | |\n|---|---|---|---|\n";
    auto target_row = [&](const std::string& name, double measured, double limit) {
        out += "| " + name + " | " + fmt("%.1f", measured) + " µs | " + fmt("%.1f", limit) + " µs | " +
               (measured <= limit ? "met" : "missed") + " |\n";
    };
    target_row("p99 over the property-test sweeps at most 1.5 x the presets' median", random_p99, 1.5 * presets_median);
    target_row("the presets' median at most 4096 mono frames of the batched kernel", presets_median, kernel_us);
    target_row("the slowest fixed or narrow sweep at most 1.5 x the presets' median",
               *std::max_element(corner_medians.begin(), corner_medians.end()), 1.5 * presets_median);

    out += "\n" + classic_against_crybaby();
    std::fputs(out.c_str(), stdout);
    return 0;
}
