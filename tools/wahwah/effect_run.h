// Runs the effect over a whole signal the way a host's audio callback would: blocks of
// a fixed size, the pedal position (when the tool moves it) updated before each block,
// and the control value recorded after each one.
#pragma once

#include <wahkern/host/designer.h>
#include <wahkern/host/variant_loader.h>

#include "robustness.h"

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace wahwah {

// How the tool moves the pedal in manual mode.
struct Automation {
    enum class Kind {
        fixed,  // the design's own pedal position throughout
        lfo,    // position = 0.5 - depth/2 * cos(2 pi rate t): a rocking foot
        curve,  // positions over time from a pedal file, interpolated linearly
    };
    Kind kind = Kind::fixed;
    double rate_hz = 1.0;
    double depth = 1.0;
    std::vector<std::pair<double, double>> points;  // (seconds, position), times ascending

    // The position at `seconds`; `fixed` answers `design_position`.
    double position_at(double seconds, double design_position) const;
};

// Reads a pedal file: lines "time_seconds,position" (position 0 heel to 1 toe), times
// ascending; '#' starts a comment, and a first line that is not numbers is taken as a
// header. Throws ToolError naming the file and line.
Automation read_pedal_file(const std::string& path);

struct ControlPoint {
    double seconds;   // at the end of the block
    double control;   // the kernel's control value (its last smoother stage)
    double position;  // the pedal position handed in (manual mode)
    double peak;      // the block's input peak, linear
};

class EffectRun {
public:
    EffectRun(const wahkern::LoadedVariant& variant, const wahkern::WahDesign& design, int channels,
              Automation automation, int block_size);

    // Processes `frames` interleaved frames of `in` into `out` (which may be `in`).
    void process(const float* in, float* out, std::size_t frames);

    const std::vector<ControlPoint>& control_log() const { return log_; }

private:
    const wahkern::LoadedVariant& variant_;
    WahStereoCoefficients block_{};  // the mono block is its `shared` part
    WahStereoState state_{};
    int channels_;
    Automation automation_;
    int block_size_;
    double sample_rate_;
    double design_position_;
    std::size_t done_ = 0;
    std::vector<ControlPoint> log_;
    NonFiniteRecovery recovery_;  // a call ends after a non-finite sample; a NaN state is cleared
};

// The whole signal through the effect in one go; appends the control values to `log`
// when given.
std::vector<float> render(const wahkern::LoadedVariant& variant, const wahkern::WahDesign& design, int channels,
                          const Automation& automation, int block_size, const std::vector<float>& interleaved,
                          std::vector<ControlPoint>* log = nullptr);

}  // namespace wahwah
