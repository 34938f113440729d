// `wahwah fit` as a user runs it: recordings that cannot be used are refused with one
// line naming the file and the reason, and nothing is written; a good set of recordings
// gives a preset file that reads back.
#include "fit_signal.h"

#include "support/wahwah_harness.h"

#include <wahkern/host/preset_file.h>

#include <gtest/gtest.h>

#include <functional>

namespace wahkern::test {
namespace {

// Drives the command line tool through the test harness, with recordings synthesised in memory
// standing in for a real pedal. The fixture has the tool write its test signal, plays that signal
// through the classic preset at both ends of the pedal, and saves the results as the heel and toe
// files. The refusal tests then spoil either one recording or the argument list and expect status
// 1, a telling message and no preset. The last test passes the good files and reads back what was
// written. The recordings are made at this rate, so it has to match the one the tool uses when no
// --rate is given.
constexpr int kRate = 48000;

class FitRecordings : public ::testing::Test {
protected:
    // Runs before each test in a fresh fixture, so a test may write into the folder without
    // disturbing the next one.
    void SetUp() override
    {
        // The samples are generated here as well as by the tool, because the pedal is played in
        // memory while the fit reads signal.wav.
        signal_ = wahwah::fit::make_test_signal(kRate).samples;
        ASSERT_EQ(wahwah({"fit", "signal", path("signal.wav")}).status, 0);
        // A pedal: the classic preset held at each end, 30 ms late, 6 dB down.
        for (double t : {0.0, 1.0}) {
            // Manual mode makes the pedal value decide the filter position, so t = 0 is the heel
            // and t = 1 the toe.
            WahSettings s = find_preset("classic").settings;
            s.mode = WahMode::manual;
            s.pedal = t;
            WahState state{};
            std::vector<float> out =
                run_mono(LoadedVariant::open(default_variant()).mono(), design(s).block, state, signal_);
            // 0.03 s at 48000 Hz is 1440 zero samples in front, so a good recording is 1440
            // samples longer than the signal.
            std::vector<float> late(std::size_t(0.03 * kRate), 0.0f);
            for (float v : out)
                late.push_back(0.5f * v);
            // Kept in memory too, since the refusal rows build their bad recordings from the heel
            // samples.
            good_[t == 0 ? 0 : 1] = late;
            write_audio(path(t == 0 ? "heel.wav" : "toe.wav"), late, 1, kRate, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
        }
    }
    std::string path(const std::string& name) const { return (fs::path(dir_.path()) / name).string(); }

    TempDir dir_;
    std::vector<float> signal_;
    std::vector<float> good_[2];  // heel, toe
};

TEST_F(FitRecordings, ABadRecordingIsRefusedNamingTheFileAndTheReason)
{
    // The reason is a fragment searched for in the error output, so the wording around it may
    // change without breaking a row.
    struct Row {
        const char* what;
        std::function<void(const std::string& file)> make;  // writes the bad recording
        const char* reason;
    };
    const std::vector<float>& heel = good_[0];
    const Row rows[] = {
        {"another rate", [&](const std::string& f) { write_audio(f, heel, 1, 44100, SF_FORMAT_WAV | SF_FORMAT_FLOAT); },
         "recorded at 44100 Hz, but the signal is at 48000 Hz"},
        {"silent",
         [&](const std::string& f) {
             write_audio(f, std::vector<float>(heel.size(), 0.0f), 1, kRate, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
         },
         "is silent"},
        {"clipped",
         [&](const std::string& f) {
             // The gain of 40 is about 32 dB, and the file is written as 24-bit PCM because an
             // integer format has a ceiling at full scale. A float file could hold the larger
             // values unclipped.
             std::vector<float> loud(heel);
             for (float& v : loud)
                 v *= 40;
             write_audio(f, loud, 1, kRate, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
         },
         "is clipped"},
        {"shorter than the signal",
         [&](const std::string& f) {
             write_audio(f, std::vector<float>(heel.begin(), heel.begin() + std::ptrdiff_t(signal_.size() / 2)), 1,
                         kRate, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
         },
         "shorter than the signal"},
        {"stereo",
         [&](const std::string& f) {
             std::vector<float> two;
             for (float v : heel)
                 two.insert(two.end(), {v, v});
             write_audio(f, two, 2, kRate, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
         },
         "has 2 channels, but the signal has 1"},
        {"the signal starts after 2 s",
         [&](const std::string& f) {
             // 2.5 s of silence plus the 30 ms already in the heel recording puts the signal at
             // 2.53 s, outside the 2 s in which it is looked for.
             std::vector<float> late(std::size_t(2.5 * kRate), 0.0f);
             late.insert(late.end(), heel.begin(), heel.end());
             write_audio(f, late, 1, kRate, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
         },
         "does not hold the test signal within its first 2 s"},
        {"stopped before the sweep ended",
         [&](const std::string& f) {
             // Here the signal starts at 1.53 s, still within the 2 s limit, so the start is found
             // and the refusal has to come from the missing end.
             std::vector<float> late(std::size_t(1.5 * kRate), 0.0f);
             late.insert(late.end(), heel.begin(), heel.end());
             // Cutting back to the signal's length drops the last 73440 samples (72000 + 1440).
             // The file is then exactly as long as the signal, so a plain length check would
             // accept it.
             late.resize(signal_.size());
             write_audio(f, late, 1, kRate, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
         },
         "before its sweep does"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Both paths are shared by the rows: bad.wav is overwritten each time, and out.json must
        // stay absent throughout.
        const std::string bad = path("bad.wav"), preset = path("out.json");
        row.make(bad);
        // The toe recording is good, so the bad heel is the sole cause of the refusal.
        const Result r = wahwah({"fit", path("signal.wav"), "0=" + bad, "1=" + path("toe.wav"), "-o", preset});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("wahwah: " + bad + ": "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(row.reason), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(preset));
    }
}

TEST_F(FitRecordings, ACommandLineThatCannotWorkIsRefused)
{
    const std::string signal = path("signal.wav"), heel = "0=" + path("heel.wav"), toe = "1=" + path("toe.wav");
    // Each row is a complete argument list with one thing wrong, next to the text that must appear
    // in the error output.
    struct Row {
        std::vector<std::string> args;
        const char* message;
    };
    const Row rows[] = {
        {{"fit", signal, heel, "-o", path("x.json")}, "no recording at the toe (1=FILE)"},
        {{"fit", signal, heel, toe, "0=" + path("toe.wav"), "-o", path("x.json")}, "travel 0 is given twice"},
        {{"fit", signal, "1.5=" + path("toe.wav"), heel, toe, "-o", path("x.json")},
         "the position '1.5' is not a number from 0 to 1"},
        {{"fit", signal, heel, toe}, "no -o PRESET.json given"},
        {{"fit", path("heel.wav"), heel, toe, "-o", path("x.json")}, "is not the test signal"},
        {{"fit", signal, heel, toe, "-o", path("toe.wav")}, "is an input"},
        {{"fit", "signal", "--rate", "1000", path("x.json")}, "--rate 1000: must be from 8000 to 384000 Hz"},
    };
    for (const Row& row : rows) {
        const Result r = wahwah(row.args);
        EXPECT_EQ(r.status, 1) << row.message;
        EXPECT_NE(r.err.find(row.message), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(path("x.json")));
    }
}

TEST_F(FitRecordings, GoodRecordingsGiveAPresetFileThatReadsBack)
{
    const std::string preset = path("classic-clone.json");
    const Result r = wahwah({"fit", path("signal.wav"), "0=" + path("heel.wav"), "1=" + path("toe.wav"), "-o", preset,
                             "--name", "my classic", "--lv2", path("mine.preset.lv2")});
    // Fatal on failure, because the checks below read files that exist after a successful run.
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("  1.000"), std::string::npos) << r.out;  // a row per position
    const PresetFile back = read_preset_file(preset);
    EXPECT_EQ(back.name, "my classic");
    EXPECT_EQ(back.settings.mode, WahMode::manual);
    // The heel recording fixes the low end of the sweep and the toe the high end, hence a
    // tolerance in Hz for each: 5 at the bottom, 20 at the top.
    EXPECT_NEAR(back.settings.low_hz, find_preset("classic").settings.low_hz, 5);
    EXPECT_NEAR(back.settings.high_hz, find_preset("classic").settings.high_hz, 20);
    // The LV2 bundle names the preset for both plugins.
    const std::string bundle = slurp(path("mine.preset.lv2/presets.ttl"));
    EXPECT_NE(bundle.find("rdfs:label \"my classic\""), std::string::npos) << bundle;
    EXPECT_NE(bundle.find("lv2:appliesTo <urn:wahkern:wah-stereo>"), std::string::npos) << bundle;
    EXPECT_NE(slurp(path("mine.preset.lv2/manifest.ttl")).find("rdfs:seeAlso <presets.ttl>"), std::string::npos);
}

}  // namespace
}  // namespace wahkern::test
