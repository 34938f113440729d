// libFuzzer target: the preset-file reader (<wahkern/host/preset_file.h>) on text of any
// bytes. Reading either gives a preset or throws PresetFileError with a one-line message
// (anything else thrown, or a crash, is a finding). A preset it gives must design (the
// reader refuses what the designer refuses), and writing it and reading that text back
// must give the same name and the same settings, bit for bit.
#include <wahkern/host/designer.h>
#include <wahkern/host/preset_file.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

[[noreturn]] void fail(const std::string& what)
{
    std::fprintf(stderr, "preset_file_fuzzer: %s\n", what.c_str());
    std::abort();
}

template <typename T> bool same_bits(const T& a, const T& b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// WahSettings field by field (it holds a bool and padding, so not by its bytes).
bool same_settings(const wahkern::WahSettings& a, const wahkern::WahSettings& b)
{
    const auto same_ends = [](const wahkern::SweepEnds& x, const wahkern::SweepEnds& y) {
        return same_bits(x.low, y.low) && same_bits(x.high, y.high);
    };
    return same_bits(a.sample_rate, b.sample_rate) && same_bits(a.low_hz, b.low_hz) &&
           same_bits(a.high_hz, b.high_hz) && same_ends(a.q, b.q) && same_ends(a.lowpass_gain, b.lowpass_gain) &&
           same_ends(a.bandpass_gain, b.bandpass_gain) && same_ends(a.highpass_gain, b.highpass_gain) &&
           same_bits(a.output_gain_db, b.output_gain_db) && a.match_level == b.match_level && a.bypass == b.bypass &&
           a.mode == b.mode && same_bits(a.pedal, b.pedal) && a.taper.points == b.taper.points &&
           same_bits(a.taper.travel, b.taper.travel) && same_bits(a.taper.position, b.taper.position) &&
           same_bits(a.sensitivity_db, b.sensitivity_db) && same_bits(a.floor_dbfs, b.floor_dbfs) &&
           same_bits(a.ceiling_dbfs, b.ceiling_dbfs) && same_bits(a.detector_low_hz, b.detector_low_hz) &&
           same_bits(a.detector_high_hz, b.detector_high_hz) && same_bits(a.attack_ms, b.attack_ms) &&
           same_bits(a.release_ms, b.release_ms) && same_bits(a.detector_mix, b.detector_mix);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    wahkern::PresetFile preset;
    try {
        preset = wahkern::parse_preset_text(text, "fuzz.json");
    } catch (const wahkern::PresetFileError& e) {
        if (std::strchr(e.what(), '\n')) fail(std::string("a message of more than one line: ") + e.what());
        return 0;
    }
    try {
        wahkern::design(preset.settings);
    } catch (const wahkern::DesignError& e) {
        fail(std::string("read a preset the designer refuses: ") + e.what());
    }
    const std::string written = wahkern::preset_text(preset);
    wahkern::PresetFile again;
    try {
        again = wahkern::parse_preset_text(written, "written");
    } catch (const wahkern::PresetFileError& e) {
        fail(std::string("cannot read back what was written: ") + e.what() + "\n" + written);
    }
    if (again.name != preset.name || !same_settings(again.settings, preset.settings)) {
        fail("the written text reads back differently:\n" + written);
    }
    return 0;
}
