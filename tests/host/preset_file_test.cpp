// Preset files: every setting survives a write and a read bit for bit; texts that are
// not presets, unknown keys, wrong types and settings the designer refuses are refused
// naming the key and the value; files are replaced whole or not at all.
#include <wahkern/host/preset_file.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace wahkern {
namespace {

namespace fs = std::filesystem;

// Settings with every field away from its default, and with values whose shortest
// decimal forms are long (a third, a tenth).
WahSettings everything_changed()
{
    // The values must still form a sweep the designer accepts, because preset_text() throws on
    // settings it refuses and the round trip also calls design(). That is why the floor (-61)
    // stays below the ceiling (-7.5) and both Qs lie between 0.1 and 100.
    WahSettings s;
    s.sample_rate = 44100;
    s.low_hz = 1.0 / 3 * 1000;
    s.high_hz = 2345.678901234567;
    s.q = {7.9, 2.1};
    s.lowpass_gain = {0.15, 0.05};
    s.bandpass_gain = {1.1, 0.9};
    s.highpass_gain = {0.01, 0.1};
    s.output_gain_db = -3.25;
    s.match_level = true;
    s.bypass = true;
    s.mode = WahMode::manual;
    s.pedal = 0.7;
    // The number of points is held apart from the two arrays, so it has to match the four values
    // given to each of them below.
    s.taper.points = 4;
    s.taper.travel = {0, 0.5, 0.9, 1};
    s.taper.position = {0, 0.1, 0.4, 1};
    s.sensitivity_db = 12.5;
    s.floor_dbfs = -61;
    s.ceiling_dbfs = -7.5;
    s.detector_low_hz = 95;
    s.detector_high_hz = 1800;
    s.attack_ms = 3.3;
    s.release_ms = 444;
    s.detector_mix = 0.25;
    return s;
}

TEST(PresetFile, EverySettingSurvivesAWriteAndARead)
{
    // The defaults alone would not show a setting the reader drops, since a missing key takes its
    // default anyway. The row with everything changed does show it, because the default then
    // differs from the value written.
    std::vector<PresetFile> rows = {{"defaults", WahSettings{}}, {"everything changed", everything_changed()}};
    for (const Preset& p : presets())
        rows.push_back({p.name, p.settings});
    for (const PresetFile& row : rows) {
        const std::string text = preset_text(row);
        const PresetFile back = parse_preset_text(text, "round trip");
        EXPECT_EQ(back.name, row.name);
        // A field the reader dropped or rounded would be written back differently.
        EXPECT_EQ(preset_text(back), text) << row.name;
        // Comparing texts cannot catch a setting that the writer itself leaves out, as it would be
        // missing from both. Designing from the original and from the settings read back catches
        // it whenever that setting affects the coefficient block.
        const WahDesign a = design(row.settings);
        const WahDesign b = design(back.settings);
        // The bytes are compared, not the numbers, so a difference in the last bit, or between 0
        // and -0, fails as well.
        EXPECT_EQ(0, std::memcmp(&a.block, &b.block, sizeof a.block)) << row.name;
    }
}

TEST(PresetFile, AFieldTheFileLeavesOutTakesItsDefault)
{
    const PresetFile p = parse_preset_text(
        R"({"format": "wahkern-preset", "version": 1, "name": "short", "settings": {"low_hz": 500}})", "short");
    // Starts from the defaults and changes just the one setting the text gives, so any other
    // setting the parser altered shows up in the comparison of the two texts.
    WahSettings expected;
    expected.low_hz = 500;
    EXPECT_EQ(preset_text(p), preset_text({"short", expected}));
}

TEST(PresetFile, RefusesNamingTheKeyAndTheValue)
{
    // One refused text with the key and the message it must give. Most rows spell just the
    // settings object, and the loop below wraps it in a valid preset, so that nothing but the
    // settings can be at fault.
    struct Row {
        const char* settings;  // the "settings" object, or a whole text when it starts with '!'
        const char* key;
        const char* message;  // a part of what()
    };
    // The first rows go from text that cannot be parsed, through the format and version, to the
    // top-level keys and single settings. The last ones are well-formed and reach the range
    // checks, whose messages must carry the "settings." prefix and the file's name.
    const Row rows[] = {
        {"!{", "", "t.json: not JSON text: parse error"},
        {"![1, 2]", "(the text)", "t.json: (the text) = [1,2]: must be a JSON object"},
        {"!{\"version\": 1}", "format", "t.json: no \"format\" key"},
        {"!{\"format\": \"sfz\", \"version\": 1}", "format", "format = \"sfz\": must be \"wahkern-preset\""},
        {"!{\"format\": \"wahkern-preset\", \"version\": 2}", "version",
         "version = 2: this build reads versions 1 to 1"},
        {"!{\"format\": \"wahkern-preset\", \"version\": \"1\"}", "version", "version = \"1\""},
        {"!{\"format\": \"wahkern-preset\", \"version\": 1, \"colour\": \"red\"}", "colour",
         "colour = \"red\": unknown key"},
        {"!{\"format\": \"wahkern-preset\", \"version\": 1, \"name\": 5}", "name", "name = 5: must be a string"},
        {"[]", "settings", "settings = []: must be an object"},
        {R"({"lowhz": 400})", "settings.lowhz", "settings.lowhz = 400: unknown setting"},
        {R"({"low_hz": "400"})", "settings.low_hz", "settings.low_hz = \"400\": must be a number"},
        {R"({"bypass": 1})", "settings.bypass", "settings.bypass = 1: must be true or false"},
        {R"({"mode": "pedal"})", "settings.mode", "settings.mode = \"pedal\": must be \"automatic\" or \"manual\""},
        {R"({"q": 3})", "settings.q", "settings.q = 3: must be an object"},
        {R"({"q": {"mid": 2}})", "settings.q.mid", "settings.q.mid = 2: unknown key"},
        {R"({"q": {"low": null}})", "settings.q.low", "settings.q.low = null: must be a number"},
        {R"({"taper": {"travel": [0, 1]}})", "settings.taper", "\"travel\" and \"position\" must both be given"},
        {R"({"taper": {"travel": [0, "x"], "position": [0, 1]}})", "settings.taper.travel[1]",
         "settings.taper.travel[1] = \"x\": must be a number"},
        {R"({"taper": {"travel": [0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0], "position": []}})", "settings.taper.travel",
         "at most 16 points"},
        {R"({"taper": {"slope": 1}})", "settings.taper.slope", "unknown key"},
        // The designer's own checks decide the ranges.
        {R"({"q": {"low": 200}})", "settings.q.low", "t.json: settings.q.low = 200: must be between 0.1 and 100"},
        {R"({"high_hz": 30000})", "settings.high_hz",
         "settings.high_hz = 30000 Hz: must be below half the sample rate"},
        {R"({"pedal": 1.5})", "settings.pedal", "settings.pedal = 1.5"},
        {R"({"taper": {"travel": [0, 0.5, 1], "position": [0, 0.6, 0.5]}})", "settings.taper.position[2]",
         "settings.taper.position[2] = 0.5: must not be below"},
    };
    for (const Row& row : rows) {
        // A leading '!' is dropped and the rest taken as the whole text: "!{" is parsed as "{",
        // which is broken JSON. Without it, {"q": 3} becomes the value of "settings" in an
        // otherwise complete preset.
        const std::string text =
            row.settings[0] == '!'
                ? std::string(row.settings + 1)
                : std::string(R"({"format": "wahkern-preset", "version": 1, "name": "n", "settings": )") +
                      row.settings + "}";
        try {
            parse_preset_text(text, "t.json");
            // This records a failure without throwing, so the loop goes on and one run reports
            // every row that was wrongly accepted.
            ADD_FAILURE() << "accepted " << text;
        } catch (const PresetFileError& e) {
            // The message need only contain the row's part, but the key must match in full. It is
            // empty when the text is not JSON at all, since there is then no key to name.
            EXPECT_NE(std::string(e.what()).find(row.message), std::string::npos) << e.what();
            EXPECT_EQ(e.key(), row.key) << e.what();
            EXPECT_EQ(e.origin(), "t.json");
        }
    }
}

TEST(PresetFile, WritingRefusesSettingsItCouldNotReadBack)
{
    WahSettings s;
    // 0 is below the 0.1 that a Q must reach, so a file holding it would be refused on reading.
    // The writer has to refuse it first.
    s.q.high = 0;
    EXPECT_THROW(preset_text({"bad", s}), PresetFileError);
}

// Gives each test an empty folder of its own, so that counting its entries shows whether a write
// left anything behind besides the preset.
class PresetFileOnDisk : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The test's name is part of the folder's name, which keeps the tests of this fixture out
        // of each other's files.
        dir_ = fs::temp_directory_path() /
               ("wahkern-preset-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an interrupted earlier run may have left under the same name, which would
        // upset the file counts.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    // Counts the direct entries of the folder; a default-constructed iterator is the end of the
    // listing.
    std::size_t files_in_dir() const { return std::distance(fs::directory_iterator(dir_), fs::directory_iterator()); }

    fs::path dir_;
};

TEST_F(PresetFileOnDisk, WritesReplacesAndReadsBack)
{
    const std::string path = (dir_ / "mine.json").string();
    write_preset_file({"first", WahSettings{}}, path);
    // The path already exists here, so this write has to replace the first preset, not add to it
    // or refuse.
    write_preset_file({"second", everything_changed()}, path);
    const PresetFile back = read_preset_file(path);
    EXPECT_EQ(back.name, "second");
    EXPECT_EQ(preset_text(back), preset_text({"second", everything_changed()}));
    EXPECT_EQ(files_in_dir(), 1u) << "a temporary file was left behind";
}

TEST_F(PresetFileOnDisk, AFailedWriteLeavesTheOldFileAndNothingElse)
{
    const std::string path = (dir_ / "mine.json").string();
    write_preset_file({"kept", WahSettings{}}, path);
    WahSettings bad;
    // A frequency below 20 Hz is refused by the designer, so this write fails because of its
    // settings, while the path itself is good.
    bad.low_hz = -1;
    EXPECT_THROW(write_preset_file({"bad", bad}, path), PresetFileError);
    EXPECT_EQ(read_preset_file(path).name, "kept");
    EXPECT_EQ(files_in_dir(), 1u);

    // The parent folder does not exist and the writer must not create it, so this time the failure
    // comes from the file system.
    const std::string nowhere = (dir_ / "no-such-dir" / "x.json").string();
    try {
        write_preset_file({"x", WahSettings{}}, nowhere);
        ADD_FAILURE() << "wrote into a missing folder";
    } catch (const PresetFileError& e) {
        // rfind() with position 0 can match only at the very start, so a result of 0 means that
        // the message begins with the path and this reason.
        EXPECT_EQ(std::string(e.what()).rfind(nowhere + ": cannot write", 0), 0u) << e.what();
    }
    try {
        read_preset_file(nowhere);
        ADD_FAILURE() << "read a missing file";
    } catch (const PresetFileError& e) {
        EXPECT_EQ(std::string(e.what()).rfind(nowhere + ": cannot open", 0), 0u) << e.what();
    }
}

}  // namespace
}  // namespace wahkern
