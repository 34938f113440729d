// libFuzzer target: the designer's C interface (<wahkern/wahkern_designer.h>), as a
// careless or hostile host calls it. The input is decoded into a settings record (the
// defaults or a preset, then fields overwritten with NaNs, infinities, subnormals,
// extremes or raw bits; its size one of the two layouts, another or none; a taper of
// any point count; the level match and the mode any integer), strings of any bytes (preset and variant names, a folder, preset
// text), a message buffer of any size, sometimes holding the input string itself, and a
// sequence of calls.
//
// After every call: the status is one the header names and wahkern_status_text has a
// text for; the message is NUL-terminated inside its buffer, holds no control
// character and nothing after its buffer changed; a refused call left its output as it
// was; a designed block holds finite words only; a record of the older layout (or of no
// size) had nothing past its 184 bytes written; a taper position is NaN or within 0 to 1.
// Any violation aborts.
#include <wahkern/wahkern_designer.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

[[noreturn]] void fail(const std::string& what)
{
    std::fprintf(stderr, "designer_c_fuzzer: %s\n", what.c_str());
    std::abort();
}

constexpr unsigned char kPattern = 0xA5;
constexpr std::size_t kGuard = 32;

// The caller's message buffer, `size` bytes between two guards of the pattern.
class MessageBuffer {
public:
    explicit MessageBuffer(std::size_t size) : bytes_(size + 2 * kGuard, kPattern), size_(size) {}
    char* data() { return size_ == 0 && bytes_.empty() ? nullptr : reinterpret_cast<char*>(&bytes_[kGuard]); }
    std::size_t size() const { return size_; }
    void hold(const std::string& text)  // an input string in the buffer (cut to fit)
    {
        if (size_ == 0) return;
        const std::size_t n = std::min(text.size(), size_ - 1);
        std::memcpy(data(), text.data(), n);
        data()[n] = '\0';
    }
    void check(const char* call)
    {
        for (std::size_t i = 0; i < kGuard; ++i) {
            if (bytes_[i] != kPattern || bytes_[kGuard + size_ + i] != kPattern) {
                fail(std::string(call) + ": wrote outside the message buffer of " + std::to_string(size_) + " bytes");
            }
        }
        if (size_ == 0) return;
        const char* text = data();
        const void* end = std::memchr(text, '\0', size_);
        if (!end) fail(std::string(call) + ": message not terminated inside its buffer");
        for (const char* c = text; c != end; ++c) {
            const unsigned char u = static_cast<unsigned char>(*c);
            if (u < 0x20 || u == 0x7F) fail(std::string(call) + ": control character in the message: " + text);
        }
    }

private:
    std::vector<unsigned char> bytes_;
    std::size_t size_;
};

void check_status(wahkern_status status, const char* call)
{
    if (status < WAHKERN_OK || status > WAHKERN_INTERNAL_ERROR)
        fail(std::string(call) + ": status " + std::to_string(status));
    if (status == WAHKERN_INTERNAL_ERROR || status == WAHKERN_OUT_OF_MEMORY) {
        fail(std::string(call) + ": " + wahkern_status_text(status));
    }
    const char* text = wahkern_status_text(status);
    if (!text || !*text) fail("no status text");
}

double special_double(FuzzedDataProvider& in)
{
    static const double values[] = {0.0,
                                    -0.0,
                                    1.0,
                                    -1.0,
                                    0.5,
                                    1e-320,
                                    std::numeric_limits<double>::min(),
                                    std::numeric_limits<double>::max(),
                                    -std::numeric_limits<double>::max(),
                                    std::numeric_limits<double>::infinity(),
                                    -std::numeric_limits<double>::infinity(),
                                    std::numeric_limits<double>::quiet_NaN(),
                                    std::numeric_limits<double>::signaling_NaN(),
                                    20.0,
                                    24000.0,
                                    48000.0,
                                    1e300};
    switch (in.ConsumeIntegralInRange(0, 2)) {
    case 0:
        return values[in.ConsumeIntegralInRange<std::size_t>(0, std::size(values) - 1)];
    case 1:
        return in.ConsumeFloatingPointInRange(-100000.0, 100000.0);
    default: {
        const std::uint64_t bits = in.ConsumeIntegral<std::uint64_t>();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }
    }
}

