#include "tuning_fit.h"

#include "response.h"
#include "rounded_math.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include <emmintrin.h>

#include "wah_filter.h"  // the kernel's tuning value, as the check evaluates it

namespace wahkern::tuning {
namespace {

using response::kPi;
constexpr int kTerms = 6;  // constant and powers 1 to 5
constexpr int kCheckPoints = 4001;
constexpr int kCoarseStride = 4;  // the fit's own points
constexpr int kCoarsePoints = (kCheckPoints - 1) / kCoarseStride + 1;
static_assert((kCheckPoints - 1) % kCoarseStride == 0, "the coarse grid ends on the last check point");

// Weighted least squares for the coefficients a0..a5 of sum a_k F^k, by Householder QR
// of the weighted design matrix (the normal equations of a monomial basis are too
// badly conditioned to trust). `m.matrix` holds the weighted rows and `m.rhs` the
// weighted targets on entry; both are overwritten.
//
// Column k's reflection vector v is the column from the diagonal down, with the
// diagonal moved by alpha. Two passes over the rows per column: the first forms v.v
// and v's products with every column and the targets, the second applies the
// reflection to each row, column k last (its entries are v until then), and sums the
// next column's squared norm. Every sum runs over the rows in order, one per lane of
// an SSE2 register, so each value is the one a column-by-column scalar pass gives
// (packed IEEE operations round each lane as the scalar ones do). A column left of k
// that shares a pair with column k is carried along with a factor of zero; a pair
// wholly left of k is not touched. Those columns lie below the diagonal, where nothing
// reads them again.
class Householder {
public:
    explicit Householder(DesignScratch& m) : a_(m.matrix), b_(m.rhs)
    {
        for (int i = 0; i < n; ++i)
            norm2_ += a_[i][0] * a_[i][0];
    }

    std::array<double, kTerms> solve()
    {
        reflect<0>();
        reflect<1>();
        reflect<2>();
        reflect<3>();
        reflect<4>();
        reflect<5>();
        std::array<double, kTerms> coef{};
        for (int k = kTerms - 1; k >= 0; --k) {
            double sum = b_[k];
            for (int j = k + 1; j < kTerms; ++j)
                sum -= a_[k][j] * coef[j];
            coef[k] = sum / a_[k][k];
        }
        return coef;
    }

private:
    static constexpr int n = DesignScratch::kFitPoints;
    static_assert(kTerms == 6, "a row is three pairs of columns");
    double (&a_)[n][kTerms];
    double (&b_)[n];
    double norm2_ = 0;  // squared norm of column k from its diagonal down

    // Lane (column % 2) of a pair of columns.
    template <int column> static double lane(__m128d pair)
    {
        return _mm_cvtsd_f64(column % 2 ? _mm_unpackhi_pd(pair, pair) : pair);
    }

