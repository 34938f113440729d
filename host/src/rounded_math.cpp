#include "rounded_math.h"

#include <array>
#include <cmath>
#include <cstddef>

namespace wahkern::rounded {
namespace {

// A double-double: the unevaluated sum hi + lo, |lo| at most half an ulp of hi.
struct DD {
    double hi, lo;
};

constexpr DD quick_two_sum(double a, double b)  // |a| >= |b|
{
    const double s = a + b;
    return {s, b - (s - a)};
}

constexpr DD two_sum(double a, double b)
{
    const double s = a + b, bb = s - a;
    return {s, (a - (s - bb)) + (b - bb)};
}

// Dekker's product: exact without a fused multiply-add (the build contracts nothing).
constexpr DD two_prod(double a, double b)
{
    constexpr double kSplit = 134217729.0;  // 2^27 + 1
    const double ta = kSplit * a, a_hi = ta - (ta - a), a_lo = a - a_hi;
    const double tb = kSplit * b, b_hi = tb - (tb - b), b_lo = b - b_hi;
    const double p = a * b;
    return {p, ((a_hi * b_hi - p) + a_hi * b_lo + a_lo * b_hi) + a_lo * b_lo};
}

constexpr DD operator+(DD a, DD b)
{
    DD s = two_sum(a.hi, b.hi);
    const DD t = two_sum(a.lo, b.lo);
    s.lo += t.hi;
    s = quick_two_sum(s.hi, s.lo);
    s.lo += t.lo;
    return quick_two_sum(s.hi, s.lo);
}

constexpr DD operator-(DD a)
{
    return {-a.hi, -a.lo};
}
constexpr DD operator-(DD a, DD b)
{
    return a + -b;
}

constexpr DD operator*(DD a, DD b)
{
    DD p = two_prod(a.hi, b.hi);
    p.lo += a.hi * b.lo + a.lo * b.hi;
    return quick_two_sum(p.hi, p.lo);
}

constexpr DD operator*(DD a, double b)
{
    DD p = two_prod(a.hi, b);
    p.lo += a.lo * b;
    return quick_two_sum(p.hi, p.lo);
}

constexpr DD operator/(DD a, DD b)
{
    const double q1 = a.hi / b.hi;
    DD r = a - b * q1;
    const double q2 = r.hi / b.hi;
    r = r - b * q2;
    const double q3 = r.hi / b.hi;
    return quick_two_sum(q1, q2) + DD{q3, 0};
}

constexpr DD operator/(DD a, double b)
{
    return a / DD{b, 0};
}

// One Newton step from the double square root doubles its bits.
DD sqrt(DD a)
{
    const double s = std::sqrt(a.hi);
    if (s == 0) return {0, 0};
    return quick_two_sum(s, (a - two_prod(s, s)).hi / (2 * s));
}

double rounded(DD a)
{
    return a.hi + a.lo;
}

// Coefficient k of a series, sign / divisor(k), for k = 0 .. N - 1, formed once at
// compile time (constant folding rounds each operation as the machine does).
template <int N, typename Divisor> constexpr std::array<DD, N> series(bool alternating, Divisor divisor)
{
    std::array<DD, N> c{};
    for (int k = 0; k < N; ++k)
        c[k] = DD{alternating && k % 2 ? -1.0 : 1.0, 0} / divisor(k);
    return c;
}

constexpr DD kHalfPi = {0x1.921fb54442d18p+0, 0x1.1a62633145c07p-54};
constexpr DD kLn2 = {0x1.62e42fefa39efp-1, 0x1.abc9e3b39803fp-56};
constexpr DD kLog2E = {0x1.71547652b82fep+0, 0x1.777d0ffda0d24p-56};  // 1 / ln 2

// How many terms of a series reach `below` of its first when term k is `ratio`^k times
// a factor at most 1: a small argument takes few (the fit error's are mostly near zero).
int terms_for(double ratio, int most, double below = 0x1p-108)
{
    int n = 1;
    for (double p = ratio; n < most && p > below; p *= ratio)
        ++n;
    return n;
}

// sum of c[k] x^k for k < n by Horner's rule. The terms whose x^k is below 2^-56 are
// summed in plain doubles first: their rounding stays below 2^-108 of the sum.
template <std::size_t N> DD horner(const std::array<DD, N>& c, DD x, int n)
{
    const int exact = terms_for(std::fabs(x.hi), n, 0x1p-56);
    double tail = 0;
    for (int k = n - 1; k >= exact; --k)
        tail = c[std::size_t(k)].hi + x.hi * tail;
    DD sum = {tail, 0};
    for (int k = exact - 1; k >= 0; --k)
        sum = c[std::size_t(k)] + x * sum;
    return sum;
}

// atan(y) for 0 <= y <= 1: halvings of the angle, atan y = 2 atan(y / (1 + sqrt(1 +
// y^2))), bring y to 0.1 at most (three from 1), where 17 terms of the series suffice.
DD atan_of_unit(DD y)
{
    constexpr int kMostTerms = 17;
    static constexpr auto kTerms = series<kMostTerms>(true, [](int k) { return DD{2.0 * k + 1, 0}; });
    double scale = 1;
    while (y.hi > 0.1)
        y = y / (DD{1, 0} + sqrt(DD{1, 0} + y * y)), scale *= 2;
    const DD y2 = y * y;
    return y * horner(kTerms, y2, terms_for(y2.hi, kMostTerms)) * scale;
}

// ln f for 0.7 < f < 1.42: 2 atanh s with s = (f - 1) / (f + 1), |s| < 0.172, where 22
// terms of the series suffice. f - 1 is exact there.
DD log_near_one(double f)
{
    constexpr int kMostTerms = 22;
    static constexpr auto kTerms = series<kMostTerms>(false, [](int k) { return DD{2.0 * k + 1, 0}; });
    const DD s = DD{f - 1, 0} / two_sum(f, 1);
    const DD s2 = s * s;
    return s * horner(kTerms, s2, terms_for(s2.hi, kMostTerms)) * 2.0;
}

// log2 x as a double-double, x positive, finite and normal.
DD log2_dd(double x)
{
    int exponent = 0;
    double f = std::frexp(x, &exponent);               // exact: f in [0.5, 1)
    if (f < 0x1.6a09e667f3bcdp-1) f *= 2, --exponent;  // below sqrt(1/2)
    return DD{double(exponent), 0} + log_near_one(f) * kLog2E;
}

// 2^t for |t| <= 1/2: e^z, z = t ln 2, halved until |z| < 2^-10 (eight halvings at
// most), by at most eleven terms of its series (the k-th below |z|^k / k!), squared back.
DD exp2_of_fraction(DD t)
{
    constexpr int kMostTerms = 12;
    // 1 / k!, k = 0 .. 11.
    static constexpr auto kTerms = series<kMostTerms>(false, [](int k) {
        DD factorial = {1, 0};
        for (int j = 2; j <= k; ++j)
            factorial = factorial * double(j);
        return factorial;
    });
    DD z = t * kLn2;
    int halvings = 0;
    while (std::fabs(z.hi) >= 0x1p-10)
        z = z * 0.5, ++halvings;
    int terms = 1;
    for (double p = std::fabs(z.hi); terms < kMostTerms && p > 0x1p-108; p *= std::fabs(z.hi) / (terms + 1))
        ++terms;
    DD sum = horner(kTerms, z, terms);
    for (int i = 0; i < halvings; ++i)
        sum = sum * sum;
    return sum;
}

bool positive_normal(double x)
{
    return std::isnormal(x) && x > 0;
}

}  // namespace

double atan(double x)
{
    if (!std::isfinite(x) || x == 0) return std::atan(x);  // NaN, the infinities and zero are exact
    const double a = std::fabs(x);
    const DD angle = a <= 1 ? atan_of_unit({a, 0}) : kHalfPi - atan_of_unit(DD{1, 0} / a);
    const double r = rounded(angle);
    return x < 0 ? -r : r;
}

double log2(double x)
{
    if (!positive_normal(x)) return std::log2(x);
    return rounded(log2_dd(x));
}

double pow(double base, double exponent)
{
    if (!positive_normal(base) || !std::isfinite(exponent)) return std::pow(base, exponent);
    if (exponent == 0 || base == 1) return 1;
    const DD t = log2_dd(base) * exponent;
    if (!(std::fabs(t.hi) < 1000)) return std::pow(base, exponent);  // near or beyond the ends of the range
    const double whole = std::floor(t.hi + 0.5);
    const DD fraction = two_sum(t.hi, -whole) + DD{t.lo, 0};
    // Scaling by a power of two is exact in the normal range, so rounding first is.
    return std::ldexp(rounded(exp2_of_fraction(fraction)), int(whole));
}

}  // namespace wahkern::rounded
