// The batched frame loop held to the step-by-step reference model, bit for bit: every
// variant, every block length from nothing to past four batches and long random runs,
// random caller environments (rounding, flush-to-zero, denormals-are-zero, flags already
// raised), and the buffer layouts that decide between batching and the frame-by-frame
// loop. Besides outputs and state, the MXCSR a call leaves must be what the model leaves
// under the same environment: the batched loop may reorder independent operations, but
// must perform each one exactly once, so the sticky flags come out the same.
#include <gtest/gtest.h>

#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/blocks.h"
#include "support/fp_trap.h"
#include "support/mxcsr.h"
#include "support/reference_kernel.h"
#include "support/rig.h"
#include "support/variants.h"

namespace wahkern::test {
namespace {

constexpr std::uint32_t kMasks = 0x1F80, kFlags = 0x3F, kFtz = 0x8000, kDaz = 0x40;
constexpr std::uint32_t kRounding[] = {0x0000, 0x2000, 0x4000, 0x6000};  // nearest, down, up, toward zero

// Block lengths of a run: every length up to five batches of four and past (so the fill,
// the steady state of a pipeline four batches deep and the drain each meet every
// remainder), then host-sized and odd ones.
std::vector<std::int32_t> block_lengths(std::mt19937& rng)
{
    std::vector<std::int32_t> lengths;
    for (std::int32_t n = -1; n <= 23; ++n)
        lengths.push_back(n);
    for (std::int32_t n : {31, 32, 33, 64, 127, 256, 509})
        lengths.push_back(n);
    std::shuffle(lengths.begin(), lengths.end(), rng);
    for (int i = 0; i < 12; ++i)
        lengths.push_back(std::int32_t(rng() % 700));
    return lengths;
}

struct Random : SeededRandom {
    using SeededRandom::SeededRandom;

    // A caller's MXCSR: any rounding mode, FTZ and DAZ (where the processor has it) on or
    // off; half the calls start with every flag clear, so that a flag the call loses or
    // adds always shows, the others with some flags already raised; exceptions stay masked.
    std::uint32_t environment()
    {
        std::uint32_t m = kMasks | kRounding[rng() % 4] | (chance(0.5) ? 0u : rng() & kFlags);
        if (chance(0.3)) m |= kFtz;
        if (processor_supports_daz() && chance(0.3)) m |= kDaz;
        return m;
    }

    WahCoefficients block()
    {
        WahCoefficients c = jittered_block(realistic_block(chance(0.6)), rng);
        c.det_shift = std::int32_t(rng() % 40);
        c.manual_position = uniform(-0.2f, 1.3f);
        c.bypass = chance(0.1);
        if (chance(0.2)) c.attack_coef = 0.0f;
        if (chance(0.2)) c.attack_coef = c.release_coef = 0.0f;  // the detector's last bits reach the filter
        return c;
    }

