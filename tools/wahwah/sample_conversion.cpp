#include "sample_conversion.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <limits>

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

}  // namespace

int integer_pcm_bits(int format)
{
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8: case SF_FORMAT_PCM_U8: return 8;
    case SF_FORMAT_PCM_16: return 16;
    case SF_FORMAT_PCM_24: return 24;
    case SF_FORMAT_PCM_32: return 32;
    default: return 0;
    }
}

IntegerConversion::IntegerConversion(int bits, bool dither)
    : scale_(std::ldexp(1.0, bits - 1)),
      low_(-std::ldexp(1.0, bits - 1)),
      high_(std::ldexp(1.0, bits - 1) - 1),
      shift_(32 - bits),
      dither_(dither)
{
}

void IntegerConversion::convert(const float* in, std::size_t count, std::int32_t* out, SampleLevels& levels)
{
    double peak = levels.peak;
    std::uint64_t over = 0;
    for (std::size_t i = 0; i < count; ++i) {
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
    double peak = levels.peak;
    std::uint64_t over = 0;
    for (std::size_t i = 0; i < count; ++i) {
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
