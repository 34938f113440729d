// Runs the effect over a signal the way a host's audio callback would: blocks of a
// fixed size, the pedal (when the tool moves it) updated before each block, its travel
// mapped through the design's taper,
// and, when asked, the control value recorded after each one, in a log whose size does
// not grow with the file.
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
    std::vector<std::pair<double, double>> points;  // (seconds, travel), times ascending
    // Manual mode starts where the pedal is (the smoother's stages set to the first
    // block's position before the first frame), as a pedal under a foot does; this
    // starts it at rest at the heel instead, as a fresh state block does.
    bool start_from_rest = false;

    // The pedal travel (0 heel, 1 toe) at `seconds`; `fixed` answers `design_travel`.
    // The design's taper maps it to the kernel's position.
    double position_at(double seconds, double design_travel) const;
};

// Reads a pedal file: lines "time_seconds,position" (position 0 heel to 1 toe), times
// ascending; the two fields are separated by a comma, semicolon, tab or blanks, with
// blanks allowed around them; '#' starts a comment; a UTF-8 byte-order mark is skipped.
// A first line that holds no digit at all is taken as a header and named in
// `*header_note` (when given); any other line that is not two numbers is an error.
// Throws ToolError naming the file and line.
Automation read_pedal_file(const std::string& path, std::string* header_note = nullptr);

struct ControlPoint {
    double seconds;   // at the end of the block
    double control;   // the kernel's control value (its last smoother stage)
    double position;  // the position handed to the kernel (manual mode): the travel through the taper
    double peak;      // the block's input peak, linear
};

// The control value over time, at most `max_points` points however long the file: when
// it is full, neighbouring points merge in pairs (the later control value and pedal
// position, the higher peak), so that a long file is drawn at a coarser time step in
// the same memory.
class ControlLog {
public:
    explicit ControlLog(std::size_t max_points = 8192);
    void add(const ControlPoint& point);
    // The points so far, the one being merged included.
    std::vector<ControlPoint> points() const;

private:
    std::vector<ControlPoint> points_;
    std::size_t max_points_;
    std::size_t blocks_per_point_ = 1;
    std::size_t pending_ = 0;  // blocks merged into `partial_`
    ControlPoint partial_{};
};

class EffectRun {
public:
    // Records the control value into `log` when given (it must outlive the run).
    EffectRun(const wahkern::LoadedVariant& variant, const wahkern::WahDesign& design, int channels,
              Automation automation, int block_size, ControlLog* log = nullptr);

    // Processes `frames` interleaved frames of `in` into `out` (which may be `in`).
    void process(const float* in, float* out, std::size_t frames);

    // A second pass over the same file says nothing the first one said.
    void carry_notes_from(const EffectRun& earlier) { recovery_.carry_notes_from(earlier.recovery_); }

private:
    const wahkern::LoadedVariant& variant_;
    WahStereoCoefficients block_{};  // the mono block is its `shared` part
    WahStereoState state_{};
    int channels_;
    Automation automation_;
    int block_size_;
    double sample_rate_;
    double design_travel_;
    wahkern::PedalTaper taper_;
    bool start_at_pedal_;  // manual mode, not from rest: a fresh or cleared state starts at the pedal
    bool fresh_ = true;    // the state is fresh or was cleared: start it before the next call
    bool plays_dry_;       // a bypassed design with no control log: the input is the output
    std::size_t done_ = 0;
    ControlLog* log_;
    NonFiniteRecovery recovery_;  // a call ends after a non-finite sample; a NaN state is cleared
};

// A whole signal held in memory (the demo's riffs) through the effect in one go; records
// the control values into `log` when given.
std::vector<float> render(const wahkern::LoadedVariant& variant, const wahkern::WahDesign& design, int channels,
                          const Automation& automation, int block_size, const std::vector<float>& interleaved,
                          ControlLog* log = nullptr);

}  // namespace wahwah