    // Guitar-like samples with subnormal, signed-zero, huge and now and then non-finite ones.
    float sample(float clean)
    {
        if (chance(0.04)) return uniform(-1.0f, 1.0f) * 1e-39f;
        if (chance(0.004)) return chance(0.5) ? 0.0f : -0.0f;
        if (chance(0.002)) return uniform(-50.0f, 50.0f);
        return clean;
    }
    std::vector<float> signal(std::size_t n, bool non_finite)
    {
        auto s = guitar_signal(n, rng(), uniform(0.01f, 1.5f));
        for (auto& x : s)
            x = sample(x);
        if (non_finite && n > 0) s[rng() % n] = chance(0.5) ? INFINITY : NAN;
        return s;
    }
};

// What MXCSR must be after a call of variant `v`, given what the model left (run under
// the environment the guard promises, starting with the caller's flags).
std::uint32_t expected_after(const VariantTraits& v, std::uint32_t entry, std::uint32_t model_after)
{
    if (v.guard == Guard::full_restore) return entry;  // nothing of the call reaches the caller
    return (entry & ~kFlags) | (model_after & kFlags);
}

// One port of a layout: where it starts in the layout's buffer and its stride.
struct Port {
    std::ptrdiff_t first;
    std::int32_t stride;
};

// A buffer layout: both ports over one shared buffer, or over separate ones.
struct MonoLayout {
    const char* name;
    Port in, out;
    bool shared;
};

const MonoLayout kMonoLayouts[] = {
    {"separate buffers", {0, 1}, {0, 1}, false},
    {"separate, strides 3 and -2", {0, 3}, {2 * 700, -2}, false},
    {"in place", {0, 1}, {0, 1}, true},
    {"in place, stride -1", {700, -1}, {700, -1}, true},
    {"in place, stride 2", {0, 2}, {0, 2}, true},
    {"output one frame ahead (lands on the next input)", {0, 1}, {1, 1}, true},
    {"output one frame behind", {1, 1}, {0, 1}, true},
    {"input stride 2, output stride 1", {0, 2}, {0, 1}, true},
    {"input stride 1, output stride 2", {0, 1}, {0, 2}, true},
    {"both stride 0", {5, 0}, {5, 0}, true},
};

constexpr std::size_t kSlots = 4 * 700 + 16;

// Fills a layout's buffers for one call: every slot a sentinel, then the block's samples
// at the input's positions.
struct MonoBuffers {
    std::vector<float> in, out;
    PortBuffer in_port{}, out_port{};

    MonoBuffers(const MonoLayout& layout, const float* samples, std::int32_t n)
        : in(kSlots, sentinel()), out(layout.shared ? 0 : kSlots, sentinel())
    {
        float* out_base = layout.shared ? in.data() : out.data();
        for (std::int32_t k = 0; k < n; ++k)
            in[std::size_t(layout.in.first + std::ptrdiff_t(k) * layout.in.stride)] = samples[k];
        in_port = {in.data() + layout.in.first, layout.in.stride, 1, 0, 0};
        out_port = {out_base + layout.out.first, layout.out.stride, 1, 0, 0};
    }
};

class BatchedLoop : public ::testing::TestWithParam<VariantTraits> {
protected:
    const VariantTraits& traits = GetParam();
    const LoadedVariant& variant = loaded_variant(GetParam().name);
    const reference::Arithmetic arithmetic =
        GetParam().denormal_offset ? reference::offset_arithmetic : reference::multi_core_arithmetic;
};

TEST_P(BatchedLoop, MonoMatchesTheModelOverEveryLayoutLengthAndEnvironment)
{
    for (const MonoLayout& layout : kMonoLayouts) {
        for (std::uint32_t seed = 1; seed <= 6; ++seed) {
            SCOPED_TRACE(std::string(layout.name) + ", seed " + std::to_string(seed));
            Random r(seed * 7919u + std::uint32_t(&layout - kMonoLayouts));
            const WahCoefficients c = r.block();
            const auto lengths = block_lengths(r.rng);
            std::size_t total = 0;
            for (auto n : lengths)
                total += std::size_t(std::max(n, 0));
            const auto signal = r.signal(total, seed % 3 == 0);
            WahState mine = state_with_host_words<WahState>(), model = mine;
            std::size_t at = 0;
            for (std::int32_t n : lengths) {
                SCOPED_TRACE("block of " + std::to_string(n) + " frames at frame " + std::to_string(at));
                const std::uint32_t entry = r.environment();
                MonoBuffers a(layout, signal.data() + at, n), b(layout, signal.data() + at, n);
                const std::uint32_t after =
                    mxcsr_after(entry, [&] { variant.mono()(&a.in_port, 1, n, &a.out_port, 1, 0, &c, &mine); });
                const std::uint32_t model_after = mxcsr_after(environment_during_call(traits, entry), [&] {
                    reference::mono_call(arithmetic, &b.in_port, 1, n, &b.out_port, 1, &c, &model);
                });
                ASSERT_EQ(first_different_value(mine, model), -1);
                for (std::size_t i = 0; i < a.in.size(); ++i)
                    ASSERT_EQ(first_different_value(a.in[i], b.in[i]), -1) << "slot " << i;
                for (std::size_t i = 0; i < a.out.size(); ++i)
                    ASSERT_EQ(first_different_value(a.out[i], b.out[i]), -1) << "slot " << i;
                ASSERT_EQ(after, expected_after(traits, entry, model_after))
                    << std::hex << "entry " << entry << ", model left " << model_after;
                at += std::size_t(std::max(n, 0));
            }
        }
    }
}

struct StereoLayout {
    const char* name;
    Port in_left, in_right, out_left, out_right;
    // Which buffer each port walks: 0..3 separate, equal numbers share one.
    int buffer[4];
};

const StereoLayout kStereoLayouts[] = {
    {"four buffers", {0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1, 2, 3}},
    {"four buffers, strides 1, 2, 3, -1", {0, 1}, {0, 2}, {0, 3}, {700, -1}, {0, 1, 2, 3}},
    {"each channel in place", {0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1, 0, 1}},
    {"crossed in place", {0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1, 1, 0}},
    {"interleaved in place", {0, 2}, {1, 2}, {0, 2}, {1, 2}, {0, 0, 0, 0}},
    {"both outputs on one buffer", {0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1, 2, 2}},
    {"both inputs from one buffer", {0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 0, 2, 3}},
    {"strides 1, 2, 3, -1 over one buffer", {0, 1}, {1, 2}, {2, 3}, {2100, -1}, {0, 0, 0, 0}},
    {"left output one frame ahead of the right input", {0, 1}, {0, 1}, {1, 1}, {0, 1}, {0, 1, 1, 3}},
};

struct StereoBuffers {
    std::vector<float> buffers[4];
    PortBuffer ins[2]{}, outs[2]{};

