#include "smoother_response.h"

#include <wahkern/host/designer.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace wahkern::smoother {
namespace {

// Quantiles of the Erlang distribution of shape 4 and rate 1 (the continuous limit of
// the four stages: the time to the fourth event of a Poisson process) at 10 and 90 %.
// They only place the first guesses; nothing depends on their last digits.
constexpr double kErlang10 = 1.7447695628249125;
constexpr double kErlang90 = 6.680783068255863;
constexpr double kErlangRise = kErlang90 - kErlang10;

// step_response() for one pole, its two logarithms taken once: a crossing search
// evaluates it at a dozen frames or more.
class StepResponse {
public:
    explicit StepResponse(double pole)
        : pole_(pole), log_q_(inside(pole) ? std::log(pole) : 0), log_p_(inside(pole) ? std::log(1 - pole) : 0)
    {
    }

    double at(long long n) const
    {
        if (n < 0) return 0.0;
        if (pole_ == 0) return 1.0;
        if (1 - pole_ == 0) return 0.0;  // a pole of 1 never moves
        const double trials = double(n) + 4;
        // Term k is C(trials, k) p^k q^(trials - k), formed as exp of its logarithm.
        double sum = 0, binomial = 1;  // C(trials, k)
        sum += std::exp(trials * log_q_);
        for (int k = 1; k <= 3; ++k) {
            binomial *= (trials - (k - 1)) / k;
            sum += std::exp(std::log(binomial) + k * log_p_ + (trials - k) * log_q_);
        }
        return 1 - sum;
    }

private:
    static bool inside(double pole) { return pole > 0 && 1 - pole > 0; }
    double pole_, log_q_, log_p_;
};

// The frame at which the response reaches `level`, interpolated between the last frame
// below it and the first at or above it. `rate` is -ln(pole), which places the guess:
// s[n] is about the Erlang distribution at (n + 4) * rate.
//
// The response rises with n, so the two frames are the same wherever the search
// starts: it gallops from the guess to a bracket and bisects it, a few evaluations
// where a search from frame 0 takes twice the logarithm of the frame number.
double crossing(const StepResponse& step, double rate, double level, double erlang_quantile)
{
    constexpr double kLastFrame = 0x1p60;  // far beyond any rise time a design asks for
    const double guess = std::min(std::floor(erlang_quantile / rate) - 4, kLastFrame);
    // The bracket: s_lo = step_response(lo) < level <= s_hi = step_response(hi).
    long long lo, hi;
    double s_lo, s_hi;
    const long long start = guess > -1 ? (long long)guess : -1;
    const double s_start = step.at(start);
    if (s_start < level) {
        lo = start, s_lo = s_start;
        for (long long stride = 1;; stride *= 2) {
            hi = lo + stride, s_hi = step.at(hi);
            if (!(s_hi < level)) break;
            lo = hi, s_lo = s_hi;
        }
    } else {
        hi = start, s_hi = s_start;  // start >= 0 here: s[-1] = 0 is below every level
        for (long long stride = 1;; stride *= 2) {
            lo = std::max(hi - stride, -1LL), s_lo = step.at(lo);
            if (s_lo < level) break;
            hi = lo, s_hi = s_lo;
        }
    }
    while (hi - lo > 1) {
        const long long mid = lo + (hi - lo) / 2;
        const double s_mid = step.at(mid);
        if (s_mid < level) {
            lo = mid, s_lo = s_mid;
        } else {
            hi = mid, s_hi = s_mid;
        }
    }
    return double(lo) + (level - s_lo) / (s_hi - s_lo);
}

// rise_samples() for a pole in [0, 1) with its rate -ln(pole) already at hand.
double rise_with_rate(double pole, double rate)
{
    if (!(pole < 1)) return std::numeric_limits<double>::infinity();
    const StepResponse step(pole);
    return crossing(step, rate, 0.9, kErlang90) - crossing(step, rate, 0.1, kErlang10);
}

// The bisection on the rise time over [0, 1] to the last bits of a double; `faster(mid)`
// says whether pole `mid` rises faster than wanted (the lower half is then dropped).
template <typename Faster> double bisect(Faster&& faster)
{
    double lo = 0, hi = 1;
    for (int i = 0; i < 200 && hi - lo > 1e-17; ++i) {
        const double mid = 0.5 * (lo + hi);
        if (mid == lo || mid == hi) break;
        (faster(mid) ? lo : hi) = mid;
    }
    return 0.5 * (lo + hi);
}

// The float nearest below and above `f` (f positive and finite).
double float_below(float f)
{
    return double(std::nextafter(f, 0.0f));
}
double float_above(float f)
{
    return double(std::nextafter(f, 2.0f));
}

}  // namespace

