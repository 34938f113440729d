// A minimal host: loads a wahkern variant at run time the way an audio application
// does, designs coefficient blocks from musical settings, and plays a generated
// plucked-string phrase through it, first with a pedal sweep (manual mode), then driven
// by the player's own level (auto mode). Prints what it did.
#include <wahkern/host/designer.h>
#include <wahkern/host/variant_loader.h>

#include <cmath>
#include <cstdio>
#include <exception>
#include <vector>

namespace {

constexpr double kSampleRate = 48000.0;
constexpr double kPi = 3.14159265358979323846;

std::vector<float> plucked_phrase(std::size_t frames)
{
    const double notes[] = {110.0, 146.83, 164.81, 196.0};
    std::vector<float> out(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        const std::size_t note = (i / 12000) % 4, since = i % 12000;
        const double t = since / kSampleRate;
        double v = 0;
        for (int h = 1; h <= 8; ++h)
            v += std::sin(2 * kPi * notes[note] * h * t) * std::exp(-t * (2.0 + h)) / h;
        out[i] = float(0.4 * v);
    }
    return out;
}

double rms(const std::vector<float>& v)
{
    double sum = 0;
    for (float x : v)
        sum += double(x) * x;
    return std::sqrt(sum / double(v.size()));
}

}  // namespace

int main()
{
    try {
        // The variants sit where the build (or the installed package) put them.
        const auto variant = wahkern::LoadedVariant::open(wahkern::default_variant(), WAHKERN_VARIANT_DIR);
        std::printf("loaded %s (%s)\n", variant.name().c_str(), variant.path().c_str());

        const std::size_t frames = 96000, block = 256;
        const auto dry = plucked_phrase(frames);
        std::printf("input: %zu frames at %.0f Hz, rms %.4f\n", frames, kSampleRate, rms(dry));

        for (const char* preset : {"classic", "funk"}) {
            // Design once, off the audio thread; refused settings throw wahkern::DesignError.
            wahkern::WahSettings settings = wahkern::find_preset(preset).settings;
            settings.sample_rate = kSampleRate;
            const wahkern::WahDesign design = wahkern::design(settings);
            WahCoefficients c = design.block;
            const bool manual = settings.mode == wahkern::WahMode::manual;
            std::printf("%s preset, %s (tuning fit within %.2f cents):\n", preset,
                        manual ? "pedal sweeping heel to toe and back" : "auto mode", design.fit_error_cents);

            WahState state{};
            std::vector<float> wet(frames);
            for (std::size_t at = 0; at < frames; at += block) {
                // A host may change any field between calls; here the pedal moves.
                c.manual_position = float(0.5 - 0.5 * std::cos(2 * kPi * double(at) / double(frames)));
                PortBuffer in{const_cast<float*>(dry.data() + at), 1, 1, 0, 0}, out{wet.data() + at, 1, 1, 0, 0};
                variant.mono()(&in, 1, int32_t(block), &out, 1, 0, &c, &state);
                if ((at / block) % 47 == 0) {
                    const double control = state.smooth4;
                    std::printf("  t=%.2fs control value %.3f centre %.0f Hz, Q %.1f\n", at / kSampleRate, control,
                                wahkern::block_centre_hz(c, kSampleRate, control), 16.0 * state.cur_resonance);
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
