// The built wahwah program, run as a user runs it: round trips through `process`, the
// demo from nothing, plots with and without gnuplot, and `info`. Bad input that must
// fail cleanly is in tests/tools_robustness.
#include <wahkern/host/designer.h>
#include <wahkern/host/pedal_taper.h>
#include <wahkern/host/preset_file.h>
#include <wahkern/host/state_start.h>
#include <wahkern/host/variant_loader.h>

#include <gtest/gtest.h>

#include <sndfile.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/wahwah_harness.h"

namespace {

using namespace wahkern::test;

// Squares are summed over the overlap of the two vectors, but the divisor is the length of `a`, so
// argument order matters when the lengths differ. With a = {1, 0} and b = {0} the sum is 1, the
// mean 1/2 and the result about 0.707. A length mismatch is not reported; callers that need equal
// lengths assert that themselves.
double rms_difference(const std::vector<float>& a, const std::vector<float>& b)
{
    double sum = 0;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        sum += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    // The floor of 1 turns two empty vectors into 0/1 = 0. Without it the division would be 0/0, a
    // NaN that fails every threshold comparison.
    return std::sqrt(sum / double(std::max<std::size_t>(1, a.size())));
}

// ---------------------------------------------------------------------------------

struct RoundTrip {
    const char* name;
    int channels;
    int rate;
    // libsndfile's container and sample encoding ORed together. The same value is used to write
    // the input and to check the output, so it has to be the complete code that reading the file
    // reports.
    int format;
};

// Each case writes a file, runs the program on it, then computes the same samples in this process
// with `kernel_output` and compares the two. Container, rate and channel count are checked apart
// from the samples, so a failure tells which of them was lost.
TEST(Process, RoundTripsKeepTheFormatAndCarryTheKernelsOutput)
{
    const RoundTrip cases[] = {
        {"mono 44.1 kHz float", 1, 44100, SF_FORMAT_WAV | SF_FORMAT_FLOAT},
        {"stereo 44.1 kHz float", 2, 44100, SF_FORMAT_WAV | SF_FORMAT_FLOAT},
        {"mono 96 kHz float", 1, 96000, SF_FORMAT_WAV | SF_FORMAT_FLOAT},
        {"stereo 96 kHz float", 2, 96000, SF_FORMAT_WAV | SF_FORMAT_FLOAT},
        // A .wav name keeps the WAV family member it was given.
        {"mono RF64 float", 1, 48000, SF_FORMAT_RF64 | SF_FORMAT_FLOAT},
        {"stereo WAVE_FORMAT_EXTENSIBLE float", 2, 48000, SF_FORMAT_WAVEX | SF_FORMAT_FLOAT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh folder for each case: an out.wav left by an earlier case could otherwise be read
        // as the result of a run that wrote nothing.
        const TempDir dir;
        const auto input = plucks(c.channels, c.rate, 1.5);
        write_audio(dir / "in.wav", input, c.channels, c.rate, c.format);
        const Result r = wahwah({"process", "-q", "--preset", "funk", dir / "in.wav", dir / "out.wav"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "");  // -q
        const Audio out = read_audio(dir / "out.wav");
        EXPECT_EQ(out.info.channels, c.channels);
        EXPECT_EQ(out.info.samplerate, c.rate);
        EXPECT_EQ(out.info.format, c.format);
        // Stops the test on a wrong length, because the memcmp below reads want.size() floats from
        // both buffers and would run past the end of a shorter one.
        ASSERT_EQ(out.samples.size(), input.size());
        // Float in, float out: the file holds exactly what the kernel computed.
        const auto want = kernel_output(input, c.channels, c.rate, "funk");
        // Bytes are compared, not values: 0.0 and -0.0 count as different, and a NaN matches a NaN
        // with the same bits, which == would not allow.
        EXPECT_TRUE(std::memcmp(out.samples.data(), want.data(), want.size() * sizeof(float)) == 0);
        // The expected samples come from the same kernel as the output, so the two would also
        // agree if it passed the input through unchanged. Only a comparison with the dry input
        // rules that out.
        EXPECT_GT(rms_difference(out.samples, input), 0.01);  // and the wah did something
        // An exact listing, so a temporary file left beside the output fails the case as well.
        EXPECT_EQ(dir.listing(), (std::set<std::string>{"in.wav", "out.wav"}));
    }
}

TEST(Process, BypassGivesBackA16BitFileSampleForSample)
{
    const TempDir dir;
    const auto input = plucks(2, 48000, 0.5);
    write_audio(dir / "in.wav", input, 2, 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    const Result r = wahwah({"process", "-q", "--bypass", dir / "in.wav", dir / "out.wav"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The reference is the input file read back, not `input`: writing it as 16-bit PCM already
    // rounded the floats, so the original vector would not match sample for sample.
    const Audio in = read_audio(dir / "in.wav"), out = read_audio(dir / "out.wav");
    EXPECT_EQ(out.info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    EXPECT_EQ(out.samples, in.samples);
    // An output named .flac is a FLAC file, with the input's 16 bits.
    const Result flac = wahwah({"process", "-q", "--bypass", dir / "in.wav", dir / "out.flac"});
    ASSERT_EQ(flac.status, 0) << flac.err;
    const Audio f = read_audio(dir / "out.flac");
    EXPECT_EQ(f.info.format, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    // FLAC is lossless, so exact equality is the right test here too; no tolerance is needed for
    // the change of container.
    EXPECT_EQ(f.samples, in.samples);
}

// Three runs share one input and differ in what moves the pedal: nothing, an LFO or a file. Every
// pair of outputs must differ, since comparing each with the fixed run alone would miss an LFO and
// a pedal file that sound the same.
TEST(Process, MovingPedalsChangeTheSoundAndFormatCanBeChosen)
{
    const TempDir dir;
    const auto input = plucks(1, 48000, 2.0);
    write_audio(dir / "in.wav", input, 1, 48000, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    {
        // The enclosing block destroys the stream, which flushes and closes the file before wahwah
        // opens it.
        std::ofstream csv(dir / "pedal.csv");
        // One sweep from 0 to 1 and back, with its last point at 2 s, the length of the input, so
        // the pedal is under way for the whole file.
        csv << "time,position\n0,0\n1,1\n2,0\n";
    }
    const Result fixed =
        wahwah({"process", "-q", "--preset", "classic", "--position", "0.5", dir / "in.wav", dir / "fixed.wav"});
    // Options stand after the output name here and in the next run, so this also covers options
    // that follow the file arguments.
    const Result lfo = wahwah({"process", "-q", "--preset", "classic", "--mode", "lfo", "--lfo-rate", "2",
                               dir / "in.wav", dir / "lfo.flac", "--format", "flac24"});
    const Result pedal = wahwah({"process", "-q", "--preset", "classic", "--pedal", dir / "pedal.csv", dir / "in.wav",
                                 dir / "pedal.wav", "--block-size", "64"});
    ASSERT_EQ(fixed.status, 0) << fixed.err;
    ASSERT_EQ(lfo.status, 0) << lfo.err;
    ASSERT_EQ(pedal.status, 0) << pedal.err;
    const Audio a = read_audio(dir / "fixed.wav"), b = read_audio(dir / "lfo.flac"), c = read_audio(dir / "pedal.wav");
    EXPECT_EQ(b.info.format, SF_FORMAT_FLAC | SF_FORMAT_PCM_24);
    // The LFO output is 24-bit, whose steps are near 1e-7, so rounding cannot account for a
    // difference of 0.005.
    EXPECT_GT(rms_difference(a.samples, b.samples), 0.005);
    EXPECT_GT(rms_difference(a.samples, c.samples), 0.005);
    EXPECT_GT(rms_difference(b.samples, c.samples), 0.005);
}

// ---------------------------------------------------------------------------------
// Where manual mode starts: where the pedal is, or at rest with --start-from-rest.

struct StartCase {
    const char* name;
    std::vector<std::string> args;  // after --preset classic; '@' is the test's folder
    bool manual;                    // the design runs in manual mode at travel 0.7
    bool at_pedal;                  // the smoother starts at the pedal (else at rest)
};

// The expected samples are rebuilt in this process: the preset's settings with the case's mode and
// pedal go through `design`, the state is optionally moved to the pedal, and `run_mono` plays the
// input. Bitwise equality then shows that the program chose the same starting state, because a
// different start would show in the opening samples.
TEST(Start, ManualModeStartsWhereThePedalIsUnlessToldToStartFromRest)
{
    const StartCase cases[] = {
        {"a fixed position", {"--mode", "manual", "--position", "0.7"}, true, true},
        {"a fixed position, from rest", {"--mode", "manual", "--position", "0.7", "--start-from-rest"}, true, false},
        {"a pedal file starts at its first position", {"--pedal", "@/held.csv"}, true, true},
        {"a pedal file, from rest", {"--pedal", "@/held.csv", "--start-from-rest"}, true, false},
        {"auto mode is not moved by the pedal", {"--mode", "auto", "--position", "0.7"}, false, false},
    };
    const TempDir dir;
    const auto input = plucks(1, 48000, 0.5);
    write_audio(dir / "in.wav", input, 1, 48000, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    // The position is 0.7 at both ends and the last point lies at 10 s, well past the 0.5 s input.
    // The pedal therefore never moves, and one design at 0.7 describes the pedal-file rows as well
    // as the fixed ones.
    spill(dir / "held.csv", "0,0.7\n10,0.7\n");
    const wahkern::LoadedVariant variant = wahkern::LoadedVariant::open(wahkern::default_variant());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"process", "-q", "--preset", "classic"};
        // "@/held.csv" loses its first two characters and "held.csv" is joined to the folder.
        // Other arguments pass unchanged; on an empty one a[0] reads the terminator, which is not
        // '@'.
        for (const auto& a : c.args)
            args.push_back(a[0] == '@' ? dir / a.substr(2) : a);
        args.insert(args.end(), {dir / "in.wav", dir / "out.wav"});
        const Result r = wahwah(args);
        ASSERT_EQ(r.status, 0) << r.err;

        wahkern::WahSettings settings = wahkern::find_preset("classic").settings;
        settings.sample_rate = 48000;
        settings.mode = c.manual ? wahkern::WahMode::manual : wahkern::WahMode::automatic;
        // Set for the auto row too, since that row also passes --position 0.7; its expected state
        // is still left at rest.
        settings.pedal = 0.7;
        const wahkern::WahDesign d = wahkern::design(settings);
        WahState state{};
        // Needs the finished design's block and has to come before `run_mono`, which starts from
        // this state. The rows that skip it keep the zero-initialised state.
        if (c.at_pedal) wahkern::start_at_pedal(state, d.block);
        const auto want = run_mono(variant.mono(), d.block, state, input);
        const auto got = read_audio(dir / "out.wav").samples;
        ASSERT_EQ(got.size(), want.size());
        EXPECT_TRUE(std::memcmp(got.data(), want.data(), want.size() * sizeof(float)) == 0);
    }
}

// ---------------------------------------------------------------------------------
// Preset files: `presets --save` writes one, --preset-file plays it (options still
// override), and the pedal travel goes through its taper wherever a pedal enters.

struct PresetFileCase {
    const char* name;
    bool tapered;                   // the file holds a taper that bends travel 0.5 to position 0.2
    std::vector<std::string> args;  // after --preset-file FILE; '@' is the test's folder
    // Travel before the taper. The taper stays in the settings handed to `design`, so the bent
    // position is not written here: the rows at 0.5 say 0.5, not 0.2.
    double travel;                  // what the design is given as the pedal
    double low_hz;                  // 0: the preset's
};

// The file saved by the program is parsed, given a taper and written out again with `preset_text`,
// so both directions of the format are exercised before the program plays the result. Each row
// then compares the program's output with a design made from the same settings in this process.
TEST(PresetFile, ASavedPresetPlaysAndItsTaperMapsEveryPedal)
{
    const TempDir dir;
    const auto input = plucks(1, 48000, 0.5);
    write_audio(dir / "in.wav", input, 1, 48000, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    spill(dir / "held.csv", "0,0.5\n10,0.5\n");
    const Result saved = wahwah({"presets", "--save", "classic", dir / "classic.json"});
    ASSERT_EQ(saved.status, 0) << saved.err;
    const wahkern::PresetFile classic = wahkern::parse_preset_text(slurp(dir / "classic.json"), "classic.json");
    EXPECT_EQ(classic.name, "classic");
    wahkern::PresetFile tapered = classic;
    tapered.name = "tapered classic";
    // The number of travel and position pairs in use, so it must agree with the three values
    // below. The ends stay at 0 and 1 and only the middle is bent, from 0.5 to 0.2.
    tapered.settings.taper.points = 3;
    tapered.settings.taper.travel = {0, 0.5, 1};
    tapered.settings.taper.position = {0, 0.2, 1};
    spill(dir / "tapered.json", wahkern::preset_text(tapered));

    const PresetFileCase cases[] = {
        {"the saved preset as it is", false, {}, classic.settings.pedal, 0},
        {"a position, through the taper", true, {"--position", "0.5"}, 0.5, 0},
        {"a pedal file, through the taper", true, {"--pedal", "@/held.csv"}, 0.5, 0},
        {"options override the file", true, {"--position", "0.8", "--low-hz", "500"}, 0.8, 500},
    };
    const wahkern::LoadedVariant variant = wahkern::LoadedVariant::open(wahkern::default_variant());
    // Filled by the untapered row, which must stay first: compared with an empty vector,
    // `rms_difference` gives 0 and the tapered rows would fail. It is used once more after the
    // loop.
    std::vector<float> identity_at_half;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Run without -q, unlike the tests above, because the summary on standard output is
        // searched for the preset's name.
        std::vector<std::string> args = {"process", "--preset-file",
                                         dir / (c.tapered ? "tapered.json" : "classic.json")};
        for (const auto& a : c.args)
            args.push_back(a[0] == '@' ? dir / a.substr(2) : a);
        args.insert(args.end(), {dir / "in.wav", dir / "out.wav"});
        const Result r = wahwah(args);
        ASSERT_EQ(r.status, 0) << r.err;
        // The text on both sides of the name pins it whole: "; preset classic, " does not occur in
        // "; preset tapered classic, ".
        EXPECT_NE(r.out.find(std::string("; preset ") + (c.tapered ? "tapered classic" : "classic") + ", "),
                  std::string::npos)
            << r.out;

        wahkern::WahSettings settings = (c.tapered ? tapered : classic).settings;
        settings.sample_rate = 48000;
        settings.pedal = c.travel;
        if (c.low_hz > 0) settings.low_hz = c.low_hz;
        const wahkern::WahDesign d = wahkern::design(settings);
        WahState state{};
        wahkern::start_at_pedal(state, d.block);
        const auto want = run_mono(variant.mono(), d.block, state, input);
        const auto got = read_audio(dir / "out.wav").samples;
        ASSERT_EQ(got.size(), want.size());
        EXPECT_TRUE(std::memcmp(got.data(), want.data(), want.size() * sizeof(float)) == 0);
        if (!c.tapered) {
            identity_at_half = got;
        } else if (c.travel == 0.5) {
            // Needed besides the bitwise check, which would still pass if the program and `design`
            // both ignored the taper. The 0.8 row is left out: its other position and low_hz would
            // change the sound without any taper.
            EXPECT_GT(rms_difference(got, identity_at_half), 0.001) << "the taper did nothing";
        }
    }
    // The saved file plays as the preset it was saved from.
    const Result by_name = wahwah({"process", "--preset", "classic", dir / "in.wav", dir / "by-name.wav"});
    ASSERT_EQ(by_name.status, 0) << by_name.err;
    EXPECT_TRUE(read_audio(dir / "by-name.wav").samples == identity_at_half);
}

// ---------------------------------------------------------------------------------
// --library names a file, always; the summary says which file ran.

struct LibraryCase {
    const char* name;
    bool copy_here;                 // a copy of a variant library in the run's folder, as "libwahkern_athlon.so.1"
    std::vector<std::string> args;  // before IN OUT
    int status;
    // Empty stands for the summary line with the build's own library path, which is only known at
    // run time and is filled in inside the loop.
    const char* said;  // in stdout (status 0) or stderr's first line; '@' is the run's folder
};

TEST(Library, ANameIsAFileAndTheSummaryNamesTheFileThatRan)
{
    const std::string absolute_variant = fs::canonical(WAHKERN_ATHLON_LIBRARY).string();
    const LibraryCase cases[] = {
        // The build's library folder is on the library search path in every row: a bare
        // name must never be found there.
        {"a bare name is the file in the current folder, which is missing",
         false,
         {"--library", "libwahkern_athlon.so.1"},
         1,
         "--library: cannot load @/libwahkern_athlon.so.1: no such file"},
        {"a bare name is the file in the current folder",
         true,
         {"--library", "libwahkern_athlon.so.1"},
         0,
         "variant athlon (current release) from @/libwahkern_athlon.so.1\n"},
        {"a relative path with a slash is named absolute",
         true,
         {"--library", "./libwahkern_athlon.so.1"},
         0,
         "from @/libwahkern_athlon.so.1\n"},
        {"an empty name is refused", false, {"--library", ""}, 1, "--library: an empty library path"},
        {"a variant looked up by name names its file", false, {"--variant", "athlon"}, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One folder per row, so that a library copied for one row cannot satisfy another that
        // expects it to be missing.
        const TempDir dir;
        // Resolved through symbolic links, as a temporary folder may be reached through one and
        // the text is matched against the full path the program prints.
        const std::string here = fs::canonical(dir.path()).string();
        write_audio(dir / "in.wav", plucks(1, 48000, 0.1), 1, 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
        if (c.copy_here) fs::copy_file(WAHKERN_ATHLON_LIBRARY, dir / "libwahkern_athlon.so.1");
        std::vector<std::string> args = {"process"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.end(), {"in.wav", "out.wav"});
        const std::string search_path = fs::path(WAHKERN_ATHLON_LIBRARY).parent_path().string();
        // The dynamic loader searches LD_LIBRARY_PATH for names without a slash. If the bare name
        // went to it unchanged, the first row would load the build's library and exit with 0
        // instead of 1.
        const Result r = wahwah(args, dir.path().string(), {"LD_LIBRARY_PATH=" + search_path});
        EXPECT_EQ(r.status, c.status) << r.err;
        std::string said = c.said;
        if (said.empty()) said = "variant athlon (current release) from " + absolute_variant + "\n";
        if (const auto at = said.find('@'); at != std::string::npos) said.replace(at, 1, here);
        // On failure only the first line of stderr counts. Without a newline find returns npos and
        // substr takes the whole text.
        const std::string where = c.status == 0 ? r.out : r.err.substr(0, r.err.find('\n'));
        EXPECT_NE(where.find(said), std::string::npos) << where;
        EXPECT_EQ(fs::exists(dir / "out.wav"), c.status == 0);
    }
}

// ---------------------------------------------------------------------------------

TEST(Demo, RunsFromNothingAndWritesAudibleWahAndPlots)
{
    const TempDir dir;
    const Result r = wahwah({"demo"}, dir.path().string());
    ASSERT_EQ(r.status, 0) << r.err;
    const fs::path out = dir.path() / "wahwah-demo";
    const Audio dry = read_audio((out / "riff-dry.wav").string());
    EXPECT_EQ(dry.info.samplerate, 48000);
    // 48000 * 5 = 240000 frames, so the riff must last more than five seconds.
    EXPECT_GT(dry.info.frames, 48000 * 5);
    for (const char* wet : {"riff-funk-auto.wav", "riff-classic-pedal.wav", "riff-wide-lfo.wav"}) {
        SCOPED_TRACE(wet);
        EXPECT_NE(r.out.find(wet), std::string::npos);  // told where it went
        const Audio a = read_audio((out / wet).string());
        ASSERT_EQ(a.samples.size(), dry.samples.size());
        EXPECT_GT(rms_difference(a.samples, dry.samples), 0.02);
    }
    const Audio stereo = read_audio((out / "riff-stereo-funk-auto.wav").string());
    EXPECT_EQ(stereo.info.channels, 2);
    for (const char* plot : {"response-classic", "control-funk-auto"}) {
        SCOPED_TRACE(plot);
        EXPECT_TRUE(fs::exists(out / (std::string(plot) + ".dat")));
        const std::string png = slurp((out / (std::string(plot) + ".png")).string());
        // More than the 8-byte PNG signature, so the file has content after it; it also keeps the
        // substr below within the string.
        ASSERT_GT(png.size(), 8u);
        // The signature's first byte is 0x89, so the letters start at index 1.
        EXPECT_EQ(png.substr(1, 3), "PNG");
        EXPECT_NE(slurp((out / (std::string(plot) + ".svg")).string()).find("<svg"), std::string::npos);
    }
}

// Pointing WAHWAH_GNUPLOT at a path that does not exist gives the same run on machines with and
// without gnuplot. The missing program is a notice on stderr, not a failure: the status stays 0
// and the table is still written.
TEST(Plot, WritesTheDataAndSaysSoWhenGnuplotIsMissing)
{
    const TempDir dir;
    const Result r = wahwah({"plot", "response", "--preset", "wide", "-o", dir / "wide"}, ".",
                            {"WAHWAH_GNUPLOT=/nonexistent/gnuplot"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("gnuplot not found"), std::string::npos) << r.err;
    EXPECT_EQ(dir.listing(), (std::set<std::string>{"wide.dat"}));
    // Frequency then one gain column per control value; the toe curve peaks at 3.5 kHz.
    std::istringstream data(slurp(dir / "wide.dat"));
    std::string line;
    double best_f = 0, best_db = -1e9;
    while (std::getline(data, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream row(line);
        double f, g[5];
        row >> f >> g[0] >> g[1] >> g[2] >> g[3] >> g[4];
        // The stream turns false when a row has fewer than six numbers or holds something that is
        // not one, so a malformed table stops the test here.
        ASSERT_TRUE(row) << line;
        // Tracks the peak of the last gain column, the toe curve. The comparison is strict, so on
        // a tie the earlier row is kept.
        if (g[4] > best_db) best_db = g[4], best_f = f;
    }
    // As a ratio, 2 % allows 3430 to 3570 Hz. The peak found is always the frequency of some row,
    // so the tolerance also has to cover the spacing between rows.
    EXPECT_NEAR(best_f / 3500, 1.0, 0.02);
}

TEST(Plot, ControlValueOverTimeOfAFile)
{
    const TempDir dir;
    write_audio(dir / "in.wav", plucks(1, 44100, 1.0), 1, 44100, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    const Result r = wahwah({"plot", "control", dir / "in.wav", "--preset", "funk"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(dir / "in-control.dat"));
    EXPECT_TRUE(fs::exists(dir / "in-control.png"));
    EXPECT_TRUE(fs::exists(dir / "in-control.svg"));
}

TEST(Info, ListsEveryVariantWithItsEntryPointsAndTheDazSupport)
{
    const Result r = wahwah({"info", "--exports"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The expected answer is asked of this machine at run time, since it depends on the processor
    // the test runs on.
    EXPECT_NE(r.out.find(std::string("denormals-are-zero: ") + (wahkern::processor_supports_daz() ? "yes" : "no")),
              std::string::npos);
    for (const auto& v : wahkern::variant_names()) {
        EXPECT_NE(r.out.find(v + ": /"), std::string::npos) << v;
    }
    // The indent and the newline pin a complete line, so a longer symbol that merely contains this
    // name does not match.
    EXPECT_NE(r.out.find("    GuitarWahWahMproc\n"), std::string::npos);
    EXPECT_NE(r.out.find("    GuitarWahWahSproc\n"), std::string::npos);
    // Parameter types in the text mean the symbol was printed demangled, not as its raw ABI name.
    EXPECT_NE(r.out.find("ZTFixedStringBase::append_double_with_precision(double, int)"), std::string::npos);
    // One name per constructor and destructor, not one per ABI symbol.
    EXPECT_NE(r.out.find("  63 exports: 2 processing functions"), std::string::npos) << r.out;
}

// `presets` and `plot response` say each design's level against the dry sound: the
// designer's figure at heel, quarter, half, three quarters and toe of the pedal's travel
// (through the taper) or of the control value in auto mode.
std::string expected_levels(const wahkern::WahSettings& settings)
{
    const wahkern::WahDesign d = wahkern::design(settings);
    std::string text = std::string("level against dry (guitar material), ") +
                       (settings.mode == wahkern::WahMode::manual ? "pedal travel" : "control value") + " 0 to 1:";
    for (double point : {0.0, 0.25, 0.5, 0.75, 1.0}) {
        // In manual mode each point is travel and goes through the taper first: with a taper
        // bending 0.5 to 0.2, the middle figure is the level at control 0.2. In the other modes
        // the point is already the control value.
        const double control =
            settings.mode == wahkern::WahMode::manual ? wahkern::taper_position(settings.taper, point) : point;
        char number[16];
        // The sign is always printed, so 3.04 becomes " +3.0" and -0.04 becomes " -0.0". The 48000
        // has to match the rate in the settings, which the caller sets before the design is made.
        std::snprintf(number, sizeof number, " %+.1f", wahkern::level_against_dry_db(d.block, 48000, control));
        text += number;
    }
    return text + " dB";
}

TEST(Presets, EachDesignsLevelAgainstDryIsShown)
{
    const Result list = wahwah({"presets"});
    ASSERT_EQ(list.status, 0) << list.err;
    const TempDir dir;
    for (const auto& p : wahkern::presets()) {
        SCOPED_TRACE(p.name);
        wahkern::WahSettings s = p.settings;
        s.sample_rate = 48000;
        const std::string want = expected_levels(s);
        const auto at = list.out.find(p.name + ": ");
        ASSERT_NE(at, std::string::npos);
        // In the preset's own lines: up to the next line that does not start indented.
        std::size_t end = at;
        // Moves `end` from newline to newline while the next line starts with two spaces. For
        // "funk: a\n  level\nwide: b" it passes the newline at 7 and stops at 15, before "wide".
        // After the last preset it may end as npos, and the substr below then runs to the end of
        // the text.
        while ((end = list.out.find('\n', end + 1)) != std::string::npos && list.out.compare(end + 1, 2, "  ") == 0) {
        }
        EXPECT_NE(list.out.substr(at, end - at).find("\n  " + want), std::string::npos) << list.out;
        const Result plot = wahwah({"plot", "response", "--preset", p.name, "-o", dir / p.name}, ".",
                                   {"WAHWAH_GNUPLOT=/nonexistent/gnuplot"});
        ASSERT_EQ(plot.status, 0) << plot.err;
        // The same string is expected from both commands, so the list and the plot cannot drift
        // apart in figures or wording.
        EXPECT_NE(plot.out.find(want), std::string::npos) << plot.out;
    }
}

TEST(Help, NamesEveryCommandAndTheVersion)
{
    const Result help = wahwah({"--help"});
    EXPECT_EQ(help.status, 0);
    for (const char* command : {"process", "demo", "plot", "info", "presets"}) {
        EXPECT_NE(help.out.find(command), std::string::npos) << command;
    }
    // What becomes of an existing, read-only or special OUT is said where users look.
    const Result process = wahwah({"process", "--help"});
    EXPECT_EQ(process.status, 0);
    // Fragments of the help text itself, so rewording the help means updating this list.
    for (const char* promise : {"read-only OUT is", "refused", "keeps its permissions", "standard output",
                                "written straight", "RF64", "--norm"}) {
        EXPECT_NE(process.out.find(promise), std::string::npos) << promise;
    }
    // The older release's kernel exists for 32-bit x86 only: elsewhere it is not offered.
#if !defined(__i386__)
    for (const Result& r : {help, process, wahwah({"info", "--help"})}) {
        EXPECT_EQ(r.out.find("--kernel-release older"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("current or older"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("current (default) or older"), std::string::npos) << r.out;
    }
#endif
    const Result version = wahwah({"--version"});
    EXPECT_EQ(version.status, 0);
    // The literals join with the version macro at compile time, and full equality means nothing
    // else may be printed.
    EXPECT_EQ(version.out, "wahwah " WAHWAH_VERSION "\n");
}

}  // namespace