    template <int k> void reflect()
    {
        constexpr bool has_next = k + 1 < kTerms;
        const double norm = std::sqrt(norm2_);
        const double alpha = a_[k][k] > 0 ? -norm : norm;
        const double v_k = a_[k][k] - alpha;

        // Lanes: v.column for columns 0+1, 2+3, 4+5; then v.v and v.targets.
        __m128d dot01 = _mm_setzero_pd(), dot23 = dot01, dot45 = dot01, vv_vb = dot01;
        // A pair of columns wholly left of k takes no part (its factors are zero).
        auto accumulate = [&](int i, double v) {
            const __m128d vv = _mm_set1_pd(v);
            if constexpr (k < 2) dot01 = _mm_add_pd(dot01, _mm_mul_pd(vv, _mm_loadu_pd(&a_[i][0])));
            if constexpr (k < 4) dot23 = _mm_add_pd(dot23, _mm_mul_pd(vv, _mm_loadu_pd(&a_[i][2])));
            dot45 = _mm_add_pd(dot45, _mm_mul_pd(vv, _mm_loadu_pd(&a_[i][4])));
            vv_vb = _mm_add_pd(vv_vb, _mm_mul_pd(vv, _mm_set_pd(b_[i], v)));
        };
        accumulate(k, v_k);
        for (int i = k + 1; i < n; ++i)
            accumulate(i, a_[i][k]);
        double dot[kTerms], vv_dot_b[2];
        _mm_storeu_pd(&dot[0], dot01);
        _mm_storeu_pd(&dot[2], dot23);
        _mm_storeu_pd(&dot[4], dot45);
        _mm_storeu_pd(vv_dot_b, vv_vb);
        const double vv = vv_dot_b[0];
        if (vv == 0) {
            norm2_ = 0;
            if (has_next) {
                for (int i = k + 1; i < n; ++i)
                    norm2_ += a_[i][k + 1] * a_[i][k + 1];
            }
            return;
        }

        double f[kTerms];
        for (int j = 0; j < kTerms; ++j)
            f[j] = j < k ? 0.0 : 2 * dot[j] / vv;
        const double f_b = 2 * vv_dot_b[1] / vv;
        const __m128d f01 = _mm_loadu_pd(&f[0]), f23 = _mm_loadu_pd(&f[2]), f45 = _mm_loadu_pd(&f[4]);
        // Updates row i and returns its new entry in the next column. A pair wholly left
        // of k would only have zero times v subtracted: it is left as it is.
        auto update_row = [&](int i, double v) {
            const __m128d vv = _mm_set1_pd(v);
            __m128d r01 = f01, r23 = f23;
            if constexpr (k < 2) {
                r01 = _mm_sub_pd(_mm_loadu_pd(&a_[i][0]), _mm_mul_pd(f01, vv));
                _mm_storeu_pd(&a_[i][0], r01);
            }
            if constexpr (k < 4) {
                r23 = _mm_sub_pd(_mm_loadu_pd(&a_[i][2]), _mm_mul_pd(f23, vv));
                _mm_storeu_pd(&a_[i][2], r23);
            }
            const __m128d r45 = _mm_sub_pd(_mm_loadu_pd(&a_[i][4]), _mm_mul_pd(f45, vv));
            _mm_storeu_pd(&a_[i][4], r45);
            b_[i] -= f_b * v;
            constexpr int next = has_next ? k + 1 : k;
            return lane<next>(next < 2 ? r01 : next < 4 ? r23 : r45);
        };
        update_row(k, v_k);
        double next_norm2 = 0;
        for (int i = k + 1; i < n; ++i) {
            const double x = update_row(i, a_[i][k]);
            if (has_next) next_norm2 += x * x;
        }
        norm2_ = next_norm2;
    }
};

// |error| in cents at check point i, with the C library's functions: fast, but its last
// bits differ between platforms (glibc and mingw-w64 round atan, pow and log2
// differently in a few arguments in a thousand).
double error_at(const WahSettings& s, const WahCoefficients& c, int i)
{
    const double F = double(i) / (kCheckPoints - 1);
    const double got = block_centre_hz(c, s.sample_rate, F);
    return std::fabs(1200 * std::log2(got / wanted_centre_hz(s, F)));
}

// The same error with every function rounded to nearest (rounded_math.h): the same bits
// on every platform, and glibc's wherever glibc rounds correctly.
double rounded_error_at(const WahSettings& s, const WahCoefficients& c, int i)
{
    const double F = double(i) / (kCheckPoints - 1);
    const double got = response::rounded_block_centre_hz(c, s.sample_rate, F);
    return std::fabs(1200 * rounded::log2(got / response::rounded_wanted_centre_hz(s, F)));
}

// The reported figure: the largest rounded error among the points `index[0..count)`,
// whose fast errors are `fast`. The rounded error costs ten fast ones or more, so only
// the points whose fast error comes within `slack` of the largest are evaluated again:
// the two differ by a few ulps of the centres (below 1e-11 cents) and of the error
// itself, so the worst point is always among them.
double reported_worst(const WahSettings& s, const WahCoefficients& c, const int* index, const double* fast, int count)
{
    double largest = 0;
    for (int k = 0; k < count; ++k)
        largest = std::max(largest, fast[k]);
    const double slack = 1e-11 + 1e-13 * largest;  // cents
    double worst = 0;
    for (int k = 0; k < count; ++k) {
        if (fast[k] >= largest - slack) worst = std::max(worst, rounded_error_at(s, c, index[k]));
    }
    return worst;
}

constexpr double kCentsPerNeper = 1200 / 0.693147180559945309417;  // 1200 / ln 2

// What the coarse scan compares, for the block's tuning value `block` against `wanted` =
// 2 tan(theta), theta = pi x (wanted centre) / rate, `inverse_theta` = 1 / theta. The
// block's angle atan(block / 2) is theta + atan(x), x the tangent of the angle between
// them, so the error is ln(1 + u) with u = atan(x) / theta; this is |u| in cents.
// |ln(1 + u)| grows with |u| on either side of zero, so the two peak together. A short
// series stands in for atan where |x| is below 0.02 (errors below some 20 cents, to a
// part in 1e11).
double coarse_error_cents(double block, double wanted, double inverse_theta)
{
    const double x = (0.5 * (block - wanted)) / (1 + 0.25 * block * wanted);
    const double x2 = x * x;
    const double angle = std::fabs(x) < 0.02 ? x * (1 - x2 * (1.0 / 3 - x2 / 5)) : std::atan(x);
    return std::fabs(kCentsPerNeper * angle * inverse_theta);
}

// The coarse peaks whose windows the check evaluates: the kMaxPeaks highest, kept in
// order of position. A degree-five fit's error has at most seven humps; more peaks than
// kMaxPeaks come only from an error flat to the rounding of its evaluation (a fixed
// frequency, or a sweep too narrow for the fit to miss), where every point is a tie.
class HighestPeaks {
public:
    static constexpr int kMaxPeaks = 12;

