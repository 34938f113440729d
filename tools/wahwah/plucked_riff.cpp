#include "plucked_riff.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace wahwah {
namespace {

// One plucked note: a noise burst circulating in a delay line one period long, through
// a two-point average (the string's losses) and a first-order all-pass that supplies
// the fraction of a sample the integer delay cannot. After `hold` seconds the note is
// damped (the fretting hand lets go, or a palm mute).
void pluck(std::vector<double>& out, std::size_t start, double frequency, double hold, double level, double brightness,
           double sample_rate, std::mt19937& rng)
{
    const double period = sample_rate / frequency;
    const std::size_t n = std::size_t(std::floor(period - 0.5));
    const double fraction = period - 0.5 - double(n);  // the average delays half a sample
    const double allpass = (1 - fraction) / (1 + fraction);
    std::vector<double> line(n);
    std::uniform_real_distribution<double> noise(-1.0, 1.0);
    double lp = 0;
    for (double& x : line) {
        lp += brightness * (noise(rng) - lp);  // a softer pick is a darker burst
        x = lp;
    }
    const std::size_t held = std::size_t(hold * sample_rate);
    const std::size_t length = held + std::size_t(0.08 * sample_rate);
    double previous = 0, ap_in = 0, ap_out = 0;
    for (std::size_t i = 0, at = 0; i < length && start + i < out.size(); ++i) {
        const double x = line[at];
        const double loss = i < held ? 0.4985 : 0.47;
        const double averaged = loss * (x + previous);
        previous = x;
        const double y = allpass * averaged + ap_in - allpass * ap_out;
        ap_in = averaged;
        ap_out = y;
        line[at] = y;
        at = at + 1 == n ? 0 : at + 1;
        out[start + i] += level * x;
    }
}

struct Step {
    int note;      // MIDI note number, 0 = rest
    int length;    // sixteenths held
    double level;  // 1 = accent, small = ghost note
};

}  // namespace

std::vector<float> plucked_riff(const RiffOptions& o)
{
    // E minor pentatonic around the fifth fret; ghosted sixteenths between the accents.
    const Step bar[] = {
        {52, 2, 1.0}, {52, 1, 0.25}, {55, 1, 0.7}, {57, 2, 1.0}, {52, 1, 0.25}, {57, 1, 0.6},
        {59, 1, 0.9}, {57, 1, 0.5},  {55, 1, 0.6}, {52, 2, 1.0}, {0, 1, 0},     {50, 1, 0.7},
        {52, 4, 1.0}, {52, 1, 0.25}, {55, 1, 0.6}, {57, 1, 0.8}, {59, 2, 1.0},  {62, 1, 0.8},
        {59, 1, 0.5}, {57, 2, 0.9},  {55, 1, 0.6}, {52, 3, 1.0},
    };
    const double sixteenth = 60.0 / 96 / 4;
    double total = 0;
    for (const Step& s : bar)
        total += s.length * sixteenth;
    const int repeats = 2;
    std::vector<double> out(std::size_t((total * repeats + 0.6) * o.sample_rate), 0.0);
    std::mt19937 rng(o.seed);
    double t = 0;
    for (int r = 0; r < repeats; ++r) {
        for (const Step& s : bar) {
            if (s.note > 0) {
                const double semitones = s.note - 69 + o.transpose + o.detune_cents / 100;
                const double frequency = 440 * std::pow(2.0, semitones / 12);
                const double hold = s.level < 0.3 ? 0.03 : s.length * sixteenth * 0.92;
                pluck(out, std::size_t(t * o.sample_rate), frequency, hold, s.level, 0.35 + 0.5 * s.level,
                      o.sample_rate, rng);
            }
            t += s.length * sixteenth;
        }
    }
    double peak = 0;
    for (double x : out)
        peak = std::max(peak, std::fabs(x));
    std::vector<float> riff(out.size());
    for (std::size_t i = 0; i < out.size(); ++i)
        riff[i] = float(0.7 * out[i] / peak);
    return riff;
}

}  // namespace wahwah
