// The presets against the reference pedals: centre, Q, peak and level against pedal
// travel, each from the magnitude response at nine travels (a preset's from its design
// through its taper; a reference's measured from the test signal played through it, no
// noise). Prints a table and writes the data for bench/fit_voicing.gp.
//
//   wahkern_fit_voicing VARIANT_DIR OUT.dat
//
// Q is the centre over the band 3 dB below the peak; the level is the power gain over a
// guitar's spectrum, taken as pink (equal power per octave) from 82 Hz to 5 kHz, in dB
// against the dry signal.
#include "fit_references.h"

#include "fit_measure.h"
#include "fit_model.h"
#include "fit_signal.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>

namespace {

using namespace wahwah::fit;

struct Figures {
    double centre_hz, q, peak_db, level_db;
};

Figures figures_of(const std::vector<double>& magnitude)
{
    const auto& f = analysis_frequencies();
    const Peak peak = find_peak(f, magnitude);
    auto db = [&](std::size_t k) { return 20 * std::log10(std::max(magnitude[k], 1e-12)); };
    const std::size_t top = std::size_t(std::max_element(magnitude.begin(), magnitude.end()) - magnitude.begin());
    const double edge = db(top) - 3;
    // The -3 dB points, interpolated in log frequency (the grid's end where the band runs off it).
    auto crossing = [&](int direction) {
        std::size_t k = top;
        while (true) {
            const std::size_t next = direction < 0 ? k - 1 : k + 1;
            if ((direction < 0 && k == 0) || (direction > 0 && k + 1 == f.size())) return f[k];
            if (db(next) <= edge) {
                const double share = (db(k) - edge) / (db(k) - db(next));
                return f[k] * std::pow(f[next] / f[k], share);
            }
            k = next;
        }
    };
    const double bandwidth = crossing(+1) - crossing(-1);
    double power = 0, weight = 0;
    for (std::size_t k = 0; k < f.size(); ++k) {
        if (f[k] < 82 || f[k] > 5000) continue;
        // The grid is even in log frequency: a pink spectrum weighs every point alike.
        power += magnitude[k] * magnitude[k];
        weight += 1;
    }
    return {peak.hz, peak.hz / bandwidth, peak.db, 10 * std::log10(power / weight)};
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: wahkern_fit_voicing VARIANT_DIR OUT.dat\n");
        return 2;
    }
    const double rate = 48000;
    const TestSignal signal = make_test_signal(rate);
    const auto& freqs = analysis_frequencies();
    const Measurement dry = measure_response(signal.samples, signal);
    std::ofstream dat(argv[2]);
    dat << "# travel centre_Hz Q peak_dB level_dB, one block per subject (gnuplot index)\n";
    std::printf("| subject | travel | centre Hz | Q | peak dB | level dB |\n|---|---|---|---|---|---|\n");
    auto report = [&](const std::string& name, const std::function<std::vector<double>(double)>& response) {
        dat << "# " << name << "\n";
        for (int i = 0; i <= 8; ++i) {
            const double t = i / 8.0;
            const Figures fig = figures_of(response(t));
            dat << t << ' ' << fig.centre_hz << ' ' << fig.q << ' ' << fig.peak_db << ' ' << fig.level_db << '\n';
            if (i % 2 == 0) {
                std::printf("| %s | %.2f | %.0f | %.2f | %+.1f | %+.1f |\n", name.c_str(), t, fig.centre_hz, fig.q,
                            fig.peak_db, fig.level_db);
            }
        }
        dat << "\n\n";
    };
    for (const auto& p : wahkern::presets()) {
        wahkern::WahSettings s = p.settings;
        s.sample_rate = rate;
        s.mode = wahkern::WahMode::manual;
        const wahkern::WahDesign d = wahkern::design(s);
        report(p.name + " preset", [&](double t) { return design_magnitude(d, t, freqs); });
    }
    for (const auto& pedal : wahkern::bench::reference_pedals(argv[1])) {
        if (pedal.name.rfind("known answer", 0) == 0) continue;
        report(pedal.name, [&](double t) {
            return relative_to(measure_response(pedal.play(signal.samples, t), signal), dry).magnitude;
        });
    }
    return 0;
}