    void offer(int index, double value)
    {
        if (count_ < kMaxPeaks) {
            index_[count_] = index, value_[count_] = value, ++count_;
            return;
        }
        int lowest = 0;
        for (int k = 1; k < count_; ++k) {
            if (value_[k] < value_[lowest]) lowest = k;
        }
        if (!(value > value_[lowest])) return;
        // Drop the lowest and append: positions stay in order, as they were offered.
        for (int k = lowest; k + 1 < count_; ++k)
            index_[k] = index_[k + 1], value_[k] = value_[k + 1];
        index_[count_ - 1] = index, value_[count_ - 1] = value;
    }
    int count() const { return count_; }
    int index(int k) const { return index_[k]; }

private:
    int count_ = 0;
    int index_[kMaxPeaks];
    double value_[kMaxPeaks];
};

}  // namespace

double fit(const WahSettings& s, WahCoefficients& c, DesignScratch& scratch)
{
    constexpr int kPoints = DesignScratch::kFitPoints;
    for (int i = 0; i < kPoints; ++i) {
        const double F = double(i) / (kPoints - 1);
        const double f = wanted_centre_hz(s, F);
        const double L = response::tuning_value_for(f, s.sample_rate);
        // d(ln f)/dL: an error in L weighted this way is an error in pitch.
        const double weight = s.sample_rate / (2 * kPi * f * (1 + L * L / 4));
        scratch.wanted_tuning[i] = L;
        scratch.angle_per_radian[i] = s.sample_rate / (kPi * f);
        double power = 1;
        for (int k = 0; k < kTerms; ++k) {
            scratch.matrix[i][k] = weight * power;
            power *= F;
        }
        scratch.rhs[i] = weight * L;
    }
    const auto a = Householder(scratch).solve();

    // Into the kernel's form L = offset + (scale * (c1 + F (c2 + ... F c5))) * F, with
    // the scale chosen so that the polynomial is 1 at F = 1.
    double span = a[1] + a[2] + a[3] + a[4] + a[5];
    if (std::fabs(span) < 1e-9 * std::fabs(a[0])) span = 1;  // a fixed frequency: no sweep to normalise
    c.tune_offset = float(a[0]);
    c.tune_scale = float(span);
    c.tune_c1 = float(a[1] / span);
    c.tune_c2 = float(a[2] / span);
    c.tune_c3 = float(a[3] / span);
    c.tune_c4 = float(a[4] / span);
    c.tune_c5 = float(a[5] / span);
    return worst_error_cents(s, c, scratch);
}

double worst_error_cents(const WahSettings& s, const WahCoefficients& c, DesignScratch& scratch)
{
    // The coarse scan only finds where to look. Its points are the fit's, whose wanted
    // tuning values and angles the fit left in `scratch`, and it compares a monotone
    // function of the error that needs no transcendental function where the error is
    // below some 20 cents (coarse_error_cents), so it peaks where the error does. A point
    // within kTie of its neighbours counts as a peak.
    constexpr double kTie = 1e-6;  // cents
    constexpr int kFitStride = kCoarseStride * (DesignScratch::kFitPoints - 1) / (kCheckPoints - 1);
    static_assert(kFitStride * (kCheckPoints - 1) == kCoarseStride * (DesignScratch::kFitPoints - 1),
                  "every coarse point is a fit point");
    static_assert(kCoarsePoints <= DesignScratch::kFitPoints, "the targets' memory holds the coarse errors");
    double* coarse = scratch.rhs;  // the fit is done with it
    for (int j = 0; j < kCoarsePoints; ++j) {
        const double F = double(j * kCoarseStride) / (kCheckPoints - 1);
        const int m = j * kFitStride;
        coarse[j] = coarse_error_cents(wah_tuning_value(&c, F), scratch.wanted_tuning[m], scratch.angle_per_radian[m]);
    }
    HighestPeaks peaks;
    for (int j = 0; j < kCoarsePoints; ++j) {
        const bool peak = (j == 0 || !(coarse[j] < coarse[j - 1] - kTie)) &&
                          (j == kCoarsePoints - 1 || !(coarse[j] < coarse[j + 1] - kTie));
        if (peak) peaks.offer(j, coarse[j]);
    }
    // Neighbouring peaks' windows overlap; each point is evaluated once.
    constexpr int kMostPoints = HighestPeaks::kMaxPeaks * (2 * kCoarseStride - 1);
    int index[kMostPoints];
    double fast[kMostPoints];
    int count = 0;
    int unevaluated = 0;  // the first point not evaluated yet
    for (int k = 0; k < peaks.count(); ++k) {
        const int j = peaks.index(k);
        const int first = std::max(j * kCoarseStride - (kCoarseStride - 1), unevaluated);
        const int last = std::min(j * kCoarseStride + (kCoarseStride - 1), kCheckPoints - 1);
        for (int i = first; i <= last; ++i)
            index[count] = i, fast[count] = error_at(s, c, i), ++count;
        unevaluated = std::max(unevaluated, last + 1);
    }
    return reported_worst(s, c, index, fast, count);
}

double worst_error_cents_everywhere(const WahSettings& s, const WahCoefficients& c)
{
    std::vector<int> index(kCheckPoints);
    std::vector<double> fast(kCheckPoints);
    for (int i = 0; i < kCheckPoints; ++i)
        index[std::size_t(i)] = i, fast[std::size_t(i)] = error_at(s, c, i);
    return reported_worst(s, c, index.data(), fast.data(), kCheckPoints);
}

}  // namespace wahkern::tuning
