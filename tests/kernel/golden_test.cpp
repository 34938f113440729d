// Golden results: a fixed scenario, run through every variant, against a checked-in
// table. The scenario uses only literal constants and a signal made of additions and
// multiplications (no libm), so its inputs are the same bits on every platform; the
// results are the same on Linux x86-64, Linux i686 and Windows i686, and the four
// variants that carry the denormal offset share them. The multi-core variant shares them
// too: its other groupings change a double-precision sum only when the sum is inexact,
// which sums of products of single-precision values seldom are, and in this scenario no
// such difference reaches a stored word (silence, where the offset shows, tells them
// apart in other tests).
//
// The table (golden_table.inc) holds, for each run, the first outputs and every state
// word the kernel writes, so that its diff shows which run, channel, frame or word moved;
// an FNV hash of all the outputs and state blocks checks the rest. To regenerate both
// after a deliberate change of the sound (and review the diff):
//   WAHKERN_WRITE_KERNEL_GOLDEN=tests/kernel/golden_table.inc build/native/bin/kernel_tests --gtest_filter='*Golden*'
// and put the hash it prints into kGoldenHash.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/blocks.h"
#include "support/run.h"
#include "support/variants.h"

namespace wahkern::test {
namespace {

constexpr std::uint64_t kGoldenHash = 0xBFB0170B2D1E911Full;
constexpr std::size_t kFramesInTable = 16;

struct GoldenRow {
    const char* run;
    const char* what;
    double value;  // a single-precision value, written exactly
};

const GoldenRow golden_rows[] = {
#include "golden_table.inc"
};

WahCoefficients golden_block(bool auto_mode)
{
    WahCoefficients c{};
    c.det_b2 = -0.0422637f;
    c.det_b0 = 0.0422637f;
    c.det_b1 = 0.0f;
    c.det_a2 = 0.415473f;
    c.det_a1 = -0.904412f;
    c.det_shift = 1;
    c.env_ceiling = 0.6f;
    c.env_floor = 0.02f;
    c.sens_gain = 0.862069f;
    c.sens_shift = 1;
    c.auto_mode = auto_mode;
    c.manual_position = 0.35f;
    c.attack_coef = 0.995f;
    c.release_coef = 0.9993f;
    c.tune_c5 = 0.01f;
    c.tune_c4 = 0.04f;
    c.tune_c3 = -0.15f;
    c.tune_c2 = 0.3f;
    c.tune_c1 = 0.8f;
    c.tune_scale = 0.210637f;
    c.tune_offset = 0.0589256f;
    c.lowpass_mix_min = 0.02f;
    c.lowpass_mix_max = 0.005f;
    c.bandpass_mix_min = 0.0625f;
    c.bandpass_mix_max = 0.08125f;
    c.highpass_mix_min = 0.001f;
    c.highpass_mix_max = 0.004f;
    c.resonance_min = 0.1875f;
    c.resonance_max = 0.4375f;
    c.output_gain = 0.8f;
    return c;
}

// Two decaying rotating-phasor partials and integer noise: the same bits everywhere.
std::vector<float> golden_signal(std::size_t n, double step)
{
    std::vector<float> out(n);
    double x1 = 0.6, y1 = 0.0, x2 = 0.3, y2 = 0.0, decay = 1.0;
    std::uint32_t noise = 12345;
    for (std::size_t i = 0; i < n; ++i) {
        if (i % 3000 == 0) decay = 1.0;
        x1 = x1 - step * y1;
        y1 = y1 + step * x1;
        x2 = x2 - 3.0 * step * y2;
        y2 = y2 + 3.0 * step * x2;
        decay = decay * 0.9995;
        noise = noise * 1664525u + 1013904223u;
        const double n01 = double(noise >> 8) * (1.0 / 16777216.0) - 0.5;
        out[i] = float((x1 + x2) * decay + 0.002 * n01);
    }
    return out;
}

std::uint64_t fnv1a(std::uint64_t h, const void* data, std::size_t bytes)
{
    const auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < bytes; ++i) {
        h = (h ^ p[i]) * 0x100000001B3ull;
    }
    return h;
}

// The state words the kernel writes, by name (the host's words stay zero).
struct NamedWord {
    const char* name;
    float WahState::*field;
};

const NamedWord state_words[] = {
    {"det_x1", &WahState::det_x1},
    {"det_x2", &WahState::det_x2},
    {"det_y2", &WahState::det_y2},
    {"det_y1", &WahState::det_y1},
    {"smooth1", &WahState::smooth1},
    {"smooth2", &WahState::smooth2},
    {"smooth3", &WahState::smooth3},
    {"smooth4", &WahState::smooth4},
    {"cur_lowpass_mix", &WahState::cur_lowpass_mix},
    {"cur_bandpass_mix", &WahState::cur_bandpass_mix},
    {"cur_highpass_mix", &WahState::cur_highpass_mix},
    {"cur_resonance", &WahState::cur_resonance},
    {"wah_x1", &WahState::wah_x1},
    {"wah_x2", &WahState::wah_x2},
    {"wah_y2", &WahState::wah_y2},
    {"wah_y1", &WahState::wah_y1},
    {"wah_residue", &WahState::wah_residue},
};

struct RightWord {
    const char* name;
    float WahStereoState::*field;
};

const RightWord right_words[] = {
    {"wahR_x1", &WahStereoState::wahR_x1},           {"wahR_x2", &WahStereoState::wahR_x2},
    {"wahR_y2", &WahStereoState::wahR_y2},           {"wahR_y1", &WahStereoState::wahR_y1},
    {"wahR_residue", &WahStereoState::wahR_residue},
};

struct Value {
    std::string run, what;
    float value;
};

struct Results {
    std::vector<Value> table;  // what the checked-in table holds
    std::uint64_t hash;        // of everything: every output and state block
};

void add_outputs(std::vector<Value>& table, const std::string& run, const char* channel, const std::vector<float>& out)
{
    for (std::size_t i = 0; i < kFramesInTable; ++i) {
        table.push_back({run, std::string(channel) + "[" + std::to_string(i) + "]", out[i]});
    }
}

void add_state(std::vector<Value>& table, const std::string& run, const WahState& s)
{
    for (const NamedWord& w : state_words)
        table.push_back({run, w.name, s.*w.field});
}

Results golden_results(const LoadedVariant& v)
{
    Results r{{}, 0xCBF29CE484222325ull};
    const auto a = golden_signal(4096, 0.02), b = golden_signal(4096, 0.031);
    const char* mono_runs[] = {"mono auto", "mono manual", "mono auto, poles 0"};
    for (int run = 0; run < 3; ++run) {
        WahCoefficients c = golden_block(run != 1);
        if (run == 2) {
            // Poles of 0 hand the envelope to the filter unsmoothed, so that the last bits
            // of the detector reach the output.
            c.attack_coef = c.release_coef = 0.0f;
        }
        WahState s{};
        const auto out = run_mono(v.mono(), c, s, a);
        r.hash = fnv1a(r.hash, out.data(), out.size() * sizeof(float));
        r.hash = fnv1a(r.hash, &s, sizeof s);
        add_outputs(r.table, mono_runs[run], "out", out);
        add_state(r.table, mono_runs[run], s);
    }
    WahStereoCoefficients sc{0.4f, golden_block(true)};
    WahStereoState ss{};
    const auto st = run_stereo(v.stereo(), sc, ss, a, b);
    r.hash = fnv1a(r.hash, st.left.data(), st.left.size() * sizeof(float));
    r.hash = fnv1a(r.hash, st.right.data(), st.right.size() * sizeof(float));
    r.hash = fnv1a(r.hash, &ss, sizeof ss);
    add_outputs(r.table, "stereo auto", "left", st.left);
    add_outputs(r.table, "stereo auto", "right", st.right);
    add_state(r.table, "stereo auto", ss.shared);
    for (const RightWord& w : right_words)
        r.table.push_back({"stereo auto", w.name, ss.*w.field});
    return r;
}

// Writes the table beside `path` and renames it over `path`, so that a failed write
// leaves the old table whole.
bool write_table(const char* path, const std::vector<Value>& table)
{
    const std::string temporary = std::string(path) + ".tmp";
    std::FILE* f = std::fopen(temporary.c_str(), "w");
    if (!f) return false;
    std::fprintf(f, "// Generated by kernel_tests (WAHKERN_WRITE_KERNEL_GOLDEN): run, output sample or state\n"
                    "// word, its value. Review changes as a diff.\n");
    for (const Value& v : table)
        std::fprintf(f, "{\"%s\", \"%s\", %a},\n", v.run.c_str(), v.what.c_str(), v.value);
    const bool written = std::fflush(f) == 0 && !std::ferror(f);
    if (std::fclose(f) != 0 || !written) return false;
    return std::rename(temporary.c_str(), path) == 0;
}

class Golden : public ::testing::TestWithParam<VariantTraits> {};

TEST_P(Golden, ResultsAreTheSameBitsOnEveryPlatform)
{
    const Results r = golden_results(loaded_variant(GetParam().name));
    if (const char* path = std::getenv("WAHKERN_WRITE_KERNEL_GOLDEN")) {
        ASSERT_TRUE(write_table(path, r.table)) << "cannot write " << path;
        std::printf("hash 0x%016llX\n", static_cast<unsigned long long>(r.hash));
        return;
    }
    ASSERT_EQ(r.table.size(), std::size(golden_rows)) << "the table has another shape: regenerate it";
    for (std::size_t i = 0; i < r.table.size(); ++i) {
        const Value& got = r.table[i];
        const GoldenRow& want = golden_rows[i];
        ASSERT_EQ(got.run + " " + got.what, std::string(want.run) + " " + want.what) << "row " << i;
        EXPECT_EQ(bits(got.value), bits(float(want.value)))
            << got.run << ", " << got.what << ": " << got.value << " (0x" << std::hex << bits(got.value) << "), table "
            << want.value << " (0x" << bits(float(want.value)) << ")";
    }
    EXPECT_EQ(r.hash, kGoldenHash) << std::hex << "0x" << r.hash;
}

INSTANTIATE_TEST_SUITE_P(AllVariants, Golden, ::testing::ValuesIn(all_variants()), VariantName());

}  // namespace
}  // namespace wahkern::test
