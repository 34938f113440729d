// A plain, step-by-step model of the wah kernel's arithmetic, used to hold the shipped
// variants to exact results in differential tests.
//
// Every operation is written on its own, in the kernel's order and grouping, in double
// precision unless a step is single precision by design; the file must be compiled
// without contraction and without fast-math (-ffp-contract=off; on i686 also
// -msse2 -mfpmath=sse), so that each line is one rounded SSE operation.
//
// The model never reads or writes MXCSR: it computes under whatever flush-to-zero and
// denormals-are-zero setting the caller has in force, as the kernel does inside its
// guard. A test that wants guarded behaviour sets MXCSR around both.
#ifndef WAHKERN_TESTS_SUPPORT_REFERENCE_KERNEL_H
#define WAHKERN_TESTS_SUPPORT_REFERENCE_KERNEL_H

#include <cstdint>
#include <utility>

#include <wahkern/wah_blocks.h>
#include <wahkern/wahkern.h>

namespace wahkern::reference {

// What a processor target and a release fix about the arithmetic.
struct Arithmetic {
    // true: the denormal offset is added inside the detector, the envelope scale and the
    // filter recursion (generic, pentium4, athlon, athlon4). false: generic_multi_core,
    // which leaves it out and also groups the detector sum, the envelope scale and the
    // filter sum its own way.
    bool denormal_offset;
    // true: the older release's groupings of the tuning value, the product b0 and b2
    // share, b1, a1, and the mono ceiling span formed in single precision.
    bool older_release = false;
};

inline constexpr Arithmetic offset_arithmetic{true};
inline constexpr Arithmetic multi_core_arithmetic{false};

// The single-precision number nearest 1e-30, widened.
inline constexpr double denormal_offset_value = static_cast<double>(1e-30f);

// ---------------------------------------------------------------------------------
// Whole frames and whole calls.

// One mono frame: reads x, updates `state` exactly as the kernel does and returns the
// output sample. (On i686 a float return value travels through the x87 stack, which
// quiets a signalling NaN; mono_call does not go through this return path, so a
// bypassed signalling NaN keeps its bits there.)
float mono_frame(const Arithmetic& arithmetic, const WahCoefficients& coefficients, WahState& state, float x);

// One stereo frame: returns {left, right}.
std::pair<float, float> stereo_frame(const Arithmetic& arithmetic, const WahStereoCoefficients& coefficients,
                                     WahStereoState& state, float x_left, float x_right);

// A whole mono call with the call contract: the first input's valid word, the
// input_count check with its silence path, strides of any sign, and in-place order
// (each frame's input is read before its output is written). output_count is ignored.
void mono_call(const Arithmetic& arithmetic, const PortBuffer* inputs, int32_t input_count, int32_t frame_count,
               const PortBuffer* outputs, int32_t output_count, const WahCoefficients* coefficients, WahState* state);

// A whole stereo call: both counts must be 2 and the first input valid, otherwise
// nothing is read or written.
void stereo_call(const Arithmetic& arithmetic, const PortBuffer* inputs, int32_t input_count, int32_t frame_count,
                 const PortBuffer* outputs, int32_t output_count, const WahStereoCoefficients* coefficients,
                 WahStereoState* state);

// ---------------------------------------------------------------------------------
// The steps a frame is made of, exposed so that tests can look at intermediates.

// How the envelope's ceiling branch forms ceiling - floor: the mono path in double,
// the stereo path in single precision (then widened).
enum class CeilingSpan { double_precision, single_precision };

// Detector prefilter: feeds one sample (value used in the arithmetic, value stored in
// det_x1), updates the detector words and returns the doubled section output d.
double detector_prefilter(const Arithmetic& arithmetic, const WahCoefficients& c, WahState& s, double x,
                          float x_stored);

// Rectified, clamped, floor-subtracted envelope u of the prefilter output d.
double envelope(const WahCoefficients& c, double d, CeilingSpan span);

// Smoother target v: the scaled envelope in auto mode, the manual position otherwise.
double smoother_target(const Arithmetic& arithmetic, const WahCoefficients& c, double u);

// Four-stage attack/release smoother: updates smooth1..smooth4 and returns the control
// value F at full double precision.
double smoother(const WahCoefficients& c, WahState& s, double v);

// The whole control path on one detector input sample; returns F.
double control_path(const Arithmetic& arithmetic, const WahCoefficients& c, WahState& s, double x, float x_stored,
                    CeilingSpan span);

// The five normalized filter coefficients of a frame.
struct FilterCoefficients {
    double b0, b1, b2, a1, a2;
};

// Coefficient step: interpolates the shape values at F (stored into the cur_* words),
// evaluates the tuning curve and returns the normalized coefficients. Without an
// Arithmetic: the current release's groupings.
FilterCoefficients coefficient_step(const Arithmetic& arithmetic, const WahCoefficients& c, WahState& s, double F);
FilterCoefficients coefficient_step(const WahCoefficients& c, WahState& s, double F);

// One channel's five filter words.
struct FilterWords {
    float& x1;
    float& x2;
    float& y2;
    float& y1;
    float& residue;
};

// Filter step: filters x (value used in the arithmetic; x_stored goes into x1) and
// returns the single-precision filtered sample y.
float filter_step(const Arithmetic& arithmetic, const FilterCoefficients& f, FilterWords w, double x, float x_stored);

// Output step: the dry input in bypass, otherwise output_gain * y in single precision.
// Writes through `out` so that the dry sample's bits are copied, never loaded as a value.
void output_step(const WahCoefficients& c, float x, float y, float& out);

}  // namespace wahkern::reference

#endif  // WAHKERN_TESTS_SUPPORT_REFERENCE_KERNEL_H
