#include <wahkern/host/pedal_taper.h>

#include <algorithm>
#include <cmath>

namespace wahkern {
namespace {

// Fritsch-Carlson tangent at point i of a monotone curve: the harmonic mean of the
// neighbouring secants where they agree in sign, zero at a flat stretch or a turn, and
// the one-sided secant at the ends. This keeps the cubic between its end values.
double tangent(const PedalTaper& t, int i)
{
    auto secant = [&](int k) { return (t.position[k + 1] - t.position[k]) / (t.travel[k + 1] - t.travel[k]); };
    if (i == 0) return secant(0);
    if (i == t.points - 1) return secant(i - 1);
    const double before = secant(i - 1);
    const double after = secant(i);
    if (!(before > 0) || !(after > 0)) return 0.0;
    const double h0 = t.travel[i] - t.travel[i - 1];
    const double h1 = t.travel[i + 1] - t.travel[i];
    // Weighted harmonic mean (Fritsch and Butland): never more than three times the
    // smaller secant, so the curve cannot overshoot.
    const double w0 = 2 * h1 + h0;
    const double w1 = h1 + 2 * h0;
    return (w0 + w1) / (w0 / before + w1 / after);
}

}  // namespace

double taper_position(const PedalTaper& t, double travel) noexcept
{
    if (t.is_identity() || std::isnan(travel)) return travel;
    travel = std::clamp(travel, 0.0, 1.0);
    // The last point whose travel is not above `travel` starts the piece.
    int i = 0;
    while (i + 2 < t.points && t.travel[i + 1] <= travel)
        ++i;
    const double h = t.travel[i + 1] - t.travel[i];
    const double s = (travel - t.travel[i]) / h;
    if (s <= 0) return t.position[i];
    if (s >= 1) return t.position[i + 1];
    const double s2 = s * s;
    const double s3 = s2 * s;
    const double h00 = 2 * s3 - 3 * s2 + 1;
    const double h10 = s3 - 2 * s2 + s;
    const double h01 = -2 * s3 + 3 * s2;
    const double h11 = s3 - s2;
    const double p =
        h00 * t.position[i] + h10 * h * tangent(t, i) + h01 * t.position[i + 1] + h11 * h * tangent(t, i + 1);
    // Rounding alone could step a hair past the piece's ends.
    return std::clamp(p, std::min(t.position[i], t.position[i + 1]), std::max(t.position[i], t.position[i + 1]));
}

}  // namespace wahkern
