/*
 * Turns command-line options into the effect's settings and the motion that drives the pedal. One
 * object registers the options with CLI11, which writes the parsed values into its members, so the
 * queries make sense only after parsing. Settings are built in layers: a named preset or a preset
 * file is the base, loaded on first need and then kept, and options that were really given replace
 * single fields. Motion is produced separately from the settings, and both must agree on the mode.
 * Bad values, other than those CLI11 rejects while parsing, surface as ToolError when a query
 * runs.
 */
#include "settings_options.h"

#include "audio_file.h"
#include "message_text.h"

#include <cmath>
#include <filesystem>
#include <cstdio>
#include <cstdlib>

namespace wahwah {
namespace {

// The whole text must be one number: strtod reports where it stopped, and anything left there is
// refused, so "1.5x" and "1.5 " both fail. Blanks in front are skipped by strtod, which lets the
// second half of "2, 5" parse. Empty text leaves `end` at `begin` and fails too.
double parse_double(const std::string& option, const std::string& text)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    const double value = std::strtod(begin, &end);
    if (end == begin || *end != '\0') throw ToolError(option + " " + in_quotes(text) + ": not a number");
    return value;
}

// Six significant digits without trailing zeros, so 50.5 reads "50.5" in a message where
// std::to_string would give "50.500000".
std::string short_number(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}

}  // namespace

// CLI11 takes an empty string from a validator as success and other text as the error message. The
// validator is static, so the returned reference stays valid for every option that uses it.
const CLI::Validator& not_empty_number()
{
    static const CLI::Validator check(
        [](std::string& text) {
            return text.find_first_not_of(" \t") == std::string::npos ? std::string("an empty value is not a number")
                                                                      : std::string();
        },
        "");
    return check;
}

// One value serves both ends: "2" gives {2, 2} and "2,5" gives {2, 5}. The split is at the first
// comma only, so "1,2,3" hands "2,3" to parse_double, which stops at the comma and throws; a
// missing half, as in ",5", throws as well.
wahkern::SweepEnds parse_ends(const std::string& option, const std::string& text)
{
    const auto comma = text.find(',');
    if (comma == std::string::npos) {
        const double v = parse_double(option, text);
        return {v, v};
    }
    return {parse_double(option, text.substr(0, comma)), parse_double(option, text.substr(comma + 1))};
}

