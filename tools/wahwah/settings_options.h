// The effect's settings on the command line: a preset, then individual settings that
// override it, and how the pedal moves. Shared by `process` and `plot`.
#pragma once

#include "effect_run.h"

#include <wahkern/host/designer.h>
#include <wahkern/host/preset_file.h>

#include <CLI/CLI.hpp>

#include <optional>
#include <string>

namespace wahwah {

// CLI11 reads an empty value as the number 0; an empty value is a mistake, not a zero.
// Every numeric option carries this check ("--rate: an empty value is not a number").
const CLI::Validator& not_empty_number();

class SettingOptions {
public:
    // Adds --preset, --preset-file and the individual settings to `command`; with `with_motion` also
    // --mode, --position, --lfo-rate, --lfo-depth, --pedal and --start-from-rest.
    void add_to(CLI::App& command, bool with_motion);

    // The settings for a file at `sample_rate`: the preset or the preset file, then every
    // given override.
    // Throws ToolError for values that do not parse or do not fit together.
    wahkern::WahSettings settings(double sample_rate) const;

    // How the tool moves the pedal (reads the pedal file; a header line it skipped is
    // noted on stderr).
    Automation automation() const;

    // Whether the user gave `option` ("--floor") on the command line.
    bool given(const std::string& option) const;

    // The name of what the settings start from: the preset, or the preset file's name.
    std::string preset() const;
    // For default file names: the preset, or the preset file's name without folder and
    // extension (never the name inside it, which is outside input).
    std::string file_stem() const;
    // "auto", "manual", "lfo" or "pedal file", as it will run.
    std::string motion() const;

private:
    // The preset or the preset file (read once) the settings start from.
    const wahkern::PresetFile& base() const;

    std::string preset_ = "funk";
    std::string preset_file_;
    CLI::Option* o_preset_file_ = nullptr;
    mutable std::optional<wahkern::PresetFile> base_;
    std::string mode_;
    std::string pedal_file_;
    double position_ = 0.5, lfo_rate_ = 1.5, lfo_depth_ = 1.0;
    double low_hz_ = 0, high_hz_ = 0, gain_db_ = 0, sensitivity_db_ = 0, floor_ = 0, ceiling_ = 0;
    double attack_ = 0, release_ = 0, detector_mix_ = 0;
    std::string q_, lowpass_, bandpass_, highpass_;
    bool bypass_ = false;
    bool start_from_rest_ = false;

    CLI::Option* o_mode_ = nullptr;
    CLI::Option* o_position_ = nullptr;
    CLI::Option* o_pedal_ = nullptr;
    CLI::Option* o_low_ = nullptr;
    CLI::Option* o_high_ = nullptr;
    CLI::Option* o_q_ = nullptr;
    CLI::Option* o_lowpass_ = nullptr;
    CLI::Option* o_bandpass_ = nullptr;
    CLI::Option* o_highpass_ = nullptr;
    CLI::Option* o_gain_ = nullptr;
    CLI::Option* o_sensitivity_ = nullptr;
    CLI::Option* o_floor_ = nullptr;
    CLI::Option* o_ceiling_ = nullptr;
    CLI::Option* o_attack_ = nullptr;
    CLI::Option* o_release_ = nullptr;
    CLI::Option* o_mix_ = nullptr;
};

// "2" or "2,5": the value at both ends, or at the low and the high end of the sweep.
wahkern::SweepEnds parse_ends(const std::string& option, const std::string& text);

}  // namespace wahwah