    StereoBuffers(const StereoLayout& layout, const float* left, const float* right, std::int32_t n)
    {
        for (auto& b : buffers)
            b.assign(kSlots, sentinel());
        const Port ports[4] = {layout.in_left, layout.in_right, layout.out_left, layout.out_right};
        for (std::int32_t k = 0; k < n; ++k) {
            buffers[layout.buffer[0]][std::size_t(ports[0].first + std::ptrdiff_t(k) * ports[0].stride)] = left[k];
            buffers[layout.buffer[1]][std::size_t(ports[1].first + std::ptrdiff_t(k) * ports[1].stride)] = right[k];
        }
        PortBuffer* records[4] = {&ins[0], &ins[1], &outs[0], &outs[1]};
        for (int p = 0; p < 4; ++p) {
            *records[p] = {buffers[layout.buffer[p]].data() + ports[p].first, ports[p].stride, 1, 0, 0};
        }
    }
};

TEST_P(BatchedLoop, StereoMatchesTheModelOverEveryLayoutLengthAndEnvironment)
{
    for (const StereoLayout& layout : kStereoLayouts) {
        for (std::uint32_t seed = 1; seed <= 5; ++seed) {
            SCOPED_TRACE(std::string(layout.name) + ", seed " + std::to_string(seed));
            Random r(seed * 104729u + std::uint32_t(&layout - kStereoLayouts));
            const WahStereoCoefficients c{r.uniform(-0.5f, 1.5f), r.block()};
            const auto lengths = block_lengths(r.rng);
            std::size_t total = 0;
            for (auto n : lengths)
                total += std::size_t(std::max(n, 0));
            const auto left = r.signal(total, seed % 3 == 0), right = r.signal(total, false);
            WahStereoState mine = state_with_host_words<WahStereoState>(), model = mine;
            std::size_t at = 0;
            for (std::int32_t n : lengths) {
                SCOPED_TRACE("block of " + std::to_string(n) + " frames at frame " + std::to_string(at));
                const std::uint32_t entry = r.environment();
                StereoBuffers a(layout, left.data() + at, right.data() + at, n);
                StereoBuffers b(layout, left.data() + at, right.data() + at, n);
                const std::uint32_t after =
                    mxcsr_after(entry, [&] { variant.stereo()(a.ins, 2, n, a.outs, 2, 0, &c, &mine); });
                const std::uint32_t model_after = mxcsr_after(environment_during_call(traits, entry), [&] {
                    reference::stereo_call(arithmetic, b.ins, 2, n, b.outs, 2, &c, &model);
                });
                ASSERT_EQ(first_different_value(mine, model), -1);
                for (int buf = 0; buf < 4; ++buf) {
                    for (std::size_t i = 0; i < kSlots; ++i) {
                        ASSERT_EQ(first_different_value(a.buffers[buf][i], b.buffers[buf][i]), -1)
                            << "buffer " << buf << ", slot " << i;
                    }
                }
                ASSERT_EQ(after, expected_after(traits, entry, model_after))
                    << std::hex << "entry " << entry << ", model left " << model_after;
                at += std::size_t(std::max(n, 0));
            }
        }
    }
}

// Ports over the blocks: every field read afresh each frame means that an output landing
// on a state word or a coefficient changes what the next frame reads, and an input over
// the state block reads the words as the previous frame left them. The blocks and buffers
// of a call share one arena, the kernel and the model each get their own copy, and every
// word must come out the same. A state block over the coefficients' last fields turns
// the inputs it stores into the output gain and the bypass word from frame to frame.
constexpr std::ptrdiff_t kCoefficientWord = 0, kStateWord = 40, kBufferWord = 200;
constexpr std::size_t kArenaWords = std::size_t(kBufferWord) + 4 * 700;

struct BlockPortCase {
    const char* name;
    Port ports[4];  // mono: input, output; stereo: left in, right in, left out, right out (arena words)
    std::int32_t frames;
    std::ptrdiff_t state_word = kStateWord;
};

const BlockPortCase kMonoBlockPorts[] = {
    {"output stride 0 on det_x1", {{kBufferWord, 1}, {kStateWord + 3, 0}}, 37},
    {"output over the shape values and filter words", {{kBufferWord, 1}, {kStateWord + 12, 1}}, 37},
    {"output walking down the coefficients from bypass", {{kBufferWord, 1}, {kCoefficientWord + 30, -1}}, 23},
    {"output stride 0 on manual_position", {{kBufferWord, 1}, {kCoefficientWord + 11, 0}}, 37},
    {"input over the state block", {{kStateWord + 3, 1}, {kBufferWord, 1}}, 37},
    {"state block over output_gain and bypass", {{kBufferWord, 1}, {kBufferWord + 700, 1}}, 37, kCoefficientWord + 26},
};

const BlockPortCase kStereoBlockPorts[] = {
    {"left output stride 0 on det_y1",
     {{kBufferWord, 1}, {kBufferWord + 700, 1}, {kStateWord + 6, 0}, {kBufferWord + 1400, 1}},
     37},
    {"right output over the coefficients from detector_mix",
     {{kBufferWord, 1}, {kBufferWord + 700, 1}, {kBufferWord + 1400, 1}, {kCoefficientWord, 1}},
     33},
    {"right input over the right filter words",
     {{kBufferWord, 1}, {kStateWord + 21, 1}, {kBufferWord + 1400, 1}, {kBufferWord + 2100, 1}},
     37},
    {"state block over output_gain and bypass",
     {{kBufferWord, 1}, {kBufferWord + 700, 1}, {kBufferWord + 1400, 1}, {kBufferWord + 2100, 1}},
     37,
     kCoefficientWord + 27},
};

struct Arena {
    std::vector<float> words;
    PortBuffer ports[4]{};
    std::ptrdiff_t state_word;