// CLI11 keeps references to the members bound here, so this object must stay in place until
// parsing is over. The kept option pointers later tell a value the user gave from a member's
// initial one.
void SettingOptions::add_to(CLI::App& c, bool with_motion)
{
    std::string names;
    for (const auto& p : wahkern::presets())
        names += "\n  " + p.name + ": " + p.description;
    CLI::Option* preset =
        c.add_option("-p,--preset", preset_, "Starting point for the settings (default funk):" + names)
            ->group("Settings");
    o_preset_file_ = c.add_option("--preset-file", preset_file_,
                                  "Start from the settings of a preset file (JSON, as `wahwah presets --save` or "
                                  "`wahwah fit` write it): every setting, the pedal taper and a name; the options "
                                  "below still override it, and the sample rate is the input's")
                         ->option_text("FILE")
                         ->excludes(preset)
                         ->group("Settings");
    o_low_ = c.add_option("--low-hz", low_hz_, "Centre frequency at the heel (control value 0), Hz")->group("Settings");
    o_high_ =
        c.add_option("--high-hz", high_hz_, "Centre frequency at the toe (control value 1), Hz")->group("Settings");
    o_q_ = c.add_option("--q", q_, "Resonance Q, one value or LOW,HIGH for the two ends")->group("Settings");
    o_lowpass_ = c.add_option("--lowpass-gain", lowpass_, "Low-pass part, linear gain (1 = unity), V or LOW,HIGH")
                     ->group("Settings");
    o_bandpass_ =
        c.add_option("--bandpass-gain", bandpass_, "Band-pass part at the resonance, linear gain, V or LOW,HIGH")
            ->group("Settings");
    o_highpass_ =
        c.add_option("--highpass-gain", highpass_, "High-pass part, linear gain, V or LOW,HIGH")->group("Settings");
    o_gain_ = c.add_option("--gain", gain_db_, "Output gain, dB")->group("Settings");
    o_sensitivity_ =
        c.add_option("--sensitivity", sensitivity_db_, "Envelope sensitivity (auto mode), dB")->group("Settings");
    o_floor_ =
        c.add_option("--floor", floor_, "Envelope level that leaves the wah at the heel, dBFS")->group("Settings");
    o_ceiling_ = c.add_option("--ceiling", ceiling_, "Envelope level that opens it fully, dBFS")->group("Settings");
    o_attack_ = c.add_option("--attack", attack_, "Rise time (10-90 %) of the sweep, ms")->group("Settings");
    o_release_ = c.add_option("--release", release_, "Fall time (90-10 %) of the sweep, ms")->group("Settings");
    o_mix_ = c.add_option("--detector-mix", detector_mix_, "Stereo: right channel's share of the envelope, 0 to 1")
                 ->group("Settings");
    c.add_flag("--bypass", bypass_, "Pass the input through unchanged")->group("Settings");
    // The check sees the raw text. For the LOW,HIGH options, bound as strings, it stops a blank
    // value during parsing, while a text such as "abc" is caught only when settings() parses it.
    for (CLI::Option* o : {o_low_, o_high_, o_q_, o_lowpass_, o_bandpass_, o_highpass_, o_gain_, o_sensitivity_,
                           o_floor_, o_ceiling_, o_attack_, o_release_, o_mix_}) {
        o->check(not_empty_number());
    }
    // Without motion the options below are not registered and their pointers not assigned here,
    // hence the null tests wherever those pointers are read.
    if (!with_motion) return;
    o_mode_ = c.add_option("-m,--mode", mode_,
                           "What moves the wah: auto (the playing level), manual (a fixed --position) or lfo "
                           "(a rocking foot; --lfo-rate, --lfo-depth). Default: the preset's")
                  ->check(CLI::IsMember({"auto", "manual", "lfo"}))
                  ->group("Pedal");
    o_position_ = c.add_option("--position", position_,
                               "Manual mode: pedal travel, 0 (heel) to 1 (toe), through the design's taper")
                      ->group("Pedal");
    o_position_->check(not_empty_number());
    c.add_option("--lfo-rate", lfo_rate_, "LFO mode: rocks per second, Hz (default 1.5)")
        ->group("Pedal")
        ->check(not_empty_number());
    c.add_option("--lfo-depth", lfo_depth_, "LFO mode: travel, 0 to 1 of the sweep (default 1)")
        ->group("Pedal")
        ->check(not_empty_number());
    o_pedal_ = c.add_option("--pedal", pedal_file_,
                            "File of time_seconds,position lines that moves the pedal (implies manual mode): the "
                            "position is pedal travel, 0 (heel) to 1 (toe), through the design's taper; a "
                            "comma, semicolon, tab or blanks between the two, '#' comments, and a first line "
                            "without a digit read as a header")
                   ->group("Pedal");
    c.add_flag("--start-from-rest", start_from_rest_,
               "Manual mode: start with the wah at rest at the heel, gliding to the pedal over the first ~50 ms "
               "(as a fresh effect instance without a start does). Default: it starts where the pedal is")
        ->group("Pedal");
}

