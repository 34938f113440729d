#include "sample_conversion.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <limits>

#ifdef __SSE2__
#  include <emmintrin.h>
#endif

namespace wahwah {
namespace {

constexpr double kLargest = double(std::numeric_limits<float>::max());

// splitmix64: a fast, well-mixed sequence; the top 53 bits as a uniform draw in [0, 1).
double uniform(std::uint64_t& state)
{
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return double(z >> 11) * (1.0 / 9007199254740992.0);
}

#ifdef __SSE2__
// The four lanes' peaks and counts of samples over full scale, folded into the running ones.
void fold_lanes(__m128 peak4, __m128i over4, double& peak, std::uint64_t& over)
{
    float peaks[4];
    std::int32_t overs[4];
    _mm_storeu_ps(peaks, peak4);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(overs), over4);
    for (int k = 0; k < 4; ++k) {
        peak = std::max(peak, double(peaks[k]));
        over += std::uint32_t(overs[k]);
    }
}
#endif

}  // namespace

int integer_pcm_bits(int format)
{
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
        return 8;
    case SF_FORMAT_PCM_16:
        return 16;
    case SF_FORMAT_PCM_24:
        return 24;
    case SF_FORMAT_PCM_32:
        return 32;
    default:
        return 0;
    }
}

IntegerConversion::IntegerConversion(int bits, bool dither)
    : scale_(std::ldexp(1.0, bits - 1)), low_(-std::ldexp(1.0, bits - 1)), high_(std::ldexp(1.0, bits - 1) - 1),
      shift_(32 - bits), dither_(dither)
{
}

void IntegerConversion::convert(const float* in, std::size_t count, std::int32_t* out, SampleLevels& levels)
{
    std::size_t i = 0;
    double peak = levels.peak;
    std::uint64_t over = 0;
#ifdef __SSE2__
    // Four at a time without dither, for up to 24 bits: x * 2^(b-1) is exact in single
    // precision (a power of two), the range ends are too, and the conversion rounds to
    // nearest, ties to even, as nearbyint does under the default rounding mode.
    if (!dither_ && shift_ >= 8) {
        const __m128 scale = _mm_set1_ps(float(scale_)), low = _mm_set1_ps(float(low_)),
                     high = _mm_set1_ps(float(high_));
        const __m128 largest = _mm_set1_ps(std::numeric_limits<float>::max()), one = _mm_set1_ps(1.0f);
        const __m128 sign = _mm_set1_ps(-0.0f);
        const __m128i shift = _mm_cvtsi32_si128(shift_);
        __m128 peak4 = _mm_setzero_ps();
        __m128i over4 = _mm_setzero_si128();
        for (; i + 4 <= count; i += 4) {
            const __m128 x = _mm_loadu_ps(in + i);
            const __m128 magnitude = _mm_andnot_ps(sign, x);
            const __m128 finite = _mm_cmple_ps(magnitude, largest);  // false for NaN and infinity
            peak4 = _mm_max_ps(peak4, _mm_and_ps(finite, magnitude));
            over4 = _mm_sub_epi32(over4, _mm_castps_si128(_mm_and_ps(finite, _mm_cmpgt_ps(magnitude, one))));
            // Held to the range (an infinity to its end); a NaN fails the ordered test and is 0.
            const __m128 held = _mm_min_ps(_mm_max_ps(_mm_mul_ps(x, scale), low), high);
            const __m128 ordered = _mm_cmpord_ps(x, x);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                             _mm_sll_epi32(_mm_cvtps_epi32(_mm_and_ps(ordered, held)), shift));
        }
        fold_lanes(peak4, over4, peak, over);
    }
#endif
    for (; i < count; ++i) {
        const double x = double(in[i]);
        const double magnitude = std::fabs(x);
        double n;
        if (magnitude <= kLargest) {  // finite (a NaN fails every comparison)
            peak = std::max(peak, magnitude);
            over += magnitude > 1.0;
            double scaled = x * scale_;
            if (dither_) scaled += uniform(random_) - uniform(random_);
            n = std::min(high_, std::max(low_, std::nearbyint(scaled)));
        } else {
            n = x > 0 ? high_ : x < 0 ? low_ : 0.0;
        }
        out[i] = std::int32_t(std::int64_t(n) * (std::int64_t(1) << shift_));
    }
    levels.peak = peak;
    levels.over += over;
    levels.samples += count;
}

void add_levels(const float* in, std::size_t count, SampleLevels& levels)
{
    std::size_t i = 0;
    double peak = levels.peak;
    std::uint64_t over = 0;
#ifdef __SSE2__
    const __m128 largest = _mm_set1_ps(std::numeric_limits<float>::max()), one = _mm_set1_ps(1.0f);
    const __m128 sign = _mm_set1_ps(-0.0f);
    __m128 peak4 = _mm_setzero_ps();
    __m128i over4 = _mm_setzero_si128();
    for (; i + 4 <= count; i += 4) {
        const __m128 magnitude = _mm_andnot_ps(sign, _mm_loadu_ps(in + i));
        const __m128 finite = _mm_cmple_ps(magnitude, largest);
        peak4 = _mm_max_ps(peak4, _mm_and_ps(finite, magnitude));
        over4 = _mm_sub_epi32(over4, _mm_castps_si128(_mm_and_ps(finite, _mm_cmpgt_ps(magnitude, one))));
    }
    fold_lanes(peak4, over4, peak, over);
#endif
    for (; i < count; ++i) {
        const double magnitude = std::fabs(double(in[i]));
        if (!(magnitude <= kLargest)) continue;  // not finite: reported where it came in (robustness.h)
        peak = std::max(peak, magnitude);
        over += magnitude > 1.0;
    }
    levels.peak = peak;
    levels.over += over;
    levels.samples += count;
}

}  // namespace wahwah
