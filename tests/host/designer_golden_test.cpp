// The designer's blocks, word for word, against stored golden blocks over a table of
// settings: every preset at rates from 8 to 384 kHz, rise times around the fastest
// possible and up to a minute, the ends of every range, reversed and fixed sweeps.
// A faster search or a reordered sum that moves a single bit of a block, or of the
// reported fit error, shows up here.
//
// The golden rows live in designer_golden_blocks.inc. To regenerate them after a
// deliberate change of design (and review the diff):
//   WAHKERN_WRITE_DESIGNER_GOLDEN=tests/host/designer_golden_blocks.inc build/native/bin/host_designer_golden_tests
#include <wahkern/host/designer.h>

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace wahkern {
namespace {

// The block is handled as 32-bit words so that its exact bits are stored and compared. The count
// follows the struct: a new field lengthens words[] while old rows stay short, and their missing
// initialisers become zero, so the rows must be regenerated.
constexpr int kWords = sizeof(WahCoefficients) / 4;

// write_golden prints rows in this member order, and the two must change together.
struct GoldenRow {
    const char* name;
    std::uint32_t words[kWords];
    double fit_error_cents;
};

const GoldenRow golden_rows[] = {
#include "designer_golden_blocks.inc"
};

// The name is the key that ties these settings to a stored row, so it must be unique in the table,
// and renaming an entry orphans its row.
struct NamedSettings {
    std::string name;
    WahSettings settings;
};

std::string rate_name(double fs)
{
    return std::to_string(int(fs));
}

std::vector<NamedSettings> golden_settings()
{
    std::vector<NamedSettings> table;
    const double rates[] = {8000, 11025, 22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000, 384000};
    for (const auto& p : presets()) {
        for (double fs : rates) {
            WahSettings s = p.settings;
            s.sample_rate = fs;
            table.push_back({p.name + "_" + rate_name(fs), s});
        }
    }

    // Rise times in samples: below, at and just above the fastest possible (0.8), then
    // up through every magnitude to a minute at 384 kHz.
    const double rises[] = {0.5, 0.8,  0.8000001, 0.81, 0.9,   1.0,    1.5,     2.0, 3.0,
                            5.0, 7.25, 10.0,      33.3, 100.0, 1000.0, 12345.0, 1e5, 1e6};
    const int count = int(sizeof rises / sizeof rises[0]);
    for (double fs : {8000.0, 48000.0, 384000.0}) {
        for (int i = 0; i < count; ++i) {
            WahSettings s;
            s.sample_rate = fs;
            s.attack_ms = rises[i] * 1000 / fs;
            s.release_ms = rises[count - 1 - i] * 1000 / fs;
            if (s.release_ms > 60000 || s.attack_ms > 60000) continue;
            table.push_back({"rise_" + rate_name(fs) + "_" + std::to_string(i), s});
        }
        WahSettings slowest;
        slowest.sample_rate = fs;
        slowest.attack_ms = 60000;
        slowest.release_ms = 59999.5;
        table.push_back({"slowest_" + rate_name(fs), slowest});
    }

    auto add = [&](const char* name, void (*change)(WahSettings&)) {
        WahSettings s;
        change(s);
        table.push_back({name, s});
    };
    add("q_broad", [](WahSettings& s) { s.q = {0.5, 0.5}; });
    add("q_sharpest", [](WahSettings& s) { s.q = {100, 100}; });
    add("q_rising", [](WahSettings& s) { s.q = {0.5, 100}; });
    add("q_falling", [](WahSettings& s) { s.q = {100, 0.5}; });
    add("q_near_nyquist", [](WahSettings& s) {
        s.high_hz = 20000;
        s.q = {1, 1};
    });
    add("sweep_reversed", [](WahSettings& s) {
        s.low_hz = 2200;
        s.high_hz = 400;
    });
    add("sweep_fixed", [](WahSettings& s) { s.low_hz = s.high_hz = 1000; });
    add("sweep_audible_band", [](WahSettings& s) {
        s.low_hz = 20;
        s.high_hz = 20000;
        s.q = {2, 2};
    });
    add("sweep_audible_band_44k", [](WahSettings& s) {
        s.sample_rate = 44100;
        s.low_hz = 20;
        s.high_hz = 20000;
        s.q = {3, 3};
    });
    add("sweep_to_nyquist", [](WahSettings& s) {
        s.low_hz = 500;
        s.high_hz = 23900;
        s.q = {3, 3};
    });
    add("sweep_low_at_384k", [](WahSettings& s) {
        s.sample_rate = 384000;
        s.low_hz = 20;
        s.high_hz = 150000;
    });
    add("sweep_low_at_8k", [](WahSettings& s) {
        s.sample_rate = 8000;
        s.low_hz = 20;
        s.high_hz = 3900;
        s.q = {3, 10};
    });
    add("mix_silent", [](WahSettings& s) { s.bandpass_gain = {0, 0}; });
    add("mix_loudest", [](WahSettings& s) {
        s.lowpass_gain = {16, 16};
        s.bandpass_gain = {16, 16};
        s.highpass_gain = {16, 16};
    });
    add("mix_lowpass_only", [](WahSettings& s) {
        s.lowpass_gain = {1, 0.5};
        s.bandpass_gain = {0, 0};
    });
    add("mix_highpass_only", [](WahSettings& s) {
        s.highpass_gain = {0.25, 1};
        s.bandpass_gain = {0, 0};
    });
    add("output_quietest", [](WahSettings& s) { s.output_gain_db = -120; });
    add("output_loudest", [](WahSettings& s) { s.output_gain_db = 40; });
    add("bypass", [](WahSettings& s) { s.bypass = true; });
    add("manual_heel", [](WahSettings& s) {
        s.mode = WahMode::manual;
        s.pedal = 0;
    });
    add("manual_toe", [](WahSettings& s) {
        s.mode = WahMode::manual;
        s.pedal = 1;
    });
    add("sensitivity_lowest", [](WahSettings& s) { s.sensitivity_db = -40; });
    add("sensitivity_highest", [](WahSettings& s) { s.sensitivity_db = 60; });
    add("envelope_widest", [](WahSettings& s) {
        s.floor_dbfs = -140;
        s.ceiling_dbfs = 12;
    });
    add("envelope_narrowest", [](WahSettings& s) {
        s.floor_dbfs = -30;
        s.ceiling_dbfs = -29.99;
    });
    add("envelope_at_the_top", [](WahSettings& s) {
        s.floor_dbfs = 11.9;
        s.ceiling_dbfs = 12;
    });
    add("detector_widest", [](WahSettings& s) {
        s.detector_low_hz = 20;
        s.detector_high_hz = 23999;
    });
    add("detector_narrow", [](WahSettings& s) {
        s.detector_low_hz = 700;
        s.detector_high_hz = 701;
    });
    add("detector_mix_right", [](WahSettings& s) { s.detector_mix = 1; });
    return table;
}

std::vector<std::uint32_t> words_of(const WahCoefficients& c)
{
    // Copies bits rather than converting values, so a comparison of the words tells 0.0 from -0.0.
    std::vector<std::uint32_t> w(kWords);
    std::memcpy(w.data(), &c, sizeof c);
    return w;
}

// Writes the golden rows for the current designer (see the file comment).
void write_golden(const char* path)
{
    std::FILE* f = std::fopen(path, "w");
    ASSERT_NE(f, nullptr) << path;
    std::fprintf(f, "// Generated by host_designer_golden_tests (WAHKERN_WRITE_DESIGNER_GOLDEN): name, the 31\n"
                    "// words of the mono block, fit_error_cents. Review changes as a diff.\n");
    for (const auto& [name, s] : golden_settings()) {
        const WahDesign d = design(s);
        std::fprintf(f, "{\"%s\", {", name.c_str());
        const auto w = words_of(d.block);
        for (int i = 0; i < kWords; ++i)
            std::fprintf(f, "%s0x%08" PRIx32, i ? ", " : "", w[std::size_t(i)]);
        std::fprintf(f, "}, %a},\n", d.fit_error_cents);
    }
    std::fclose(f);
}

TEST(DesignerGolden, BlocksAndFitErrorsAreTheStoredOnes)
{
    if (const char* path = std::getenv("WAHKERN_WRITE_DESIGNER_GOLDEN")) {
        write_golden(path);
        GTEST_SKIP() << "wrote " << path;
    }
    std::map<std::string, const GoldenRow*> golden;
    for (const GoldenRow& row : golden_rows)
        golden[row.name] = &row;

    const auto table = golden_settings();
    EXPECT_EQ(table.size(), golden.size()) << "the settings table and the golden rows differ";
    const auto scratch = std::make_unique<DesignScratch>();
    for (const auto& [name, s] : table) {
        SCOPED_TRACE(name);
        const auto it = golden.find(name);
        ASSERT_NE(it, golden.end()) << "no golden row";
        const GoldenRow& want = *it->second;
        const WahDesign d = design(s);
        const auto got = words_of(d.block);
        for (int i = 0; i < kWords; ++i) {
            EXPECT_EQ(got[std::size_t(i)], want.words[i]) << "word " << i;
        }
        // Exact on every platform too: the figure's atan, pow and log2 are rounded to
        // nearest by the designer itself, not left to the C library's last bit.
        EXPECT_EQ(d.fit_error_cents, want.fit_error_cents);

        // The audio thread's entry point gives the same block.
        WahCoefficients block{};
        ASSERT_TRUE(design_into(s, block, *scratch));
        EXPECT_EQ(words_of(block), got);
    }
}

}  // namespace
}  // namespace wahkern
