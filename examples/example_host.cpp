// A minimal host: loads a wahkern variant at run time the way an audio application does,
// and plays a generated plucked-string phrase through it, first with a pedal sweep
// (manual mode), then driven by the player's own level (auto mode). Prints what it did.
//
// The coefficient block here is made by hand for 48 kHz; a real host designs it from
// musical settings.
#include <wahkern/host/variant_loader.h>

#include <cmath>
#include <cstdio>
#include <exception>
#include <vector>

namespace {

constexpr double kSampleRate = 48000.0;
constexpr double kPi = 3.14159265358979323846;

WahCoefficients hand_made_block(bool auto_mode)
{
    WahCoefficients c{};
    // Detector: band-pass around 700 Hz, halved for the kernel's doubling section.
    const double w0 = 2 * kPi * 700.0 / kSampleRate, alpha = std::sin(w0) / 1.4, a0 = 1 + alpha;
    c.det_b0 = float(0.5 * alpha / a0);
    c.det_b2 = float(-0.5 * alpha / a0);
    c.det_a1 = float(-std::cos(w0) / a0);
    c.det_a2 = float(0.5 * (1 - alpha) / a0);
    c.env_ceiling = 0.3f;
    c.env_floor = 0.005f;
    c.sens_gain = float(1.0 / (0.3 - 0.005));
    c.auto_mode = auto_mode;
    c.attack_coef = 0.996f;
    c.release_coef = 0.9995f;
    // Sweep 450 Hz .. 2.2 kHz, linear in the tuning value.
    const double l0 = 2 * std::tan(kPi * 450.0 / kSampleRate), l1 = 2 * std::tan(kPi * 2200.0 / kSampleRate);
    c.tune_offset = float(l0);
    c.tune_c1 = 1.0f;
    c.tune_scale = float(l1 - l0);
    c.lowpass_mix_min = c.lowpass_mix_max = 0.1f / 16;
    c.bandpass_mix_min = c.bandpass_mix_max = 1.0f / 16;
    c.resonance_min = c.resonance_max = 6.0f / 16;  // Q 6
    c.output_gain = 1.0f;
    return c;
}

std::vector<float> plucked_phrase(std::size_t frames)
{
    const double notes[] = {110.0, 146.83, 164.81, 196.0};
    std::vector<float> out(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        const std::size_t note = (i / 12000) % 4, since = i % 12000;
        const double t = since / kSampleRate;
        double v = 0;
        for (int h = 1; h <= 8; ++h) v += std::sin(2 * kPi * notes[note] * h * t) * std::exp(-t * (2.0 + h)) / h;
        out[i] = float(0.4 * v);
    }
    return out;
}

double rms(const std::vector<float>& v)
{
    double sum = 0;
    for (float x : v) sum += double(x) * x;
    return std::sqrt(sum / double(v.size()));
}

}  // namespace

int main()
{
    try {
        const auto variant = wahkern::LoadedVariant::open(wahkern::default_variant());
        std::printf("loaded %s (%s)\n", variant.name().c_str(), variant.path().c_str());

        const std::size_t frames = 96000, block = 256;
        const auto dry = plucked_phrase(frames);
        std::printf("input: %zu frames at %.0f Hz, rms %.4f\n", frames, kSampleRate, rms(dry));

        for (bool auto_mode : {false, true}) {
            WahCoefficients c = hand_made_block(auto_mode);
            WahState state{};
            std::vector<float> wet(frames);
            std::printf("%s mode:\n", auto_mode ? "auto" : "manual (pedal sweeping heel to toe and back)");
            for (std::size_t at = 0; at < frames; at += block) {
                const double phase = double(at) / double(frames);
                c.manual_position = float(0.5 - 0.5 * std::cos(2 * kPi * phase));
                PortBuffer in{const_cast<float*>(dry.data() + at), 1, 1, 0, 0}, out{wet.data() + at, 1, 1, 0, 0};
                variant.mono()(&in, 1, int32_t(block), &out, 1, 0, &c, &state);
                if ((at / block) % 47 == 0) {
                    std::printf("  t=%.2fs control value %.3f resonance Q %.1f\n", at / kSampleRate, state.smooth4,
                                16.0 * state.cur_resonance);
                }
            }
            std::printf("  output rms %.4f\n", rms(wet));
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "example_host: %s\n", e.what());
        return 1;
    }
}
