// The older release's three variants: bit for bit against the step-by-step reference
// model with the older groupings (outputs, state words, MXCSR after the call), the older
// ATHLON4 under an x87 precision control of 53 bits set around each call; the older
// ATHLON4 against the older PENTIUM4 at 53 and 64 bits; each target's current and older
// release side by side, and state blocks moving between them; the two traps of x87 code
// (a single-precision literal in long double, raw copies that would quiet a signalling
// NaN).
#include <gtest/gtest.h>

#include <wahkern/host/variant_loader.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#ifdef _WIN32
#  include <windows.h>
#endif

#include "support/blocks.h"
#include "support/mxcsr.h"
#include "support/reference_kernel.h"
#include "support/rig.h"
#include "support/run.h"
#include "support/variants.h"
#include "support/x87.h"

namespace wahkern::test {
namespace {

constexpr std::uint32_t kFtz = 0x8000, kDaz = 0x40;

struct OlderVariant {
    VariantTraits traits;
    bool x87;  // double-precision steps on the x87 unit
};

void PrintTo(const OlderVariant& v, std::ostream* os)
{
    *os << v.traits.name << (v.x87 ? " (x87)" : "");
}

const std::vector<OlderVariant>& older_variants()
{
    static const std::vector<OlderVariant> variants = {
        {{"generic_multi_core", Guard::mode_bit, false, false}, false},
        {{"pentium4", Guard::full_restore, true, true}, false},
        {{"athlon4", Guard::full_restore, false, true}, true},
    };
    return variants;
}

const LoadedVariant& library(const std::string& name, Release release)
{
    static std::map<std::pair<std::string, Release>, LoadedVariant> cache;
    const auto key = std::make_pair(name, release);
    auto it = cache.find(key);
    if (it == cache.end()) {
        const std::string directory = release == Release::current ? WAHKERN_CURRENT_RELEASE_DIR : "";
        it = cache.emplace(key, LoadedVariant::open(name, directory, release)).first;
    }
    return it->second;
}

reference::Arithmetic arithmetic_of(const VariantTraits& v, Release release)
{
    reference::Arithmetic a{v.denormal_offset, release == Release::older};
    return a;
}

// MXCSR after a call of `v` from `entry`, given MXCSR as the model's run under the
// guarded environment left it (the model raises the same flags as the kernel).
std::uint32_t expected_mxcsr_after(const VariantTraits& v, std::uint32_t entry, std::uint32_t model_after)
{
    switch (v.guard) {
    case Guard::full_restore:
        return entry;
    case Guard::mode_bit:
        return (model_after & ~(kFtz | kDaz)) | (entry & (kFtz | kDaz));
    case Guard::none:
        return model_after;
    }
    return model_after;
}

struct Scenario : SeededRandom {
    using SeededRandom::SeededRandom;

    // A block near a musical setting with every field moved a little; poles of 0 now and
    // then let the detector's last bits through the smoother to the filter.
    WahCoefficients block()
    {
        WahCoefficients c = jittered_block(realistic_block(chance(0.6)), rng);
        c.det_shift = std::int32_t(rng() % 6);
        c.manual_position = uniform(-0.2f, 1.3f);
        c.bypass = chance(0.1);
        if (chance(0.3)) c.attack_coef = c.release_coef = 0.0f;
        // Up to a hard-driven envelope: the ceiling branch, where the mono span differs.
        if (chance(0.5)) c.env_ceiling *= 0.05f;
        return c;
    }