// Starts from a copy of the base, so fields without a given option keep the preset's value.
wahkern::WahSettings SettingOptions::settings(double sample_rate) const
{
    wahkern::WahSettings s = base().settings;
    // Set after the copy, so a rate that came with the base never outlives the input's.
    s.sample_rate = sample_rate;
    auto given = [](const CLI::Option* o) { return o && o->count() > 0; };
    if (given(o_low_)) s.low_hz = low_hz_;
    if (given(o_high_)) s.high_hz = high_hz_;
    if (given(o_q_)) s.q = parse_ends("--q", q_);
    if (given(o_lowpass_)) s.lowpass_gain = parse_ends("--lowpass-gain", lowpass_);
    if (given(o_bandpass_)) s.bandpass_gain = parse_ends("--bandpass-gain", bandpass_);
    if (given(o_highpass_)) s.highpass_gain = parse_ends("--highpass-gain", highpass_);
    if (given(o_gain_)) s.output_gain_db = gain_db_;
    if (given(o_sensitivity_)) s.sensitivity_db = sensitivity_db_;
    if (given(o_floor_)) s.floor_dbfs = floor_;
    if (given(o_ceiling_)) s.ceiling_dbfs = ceiling_;
    if (given(o_attack_)) s.attack_ms = attack_;
    if (given(o_release_)) s.release_ms = release_;
    if (given(o_mix_)) s.detector_mix = detector_mix_;
    // The flag can only add a bypass: one already set in the base stays on without it.
    s.bypass = s.bypass || bypass_;

    if (given(o_pedal_) && given(o_mode_) && mode_ != "manual") {
        throw ToolError("--pedal " + in_quotes(pedal_file_) +
                        ": a pedal file moves the pedal by hand; it cannot go with --mode " + mode_);
    }
    // An explicit --mode wins; a pedal file or a position alone mean manual mode.
    if (given(o_mode_)) {
        // An lfo run is manual mode to the effect; the rocking itself comes from automation().
        s.mode = mode_ == "auto" ? wahkern::WahMode::automatic : wahkern::WahMode::manual;
    } else if (given(o_pedal_) || given(o_position_)) {
        s.mode = wahkern::WahMode::manual;
    }
    if (given(o_position_)) s.pedal = position_;
    if (mode_ == "lfo") {
        // A foot rocks a few times a second; the tool moves the pedal once a block, so a
        // rate far above that is a mistake.
        if (!(lfo_rate_ > 0 && lfo_rate_ <= 50)) {
            throw ToolError("--lfo-rate " + short_number(lfo_rate_) + ": must be greater than zero and at most 50 Hz");
        }
        if (!(lfo_depth_ >= 0 && lfo_depth_ <= 1)) {
            throw ToolError("--lfo-depth " + short_number(lfo_depth_) + ": must be between 0 and 1");
        }
    }
    return s;
}

// Tells whether the option was on the command line, not whether a preset sets the value. Either
// spelling matches, "-m" or "--mode"; options outside this list, such as "--bypass", answer false.
bool SettingOptions::given(const std::string& option) const
{
    for (const CLI::Option* o :
         {o_mode_, o_position_, o_pedal_, o_low_, o_high_, o_q_, o_lowpass_, o_bandpass_, o_highpass_, o_gain_,
          o_sensitivity_, o_floor_, o_ceiling_, o_attack_, o_release_, o_mix_}) {
        if (o && o->count() > 0 && o->check_name(option)) return true;
    }
    return false;
}

// Each call with a pedal file reads it again and repeats its note on stderr, so one call per run
// is enough.
Automation SettingOptions::automation() const
{
    if (o_pedal_ && o_pedal_->count() > 0) {
        std::string note;
        Automation a = read_pedal_file(pedal_file_, &note);
        if (!note.empty()) std::fprintf(stderr, "wahwah: note: %s\n", note.c_str());
        a.start_from_rest = start_from_rest_;
        return a;
    }
    Automation a;
    a.start_from_rest = start_from_rest_;
    if (mode_ == "lfo") {
        a.kind = Automation::Kind::lfo;
        a.rate_hz = lfo_rate_;
        a.depth = lfo_depth_;
    }
    return a;
}

// base_ is filled only on success, so a failed load throws again on the next call. Once filled, it
// is returned without looking at the options again.
const wahkern::PresetFile& SettingOptions::base() const
{
    if (base_) return *base_;
    if (o_preset_file_ && o_preset_file_->count() > 0) {
        try {
            base_ = wahkern::read_preset_file(preset_file_);
        } catch (const std::exception& e) {
            throw ToolError("--preset-file: " + printable(e.what()));
        }
        return *base_;
    }
    try {
        base_ = wahkern::PresetFile{preset_, wahkern::find_preset(preset_).settings};
    } catch (const std::invalid_argument& e) {
        throw ToolError("--preset: " + printable(e.what()));
    }
    return *base_;
}

// With a preset file this is the name stored inside it, whereas file_stem() uses the file's own
// name.
std::string SettingOptions::preset() const
{
    return base().name;
}

// Drops the folder and the last extension: "sets/clean.json" gives "clean".
std::string SettingOptions::file_stem() const
{
    if (o_preset_file_ && o_preset_file_->count() > 0) return std::filesystem::path(preset_file_).stem().string();
    return preset_;
}

std::string SettingOptions::motion() const
{
    // Tested before mode_, since --pedal may come with --mode manual and the file is then what
    // gets reported.
    if (o_pedal_ && o_pedal_->count() > 0) return "pedal file " + printable(pedal_file_);
    if (mode_ == "lfo") return "lfo";
    if (!mode_.empty()) return mode_;
    return base().settings.mode == wahkern::WahMode::automatic ? "auto" : "manual";
}

}  // namespace wahwah
