/*
 * Turns a finished fit and its measurements into text and pictures. The table comes from the fit's
 * rows beside the recordings' delays and gains, joined only by index, so all of them must be in
 * the same travel order. The figures redesign the filter from the fitted settings, write the
 * numbers as text columns and a gnuplot script that refers to those columns by number, and hand
 * both to draw(). Column order in the data and in the script must therefore change together.
 */
#include "fit_report.h"

#include "gnuplot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <sstream>

namespace wahwah::fit {
namespace {

// One colour per travel (a taper holds at most 16), the pedal's line and its fit's alike.
const char* const kColours[] = {"#9400d3", "#009e73", "#56b4e9", "#e69f00", "#d4c000", "#0072b2", "#e51e10", "#000000",
                                "#a0522d", "#ff69b4", "#2e8b57", "#4169e1", "#b8860b", "#708090", "#8b0000", "#00ced1"};

// `format` must take exactly one double; a result longer than 63 characters is cut, not overrun.
std::string fmt(const char* format, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// Reads m.delays and m.gains_db at each index of fit.rows without a bounds check, so both need at
// least as many entries.
std::string rows_text(const FitOutcome& fit, const Measured& m)
{
    std::ostringstream t;
    t << "  travel  delay ms  gain dB  pedal Hz  fitted Hz  centre error cents  pedal peak dB  peak error dB"
         "  error dB RMS  travel offset\n";
    for (std::size_t i = 0; i < fit.rows.size(); ++i) {
        const PositionReport& r = fit.rows[i];
        // Heel and toe pin the taper and have no offset to show, so they print "-". Writing i + 1
        // < size avoids the unsigned wrap that size - 1 would give on an empty fit.
        const bool interior = i > 0 && i + 1 < fit.rows.size();
        char line[200];
        // The widths add up to 128 characters with the newline, well inside the buffer. The string
        // from fmt() lives until the call ends, so its c_str() stays valid here.
        std::snprintf(line, sizeof line, "  %6.3f  %8.1f  %7.1f  %8.0f  %9.0f  %18.1f  %13.1f  %13.2f  %12.2f  %13s\n",
                      r.travel, 1e3 * m.delays[i], m.gains_db[i], r.reference_centre_hz, r.fitted_centre_hz,
                      r.centre_error_cents, r.reference_peak_db, r.peak_error_db, r.rms_error_db,
                      interior ? fmt("%+.3f", r.travel_offset).c_str() : "-");
        t << line;
    }
    t << "  error over every position: " << fmt("%.2f", fit.rms_error_db) << " dB RMS (100 Hz - 8 kHz)\n";
    return t.str();
}

std::string notes_text(const Measured& m)
{
    std::string text = "  gain: the recording's level against the signal's (RMS over the signal, from its delay)\n";
    if (!m.calibrated) {
        text += "  no dry recording: levels are as recorded, the interface's gain in them (add dry=FILE, the signal "
                "recorded with the pedal switched off)\n";
    }
    text += "  travel offset: how far each interior travel lies from where the taper through the other positions "
            "puts its sound; more than 0.1 suggests the pedal was not where its name says\n";
    return text;
}

}  // namespace

std::string fit_table(const FitOutcome& fit, const Measured& m)
{
    return rows_text(fit, m) + notes_text(m);
}

std::vector<std::string> draw_fit_figures(const FitOutcome& fit, const Measured& m, const std::string& prefix,
                                          const std::string& name)
{
    const auto& freqs = analysis_frequencies();
    const wahkern::WahDesign d = wahkern::design(fit.settings);
    std::vector<std::string> written;

    std::ostringstream data;
    data << comment_line("pedal " + name + " measured (reference) and fitted, gain in dB at each travel");
    data << "# frequency_Hz";
    for (const auto& p : m.positions)
        data << " pedal_at_" << fmt("%.3f", p.travel) << " fit_at_" << fmt("%.3f", p.travel);
    data << "\n";
    // Each response is computed once up front, because the data below runs by frequency first and
    // needs all the positions for each line.
    std::vector<std::vector<double>> fitted;
    for (const auto& p : m.positions)
        fitted.push_back(design_magnitude(d, p.travel, freqs));
    double highest = -200, lowest = 200;
    for (std::size_t k = 0; k < freqs.size(); ++k) {
        data << fmt("%.3f", freqs[k]);
        for (std::size_t i = 0; i < m.positions.size(); ++i) {
            // The floor turns a zero magnitude into -240 dB rather than minus infinity, which
            // would spoil the axis range.
            const double a = 20 * std::log10(std::max(m.positions[i].magnitude[k], 1e-12));
            const double b = 20 * std::log10(std::max(fitted[i][k], 1e-12));
            highest = std::max({highest, a, b});
            lowest = std::min({lowest, a, b});
            data << ' ' << fmt("%.4f", a) << ' ' << fmt("%.4f", b);
        }
        data << '\n';
    }
    std::ostringstream script;
    script << "set logscale x\nset xrange [100:8000]\nset format x '%g'\n";
    // Limits fall on multiples of 6 dB, with at least 3 dB above the highest point and the bottom
    // cut about 60 dB below it. For a highest of 20 and a lowest of -70, the range is -42 to 24.
    script << "set yrange [" << std::floor(std::max(lowest, highest - 60) / 6) * 6 << ":"
           << std::ceil(highest / 6 + 0.5) * 6 << "]\nset ytics 6\n";
    script << "set xlabel 'Frequency (Hz)'\nset ylabel 'Gain (dB)'\nset grid xtics ytics mxtics\n";
    script << "set key outside right top title 'travel'\n";
    script << "plot ";
    for (std::size_t i = 0; i < m.positions.size(); ++i) {
        const std::string colour = std::string("rgb '") + kColours[i % std::size(kColours)] + "'";
        // Column 1 is the frequency, so position i has its pedal curve in column 2i + 2 and its
        // fit in 2i + 3: 2 and 3 for the first, 4 and 5 for the second.
        script << (i ? ", " : "") << "'figure.dat' using 1:" << 2 * i + 2 << " with lines linewidth 2 linecolor "
               << colour << " title '" << fmt("%.3g", m.positions[i].travel) << "', 'figure.dat' using 1:" << 2 * i + 3
               << " with lines linewidth 1 dashtype 2 linecolor " << colour << " notitle";
    }
    script << "\n";
    // The script can name figure.dat because draw() runs gnuplot in a folder holding the data
    // under that name. The pedal's name travels in the title, outside the script, so quotes in it
    // cannot break the plot commands.
    for (const auto& f :
         draw({prefix + "-response", "Pedal (solid) and fit (dashed): " + name, data.str(), script.str()})) {
        written.push_back(f);
    }

    // The sweep: each position's centre, measured and fitted, and the fitted taper.
    std::ostringstream sweep;
    sweep << comment_line("pedal " + name + ": centre against travel, measured and fitted; the fitted taper");
    sweep << "# travel pedal_centre_Hz fitted_centre_Hz\n";
    for (const auto& r : fit.rows) {
        sweep << fmt("%.4f", r.travel) << ' ' << fmt("%.2f", r.reference_centre_hz) << ' '
              << fmt("%.2f", r.fitted_centre_hz) << '\n';
    }
    // Two blank lines end a gnuplot data set: the rows above become index 0, those below index 1.
    sweep << "\n\n# travel taper_position fitted_centre_Hz (the design's centre through the taper)\n";
    // Counting in integers makes the last travel exactly 1, so the curve reaches the toe.
    for (int i = 0; i <= 100; ++i) {
        const double t = i / 100.0;
        const double c = wahkern::taper_position(fit.settings.taper, t);
        sweep << fmt("%.4f", t) << ' ' << fmt("%.5f", c) << ' '
              << fmt("%.2f", wahkern::wanted_centre_hz(fit.settings, c)) << '\n';
    }
    std::ostringstream sweep_script;
    sweep_script << "set xlabel 'Pedal travel (0 heel, 1 toe)'\nset ylabel 'Centre (Hz)'\nset logscale y\n"
                    "set format y '%g'\nset y2label 'Taper position'\nset y2range [0:1]\nset y2tics 0.2\n"
                    "set ytics nomirror\nset grid\nset key top left box opaque\n";
    sweep_script << "plot 'figure.dat' index 0 using 1:2 with points pointtype 7 pointsize 1.5 title 'pedal centre', "
                    "'figure.dat' index 1 using 1:3 with lines linewidth 2 title 'fitted centre', "
                    "'figure.dat' index 1 using 1:2 axes x1y2 with lines dashtype 2 title 'taper (right axis)'\n";
    for (const auto& f : draw({prefix + "-sweep", "Sweep and taper: " + name, sweep.str(), sweep_script.str()})) {
        written.push_back(f);
    }
    return written;
}

}  // namespace wahwah::fit