    template <class Coefficients, class State>
    Arena(const Coefficients& c, const State& s, const std::vector<float>& signal, const BlockPortCase& k)
        : words(signal), state_word(k.state_word)
    {
        const Port(&layout)[4] = k.ports;
        std::memcpy(&words[std::size_t(kCoefficientWord)], &c, sizeof c);
        std::memcpy(&words[std::size_t(state_word)], &s, sizeof s);
        for (int p = 0; p < 4; ++p)
            ports[p] = {words.data() + layout[p].first, layout[p].stride, 1, 0, 0};
    }
    // A copy's ports point into its own words, at the same places.
    Arena(const Arena& o) : words(o.words), state_word(o.state_word)
    {
        for (int p = 0; p < 4; ++p) {
            ports[p] = o.ports[p];
            ports[p].data = words.data() + (o.ports[p].data - o.words.data());
        }
    }
    Arena& operator=(const Arena&) = delete;
    template <class Coefficients> Coefficients* coefficients()
    {
        return reinterpret_cast<Coefficients*>(&words[std::size_t(kCoefficientWord)]);
    }
    template <class State> State* state() { return reinterpret_cast<State*>(&words[std::size_t(state_word)]); }
};

TEST_P(BatchedLoop, PortsOverTheBlocksMatchTheModel)
{
    Random r(31);
    const auto signal = r.signal(kArenaWords, false);
    for (const BlockPortCase& k : kMonoBlockPorts) {
        SCOPED_TRACE(k.name);
        for (bool auto_mode : {true, false}) {
            Arena a(realistic_block(auto_mode), state_with_host_words<WahState>(), signal, k), b = a;
            const std::uint32_t after = mxcsr_after(kMasks, [&] {
                variant.mono()(&a.ports[0], 1, k.frames, &a.ports[1], 1, 0, a.coefficients<WahCoefficients>(),
                               a.state<WahState>());
            });
            const std::uint32_t model_after = mxcsr_after(environment_during_call(traits, kMasks), [&] {
                reference::mono_call(arithmetic, &b.ports[0], 1, k.frames, &b.ports[1], 1,
                                     b.coefficients<WahCoefficients>(), b.state<WahState>());
            });
            for (std::size_t i = 0; i < kArenaWords; ++i)
                ASSERT_EQ(first_different_value(a.words[i], b.words[i]), -1)
                    << "word " << i << ": " << a.words[i] << " vs model " << b.words[i];
            ASSERT_EQ(after, expected_after(traits, kMasks, model_after));
        }
    }
    for (const BlockPortCase& k : kStereoBlockPorts) {
        SCOPED_TRACE(k.name);
        Arena a(realistic_stereo_block(true, 0.3f), state_with_host_words<WahStereoState>(), signal, k), b = a;
        const std::uint32_t after = mxcsr_after(kMasks, [&] {
            variant.stereo()(&a.ports[0], 2, k.frames, &a.ports[2], 2, 0, a.coefficients<WahStereoCoefficients>(),
                             a.state<WahStereoState>());
        });
        const std::uint32_t model_after = mxcsr_after(environment_during_call(traits, kMasks), [&] {
            reference::stereo_call(arithmetic, &b.ports[0], 2, k.frames, &b.ports[2], 2,
                                   b.coefficients<WahStereoCoefficients>(), b.state<WahStereoState>());
        });
        for (std::size_t i = 0; i < kArenaWords; ++i)
            ASSERT_EQ(first_different_value(a.words[i], b.words[i]), -1)
                << "word " << i << ": " << a.words[i] << " vs model " << b.words[i];
        ASSERT_EQ(after, expected_after(traits, kMasks, model_after));
    }
}

// A block whose a0 is exactly zero, and the frame's division a division by zero, in the
// frames whose input exceeds full scale (control value 1 with resonance 1 - F, tuning 0)
// and in no other: the trap frame is chosen by the signal.
WahCoefficients divides_by_zero_above_full_scale()
{
    WahCoefficients c = realistic_block(true);
    c.det_b2 = c.det_b1 = c.det_a2 = c.det_a1 = 0.0f;
    c.det_b0 = 0.5f;  // the detector passes the input through (doubled)
    c.det_shift = c.sens_shift = 0;
    c.env_floor = 0.0f;
    c.env_ceiling = c.sens_gain = 1.0f;
    c.attack_coef = c.release_coef = 0.0f;  // the control value is the target at once
    c.tune_c1 = c.tune_c2 = c.tune_c3 = c.tune_c4 = c.tune_c5 = c.tune_scale = c.tune_offset = 0.0f;
    c.resonance_min = 1.0f;
    c.resonance_max = 0.0f;
    c.bypass = 0;
    return c;
}

// With an exception unmasked, the variants whose guard reads MXCSR take the frame-by-frame
// loop, so a trap lands at the operation the frame-by-frame order traps at, with the
// state and outputs that order leaves: the same as one-frame calls (which never batch)
// up to the trapping call. Variants without a guard cannot tell (wahkern.h says so).
TEST_P(BatchedLoop, ATrapLandsWhereTheFrameByFrameOrderPutsIt)
{
    if (traits.guard == Guard::none) GTEST_SKIP() << "never reads MXCSR, so cannot see the masks";
    constexpr std::uint32_t kZeroDivideUnmasked = kMasks & ~0x0200u;
    constexpr std::int32_t kFrames = 30;
    const WahCoefficients c = divides_by_zero_above_full_scale();
    const WahStereoCoefficients sc{0.0f, c};
    for (std::int32_t trap_frame : {0, 3, 5, 13, 22, 29}) {
        SCOPED_TRACE("trap at frame " + std::to_string(trap_frame));
        std::vector<float> in(kFrames, 0.25f);
        for (std::int32_t k = 0; k < kFrames; ++k)
            in[std::size_t(k)] = 0.25f + 0.01f * float(k % 7);
        in[std::size_t(trap_frame)] = 2.0f;

        struct Seen {
            WahStereoState state;
            std::vector<float> left, right;
        };
        auto run = [&](bool stereo, std::int32_t frames_per_call) {
            WahStereoState state = state_with_host_words<WahStereoState>();
            std::vector<float> left(kFrames, sentinel()), right(kFrames, sentinel());
            Seen seen{};
            const bool trapped = first_trap(
                kZeroDivideUnmasked,
                [&] {
                    for (std::int32_t at = 0; at < kFrames; at += frames_per_call) {
                        PortBuffer ins[2] = {{&in[std::size_t(at)], 1, 1, 0, 0}, {&in[std::size_t(at)], 1, 1, 0, 0}};
                        PortBuffer outs[2] = {{&left[std::size_t(at)], 1, 1, 0, 0},
                                              {&right[std::size_t(at)], 1, 1, 0, 0}};
                        if (stereo) {
                            variant.stereo()(ins, 2, frames_per_call, outs, 2, 0, &sc, &state);
                        } else {
                            variant.mono()(ins, 1, frames_per_call, outs, 1, 0, &c, &state.shared);
                        }
                    }
                },
                [&] {
                    seen = Seen{state, left, right};
                });
            EXPECT_TRUE(trapped);
            return seen;
        };
        for (bool stereo : {false, true}) {
            SCOPED_TRACE(stereo ? "stereo" : "mono");
            const Seen whole = run(stereo, kFrames), frame_by_frame = run(stereo, 1);
            EXPECT_EQ(first_different_word(whole.state, frame_by_frame.state), -1);
            for (std::int32_t k = 0; k < kFrames; ++k) {
                EXPECT_EQ(bits(whole.left[std::size_t(k)]), bits(frame_by_frame.left[std::size_t(k)])) << "frame " << k;
                EXPECT_EQ(bits(whole.right[std::size_t(k)]), bits(frame_by_frame.right[std::size_t(k)]))
                    << "frame " << k;
                // Frames before the trap are written, the trapping one and later ones are not.
                EXPECT_EQ(bits(whole.left[std::size_t(k)]) == kSentinelBits, k >= trap_frame) << "frame " << k;
            }
        }
    }
}

// Interleaved in place (wahwah's own layout: both channels over one buffer, stride 2,
// each output over its input) and mono in place take the batched loop, like separate
// buffers. The bits cannot tell the two loops apart; a trap can, in a variant that
// never reads MXCSR and so batches with an exception unmasked: the batched loop writes
// the state block back only at the end of the call, so at a trap in the middle of the
// call the block still holds what it held at entry, while frame by frame (one-frame
// calls, the reference) it holds what the frames before the trap left.
TEST_P(BatchedLoop, InPlaceLayoutsTakeTheBatchedLoop)
{
    if (traits.guard != Guard::none) GTEST_SKIP() << "batches only with every exception masked";
    constexpr std::uint32_t kZeroDivideUnmasked = kMasks & ~0x0200u;
    constexpr std::int32_t kFrames = 30, kTrapFrame = 13;
    const WahCoefficients c = divides_by_zero_above_full_scale();
    const WahStereoCoefficients sc{0.0f, c};
    auto sample = [](std::int32_t k) { return k == kTrapFrame ? 2.0f : 0.25f + 0.01f * float(k % 7); };

    // Whether the state block at the trap is the one the call started with.
    auto state_kept_at_trap = [&](bool stereo, bool in_place, std::int32_t frames_per_call) {
        WahStereoState state = state_with_host_words<WahStereoState>();
        const WahStereoState entry = state;
        std::vector<float> shared(2 * kFrames), left(kFrames), right(kFrames), left_out(kFrames), right_out(kFrames);
        for (std::int32_t k = 0; k < kFrames; ++k) {
            shared[std::size_t(2 * k)] = shared[std::size_t(2 * k + 1)] = left[std::size_t(k)] = right[std::size_t(k)] =
                sample(k);
        }
        WahStereoState seen{};
        const bool trapped = first_trap(
            kZeroDivideUnmasked,
            [&] {
                for (std::int32_t at = 0; at < kFrames; at += frames_per_call) {
                    PortBuffer ins[2], outs[2];
                    if (in_place && stereo) {  // interleaved: left at even, right at odd samples
                        ins[0] = outs[0] = {&shared[std::size_t(2 * at)], 2, 1, 0, 0};
                        ins[1] = outs[1] = {&shared[std::size_t(2 * at + 1)], 2, 1, 0, 0};
                    } else if (in_place) {
                        ins[0] = outs[0] = {&left[std::size_t(at)], 1, 1, 0, 0};
                    } else {
                        ins[0] = {&left[std::size_t(at)], 1, 1, 0, 0};
                        ins[1] = {&right[std::size_t(at)], 1, 1, 0, 0};
                        outs[0] = {&left_out[std::size_t(at)], 1, 1, 0, 0};
                        outs[1] = {&right_out[std::size_t(at)], 1, 1, 0, 0};
                    }
                    if (stereo) {
                        variant.stereo()(ins, 2, frames_per_call, outs, 2, 0, &sc, &state);
                    } else {
                        variant.mono()(ins, 1, frames_per_call, outs, 1, 0, &c, &state.shared);
                    }
                }
            },
            [&] { seen = state; });
        EXPECT_TRUE(trapped);
        return first_different_word(seen, entry) == -1;
    };
    for (bool stereo : {false, true}) {
        SCOPED_TRACE(stereo ? "stereo" : "mono");
        EXPECT_FALSE(state_kept_at_trap(stereo, false, 1)) << "frame by frame: the probe cannot tell";
        EXPECT_TRUE(state_kept_at_trap(stereo, false, kFrames)) << "separate buffers were not batched";
        EXPECT_TRUE(state_kept_at_trap(stereo, true, kFrames)) << "in place was not batched";
    }
}

INSTANTIATE_TEST_SUITE_P(AllVariants, BatchedLoop, ::testing::ValuesIn(all_variants()), VariantName());

}  // namespace
}  // namespace wahkern::test
