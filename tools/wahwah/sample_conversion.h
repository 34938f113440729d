// Float samples to the integers of a PCM file, rounded to nearest (libsndfile's own
// clipping conversion floors, a half-LSB offset toward minus infinity), clipped to the
// format's range, optionally with TPDF dither; and the levels of what went in.
//
// A sample x of a b-bit file becomes round(x * 2^(b-1)) (ties to even), held to
// -2^(b-1) .. 2^(b-1) - 1: the inverse of libsndfile's reading (n / 2^(b-1)), so an
// integer file played through unchanged comes back bit for bit. With dither, a
// triangular noise of +-1 LSB (the difference of two uniform draws) is added before the
// rounding; its generator starts from a fixed seed, so a run is reproducible.
#pragma once

#include <cstddef>
#include <cstdint>

namespace wahwah {

// What went into an output: its peak and the samples beyond full scale.
struct SampleLevels {
    double peak = 0;            // largest finite magnitude written
    std::uint64_t over = 0;     // samples with a magnitude above 1
    std::uint64_t samples = 0;  // samples written
    bool format_clips = true;   // integer and lossy formats clip them; float files keep them
};

// The bits of an integer PCM encoding (8, 16, 24, 32) of a libsndfile format; 0 for the
// float, compressed and lossy ones, which libsndfile converts itself.
int integer_pcm_bits(int format);

class IntegerConversion {
public:
    IntegerConversion(int bits, bool dither);

    // Converts `count` samples into integers left-justified in 32 bits (what
    // sf_write_int takes for every integer encoding), adding what they hold to `levels`.
    // A sample that is not a finite number becomes 0 (NaN) or the end of the range
    // (infinity); it has no level.
    void convert(const float* in, std::size_t count, std::int32_t* out, SampleLevels& levels);

private:
    double scale_;
    double low_, high_;
    int shift_;
    bool dither_;
    std::uint64_t random_ = 0x9E3779B97F4A7C15ull;
};

// The levels of float samples written as they are.
void add_levels(const float* in, std::size_t count, SampleLevels& levels);

}  // namespace wahwah