double step_response(double pole, long long n)
{
    return StepResponse(pole).at(n);
}

double rise_samples(double pole)
{
    if (!(pole >= 0)) return std::numeric_limits<double>::quiet_NaN();
    return rise_with_rate(pole, -std::log(pole));
}

double pole_by_bisection(double samples)
{
    if (!(samples > rise_samples(0.0))) return 0.0;
    return bisect([&](double mid) { return rise_samples(mid) < samples; });
}

double pole_by_bisection_near(double samples, double guess)
{
    if (!(samples > rise_samples(0.0))) return 0.0;
    if (guess > 0 && guess < 1) {
        // Poles a part in 1e8 of the rate either side of the guess, each rising clear of
        // the wanted time by a margin far above the rise time's rounding errors: the
        // bisection's steps outside them go the way the rise time's growth says.
        constexpr double kWidth = 1e-8, kMargin = 1e-12;
        const double rate = -std::log(guess);
        const double below = std::exp(-rate * (1 + kWidth)), above = std::exp(-rate * (1 - kWidth));
        if (below < above && rise_samples(below) < samples * (1 - kMargin) &&
            rise_samples(above) > samples * (1 + kMargin)) {
            return bisect([&](double mid) { return mid <= below || (mid < above && rise_samples(mid) < samples); });
        }
    }
    return pole_by_bisection(samples);
}

double pole_for_rise(double samples)
{
    if (!(samples > rise_samples(0.0))) return 0.0;
    if (!(samples < 1e12)) return pole_by_bisection(samples);

    // Secant on the rate t = -ln(pole), where 1 / rise is nearly a straight line of
    // slope 1 / kErlangRise (rise ~ kErlangRise / t, to a part in a million from a
    // thousand samples up). It starts from the Erlang rate and a step along that line.
    // No step goes further than a factor of four, which keeps the pole inside (0, 1)
    // where the rise time is finite; the result needs only single precision, with room.
    auto miss = [&](double t) { return 1 / rise_with_rate(std::exp(-t), t) - 1 / samples; };
    double t0 = kErlangRise / samples, m0 = miss(t0);
    double t1 = std::clamp(t0 - m0 * kErlangRise, 0.25 * t0, 4 * t0), m1 = miss(t1);
    for (int i = 0; i < 16 && m1 != m0 && std::fabs(t1 - t0) > 1e-12 * t1; ++i) {
        const double t2 = std::clamp(t1 - m1 * (t1 - t0) / (m1 - m0), 0.25 * t1, 4 * t1);
        if (!(t2 == t2)) break;
        t0 = t1, m0 = m1;
        t1 = t2, m1 = miss(t1);
    }
    const double pole = std::exp(-t1);

    // The bisection's answer rounds to f = float(pole) when every pole up to just above
    // f's lower rounding boundary rises faster than asked and every pole from just
    // below its upper boundary rises as slow or slower: the bisection's bracket then
    // ends strictly between the boundaries. "Just" is one bracket width of the
    // bisection's last step (1e-17, or two doubles where they are coarser), and the
    // two rise times must clear the wanted one by a margin far above their rounding
    // errors, so that the rise time's monotonic growth is all the argument rests on.
    const float f = float(pole);
    if (f > 0 && f < 1) {
        const double boundary_lo = 0.5 * (float_below(f) + double(f));
        const double boundary_hi = 0.5 * (double(f) + float_above(f));
        auto inside = [](double boundary, double towards) {
            const double ulp2 = 2 * std::fabs(std::nextafter(boundary, towards) - boundary);
            return boundary + std::copysign(std::max(1e-17, ulp2), towards - boundary);
        };
        const double below = inside(boundary_lo, 1.0), above = inside(boundary_hi, 0.0);
        constexpr double kMargin = 1e-12;
        if (below < above && rise_samples(below) < samples * (1 - kMargin) &&
            rise_samples(above) > samples * (1 + kMargin)) {
            return pole;
        }
    }
    return pole_by_bisection_near(samples, pole);
}

}  // namespace wahkern::smoother

namespace wahkern {

double smoother_rise_samples(double pole)
{
    return smoother::rise_samples(pole);
}

double smoother_pole_for_rise(double samples)
{
    return smoother::pole_for_rise(samples);
}

}  // namespace wahkern