// A record: defaults or a preset, its doubles overwritten one by one, its size and taper
// chosen. The record sits in a buffer of the current size whatever its own says.
void fill_record(FuzzedDataProvider& in, wahkern_settings& s)
{
    std::memset(&s, kPattern, sizeof s);
    s.size = sizeof s;
    if (in.ConsumeBool()) {
        wahkern_default_settings(&s);
    } else {
        const int32_t count = wahkern_preset_count();
        wahkern_preset_settings(wahkern_preset_name(in.ConsumeIntegralInRange<int32_t>(0, count - 1)), &s, nullptr, 0);
    }
    const int changes = in.ConsumeIntegralInRange(0, 8);
    for (int i = 0; i < changes; ++i) {
        // Every double of the record: its first 21 after byte 16, then the taper's.
        const std::size_t first = offsetof(wahkern_settings, sample_rate);
        const std::size_t doubles = (sizeof s - first) / sizeof(double);
        const std::size_t which = in.ConsumeIntegralInRange<std::size_t>(0, doubles - 1);
        const double value = special_double(in);
        std::memcpy(reinterpret_cast<unsigned char*>(&s) + first + which * sizeof(double), &value, sizeof value);
    }
    // (The taper's two integers share one of those doubles: set them afterwards.)
    if (in.ConsumeBool()) s.taper_points = in.ConsumeIntegralInRange<int32_t>(-2, WAHKERN_TAPER_MAX_POINTS + 2);
    s.reserved2 = in.ConsumeIntegralInRange(0, 8) == 0 ? in.ConsumeIntegral<int32_t>() : 0;
    if (in.ConsumeIntegralInRange(0, 8) == 0) s.mode = in.ConsumeIntegral<int32_t>();
    if (in.ConsumeIntegralInRange(0, 4) == 0) {
        s.match_level = in.ConsumeIntegralInRange(0, 8) == 0 ? in.ConsumeIntegral<int32_t>() : 1;
    }
    switch (in.ConsumeIntegralInRange(0, 5)) {
    case 0:
        s.size = WAHKERN_SETTINGS_SIZE_WITHOUT_TAPER;
        break;
    case 1:
        s.size = in.ConsumeIntegral<uint32_t>();
        break;
    default:
        break;
    }
}

