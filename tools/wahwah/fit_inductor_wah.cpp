#include "fit_inductor_wah.h"

#include "fit_fft.h"

#include <array>
#include <cmath>
#include <utility>

namespace wahwah::fit {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Nodes (ground is not one of them).
enum Node { kBase, kWinding, kCollector, kFollower, kWiper, kBuffer, kOut, kNodes };

// The component values, as the header draws them.
constexpr double kInputR = 68e3, kInputC = 100e-9;
constexpr double kInductor = 0.5, kWindingR = 100;
constexpr double kBiasR = 470e3;
constexpr double kFeedbackC = 10e-9;
constexpr double kGm = 0.040, kEmitterR = 470, kStageInputR = 49e3;
constexpr double kCollectorR = 22e3, kCollectorC = 250e-12;
constexpr double kFollowerGm = 0.040, kFollowerR = 10e3;
constexpr double kPotSeriesR = 82e3, kPot = 100e3, kPotBottomR = 1e3;
constexpr double kOutputC = 1e-6, kLoadR = 100e3;

// Audio taper: the share of the pot's track below the wiper at `rotation` (0 to 1).
double audio_taper(double rotation)
{
    constexpr double kBase = 25;  // 17 % of the track at half rotation
    return (std::pow(kBase, rotation) - 1) / (kBase - 1);
}

using Matrix = std::array<std::array<std::complex<double>, kNodes>, kNodes>;

// Solves m v = b in place (Gaussian elimination, partial pivoting).
std::array<std::complex<double>, kNodes> solve(Matrix m, std::array<std::complex<double>, kNodes> b)
{
    for (int col = 0; col < kNodes; ++col) {
        int pivot = col;
        for (int r = col + 1; r < kNodes; ++r) {
            if (std::abs(m[r][col]) > std::abs(m[pivot][col])) pivot = r;
        }
        std::swap(m[col], m[pivot]);
        std::swap(b[col], b[pivot]);
        for (int r = col + 1; r < kNodes; ++r) {
            const std::complex<double> factor = m[r][col] / m[col][col];
            for (int c = col; c < kNodes; ++c)
                m[r][c] -= factor * m[col][c];
            b[r] -= factor * b[col];
        }
    }
    std::array<std::complex<double>, kNodes> v{};
    for (int r = kNodes - 1; r >= 0; --r) {
        std::complex<double> sum = b[r];
        for (int c = r + 1; c < kNodes; ++c)
            sum -= m[r][c] * v[c];
        v[r] = sum / m[r][r];
    }
    return v;
}

}  // namespace

std::complex<double> inductor_wah_response(double travel, double hz)
{
    if (hz <= 0) return 0.0;
    const std::complex<double> s(0.0, 2 * kPi * hz);
    Matrix y{};
    std::array<std::complex<double>, kNodes> current{};
    // An admittance between two nodes (-1: ground).
    auto between = [&](int a, int b, std::complex<double> g) {
        if (a >= 0) y[a][a] += g;
        if (b >= 0) y[b][b] += g;
        if (a >= 0 && b >= 0) {
            y[a][b] -= g;
            y[b][a] -= g;
        }
    };
    // A transconductance: current gm * (v(plus) - v(minus)) into `into` (from ground).
    auto transconductance = [&](int into, int plus, int minus, double gm) {
        y[into][plus] -= gm;
        if (minus >= 0) y[into][minus] += gm;
    };
    // The input through its resistor and capacitor, as a source of 1 V.
    const std::complex<double> input = 1.0 / (kInputR + 1.0 / (s * kInputC));
    between(kBase, -1, input);
    current[kBase] += input;
    between(kBase, kWinding, 1.0 / (s * kInductor));
    between(kWinding, -1, 1.0 / kWindingR);
    between(kBase, -1, 1.0 / kBiasR);
    between(kBase, -1, 1.0 / kStageInputR);
    between(kBase, kBuffer, s * kFeedbackC);
    // Common emitter: the collector sinks gm_eff * v(base).
    const double gm_eff = 1.0 / (1.0 / kGm + kEmitterR);
    transconductance(kCollector, kBase, -1, -gm_eff);
    between(kCollector, -1, 1.0 / kCollectorR + s * kCollectorC);
    // Follower: its emitter is driven by gm (v(collector) - v(emitter)).
    transconductance(kFollower, kCollector, kFollower, kFollowerGm);
    between(kFollower, -1, 1.0 / kFollowerR);
    // The pedal's pot: travel toward the toe turns the wiper toward the bottom.
    const double below = (1.0 - audio_taper(std::clamp(travel, 0.0, 1.0))) * kPot;
    between(kFollower, kWiper, 1.0 / (kPotSeriesR + (kPot - below)));
    between(kWiper, -1, 1.0 / (below + kPotBottomR));
    // The wiper's buffer (a second follower) drives the feedback capacitor.
    transconductance(kBuffer, kWiper, kBuffer, kFollowerGm);
    between(kBuffer, -1, 1.0 / kFollowerR);
    between(kFollower, kOut, s * kOutputC);
    between(kOut, -1, 1.0 / kLoadR);
    return solve(y, current)[kOut];
}

std::vector<float> inductor_wah_render(const std::vector<float>& x, double sample_rate, double travel)
{
    return filter_by_response(x, sample_rate, [&](double hz) {
        // Past 0.45 of the rate the model is faded out, as an interface's anti-alias filter would.
        const double fade =
            hz < 0.4 * sample_rate ? 1.0 : std::max(0.0, (0.45 * sample_rate - hz) / (0.05 * sample_rate));
        return inductor_wah_response(travel, hz) * fade;
    });
}

}  // namespace wahwah::fit
