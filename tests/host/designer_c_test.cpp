// The C interface against the C++ API it wraps: the same refusals with the same
// messages, the same blocks bit for bit, and the contract of status codes, message
// buffers and caller-owned memory.
#include <wahkern/host/designer.h>
#include <wahkern/host/preset_file.h>
#include <wahkern/host/state_start.h>
#include <wahkern/host/variant_loader.h>
#include <wahkern/wahkern_designer.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "refusal_cases.h"

namespace wahkern {
namespace {

// The C settings for `s`, field by field, written here independently of the library's
// own conversion (the bit-for-bit block comparisons below hold the two together).
wahkern_settings c_settings(const WahSettings& s)
{
    wahkern_settings c;
    // Records are compared with memcmp further down, so padding and reserved words count as well.
    // Clearing the raw bytes first covers what the assignments below do not reach.
    std::memset(&c, 0, sizeof c);
    // Set after the clearing, which would otherwise leave it 0. The library reads this word to
    // learn which layout the caller has.
    c.size = sizeof c;
    c.mode = s.mode == WahMode::manual ? WAHKERN_MODE_MANUAL : WAHKERN_MODE_AUTOMATIC;
    c.bypass = s.bypass;
    c.match_level = s.match_level;
    c.sample_rate = s.sample_rate;
    c.low_hz = s.low_hz;
    c.high_hz = s.high_hz;
    c.q_low = s.q.low;
    c.q_high = s.q.high;
    c.lowpass_gain_low = s.lowpass_gain.low;
    c.lowpass_gain_high = s.lowpass_gain.high;
    c.bandpass_gain_low = s.bandpass_gain.low;
    c.bandpass_gain_high = s.bandpass_gain.high;
    c.highpass_gain_low = s.highpass_gain.low;
    c.highpass_gain_high = s.highpass_gain.high;
    c.output_gain_db = s.output_gain_db;
    c.pedal = s.pedal;
    c.sensitivity_db = s.sensitivity_db;
    c.floor_dbfs = s.floor_dbfs;
    c.ceiling_dbfs = s.ceiling_dbfs;
    c.detector_low_hz = s.detector_low_hz;
    c.detector_high_hz = s.detector_high_hz;
    c.attack_ms = s.attack_ms;
    c.release_ms = s.release_ms;
    c.detector_mix = s.detector_mix;
    c.taper_points = s.taper.points;
    // Copies the unused entries beyond taper_points too, since a whole-record comparison would
    // notice a difference there.
    for (int i = 0; i < PedalTaper::kMaxPoints; ++i) {
        c.taper_travel[i] = s.taper.travel[size_t(i)];
        c.taper_position[i] = s.taper.position[size_t(i)];
    }
    return c;
}

// A manual design whose pedal goes through a taper that is not the identity.
WahSettings tapered()
{
    WahSettings s = find_preset("classic").settings;
    s.mode = WahMode::manual;
    s.pedal = 0.7;
    // Half travel reaches position 0.3 rather than 0.5, so code that skips the taper gives a
    // visibly different block.
    s.taper.points = 3;
    s.taper.travel = {0, 0.5, 1};
    s.taper.position = {0, 0.3, 1};
    return s;
}

// An empty record that asks to be filled whole (its size set on entry).
wahkern_settings whole_record()
{
    wahkern_settings s{};
    s.size = sizeof s;
    return s;
}

// Compares representations, not values: padding counts, 0.0 and -0.0 differ, and a NaN equals
// another with the same bits. Both sides must therefore have been filled in the same way, down to
// the padding.
template <typename T> bool same_bytes(const T& a, const T& b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// A block filled with a pattern, to see that a failed call leaves it as it was.
template <typename T> T patterned()
{
    T t;
    std::memset(&t, 0xA5, sizeof t);
    return t;
}

// The C++ exception text serves as the reference. Each case spoils default settings, is refused by
// design(), and must then be refused by the mono and the stereo C call with exactly that text.
TEST(DesignerC, RefusesWhatTheCppApiRefusesWithTheSameMessage)
{
    for (const Refusal& r : refusal_cases()) {
        SCOPED_TRACE(r.what);
        WahSettings s;
        r.spoil(s);
        std::string cpp_message;
        try {
            design(s);
            // Reached when design() did not throw. The failure is not fatal, so the C calls below
            // still run, against an empty reference message.
            ADD_FAILURE() << "the C++ API accepted it";
        } catch (const DesignError& e) {
            cpp_message = e.what();
        }
        // Converted after the spoiling, so both interfaces get the same bad value.
        const wahkern_settings c = c_settings(s);
        WahCoefficients block = patterned<WahCoefficients>();
        WahStereoCoefficients stereo = patterned<WahStereoCoefficients>();
        char message[512];
        EXPECT_EQ(wahkern_design_mono(&c, &block, nullptr, message, sizeof message), WAHKERN_REFUSED);
        EXPECT_EQ(std::string(message), cpp_message);
        // Checks the listed fragment against the C++ text. As the C message was just found equal
        // to it, the fragment is there too.
        EXPECT_NE(cpp_message.find(r.message), std::string::npos) << cpp_message;
        EXPECT_TRUE(same_bytes(block, patterned<WahCoefficients>())) << "a refused design wrote the block";
        EXPECT_EQ(wahkern_design_stereo(&c, &stereo, nullptr, message, sizeof message), WAHKERN_REFUSED);
        EXPECT_EQ(std::string(message), cpp_message);
        EXPECT_TRUE(same_bytes(stereo, patterned<WahStereoCoefficients>()));
    }
}

// What only the C interface can be handed: null pointers, a settings struct of another
// size, values the C++ types cannot hold.
TEST(DesignerC, RefusesMalformedArgumentsWithAStatusAndAMessage)
{
    // The status tells two kinds of fault apart: WAHKERN_INVALID_ARGUMENT for a record that cannot
    // be read as given, WAHKERN_REFUSED for a readable record holding a value that is not allowed.
    struct Case {
        const char* what;
        void (*spoil)(wahkern_settings&);
        wahkern_status status;
        const char* message;
    };
    // Two sizes are readable, 448 bytes for the full record and 184 for the layout without the
    // taper. 176 lies below both, 192 between them, and sizeof s + 8 = 456 above, so a check of
    // the form "at least" or "at most" would let one of them through.
    const Case cases[] = {
        {"size of an older or foreign struct", [](wahkern_settings& s) { s.size = 176; }, WAHKERN_INVALID_ARGUMENT,
         "settings size = 176 bytes: this library"},
        {"size of a newer struct", [](wahkern_settings& s) { s.size = sizeof s + 8; }, WAHKERN_INVALID_ARGUMENT,
         "settings size = 456 bytes"},
        {"size between the two layouts", [](wahkern_settings& s) { s.size = 192; }, WAHKERN_INVALID_ARGUMENT,
         "settings size = 192 bytes: this library (wahkern " WAHKERN_TEST_PROJECT_VERSION ") reads 448 or 184"},
        {"second reserved word used", [](wahkern_settings& s) { s.reserved2 = 1; }, WAHKERN_INVALID_ARGUMENT,
         "settings reserved2 = 1: must be 0"},
        {"size never set", [](wahkern_settings& s) { s.size = 0; }, WAHKERN_INVALID_ARGUMENT, "settings size = 0"},
        {"match_level neither 0 nor 1", [](wahkern_settings& s) { s.match_level = 3; }, WAHKERN_REFUSED,
         "match_level = 3: must be 0 or 1"},
        {"unknown mode", [](wahkern_settings& s) { s.mode = 2; }, WAHKERN_REFUSED,
         "mode = 2: must be WAHKERN_MODE_AUTOMATIC (0) or WAHKERN_MODE_MANUAL (1)"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        wahkern_settings s = whole_record();
        // Starting from valid defaults leaves the spoiled field as the one thing wrong.
        ASSERT_EQ(wahkern_default_settings(&s), WAHKERN_OK);
        k.spoil(s);
        WahCoefficients block = patterned<WahCoefficients>();
        char message[256];
        EXPECT_EQ(wahkern_design_mono(&s, &block, nullptr, message, sizeof message), k.status);
        EXPECT_NE(std::string(message).find(k.message), std::string::npos) << message;
        EXPECT_TRUE(same_bytes(block, patterned<WahCoefficients>()));
    }

    wahkern_settings s = whole_record();
    wahkern_default_settings(&s);
    WahCoefficients block{};
    char message[256];
    // The message names the argument that was null, which is how a caller with several pointers
    // finds the wrong one.
    EXPECT_EQ(wahkern_design_mono(nullptr, &block, nullptr, message, sizeof message), WAHKERN_INVALID_ARGUMENT);
    EXPECT_STREQ(message, "settings: a null pointer");
    EXPECT_EQ(wahkern_design_mono(&s, nullptr, nullptr, message, sizeof message), WAHKERN_INVALID_ARGUMENT);
    EXPECT_STREQ(message, "block: a null pointer");
    EXPECT_EQ(wahkern_default_settings(nullptr), WAHKERN_INVALID_ARGUMENT);
    // No message buffer at all is allowed.
    EXPECT_EQ(wahkern_design_mono(nullptr, &block, nullptr, nullptr, 0), WAHKERN_INVALID_ARGUMENT);
}

// Takes the full text from a large buffer first, then repeats the same refused call with smaller
// ones and compares against a prefix of it.
TEST(DesignerC, MessageIsCutToTheCallersBufferAndAlwaysTerminated)
{
    wahkern_settings s = whole_record();
    wahkern_default_settings(&s);
    // Far outside what is accepted, simply to obtain a refusal with a message.
    s.q_high = 1e9;
    WahCoefficients block{};
    char full[512];
    ASSERT_EQ(wahkern_design_mono(&s, &block, nullptr, full, sizeof full), WAHKERN_REFUSED);
    // The largest small buffer is 12 bytes, so a longer message makes sure that the loop below
    // really cuts it.
    ASSERT_GT(std::strlen(full), 12u);

    // A buffer of one byte holds only the terminator; the byte after the buffer stays.
    for (size_t size : {size_t(1), size_t(2), size_t(12)}) {
        char small[16];
        // Filling with 'x' makes a byte written past the given size visible. The array has 16
        // bytes, so small[size] stays inside it even for size 12.
        std::memset(small, 'x', sizeof small);
        EXPECT_EQ(wahkern_design_mono(&s, &block, nullptr, small, size), WAHKERN_REFUSED);
        // One byte goes to the terminator: size 12 keeps 11 characters, size 2 keeps one, and size
        // 1 gives the empty string.
        EXPECT_EQ(std::string(small), std::string(full).substr(0, size - 1)) << size;
        EXPECT_EQ(small[size], 'x') << "written beyond a buffer of " << size;
    }

    // Deliberately without a terminator, hence the explicit length of 4 in the comparison below.
    char untouched[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(wahkern_design_mono(&s, &block, nullptr, untouched, 0), WAHKERN_REFUSED);
    EXPECT_EQ(std::string(untouched, 4), "abcd") << "a zero-sized buffer was written";

    // Success leaves an empty message.
    s.q_high = 6;
    // Old text in the buffer shows that the successful call itself clears it.
    std::strcpy(full, "stale");
    EXPECT_EQ(wahkern_design_mono(&s, &block, nullptr, full, sizeof full), WAHKERN_OK);
    EXPECT_STREQ(full, "");
}

// Gives three rates for each preset, then three more designs: one with many fields changed, one
// with a taper and the plain defaults. A field that the C conversion dropped would show up when
// its value differs from the default.
std::vector<WahSettings> designs_to_compare()
{
    std::vector<WahSettings> list;
    for (const Preset& p : presets()) {
        for (double rate : {44100.0, 48000.0, 96000.0}) {
            WahSettings s = p.settings;
            s.sample_rate = rate;
            list.push_back(s);
        }
    }
    WahSettings odd = presets().front().settings;  // every field away from its preset value
    odd.detector_mix = 0.3;
    odd.bypass = true;
    odd.pedal = 0.125;
    odd.sensitivity_db = 12;
    odd.floor_dbfs = -70;
    odd.ceiling_dbfs = -6;
    odd.detector_low_hz = 60;
    odd.detector_high_hz = 2000;
    odd.highpass_gain = {0.5, 0.25};
    list.push_back(odd);
    list.push_back(tapered());
    list.push_back(WahSettings{});
    return list;
}

// Designs through both interfaces and compares bytes. This also ties c_settings above to the
// library's own conversion, since a field mapped wrongly in one of them changes the block.
TEST(DesignerC, DesignsTheSameBlocksAsTheCppApiBitForBit)
{
    for (const WahSettings& s : designs_to_compare()) {
        SCOPED_TRACE(std::to_string(s.sample_rate) + " Hz, " + std::to_string(s.low_hz) + " to " +
                     std::to_string(s.high_hz) + " Hz");
        const WahDesign d = design(s);
        const wahkern_settings c = c_settings(s);
        WahCoefficients mono{};
        WahStereoCoefficients stereo{};
        // Starts at -1 so that an output the call never wrote does not pass for a result.
        double fit = -1, stereo_fit = -1;
        char message[256];
        ASSERT_EQ(wahkern_design_mono(&c, &mono, &fit, message, sizeof message), WAHKERN_OK) << message;
        ASSERT_EQ(wahkern_design_stereo(&c, &stereo, &stereo_fit, message, sizeof message), WAHKERN_OK) << message;
        EXPECT_TRUE(same_bytes(mono, d.block));
        const WahStereoCoefficients expected = d.stereo_block();
        EXPECT_TRUE(same_bytes(stereo, expected));
        // Exact equality rather than a tolerance, because the C call is meant to hand on the very
        // number the C++ design computed.
        EXPECT_EQ(fit, d.fit_error_cents);
        EXPECT_EQ(stereo_fit, d.fit_error_cents);
    }
}

TEST(DesignerC, DefaultsAndPresetsAreTheCppOnes)
{
    wahkern_settings defaults = whole_record();
    ASSERT_EQ(wahkern_default_settings(&defaults), WAHKERN_OK);
    const wahkern_settings expected = c_settings(WahSettings{});
    // Holds for the whole record, so the library has to fill reserved words and unused taper
    // entries with the same bytes as c_settings does.
    EXPECT_TRUE(same_bytes(defaults, expected));

    // Fatal on a mismatch, because the loop indexes the C++ list with the C count.
    ASSERT_EQ(wahkern_preset_count(), int32_t(presets().size()));
    for (int32_t i = 0; i < wahkern_preset_count(); ++i) {
        const Preset& p = presets()[size_t(i)];
        EXPECT_EQ(std::string(wahkern_preset_name(i)), p.name);
        EXPECT_EQ(std::string(wahkern_preset_description(i)), p.description);
        wahkern_settings s = whole_record();
        char message[256];
        // The index yields the name, and the settings are then looked up by that name, so both
        // routes must lead to the same preset.
        ASSERT_EQ(wahkern_preset_settings(p.name.c_str(), &s, message, sizeof message), WAHKERN_OK);
        const wahkern_settings want = c_settings(p.settings);
        EXPECT_TRUE(same_bytes(s, want)) << p.name;
    }
    // One below the first index and one past the last both give null instead of a name, which lets
    // a caller probe without a message buffer.
    EXPECT_EQ(wahkern_preset_name(-1), nullptr);
    EXPECT_EQ(wahkern_preset_name(wahkern_preset_count()), nullptr);

    std::string cpp_message;
    // An unknown name makes find_preset throw, and the text of that exception is what the C call
    // must repeat.
    try {
        find_preset("cocked");
    } catch (const std::invalid_argument& e) {
        cpp_message = e.what();
    }
    // The pattern fills the size word as well, and the refused lookup must leave the entire record
    // as it was.
    wahkern_settings s = patterned<wahkern_settings>();
    char message[256];
    EXPECT_EQ(wahkern_preset_settings("cocked", &s, message, sizeof message), WAHKERN_INVALID_ARGUMENT);
    EXPECT_EQ(std::string(message), cpp_message);
    EXPECT_TRUE(same_bytes(s, patterned<wahkern_settings>()));
}

// One block is designed once and then moved from position to position. After every move it must
// equal a block designed afresh with that pedal value, so set_pedal may leave nothing behind from
// the previous position.
TEST(DesignerC, NewPedalPositionGivesTheBlockARedesignWould)
{
    WahSettings s = find_preset("classic").settings;
    const wahkern_settings c = c_settings(s);
    WahCoefficients block{};
    ASSERT_EQ(wahkern_design_mono(&c, &block, nullptr, nullptr, 0), WAHKERN_OK);
    for (double position : {0.0, 0.001, 0.3, 0.7071, 1.0}) {
        s.pedal = position;
        ASSERT_EQ(wahkern_block_set_pedal(&block, position), WAHKERN_OK);
        EXPECT_TRUE(same_bytes(block, design(s).block)) << position;
    }
    // The block now stands at position 1.0, the last one in the loop above, and the refused calls
    // must leave it there.
    const WahCoefficients before = block;
    // NaN is included because it fails every ordered comparison: a test written as "below 0 or
    // above 1" would let it through.
    for (double position : {-0.01, 1.01, std::numeric_limits<double>::quiet_NaN()}) {
        EXPECT_EQ(wahkern_block_set_pedal(&block, position), WAHKERN_INVALID_ARGUMENT) << position;
        EXPECT_TRUE(same_bytes(block, before)) << position;
    }
    EXPECT_EQ(wahkern_block_set_pedal(nullptr, 0.5), WAHKERN_INVALID_ARGUMENT);

    // Any non-zero value means bypass, and 7 must be stored just as true would be, or the bytes
    // would differ from the redesign below.
    ASSERT_EQ(wahkern_block_set_bypass(&block, 7), WAHKERN_OK);
    // The pedal in s is still 1.0 from the loop, which is where the block stands too, so bypass is
    // the one change between the two.
    s.bypass = true;
    EXPECT_TRUE(same_bytes(block, design(s).block));
}

// Evaluates the same block through both interfaces at both ends and the middle of the control
// range, and expects identical doubles, as the C functions should add no arithmetic of their own.
TEST(DesignerC, ResponseAndCentreAreTheCppFunctions)
{
    WahSettings s = find_preset("wide").settings;
    const WahCoefficients block = design(s).block;
    for (double control : {0.0, 0.5, 1.0}) {
        EXPECT_EQ(wahkern_block_centre_hz(&block, s.sample_rate, control),
                  block_centre_hz(block, s.sample_rate, control));
        for (double f : {100.0, 1000.0, 5000.0}) {
            EXPECT_EQ(wahkern_magnitude_response(&block, s.sample_rate, control, f),
                      magnitude_response(block, s.sample_rate, control, f));
        }
    }
    WahState state{};
    // 0.625 is 5/8, exact in a float, so widening to double loses nothing and the comparison can
    // be exact.
    state.smooth4 = 0.625f;
    EXPECT_EQ(wahkern_state_control(&state), 0.625);
}

TEST(DesignerC, VersionIsTheProjects)
{
    EXPECT_STREQ(wahkern_designer_version(), WAHKERN_TEST_PROJECT_VERSION);
}

// Walks the variant lists of both releases, then opens each current variant through the C loader
// and the C++ one and runs the same input through both. The counts are fatal checks because the
// loops below index the C++ lists with them.
TEST(DesignerC, LoadsEveryVariantAndProcessesAsTheCppLoader)
{
    ASSERT_EQ(wahkern_variant_count(WAHKERN_RELEASE_CURRENT), int32_t(variant_names().size()));
    ASSERT_EQ(wahkern_variant_count(WAHKERN_RELEASE_OLDER), int32_t(variant_names(Release::older).size()));
    // A release number that does not exist has no variants: the count is 0, so a loop over it
    // simply does nothing.
    EXPECT_EQ(wahkern_variant_count(2), 0);
    EXPECT_EQ(std::string(wahkern_default_variant(WAHKERN_RELEASE_CURRENT)), default_variant());
    EXPECT_EQ(std::string(wahkern_default_variant(WAHKERN_RELEASE_OLDER)), default_variant(Release::older));
    for (int32_t i = 0; i < wahkern_variant_count(WAHKERN_RELEASE_OLDER); ++i) {
        EXPECT_EQ(std::string(wahkern_variant_name(WAHKERN_RELEASE_OLDER, i)),
                  variant_names(Release::older)[size_t(i)]);
    }
    // The two loaders share this one block, which leaves the loaded code as the thing under
    // comparison.
    const WahCoefficients block = design(find_preset("funk").settings).block;
    for (int32_t i = 0; i < wahkern_variant_count(WAHKERN_RELEASE_CURRENT); ++i) {
        const std::string name = wahkern_variant_name(WAHKERN_RELEASE_CURRENT, i);
        SCOPED_TRACE(name);
        EXPECT_EQ(std::string(wahkern_variant_file(name.c_str())), variant_library_file(name));
        // Zeroed, as opening into a record that is still open is refused.
        wahkern_variant loaded{};
        char message[512];
        ASSERT_EQ(wahkern_variant_open(name.c_str(), WAHKERN_RELEASE_CURRENT, WAHKERN_TEST_VARIANT_DIR, &loaded,
                                       message, sizeof message),
                  WAHKERN_OK)
            << message;
        EXPECT_EQ(loaded.release, WAHKERN_RELEASE_CURRENT);
        const LoadedVariant cpp = LoadedVariant::open(name, WAHKERN_TEST_VARIANT_DIR);
        std::vector<float> in(512), out_c(512), out_cpp(512);
        // A sine of amplitude 0.5 with a period of about 126 samples (2 pi / 0.05), so the 512
        // samples hold roughly four cycles.
        for (size_t k = 0; k < in.size(); ++k)
            in[k] = float(0.5 * std::sin(0.05 * double(k)));
        // The kernel carries its history in the state, so each run needs one of its own. Sharing
        // it would start the second run where the first ended.
        WahState state_c{}, state_cpp{};
        PortBuffer i{in.data(), 1, 1, 0, 0}, oc{out_c.data(), 1, 1, 0, 0}, op{out_cpp.data(), 1, 1, 0, 0};
        loaded.mono(&i, 1, 512, &oc, 1, 0, &block, &state_c);
        cpp.mono()(&i, 1, 512, &op, 1, 0, &block, &state_cpp);
        // Compares all 512 samples for exact equality, since both runs should execute the same
        // library on the same data.
        EXPECT_EQ(out_c, out_cpp);
        EXPECT_NE(loaded.stereo, nullptr);
        wahkern_variant_close(&loaded);
        // Closing resets the handle to null, the sign by which the caller can tell that nothing is
        // loaded.
        EXPECT_EQ(loaded.handle, nullptr);
        wahkern_variant_close(&loaded);  // a second close is harmless
    }

    // One record serves all the failing calls that follow. The final check on its handle shows
    // that none of them left a library open in it.
    wahkern_variant loaded{};
    char message[512];
    EXPECT_EQ(wahkern_variant_open("pentium5", WAHKERN_RELEASE_CURRENT, nullptr, &loaded, message, sizeof message),
              WAHKERN_INVALID_ARGUMENT);
    EXPECT_NE(std::string(message).find("unknown variant 'pentium5' of the current release (known: generic, "),
              std::string::npos)
        << message;
    // "generic" exists in the current release but not in the older one, so a name is looked up
    // within the release asked for.
    EXPECT_EQ(wahkern_variant_open("generic", WAHKERN_RELEASE_OLDER, nullptr, &loaded, message, sizeof message),
              WAHKERN_INVALID_ARGUMENT);
    EXPECT_NE(std::string(message).find("of the older release"), std::string::npos) << message;
    EXPECT_EQ(wahkern_variant_open("generic", 7, nullptr, &loaded, message, sizeof message), WAHKERN_INVALID_ARGUMENT);
    EXPECT_NE(std::string(message).find("release = 7"), std::string::npos) << message;
    // Name and release are valid here and the folder is not, which is why the status changes from
    // WAHKERN_INVALID_ARGUMENT to WAHKERN_LOAD_FAILED.
    EXPECT_EQ(wahkern_variant_open("generic", WAHKERN_RELEASE_CURRENT, "/nonexistent-wahkern-dir", &loaded, message,
                                   sizeof message),
              WAHKERN_LOAD_FAILED);
    EXPECT_NE(std::string(message).find("nonexistent-wahkern-dir"), std::string::npos) << message;
    EXPECT_EQ(loaded.handle, nullptr);
}

// A host may reuse one buffer for an input string and the message: every input is read
// before the message is written.
TEST(DesignerC, ReadsEveryInputBeforeWritingTheMessage)
{
    const std::string dir = WAHKERN_TEST_VARIANT_DIR;
    // Each call gets one buffer as both its input string and its message buffer. If the message
    // were started or cleared before the input had been read, the call would see an empty or
    // altered name.
    struct Case {
        const char* what;
        std::string in_buffer;
        // A plain function pointer, so the lambdas cannot capture. The variant folder in dir
        // reaches its call through in_buffer instead.
        wahkern_status (*call)(char* buffer, size_t size, wahkern_variant& loaded, wahkern_settings& settings);
        wahkern_status status;
        std::string said;  // in the message, or (on success) in the loaded file's path
    };
    // Successful calls matter as much as refused ones, because success writes an empty message and
    // so destroys the input string as well.
    const Case cases[] = {
        {"preset name", "funk",
         [](char* b, size_t n, wahkern_variant&, wahkern_settings& s) { return wahkern_preset_settings(b, &s, b, n); },
         WAHKERN_OK, ""},
        {"unknown preset name", "nosuch",
         [](char* b, size_t n, wahkern_variant&, wahkern_settings& s) { return wahkern_preset_settings(b, &s, b, n); },
         WAHKERN_INVALID_ARGUMENT, "nosuch"},
        {"variant name", "athlon",
         [](char* b, size_t n, wahkern_variant& v, wahkern_settings&) {
             return wahkern_variant_open(b, WAHKERN_RELEASE_CURRENT, WAHKERN_TEST_VARIANT_DIR, &v, b, n);
         },
         WAHKERN_OK, variant_library_file("athlon")},
        {"unknown variant name", "pentium5",
         [](char* b, size_t n, wahkern_variant& v, wahkern_settings&) {
             return wahkern_variant_open(b, WAHKERN_RELEASE_CURRENT, WAHKERN_TEST_VARIANT_DIR, &v, b, n);
         },
         WAHKERN_INVALID_ARGUMENT, "unknown variant 'pentium5'"},
        {"folder", dir,
         [](char* b, size_t n, wahkern_variant& v, wahkern_settings&) {
             return wahkern_variant_open("generic", WAHKERN_RELEASE_CURRENT, b, &v, b, n);
         },
         WAHKERN_OK, variant_library_file("generic")},
        {"missing folder", "nonexistent-wahkern-folder",
         [](char* b, size_t n, wahkern_variant& v, wahkern_settings&) {
             return wahkern_variant_open("generic", WAHKERN_RELEASE_CURRENT, b, &v, b, n);
         },
         WAHKERN_LOAD_FAILED, "nonexistent-wahkern-folder"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        char buffer[1024];
        // Puts the input into the shared buffer, where the call finds it and later overwrites it
        // with its message.
        std::snprintf(buffer, sizeof buffer, "%s", k.in_buffer.c_str());
        wahkern_variant loaded{};
        wahkern_settings settings = whole_record();
        ASSERT_EQ(k.call(buffer, sizeof buffer, loaded, settings), k.status) << buffer;
        // For a refused call, finding the input repeated in the message proves that it was read
        // intact.
        if (k.status != WAHKERN_OK) {
            EXPECT_NE(std::string(buffer).find(k.said), std::string::npos) << buffer;
            continue;
        }
        EXPECT_STREQ(buffer, "");
        // Tells the two kinds of successful call apart: opening a variant sets the handle, while
        // reading a preset leaves the record zeroed.
        if (loaded.handle) {
            EXPECT_NE(std::string(loaded.file).find(k.said), std::string::npos) << loaded.file;
            wahkern_variant_close(&loaded);
        } else {
            // Fetches the same preset without a message buffer, so nothing overlaps, and uses it
            // as the reference.
            wahkern_settings funk = whole_record();
            ASSERT_EQ(wahkern_preset_settings("funk", &funk, nullptr, 0), WAHKERN_OK);
            EXPECT_TRUE(same_bytes(settings, funk));
        }
    }
}

// Follows one record through open, a refused second open, close, and a close of a stale copy, then
// does the same with a record of meaningless bytes. Open and close must both recognise a live
// record by more than a non-null handle.
TEST(DesignerC, OpeningIntoAnOpenRecordIsRefusedAndCloseLeavesAloneWhatItDidNotOpen)
{
    wahkern_variant loaded{};
    char message[1024];
    ASSERT_EQ(wahkern_variant_open("generic", WAHKERN_RELEASE_CURRENT, WAHKERN_TEST_VARIANT_DIR, &loaded, message,
                                   sizeof message),
              WAHKERN_OK)
        << message;
    // A byte copy of the open record, used to show that the refused second open changed nothing.
    const wahkern_variant before = loaded;
    // Accepting this would overwrite the handle of the first library, and the caller could no
    // longer close it.
    EXPECT_EQ(wahkern_variant_open("athlon", WAHKERN_RELEASE_CURRENT, WAHKERN_TEST_VARIANT_DIR, &loaded, message,
                                   sizeof message),
              WAHKERN_INVALID_ARGUMENT);
    EXPECT_NE(std::string(message).find("a record that is still open"), std::string::npos) << message;
    EXPECT_TRUE(same_bytes(loaded, before)) << "the open record was changed";
    EXPECT_NE(std::string(loaded.file).find(variant_library_file("generic")), std::string::npos);

    // A copy of a closed record, and records never opened (uninitialised memory, as a C
    // host declaring one without an initialiser has), are left alone by close and can be
    // opened into.
    const wahkern_variant copy = loaded;
    wahkern_variant_close(&loaded);
    wahkern_variant stale = copy;
    // Going by the handle alone would release the same library a second time. The record must be
    // recognised as no longer open and its bytes left alone.
    wahkern_variant_close(&stale);
    EXPECT_TRUE(same_bytes(stale, copy)) << "a record already closed was closed again";
    // Every byte is 0xA5, so the handle is non-null here too, though nothing was ever opened.
    wahkern_variant garbage = patterned<wahkern_variant>();
    wahkern_variant_close(&garbage);
    EXPECT_TRUE(same_bytes(garbage, patterned<wahkern_variant>()));
    // The meaningless bytes must not be taken for an open record either, or a caller who did not
    // initialise it would be refused.
    EXPECT_EQ(wahkern_variant_open("generic", WAHKERN_RELEASE_CURRENT, WAHKERN_TEST_VARIANT_DIR, &garbage, message,
                                   sizeof message),
              WAHKERN_OK)
        << message;
    wahkern_variant_close(&garbage);
    EXPECT_EQ(garbage.handle, nullptr);
}

// Names and folders the caller passed come back with their control characters escaped:
// the message is safe to print to a terminal.
TEST(DesignerC, EscapesControlCharactersInCallerTextItRepeats)
{
    // Each text is passed as a preset name, a variant name and a folder, as these are three
    // separate routes by which caller text gets into a message.
    struct Case {
        const char* what;
        const char* text;
        const char* shown;  // how the message writes it
    };
    const Case cases[] = {
        {"escape sequence", "\x1b[31mred", "\\x1b[31mred"},
        {"bell and newline", "a\ab\nc", "a\\x07b\\x0ac"},
        {"C1 control (CSI)",
         "x\xc2\x9b"
         "2J",
         "x\\u009b2J"},
        {"right-to-left override",
         "abc\xe2\x80\xae"
         "fed",
         "abc\\u202efed"},
        {"byte that is not UTF-8", "caf\xff", "caf\\xff"},
        {"letters outside ASCII stay", "caf\xc3\xa9", "caf\xc3\xa9"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        char message[1024];
        wahkern_settings s = whole_record();
        EXPECT_EQ(wahkern_preset_settings(k.text, &s, message, sizeof message), WAHKERN_INVALID_ARGUMENT);
        EXPECT_NE(std::string(message).find(k.shown), std::string::npos) << message;
        wahkern_variant v{};
        EXPECT_EQ(wahkern_variant_open(k.text, WAHKERN_RELEASE_CURRENT, nullptr, &v, message, sizeof message),
                  WAHKERN_INVALID_ARGUMENT);
        EXPECT_NE(std::string(message).find(k.shown), std::string::npos) << message;
        // The text is a folder this time and the variant name is valid, so the call gets as far as
        // loading and fails there.
        EXPECT_EQ(wahkern_variant_open("generic", WAHKERN_RELEASE_CURRENT, k.text, &v, message, sizeof message),
                  WAHKERN_LOAD_FAILED);
        EXPECT_NE(std::string(message).find(k.shown), std::string::npos) << message;
        // Where char is signed, the bytes of a multi-byte UTF-8 character are negative. The test
        // for >= 0 keeps them from being counted as control characters below 0x20.
        for (const char* c = message; *c; ++c)
            EXPECT_FALSE(*c >= 0 && *c < 0x20) << message;
    }
}

TEST(DesignerC, StatusTextSaysWhatEachStatusMeans)
{
    const wahkern_status statuses[] = {WAHKERN_OK,          WAHKERN_REFUSED,       WAHKERN_INVALID_ARGUMENT,
                                       WAHKERN_LOAD_FAILED, WAHKERN_OUT_OF_MEMORY, WAHKERN_INTERNAL_ERROR};
    std::vector<std::string> texts;
    for (wahkern_status status : statuses) {
        // Fatal when null, because the next line builds a std::string from the pointer.
        ASSERT_NE(wahkern_status_text(status), nullptr);
        texts.push_back(wahkern_status_text(status));
        EXPECT_FALSE(texts.back().empty());
        // Counting the newest text among those gathered so far must give 1, so two statuses
        // sharing one text fail at the second of them.
        EXPECT_EQ(std::count(texts.begin(), texts.end(), texts.back()), 1) << texts.back();
    }
    EXPECT_EQ(std::string(wahkern_status_text(WAHKERN_LOAD_FAILED)), "a variant library could not be loaded");
    // Values outside the known statuses still yield printable text rather than null, so a caller
    // can pass on whatever number it holds.
    for (wahkern_status unknown : {-1, 6, std::numeric_limits<int32_t>::max()}) {
        EXPECT_STREQ(wahkern_status_text(unknown), "not a status of this library");
    }
}

// A block stores the position after the taper, so moving the pedal takes two steps:
// wahkern_taper_position turns travel into position, and wahkern_block_set_pedal stores it.
// Together they must give the bytes of a full design at that travel.
TEST(DesignerC, PedalTravelGoesThroughTheRecordsTaperAsInADesign)
{
    const WahSettings s = tapered();
    const wahkern_settings c = c_settings(s);
    WahCoefficients designed{};
    ASSERT_EQ(wahkern_design_mono(&c, &designed, nullptr, nullptr, 0), WAHKERN_OK);
    for (double travel : {0.0, 0.1, 0.5, 0.7, 0.93, 1.0}) {
        SCOPED_TRACE(travel);
        WahSettings at = s;
        at.pedal = travel;
        const WahCoefficients want = design(at).block;
        // Each travel starts from a copy of the original design, so no result depends on the
        // travel before it.
        WahCoefficients moved = designed;
        ASSERT_EQ(wahkern_block_set_pedal(&moved, wahkern_taper_position(&c, travel)), WAHKERN_OK);
        EXPECT_TRUE(same_bytes(moved, want));
        EXPECT_EQ(wahkern_taper_position(&c, travel), taper_position(s.taper, travel));
    }
    // Travel beyond either end is held at the end: -1.0 gives position 0.0 and 2.0 gives 1.0.
    EXPECT_EQ(wahkern_taper_position(&c, -1.0), 0.0);
    EXPECT_EQ(wahkern_taper_position(&c, 2.0), 1.0);

    // The identity, and a record of the layout before the taper: travel is the position.
    wahkern_settings plain = c_settings(WahSettings{});
    EXPECT_EQ(wahkern_taper_position(&plain, 0.3), 0.3);
    // The three taper points are still in memory here, but the size says that the record ends
    // before them. They must be ignored, so 0.3 comes back as 0.3.
    plain = c;
    plain.size = WAHKERN_SETTINGS_SIZE_WITHOUT_TAPER;
    EXPECT_EQ(wahkern_taper_position(&plain, 0.3), 0.3);

    // Not a number, for wahkern_block_set_pedal to refuse.
    wahkern_settings bad = c;
    // A taper needs a point at each end, so a count of 1 describes none, and a count one above the
    // maximum would run past the arrays. Both yield NaN, as this function has no status to return.
    bad.taper_points = 1;
    EXPECT_TRUE(std::isnan(wahkern_taper_position(&bad, 0.5)));
    bad.taper_points = WAHKERN_TAPER_MAX_POINTS + 1;
    EXPECT_TRUE(std::isnan(wahkern_taper_position(&bad, 0.5)));
    bad = c;
    // 192 matches neither layout, so it is unknown which fields are present and the taper cannot
    // be read.
    bad.size = 192;
    EXPECT_TRUE(std::isnan(wahkern_taper_position(&bad, 0.5)));
    EXPECT_TRUE(std::isnan(wahkern_taper_position(nullptr, 0.5)));
    // A travel that is itself NaN stays NaN instead of being held at one of the ends.
    EXPECT_TRUE(std::isnan(wahkern_taper_position(&c, std::nan(""))));
}

TEST(DesignerC, ARecordOfTheLayoutBeforeTheTaperStillWorks)
{
    // A caller built against that header: its record ends at byte 184, and nothing past
    // it is read or written.
    struct Older {
        // The first 184 bytes are what the older caller owns. The 264 after them (448 - 184) stand
        // for its neighbouring memory and keep the pattern if the library respects the size.
        unsigned char record[WAHKERN_SETTINGS_SIZE_WITHOUT_TAPER];
        unsigned char after[sizeof(wahkern_settings) - WAHKERN_SETTINGS_SIZE_WITHOUT_TAPER];
    };
    Older older;
    std::memset(&older, 0xA5, sizeof older);
    // Views the short record through the current type, as happens when an older caller passes its
    // pointer to this library.
    wahkern_settings* record = reinterpret_cast<wahkern_settings*>(&older);
    // (And one whose size was never set, as a zeroed record of that header has.)
    for (uint32_t size_on_entry : {uint32_t(WAHKERN_SETTINGS_SIZE_WITHOUT_TAPER), uint32_t(0)}) {
        // Set again for each pass, because the calls below leave 184 in it. The pass that begins
        // with 0 must be treated as the older layout, not as the full one.
        record->size = size_on_entry;
        ASSERT_EQ(wahkern_preset_settings("funk", record, nullptr, 0), WAHKERN_OK);
        ASSERT_EQ(wahkern_default_settings(record), WAHKERN_OK);
        EXPECT_EQ(record->size, uint32_t(WAHKERN_SETTINGS_SIZE_WITHOUT_TAPER));
        for (unsigned char b : older.after)
            ASSERT_EQ(b, 0xA5) << "written past the caller's record";
    }
    ASSERT_EQ(wahkern_preset_settings("funk", record, nullptr, 0), WAHKERN_OK);
    // Designing from the short record must give the same block as the C++ preset, so leaving out
    // the taper fields costs this preset nothing.
    WahCoefficients block{};
    ASSERT_EQ(wahkern_design_mono(record, &block, nullptr, nullptr, 0), WAHKERN_OK);
    EXPECT_TRUE(same_bytes(block, design(find_preset("funk").settings).block));

    // Settings with a taper do not fit in it.
    char message[256];
    // Unlike the funk preset, this one has a taper. Storing it without the taper would silently
    // change how the pedal moves, so the call is refused instead.
    const std::string text = preset_text({"tapered", tapered()});
    EXPECT_EQ(wahkern_preset_text_settings(text.data(), text.size(), record, nullptr, 0, message, sizeof message),
              WAHKERN_INVALID_ARGUMENT);
    EXPECT_NE(std::string(message).find("a record without room for a taper"), std::string::npos) << message;
}

// Starts a zeroed state from the block's pedal position through both interfaces, mono and stereo,
// and compares the bytes.
TEST(DesignerC, StartAtPedalIsTheCppOne)
{
    const WahSettings s = tapered();
    const WahCoefficients block = design(s).block;
    const WahStereoCoefficients stereo = design(s).stereo_block();
    WahState c_state{}, cpp_state{};
    WahStereoState c_stereo{}, cpp_stereo{};
    ASSERT_EQ(wahkern_state_start_at_pedal(&c_state, &block), WAHKERN_OK);
    ASSERT_EQ(wahkern_stereo_state_start_at_pedal(&c_stereo, &stereo), WAHKERN_OK);
    start_at_pedal(cpp_state, block);
    start_at_pedal(cpp_stereo, stereo);
    EXPECT_TRUE(same_bytes(c_state, cpp_state));
    EXPECT_TRUE(same_bytes(c_stereo, cpp_stereo));
    // Two functions that did nothing would also agree with each other, so the result must differ
    // from a zeroed state.
    EXPECT_FALSE(same_bytes(c_state, WahState{})) << "nothing started";
    EXPECT_EQ(wahkern_state_start_at_pedal(nullptr, &block), WAHKERN_INVALID_ARGUMENT);
    EXPECT_EQ(wahkern_state_start_at_pedal(&c_state, nullptr), WAHKERN_INVALID_ARGUMENT);
    EXPECT_EQ(wahkern_stereo_state_start_at_pedal(nullptr, &stereo), WAHKERN_INVALID_ARGUMENT);
}

// A preset written by the C++ side is read back through the C call and must give the same record,
// byte for byte. The refused cases then check that neither the record nor the name buffer changes
// on failure.
TEST(DesignerC, ReadsPresetTextIntoTheRecordOrRefusesNamingKeyAndValue)
{
    const std::string text = preset_text({"my pedal", tapered()});
    // Starts from the pattern rather than zeros, so a field or padding byte that the call does not
    // fill shows up in the comparison.
    wahkern_settings read = patterned<wahkern_settings>();
    read.size = sizeof read;
    // "my pedal" needs 9 bytes with its terminator and fits here. A row further down passes a size
    // of 8 for the same text and is refused instead of getting a cut name.
    char name[16];
    char message[512];
    ASSERT_EQ(wahkern_preset_text_settings(text.data(), text.size(), &read, name, sizeof name, message, sizeof message),
              WAHKERN_OK)
        << message;
    EXPECT_TRUE(same_bytes(read, c_settings(tapered())));
    EXPECT_STREQ(name, "my pedal");
    EXPECT_STREQ(message, "");

    struct Case {
        const char* what;
        std::string text;
        size_t name_size;
        wahkern_status status;
        std::string said;
    };
    // Wraps the given settings in an otherwise valid preset, so the refusal can come from the
    // settings alone.
    auto with = [&](const std::string& settings) {
        return R"({"format": "wahkern-preset", "version": 1, "name": "n", "settings": )" + settings + "}";
    };
    // Faults in the text give WAHKERN_REFUSED with the path of the key, down to the array index:
    // in the taper row, position falls from 0.6 to 0.5 at index 2. A name buffer that is too small
    // is the caller's fault and gives WAHKERN_INVALID_ARGUMENT.
    const Case cases[] = {
        {"not JSON", "{\"format\": ", 16, WAHKERN_REFUSED, "preset text: "},
        {"unknown key", with(R"({"lowhz": 400})"), 16, WAHKERN_REFUSED, "settings.lowhz = 400: unknown setting"},
        {"a number too large for a double", with(R"({"low_hz": 1e999999})"), 16, WAHKERN_REFUSED,
         "preset text: not JSON text: "},
        {"wrong type", with(R"({"low_hz": "400"})"), 16, WAHKERN_REFUSED,
         "settings.low_hz = \"400\": must be a number"},
        {"out of range", with(R"({"q": {"low": 200}})"), 16, WAHKERN_REFUSED, "settings.q.low = 200: must be between"},
        {"a taper that turns back", with(R"({"taper": {"travel": [0, 0.5, 1], "position": [0, 0.6, 0.5]}})"), 16,
         WAHKERN_REFUSED, "settings.taper.position[2]"},
        {"a control character in a value", with(R"({"mode": "\u001b[2J"})"), 16, WAHKERN_REFUSED, "settings.mode = "},
        {"a name longer than the buffer", text, 8, WAHKERN_INVALID_ARGUMENT,
         "name_size = 8: the preset's name needs 9 bytes"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        wahkern_settings untouched = patterned<wahkern_settings>();
        // The size must be valid even in the patterned record, otherwise the call could fail on
        // that instead of on the text.
        untouched.size = sizeof untouched;
        wahkern_settings s = untouched;
        // Five bytes, to take in the terminator. The word must survive the refused call.
        std::memcpy(name, "kept", 5);
        EXPECT_EQ(
            wahkern_preset_text_settings(k.text.data(), k.text.size(), &s, name, k.name_size, message, sizeof message),
            k.status);
        EXPECT_NE(std::string(message).find(k.said), std::string::npos) << message;
        for (const char* c = message; *c; ++c)
            EXPECT_FALSE(*c >= 0 && *c < 0x20) << message;
        EXPECT_TRUE(same_bytes(s, untouched));
        EXPECT_STREQ(name, "kept");
    }
    EXPECT_EQ(wahkern_preset_text_settings(text.data(), text.size(), nullptr, nullptr, 0, message, sizeof message),
              WAHKERN_INVALID_ARGUMENT);
}

}  // namespace
}  // namespace wahkern
