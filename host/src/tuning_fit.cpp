#include "tuning_fit.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <emmintrin.h>

namespace wahkern::tuning {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kTerms = 6;  // constant and powers 1 to 5
constexpr int kCheckPoints = 4001;
constexpr int kCoarseStride = 8;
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
// (packed IEEE operations round each lane as the scalar ones do). The columns left of
// k are carried along with a factor of zero; they lie below the diagonal, where
// nothing reads them again.
class Householder {
public:
    explicit Householder(DesignScratch& m) : a_(m.matrix), b_(m.rhs)
    {
        for (int i = 0; i < n; ++i) norm2_ += a_[i][0] * a_[i][0];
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
            for (int j = k + 1; j < kTerms; ++j) sum -= a_[k][j] * coef[j];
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
    template <int column>
    static double lane(__m128d pair)
    {
        return _mm_cvtsd_f64(column % 2 ? _mm_unpackhi_pd(pair, pair) : pair);
    }

    template <int k>
    void reflect()
    {
        constexpr bool has_next = k + 1 < kTerms;
        const double norm = std::sqrt(norm2_);
        const double alpha = a_[k][k] > 0 ? -norm : norm;
        const double v_k = a_[k][k] - alpha;

        // Lanes: v.column for columns 0+1, 2+3, 4+5; then v.v and v.targets.
        __m128d dot01 = _mm_setzero_pd(), dot23 = dot01, dot45 = dot01, vv_vb = dot01;
        auto accumulate = [&](int i, double v) {
            const __m128d vv = _mm_set1_pd(v);
            dot01 = _mm_add_pd(dot01, _mm_mul_pd(vv, _mm_loadu_pd(&a_[i][0])));
            dot23 = _mm_add_pd(dot23, _mm_mul_pd(vv, _mm_loadu_pd(&a_[i][2])));
            dot45 = _mm_add_pd(dot45, _mm_mul_pd(vv, _mm_loadu_pd(&a_[i][4])));
            vv_vb = _mm_add_pd(vv_vb, _mm_mul_pd(vv, _mm_set_pd(b_[i], v)));
        };
        accumulate(k, v_k);
        for (int i = k + 1; i < n; ++i) accumulate(i, a_[i][k]);
        double dot[kTerms], vv_dot_b[2];
        _mm_storeu_pd(&dot[0], dot01);
        _mm_storeu_pd(&dot[2], dot23);
        _mm_storeu_pd(&dot[4], dot45);
        _mm_storeu_pd(vv_dot_b, vv_vb);
        const double vv = vv_dot_b[0];
        if (vv == 0) {
            norm2_ = 0;
            if (has_next) {
                for (int i = k + 1; i < n; ++i) norm2_ += a_[i][k + 1] * a_[i][k + 1];
            }
            return;
        }

        double f[kTerms];
        for (int j = 0; j < kTerms; ++j) f[j] = j < k ? 0.0 : 2 * dot[j] / vv;
        const double f_b = 2 * vv_dot_b[1] / vv;
        const __m128d f01 = _mm_loadu_pd(&f[0]), f23 = _mm_loadu_pd(&f[2]), f45 = _mm_loadu_pd(&f[4]);
        // Updates row i and returns its new entry in the next column.
        auto update_row = [&](int i, double v) {
            const __m128d vv = _mm_set1_pd(v);
            const __m128d r01 = _mm_sub_pd(_mm_loadu_pd(&a_[i][0]), _mm_mul_pd(f01, vv));
            const __m128d r23 = _mm_sub_pd(_mm_loadu_pd(&a_[i][2]), _mm_mul_pd(f23, vv));
            const __m128d r45 = _mm_sub_pd(_mm_loadu_pd(&a_[i][4]), _mm_mul_pd(f45, vv));
            _mm_storeu_pd(&a_[i][0], r01);
            _mm_storeu_pd(&a_[i][2], r23);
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

// |error| in cents at check point i.
double error_at(const WahSettings& s, const WahCoefficients& c, int i)
{
    const double F = double(i) / (kCheckPoints - 1);
    const double got = block_centre_hz(c, s.sample_rate, F);
    return std::fabs(1200 * std::log2(got / wanted_centre_hz(s, F)));
}

}  // namespace

double tuning_value_for(double frequency_hz, double sample_rate) { return 2 * std::tan(kPi * frequency_hz / sample_rate); }

double centre_for_tuning_value(double tuning, double sample_rate) { return sample_rate / kPi * std::atan(tuning / 2); }

double fit(const WahSettings& s, WahCoefficients& c, DesignScratch& scratch)
{
    constexpr int kPoints = DesignScratch::kFitPoints;
    for (int i = 0; i < kPoints; ++i) {
        const double F = double(i) / (kPoints - 1);
        const double f = wanted_centre_hz(s, F);
        const double L = tuning_value_for(f, s.sample_rate);
        // d(ln f)/dL: an error in L weighted this way is an error in pitch.
        const double weight = s.sample_rate / (2 * kPi * f * (1 + L * L / 4));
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

    static_assert(kCoarsePoints <= kPoints, "the targets' memory holds the coarse errors");
    return worst_error_cents(s, c, scratch.rhs);
}

double worst_error_cents(const WahSettings& s, const WahCoefficients& c, double* coarse)
{
    // The coarse scan only finds where to look, so it takes the wanted frequency as a
    // running product (good to some 1e-10 cents here) instead of a power per point, and
    // counts a point within kTie of its neighbours as a peak. The figure itself comes
    // from the exact error at every point around each peak.
    constexpr double kTie = 1e-6;  // cents
    const double step = std::pow(s.high_hz / s.low_hz, double(kCoarseStride) / (kCheckPoints - 1));
    double wanted = s.low_hz;
    for (int j = 0; j < kCoarsePoints; ++j, wanted *= step) {
        const double F = double(j * kCoarseStride) / (kCheckPoints - 1);
        coarse[j] = std::fabs(1200 * std::log2(block_centre_hz(c, s.sample_rate, F) / wanted));
    }
    // Neighbouring peaks' windows overlap; each point is evaluated once. Where the
    // error is flat to within kTie (a fixed frequency) that is every point.
    double worst = 0;
    int unevaluated = 0;  // the first point not evaluated yet
    for (int j = 0; j < kCoarsePoints; ++j) {
        const bool peak = (j == 0 || !(coarse[j] < coarse[j - 1] - kTie)) &&
                          (j == kCoarsePoints - 1 || !(coarse[j] < coarse[j + 1] - kTie));
        if (!peak) continue;
        const int first = std::max(j * kCoarseStride - (kCoarseStride - 1), unevaluated);
        const int last = std::min(j * kCoarseStride + (kCoarseStride - 1), kCheckPoints - 1);
        for (int i = first; i <= last; ++i) worst = std::max(worst, error_at(s, c, i));
        unevaluated = std::max(unevaluated, last + 1);
    }
    return worst;
}

double worst_error_cents_everywhere(const WahSettings& s, const WahCoefficients& c)
{
    double worst = 0;
    for (int i = 0; i < kCheckPoints; ++i) worst = std::max(worst, error_at(s, c, i));
    return worst;
}

}  // namespace wahkern::tuning