    // Normal-range samples, and with `subnormals` now and then a subnormal one.
    std::vector<float> signal(std::size_t n, bool subnormals)
    {
        auto s = guitar_signal(n, rng(), uniform(0.05f, 1.5f));
        for (auto& x : s) {
            if (subnormals && chance(0.01))
                x = uniform(-1.0f, 1.0f) * 1e-39f;
            else if (chance(0.003))
                x = chance(0.5) ? 0.0f : -0.0f;
        }
        return s;
    }
};

// Caller environments: power-up default, FTZ and DAZ on, FTZ alone, and (for the SSE2
// variants, whose whole arithmetic follows MXCSR's rounding) round toward zero.
std::vector<std::uint32_t> caller_environments(const OlderVariant& v)
{
    if (v.x87) return {0x1F80, 0x9FC0, 0x1F80 | kFtz};
    return {0x1F80, 0x9FC0, 0x1F80 | kFtz, 0x7F80};
}

class OlderAgainstModel : public ::testing::TestWithParam<OlderVariant> {
protected:
    const OlderVariant& v = GetParam();
    const LoadedVariant& lib = library(v.traits.name, Release::older);
    const reference::Arithmetic arithmetic = arithmetic_of(v.traits, Release::older);
};

TEST_P(OlderAgainstModel, LibraryIsOfTheOlderRelease)
{
    EXPECT_EQ(lib.release(), Release::older);
}

TEST_P(OlderAgainstModel, MonoMatchesTheModelBitForBit)
{
    const auto environments = caller_environments(v);
    int overflowing = 0;
    for (std::uint32_t seed = 1; seed <= 32; ++seed) {
        SCOPED_TRACE(seed);
        Scenario sc(seed);
        const WahCoefficients c = sc.block();
        const auto input = sc.signal(1200, !v.x87);
        const std::uint32_t entry = environments[seed % environments.size()];
        WahState mine = state_with_host_words<WahState>(), model = mine;
        std::vector<float> my_out(input.size()), model_out(input.size());
        std::size_t at = 0;
        while (at < input.size()) {
            const std::size_t len = std::min<std::size_t>(input.size() - at, 1 + sc.rng() % 300);
            PortBuffer in{const_cast<float*>(&input[at]), 1, 1, 0, 0};
            PortBuffer out{&my_out[at], 1, 1, 0, 0}, out_model{&model_out[at], 1, 1, 0, 0};
            std::uint32_t after = 0;
            const std::uint16_t control = x87_control_word();
            const std::uint16_t control_after = x87_control_after(X87Precision::bits53, [&] {
                after = mxcsr_after(entry, [&] { lib.mono()(&in, 1, std::int32_t(len), &out, 1, 0, &c, &mine); });
            });
            const std::uint32_t model_after = mxcsr_after(environment_during_call(v.traits, entry), [&] {
                reference::mono_call(arithmetic, &in, 1, std::int32_t(len), &out_model, 1, &c, &model);
            });
            ASSERT_EQ(after, expected_mxcsr_after(v.traits, entry, model_after)) << std::hex << "entry " << entry;
            ASSERT_EQ(control_after, (control & ~0x0300u) | 0x0200u) << "the x87 control word changed";
            at += len;
        }
        // The x87 unit keeps a double's exponent range only where values are stored: an
        // unstable block whose filter overflows computes on past where SSE2 gives
        // infinity. Agreement holds inside the double range only.
        if (v.x87 && !std::all_of(model_out.begin(), model_out.end(), [](float y) { return std::isfinite(y); })) {
            ++overflowing;
            continue;
        }
        ASSERT_EQ(first_different_value(mine, model), -1);
        for (std::size_t i = 0; i < input.size(); ++i) {
            ASSERT_EQ(first_different_value(my_out[i], model_out[i]), -1) << "frame " << i;
        }
    }
    EXPECT_LE(overflowing, 12) << "too few blocks stayed in range to compare";
}

TEST_P(OlderAgainstModel, StereoMatchesTheModelBitForBit)
{
    const auto environments = caller_environments(v);
    for (std::uint32_t seed = 100; seed < 120; ++seed) {
        SCOPED_TRACE(seed);
        Scenario sc(seed);
        const WahStereoCoefficients c{sc.uniform(-0.5f, 1.5f), sc.block()};
        auto left = sc.signal(1000, !v.x87), right = sc.signal(1000, !v.x87);
        const std::uint32_t entry = environments[seed % environments.size()];
        WahStereoState mine = state_with_host_words<WahStereoState>(), model = mine;
        std::vector<float> ml(1000), mr(1000), rl(1000), rr(1000);
        PortBuffer ins[2] = {{left.data(), 1, 1, 0, 0}, {right.data(), 1, 1, 0, 0}};
        PortBuffer outs[2] = {{ml.data(), 1, 1, 0, 0}, {mr.data(), 1, 1, 0, 0}};
        PortBuffer model_outs[2] = {{rl.data(), 1, 1, 0, 0}, {rr.data(), 1, 1, 0, 0}};
        std::uint32_t after = 0;
        x87_control_after(X87Precision::bits53, [&] {
            after = mxcsr_after(entry, [&] { lib.stereo()(ins, 2, 1000, outs, 2, 0, &c, &mine); });
        });
        const std::uint32_t model_after = mxcsr_after(environment_during_call(v.traits, entry), [&] {
            reference::stereo_call(arithmetic, ins, 2, 1000, model_outs, 2, &c, &model);
        });
        ASSERT_EQ(after, expected_mxcsr_after(v.traits, entry, model_after)) << std::hex << "entry " << entry;
        ASSERT_EQ(first_different_value(mine, model), -1);
        for (std::size_t i = 0; i < 1000; ++i) {
            ASSERT_EQ(first_different_value(ml[i], rl[i]), -1) << "frame " << i;
            ASSERT_EQ(first_different_value(mr[i], rr[i]), -1) << "frame " << i;
        }
    }
}

// Raw copies keep a signalling NaN's bits: the bypassed output, a stereo sample into its
// filter memory, and every memory word moved one frame back. (An x87 load and store
// would turn 0x7FA00001 into the quiet 0x7FE00001.)
TEST_P(OlderAgainstModel, RawCopiesKeepASignallingNanBitForBit)
{
    constexpr std::uint32_t signalling = 0x7FA00001u;
    float snan;
    std::memcpy(&snan, &signalling, sizeof snan);

    WahStereoCoefficients c = realistic_stereo_block(false, 0.0f);
    c.shared.bypass = 1;
    WahStereoState s{};
    s.shared.det_x1 = snan;
    s.shared.det_y1 = snan;
    s.shared.wah_y1 = snan;
    s.wahR_x1 = snan;
    s.wahR_y1 = snan;
    std::vector<float> left = {snan}, right = {0.25f}, out_left(1), out_right(1);
    PortBuffer ins[2] = {{left.data(), 1, 1, 0, 0}, {right.data(), 1, 1, 0, 0}};
    PortBuffer outs[2] = {{out_left.data(), 1, 1, 0, 0}, {out_right.data(), 1, 1, 0, 0}};
    x87_control_after(X87Precision::bits53, [&] { lib.stereo()(ins, 2, 1, outs, 2, 0, &c, &s); });
    EXPECT_EQ(bits(out_left[0]), signalling) << "bypassed stereo output";
    EXPECT_EQ(bits(s.shared.wah_x1), signalling) << "wah_x1 takes the sample as read";
    EXPECT_EQ(bits(s.shared.det_x2), signalling);
    EXPECT_EQ(bits(s.shared.det_y2), signalling);
    EXPECT_EQ(bits(s.shared.wah_y2), signalling);
    EXPECT_EQ(bits(s.wahR_x2), signalling);
    EXPECT_EQ(bits(s.wahR_y2), signalling);

    WahState m{};
    std::vector<float> in = {snan}, out(1);
    PortBuffer mono_in{in.data(), 1, 1, 0, 0}, mono_out{out.data(), 1, 1, 0, 0};
    x87_control_after(X87Precision::bits53, [&] { lib.mono()(&mono_in, 1, 1, &mono_out, 1, 0, &c.shared, &m); });
    EXPECT_EQ(bits(out[0]), signalling) << "bypassed mono output";
}

// The denormal offset is the single-precision number nearest 1e-30, widened: from an
// all-zero state a silent frame leaves in wah_residue the rounding error of twice the
// offset, which tells it from the double nearest 1e-30 (what the literal 1e-30f gives
// where FLT_EVAL_METHOD is 2).
TEST_P(OlderAgainstModel, DenormalOffsetIsTheSingleValueWidened)
{
    if (!v.traits.denormal_offset) GTEST_SKIP() << "no offset in this target";
    const auto residue_of = [](double offset) {
        const double o = offset + offset;
        return bits(static_cast<float>(o - static_cast<double>(static_cast<float>(o))));
    };
    const std::uint32_t right = residue_of(static_cast<double>(1e-30f)), wrong = residue_of(1e-30);
    ASSERT_NE(right, wrong) << "the residue cannot tell the two offsets apart";

    const WahCoefficients c = realistic_block(true);
    WahState s{};
    std::vector<float> in = {0.0f}, out(1);
    PortBuffer pin{in.data(), 1, 1, 0, 0}, pout{out.data(), 1, 1, 0, 0};
    x87_control_after(X87Precision::bits64, [&] { lib.mono()(&pin, 1, 1, &pout, 1, 0, &c, &s); });
    EXPECT_EQ(bits(s.wah_residue), right);
}

// A subnormal input sample: the older ATHLON4's memories take it from the x87 unit,
// which FTZ does not govern, unchanged; the SSE2 variants' guards flush it to zero.
TEST_P(OlderAgainstModel, SubnormalMonoSampleIsStoredAsTheUnitLeavesIt)
{
    const float tiny = -3.0e-39f;
    const WahCoefficients c = realistic_block(false);
    WahState s{};
    std::vector<float> in = {tiny}, out(1);
    PortBuffer pin{in.data(), 1, 1, 0, 0}, pout{out.data(), 1, 1, 0, 0};
    x87_control_after(X87Precision::bits53, [&] { lib.mono()(&pin, 1, 1, &pout, 1, 0, &c, &s); });
    const std::uint32_t expected = v.x87 ? bits(tiny) : bits(-0.0f);
    EXPECT_EQ(bits(s.det_x1), expected);
    EXPECT_EQ(bits(s.wah_x1), expected);
}

// A subnormal sample on both stereo inputs: each filter memory keeps its sample as read,
// while the detector mix, a single-precision SSE step in every variant, is flushed to
// zero by the guard's FTZ (on the x87 unit it would stay subnormal).
TEST_P(OlderAgainstModel, SubnormalStereoMixIsFlushedByTheGuard)
{
    const float tiny_left = 3.0e-39f, tiny_right = -5.0e-39f;
    const WahStereoCoefficients c = realistic_stereo_block(false, 0.25f);
    WahStereoState s{};
    std::vector<float> left = {tiny_left}, right = {tiny_right}, out_left(1), out_right(1);
    PortBuffer ins[2] = {{left.data(), 1, 1, 0, 0}, {right.data(), 1, 1, 0, 0}};
    PortBuffer outs[2] = {{out_left.data(), 1, 1, 0, 0}, {out_right.data(), 1, 1, 0, 0}};
    x87_control_after(X87Precision::bits53, [&] { lib.stereo()(ins, 2, 1, outs, 2, 0, &c, &s); });
    EXPECT_EQ(bits(s.shared.wah_x1), bits(tiny_left));
    EXPECT_EQ(bits(s.wahR_x1), bits(tiny_right));
    EXPECT_EQ(s.shared.det_x1, 0.0f) << "the mix " << s.shared.det_x1 << " was not flushed";
}

// The call contract of the current release: ignored calls and the mono silence path
// write exactly what the model writes (nothing, or zeros at the output's stride), and
// leave MXCSR and the state block as the model does.
TEST_P(OlderAgainstModel, CallContractAsTheModel)
{
    struct Case {
        std::int32_t valid, input_count, output_count, frame_count;
    };
    const Case cases[] = {{0, 1, 1, 8},  {2, 1, 1, 8}, {1, 2, 1, 8}, {1, 0, 1, 8}, {1, 1, 0, 8},
                          {1, 1, 1, -3}, {1, 2, 2, 8}, {1, 2, 3, 8}, {1, 3, 2, 8}, {0, 2, 2, 8}};
    const WahStereoCoefficients c = realistic_stereo_block(true, 0.5f);
    for (const Case& k : cases) {
        SCOPED_TRACE(::testing::Message() << "valid " << k.valid << " inputs " << k.input_count << " outputs "
                                          << k.output_count << " frames " << k.frame_count);
        for (const bool stereo : {false, true}) {
            auto in = guitar_signal(16, 3, 0.5f);
            Channel mine_l(16, 2), mine_r(16, 2), model_l(16, 2), model_r(16, 2);
            PortBuffer ins[2] = {{in.data(), 1, k.valid, 0, 0}, {in.data(), 1, 1, 0, 0}};
            PortBuffer mine[2] = {mine_l.port, mine_r.port}, model[2] = {model_l.port, model_r.port};
            WahStereoState my_state = state_with_host_words<WahStereoState>(), model_state = my_state;
            const std::uint32_t after = mxcsr_after(0x1F80, [&] {
                if (stereo) {
                    lib.stereo()(ins, k.input_count, k.frame_count, mine, k.output_count, 0, &c, &my_state);
                } else {
                    lib.mono()(ins, k.input_count, k.frame_count, mine, k.output_count, 0, &c.shared, &my_state.shared);
                }
            });
            mxcsr_after(environment_during_call(v.traits, 0x1F80), [&] {
                if (stereo) {
                    reference::stereo_call(arithmetic, ins, k.input_count, k.frame_count, model, k.output_count, &c,
                                           &model_state);
                } else {
                    reference::mono_call(arithmetic, ins, k.input_count, k.frame_count, model, k.output_count,
                                         &c.shared, &model_state.shared);
                }
            });
            EXPECT_EQ(after & ~0x3Fu, 0x1F80u) << "FTZ or DAZ left changed";
            EXPECT_TRUE(same_words(my_state, model_state)) << "word " << first_different_word(my_state, model_state);
            for (std::size_t i = 0; i < 16; ++i) {
                EXPECT_EQ(bits(mine_l.slots[i]), bits(model_l.slots[i]))
                    << (stereo ? "stereo" : "mono") << " slot " << i;
                EXPECT_EQ(bits(mine_r.slots[i]), bits(model_r.slots[i]))
                    << (stereo ? "stereo" : "mono") << " slot " << i;
            }
        }
    }
}

// A NULL coefficient or state block (a host whose design failed) is an ignored call in
// the older release too: it is built from the same entry points.
TEST_P(OlderAgainstModel, NullBlocksMakeAnIgnoredCall)
{
    EXPECT_EQ(null_block_faults(lib.mono(), lib.stereo()), std::vector<std::string>{});
}

#ifdef _WIN32
DWORD WINAPI read_control_word(LPVOID into)
{
    *static_cast<std::uint16_t*>(into) = x87_control_word();
    return 0;
}

// Loading the library leaves the x87 control word of threads alone: a thread the system
// starts afterwards, with the library told of its attach, begins at the platform's
// 53-bit precision, so the older ATHLON4 computes under what the host's thread set.
// (The mingw-w64 runtime linked into a DLL has an x87 reset on a thread-attach path;
// its TLS entry points never take it. winpthreads' own thread start does reset, so
// the thread here is the system's.)
TEST_P(OlderAgainstModel, ThreadsStartedAfterLoadingKeepTheDefaultControlWord)
{
    ASSERT_NE(lib.mono(), nullptr);
    std::uint16_t seen = 0;
    HANDLE thread = CreateThread(nullptr, 0, read_control_word, &seen, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    EXPECT_EQ(seen, 0x027F) << std::hex << "control word " << seen;
}
#endif

INSTANTIATE_TEST_SUITE_P(OlderRelease, OlderAgainstModel, ::testing::ValuesIn(older_variants()),
                         [](const auto& info) { return info.param.traits.name; });

// ---------------------------------------------------------------------------------
// Measured agreement between two libraries on one input: how many output samples and
// final state words differ, and by how many units in the last place at most.

std::int64_t ulps_apart(float a, float b)
{
    auto ordered = [](float f) {
        std::int32_t i;
        std::memcpy(&i, &f, sizeof i);
        return i < 0 ? std::int64_t(std::int32_t(0x80000000u) - i) : std::int64_t(i);
    };
    return std::llabs(ordered(a) - ordered(b));
}

struct Agreement {
    int samples_differing = 0;
    std::int64_t max_output_ulps = 0;
    double max_output_difference = 0;  // relative to the output's peak
    std::vector<int> state_words_differing;
    int first_frame_differing = -1;
    std::vector<int> first_words_differing;  // state words that differ after that frame
};

using MonoFn = GuitarWahWahMprocFn;

struct RunResult {
    std::vector<float> out;
    std::vector<WahState> states;  // after each frame
};

RunResult run_frames(MonoFn fn, const WahCoefficients& c, const std::vector<float>& input, X87Precision precision)
{
    RunResult r{std::vector<float>(input.size()), {}};
    WahState s{};
    for (std::size_t k = 0; k < input.size(); ++k) {
        PortBuffer in{const_cast<float*>(&input[k]), 1, 1, 0, 0}, out{&r.out[k], 1, 1, 0, 0};
        x87_control_after(precision, [&] { mxcsr_after(0x1F80, [&] { fn(&in, 1, 1, &out, 1, 0, &c, &s); }); });
        r.states.push_back(s);
    }
    return r;
}

Agreement compare(const RunResult& a, const RunResult& b)
{
    Agreement g;
    float peak = 0;
    for (float x : a.out)
        peak = std::max(peak, std::fabs(x));
    for (std::size_t k = 0; k < a.out.size(); ++k) {
        if (bits(a.out[k]) != bits(b.out[k])) ++g.samples_differing;
        g.max_output_ulps = std::max(g.max_output_ulps, ulps_apart(a.out[k], b.out[k]));
        g.max_output_difference = std::max(g.max_output_difference, double(std::fabs(a.out[k] - b.out[k])) / peak);
        if (g.first_frame_differing < 0 && !same_words(a.states[k], b.states[k])) {
            g.first_frame_differing = int(k);
            const auto* wa = reinterpret_cast<const std::uint32_t*>(&a.states[k]);
            const auto* wb = reinterpret_cast<const std::uint32_t*>(&b.states[k]);
            for (int w = 0; w < 21; ++w) {
                if (wa[w] != wb[w]) g.first_words_differing.push_back(w);
            }
        }
    }
    const auto* wa = reinterpret_cast<const std::uint32_t*>(&a.states.back());
    const auto* wb = reinterpret_cast<const std::uint32_t*>(&b.states.back());
    for (int w = 0; w < 21; ++w) {
        if (wa[w] != wb[w]) g.state_words_differing.push_back(w);
    }
    return g;
}

std::string words_text(const std::vector<int>& words)
{
    std::string text;
    for (int w : words)
        text += (text.empty() ? "" : ",") + std::to_string(w);
    return text.empty() ? "-" : text;
}

void report(const char* what, const Agreement& g, std::size_t frames)
{
    std::printf("agreement | %s | %d of %zu samples differ | max %lld ulp | max %.3g of peak | first frame %d, "
                "words %s | final state words differing %s\n",
                what, g.samples_differing, frames, static_cast<long long>(g.max_output_ulps), g.max_output_difference,
                g.first_frame_differing, words_text(g.first_words_differing).c_str(),
                words_text(g.state_words_differing).c_str());
}

// High resonance, the sweep moving: where the last bits of an intermediate grow.
WahCoefficients resonant_block()
{
    WahCoefficients c = realistic_block(true);
    c.resonance_min = 8.0f / 16;
    c.resonance_max = 12.0f / 16;
    c.attack_coef = 0.9f;
    c.release_coef = 0.99f;
    return c;
}

constexpr std::size_t kFrames = 2000;
constexpr int kWahResidueWord = 20;

TEST(OlderAthlon4AgainstOlderPentium4, IdenticalAt53BitsCloseButApartAt64)
{
    const WahCoefficients c = resonant_block();
    const auto input = guitar_signal(kFrames, 7, 0.8f);
    const auto p4 = run_frames(library("pentium4", Release::older).mono(), c, input, X87Precision::bits53);
    const auto a4_53 = run_frames(library("athlon4", Release::older).mono(), c, input, X87Precision::bits53);
    const auto a4_64 = run_frames(library("athlon4", Release::older).mono(), c, input, X87Precision::bits64);

    const Agreement at53 = compare(a4_53, p4), at64 = compare(a4_64, p4);
    report("older athlon4 (x87, 53-bit) vs older pentium4", at53, kFrames);
    report("older athlon4 (x87, 64-bit) vs older pentium4", at64, kFrames);

    EXPECT_EQ(at53.samples_differing, 0);
    EXPECT_EQ(at53.first_frame_differing, -1);
    ASSERT_GE(at64.first_frame_differing, 0) << "64-bit precision control changed nothing";
    EXPECT_EQ(at64.first_words_differing, std::vector<int>{kWahResidueWord}) << "the residue word differs first";
    EXPECT_LT(at64.max_output_difference, 1e-4);
}

TEST(OlderAthlon4AgainstOlderPentium4, StereoIdenticalAt53BitsCloseButApartAt64)
{
    const WahStereoCoefficients c{0.3f, resonant_block()};
    auto left = guitar_signal(kFrames, 8, 0.8f), right = guitar_signal(kFrames, 9, 0.5f);
    StereoOutput p4_out, a4_out;
    WahStereoState p4{}, a4{};
    x87_control_after(X87Precision::bits53,
                      [&] { p4_out = run_stereo(library("pentium4", Release::older).stereo(), c, p4, left, right); });
    x87_control_after(X87Precision::bits53,
                      [&] { a4_out = run_stereo(library("athlon4", Release::older).stereo(), c, a4, left, right); });
    EXPECT_TRUE(same_words(p4, a4)) << "word " << first_different_word(p4, a4);
    EXPECT_EQ(p4_out.left, a4_out.left);
    EXPECT_EQ(p4_out.right, a4_out.right);

    // At 64 bits, one frame at a time until the state blocks part: the residue words
    // first (20 left, 25 right).
    WahStereoState p4_frame{}, a4_frame{};
    int frame = 0;
    std::vector<int> words;
    for (; frame < int(kFrames) && words.empty(); ++frame) {
        std::vector<float> l = {left[std::size_t(frame)]}, r = {right[std::size_t(frame)]};
        run_stereo(library("pentium4", Release::older).stereo(), c, p4_frame, l, r);
        x87_control_after(X87Precision::bits64,
                          [&] { run_stereo(library("athlon4", Release::older).stereo(), c, a4_frame, l, r); });
        const auto* wp = reinterpret_cast<const std::uint32_t*>(&p4_frame);
        const auto* wa = reinterpret_cast<const std::uint32_t*>(&a4_frame);
        for (int w = 0; w < 26; ++w) {
            if (wp[w] != wa[w]) words.push_back(w);
        }
    }
    std::printf("agreement | stereo, older athlon4 (x87, 64-bit) vs older pentium4 | first frame %d, words %s\n",
                frame - 1, words_text(words).c_str());
    ASSERT_FALSE(words.empty()) << "64-bit precision control changed nothing";
    for (int w : words)
        EXPECT_TRUE(w == 20 || w == 25) << "word " << w << " differs before the residues";
}

// ---------------------------------------------------------------------------------
// The two releases side by side.

class ReleasesSideBySide : public ::testing::TestWithParam<OlderVariant> {
protected:
    const OlderVariant& v = GetParam();
    const LoadedVariant& older = library(v.traits.name, Release::older);
    const LoadedVariant& current = library(v.traits.name, Release::current);
};

TEST_P(ReleasesSideBySide, CloseButDistinguishable)
{
    ASSERT_EQ(current.release(), Release::current);
    const auto input = guitar_signal(kFrames, 11, 0.8f);
    // Below the envelope ceiling the four coefficient groupings alone part the
    // releases; through it the single-precision span of the mono ceiling branch too
    // (0.1 - 0.0007 is not a single-precision number).
    for (const bool through_ceiling : {false, true}) {
        WahCoefficients c = resonant_block();
        if (through_ceiling) {
            c.env_ceiling = 0.1f;
            c.env_floor = 0.0007f;
        }
        const auto a = run_frames(older.mono(), c, input, X87Precision::bits53);
        const auto b = run_frames(current.mono(), c, input, X87Precision::bits53);
        const Agreement g = compare(a, b);
        report(
            ("current vs older " + v.traits.name + (through_ceiling ? ", through the ceiling" : ", below it")).c_str(),
            g, kFrames);
        EXPECT_FALSE(g.state_words_differing.empty() && g.samples_differing == 0)
            << "the releases cannot be told apart";
        if (through_ceiling) {
            EXPECT_GT(g.samples_differing, 0);
        }
        EXPECT_LT(g.max_output_difference, 1e-3) << "the releases are not close";
    }
}

// A state block written by one release continues on the other exactly as the model
// continues it with the other release's groupings.
TEST_P(ReleasesSideBySide, StateBlockMovesBetweenReleases)
{
    const WahCoefficients c = resonant_block();
    const auto input = guitar_signal(1200, 12, 0.8f);
    const std::vector<float> first(input.begin(), input.begin() + 600), second(input.begin() + 600, input.end());
    for (const bool older_first : {true, false}) {
        SCOPED_TRACE(older_first ? "older, then current" : "current, then older");
        const LoadedVariant& one = older_first ? older : current;
        const LoadedVariant& other = older_first ? current : older;
        const Release one_release = older_first ? Release::older : Release::current;
        const Release other_release = older_first ? Release::current : Release::older;
        WahState mine{}, model{};
        std::vector<float> out_mine, out_model;
        for (int part = 0; part < 2; ++part) {
            const LoadedVariant& lib = part == 0 ? one : other;
            const auto arithmetic = arithmetic_of(v.traits, part == 0 ? one_release : other_release);
            std::vector<float> signal = part == 0 ? first : second, o(signal.size()), m(signal.size());
            PortBuffer in{signal.data(), 1, 1, 0, 0}, po{o.data(), 1, 1, 0, 0}, pm{m.data(), 1, 1, 0, 0};
            x87_control_after(X87Precision::bits53, [&] {
                mxcsr_after(0x1F80, [&] { lib.mono()(&in, 1, std::int32_t(signal.size()), &po, 1, 0, &c, &mine); });
            });
            mxcsr_after(environment_during_call(v.traits, 0x1F80), [&] {
                reference::mono_call(arithmetic, &in, 1, std::int32_t(signal.size()), &pm, 1, &c, &model);
            });
            out_mine.insert(out_mine.end(), o.begin(), o.end());
            out_model.insert(out_model.end(), m.begin(), m.end());
        }
        EXPECT_TRUE(same_words(mine, model)) << "word " << first_different_word(mine, model);
        EXPECT_EQ(out_mine, out_model);
    }
}

INSTANTIATE_TEST_SUITE_P(OlderRelease, ReleasesSideBySide, ::testing::ValuesIn(older_variants()),
                         [](const auto& info) { return info.param.traits.name; });

}  // namespace
}  // namespace wahkern::test