template <typename T> bool same_bytes(const T& a, const T& b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Every float word of a mono block is finite (the designer's last check); the integer
// words (the two gain exponents, the mode and bypass flags) are skipped.
bool finite_block(const WahCoefficients& b)
{
    const float floats[] = {b.det_b2,           b.det_b0,           b.det_b1,           b.det_a2,
                            b.det_a1,           b.env_ceiling,      b.env_floor,        b.sens_gain,
                            b.manual_position,  b.attack_coef,      b.release_coef,     b.tune_c5,
                            b.tune_c4,          b.tune_c3,          b.tune_c2,          b.tune_c1,
                            b.tune_scale,       b.tune_offset,      b.lowpass_mix_min,  b.lowpass_mix_max,
                            b.bandpass_mix_min, b.bandpass_mix_max, b.highpass_mix_min, b.highpass_mix_max,
                            b.resonance_min,    b.resonance_max,    b.output_gain};
    for (float f : floats) {
        if (!std::isfinite(f)) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    wahkern_settings settings;
    fill_record(in, settings);
    const int calls = in.ConsumeIntegralInRange(1, 6);
    for (int c = 0; c < calls && in.remaining_bytes() > 0; ++c) {
        const std::string text = in.ConsumeRandomLengthString(256);
        MessageBuffer message(in.ConsumeIntegralInRange<std::size_t>(0, 300));
        const bool aliased = in.ConsumeBool();
        if (aliased) message.hold(text);
        const char* input = aliased && message.size() > 0 ? message.data() : text.c_str();
        switch (in.ConsumeIntegralInRange(0, 7)) {
        case 0: {
            WahCoefficients block;
            std::memset(&block, kPattern, sizeof block);
            const WahCoefficients before = block;
            const wahkern_status status =
                wahkern_design_mono(&settings, &block, nullptr, message.data(), message.size());
            check_status(status, "wahkern_design_mono");
            if (status != WAHKERN_OK && !same_bytes(block, before)) fail("a refused design wrote its block");
            if (status == WAHKERN_OK && !finite_block(block)) fail("a design with a word not finite");
            message.check("wahkern_design_mono");
            break;
        }
        case 1: {
            WahStereoCoefficients block;
            std::memset(&block, kPattern, sizeof block);
            const WahStereoCoefficients before = block;
            double cents = 0;
            const wahkern_status status =
                wahkern_design_stereo(&settings, &block, &cents, message.data(), message.size());
            check_status(status, "wahkern_design_stereo");
            if (status != WAHKERN_OK && !same_bytes(block, before)) fail("a refused design wrote its block");
            if (status == WAHKERN_OK && (!finite_block(block.shared) || !std::isfinite(block.detector_mix))) {
                fail("a design with a word not finite");
            }
            message.check("wahkern_design_stereo");
            break;
        }
        case 2: {
            wahkern_settings out;
            std::memset(&out, kPattern, sizeof out);
            out.size = in.ConsumeBool() ? uint32_t(sizeof out) : in.ConsumeIntegral<uint32_t>();
            const wahkern_settings before = out;
            const wahkern_status status = wahkern_preset_settings(input, &out, message.data(), message.size());
            check_status(status, "wahkern_preset_settings");
            if (status != WAHKERN_OK && !same_bytes(out, before)) fail("a refused preset wrote the record");
            if (before.size != sizeof out &&
                std::memcmp(reinterpret_cast<const unsigned char*>(&out) + WAHKERN_SETTINGS_SIZE_WITHOUT_TAPER,
                            reinterpret_cast<const unsigned char*>(&before) + WAHKERN_SETTINGS_SIZE_WITHOUT_TAPER,
                            sizeof out - WAHKERN_SETTINGS_SIZE_WITHOUT_TAPER) != 0) {
                fail("a record without the taper written past its 184 bytes");
            }
            message.check("wahkern_preset_settings");
            break;
        }
        case 3: {
            wahkern_settings out = settings;
            const wahkern_settings before = out;
            char name[24];
            std::memset(name, kPattern, sizeof name);
            const std::size_t name_size = in.ConsumeIntegralInRange<std::size_t>(0, sizeof name);
            const std::size_t length = aliased && message.size() > 0 ? std::strlen(input) : text.size();
            const wahkern_status status =
                wahkern_preset_text_settings(input, length, &out, name, name_size, message.data(), message.size());
            check_status(status, "wahkern_preset_text_settings");
            if (status != WAHKERN_OK && !same_bytes(out, before)) fail("a refused preset text wrote the record");
            for (std::size_t i = name_size; i < sizeof name; ++i) {
                if (static_cast<unsigned char>(name[i]) != kPattern) fail("wrote past the name buffer");
            }
            message.check("wahkern_preset_text_settings");
            break;
        }
        case 4: {
            const double travel = special_double(in);
            const double position = wahkern_taper_position(&settings, travel);
            if (!std::isnan(position) && !(position >= 0.0 && position <= 1.0)) {
                fail("taper position " + std::to_string(position) + " outside 0 to 1");
            }
            WahCoefficients block{};
            const wahkern_status status = wahkern_block_set_pedal(&block, position);
            if (status != (std::isnan(position) ? WAHKERN_INVALID_ARGUMENT : WAHKERN_OK)) fail("set_pedal status");
            break;
        }
        case 5: {
            // Names of any bytes, and folders of any bytes below one that is not there
            // (nothing is loaded; each name is looked for and refused).
            wahkern_variant loaded;
            std::memset(&loaded, kPattern, sizeof loaded);
            const bool as_folder = in.ConsumeBool();
            const std::string folder_text = "/nonexistent-wahkern-fuzz/" + text;
            if (as_folder && aliased) message.hold(folder_text);
            const char* folder = !as_folder                      ? "/nonexistent-wahkern-fuzz"
                                 : aliased && message.size() > 0 ? message.data()
                                                                 : folder_text.c_str();
            const char* name = as_folder ? "generic" : input;
            const wahkern_status status = wahkern_variant_open(name, in.ConsumeIntegralInRange(-1, 2), folder, &loaded,
                                                               message.data(), message.size());
            check_status(status, "wahkern_variant_open");
            if (status == WAHKERN_OK) wahkern_variant_close(&loaded);
            message.check("wahkern_variant_open");
            break;
        }
        case 6: {
            const wahkern_status status = in.ConsumeIntegral<int32_t>();
            const char* t = wahkern_status_text(status);
            if (!t || !*t) fail("no status text");
            break;
        }
        default: {
            WahCoefficients block{};
            if (wahkern_design_mono(&settings, &block, nullptr, nullptr, 0) == WAHKERN_OK) {
                const double control = special_double(in), hz = special_double(in);
                (void)wahkern_magnitude_response(&block, settings.sample_rate, control, hz);
                (void)wahkern_block_centre_hz(&block, settings.sample_rate, control);
            }
            break;
        }
        }
    }
    return 0;
}
