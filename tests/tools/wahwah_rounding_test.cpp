// Integer outputs of `wahwah process`: rounded to nearest at the scale libsndfile reads
// with (n / 2^(b-1)), clipped to the format's range, TPDF dither on request; and
// against lilv's lv2apply on a 24-bit file, where the two differ exactly where
// libsndfile's own float conversion (which lv2apply writes through) rounds otherwise.
#include <gtest/gtest.h>

#include <wahkern/host/designer.h>

#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "support/wahwah_harness.h"

namespace {

using namespace wahkern::test;

// The integers of a PCM file, right-justified.
std::vector<std::int32_t> read_integers(const std::string& path, int bits)
{
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) throw std::runtime_error(path + ": " + sf_strerror(nullptr));
    std::vector<std::int32_t> n(std::size_t(info.frames) * std::size_t(info.channels));
    sf_read_int(f, n.data(), sf_count_t(n.size()));
    sf_close(f);
    for (auto& v : n)
        v >>= 32 - bits;
    return n;
}

struct RoundingCase {
    const char* name;
    const char* format;  // --format
    int bits;
    double lsb_in;  // the input sample, in LSBs of the output (x = lsb_in / 2^(bits-1))
    std::int32_t want;
};

TEST(Rounding, IntegerOutputsAreRoundedToNearestAndClipped)
{
    const double inf = std::numeric_limits<double>::infinity();
    const RoundingCase cases[] = {
        // libsndfile's clipping conversion floors: 1.5 LSB gave 1, -0.25 LSB gave -1.
        {"a tie rounds to even (up)", "wav24", 24, 1.5, 2},
        {"a tie rounds to even (down)", "wav24", 24, 2.5, 2},
        {"a quarter LSB below zero is zero", "wav24", 24, -0.25, 0},
        {"three quarters of an LSB below zero is -1", "wav24", 24, -0.75, -1},
        {"0.6 LSB in 16 bits", "wav16", 16, 0.6, 1},
        {"-1.4 LSB in 16 bits", "wav16", 16, -1.4, -1},
        {"FLAC rounds alike", "flac24", 24, 1000.5, 1000},
        {"AIFF rounds alike", "aiff16", 16, -7.5, -8},
        {"full scale is the largest code", "wav24", 24, 8388608, 8388607},
        {"minus full scale is the smallest code", "wav16", 16, -32768, -32768},
        {"past full scale is clipped", "wav16", 16, 40000, 32767},
        {"infinity is clipped", "wav24", 24, inf, 8388607},
        {"NaN is zero", "wav24", 24, std::nan(""), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir dir;
        const float x = float(c.lsb_in / std::ldexp(1.0, c.bits - 1));
        // The sample among quiet ones, through the bypass (the dry samples unchanged): once
        // where four samples are converted together, once among the last few, converted alone.
        const std::vector<float> in = {0, x, 0, 0, 0, 0, 0, 0, 0, x, 0};
        write_audio(dir / "in.wav", in, 1, 48000, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
        const std::string out = dir / (std::string("out.") + (c.format[0] == 'f'   ? "flac"
                                                              : c.format[0] == 'a' ? "aiff"
                                                                                   : "wav"));
        const Result r = wahwah({"process", "-q", "--bypass", "--format", c.format, dir / "in.wav", out});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(read_integers(out, c.bits), (std::vector<std::int32_t>{0, c.want, 0, 0, 0, 0, 0, 0, 0, c.want, 0}));
    }
}

TEST(Rounding, A24BitFilePlayedThroughUnchangedComesBackBitForBit)
{
    const TempDir dir;
    // Every code's neighbourhood of full scale, and codes all over the range.
    std::vector<float> codes;
    for (std::int32_t n : {-8388608, -8388607, -4194305, -4194304, -1, 0, 1, 4194303, 4194304, 8388606, 8388607}) {
        codes.push_back(float(n) / 8388608.0f);
    }
    std::uint32_t seed = 7;
    for (int i = 0; i < 20000; ++i) {
        seed = seed * 1664525u + 1013904223u;
        codes.push_back(float(std::int32_t(seed) >> 8) / 8388608.0f);
    }
    write_audio(dir / "in.wav", codes, 1, 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    const Result r = wahwah({"process", "-q", "--bypass", dir / "in.wav", dir / "out.wav"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(read_integers(dir / "out.wav", 24) == read_integers(dir / "in.wav", 24));
}

TEST(Rounding, DitherIsTriangularReproducibleAndOnlyForIntegerOutputs)
{
    const TempDir dir;
    // A constant a quarter LSB of 16 bits above zero: rounded, all zeros; dithered, codes
    // -1, 0, 1 and 2 whose mean is the quarter LSB.
    const std::size_t n = 48000;
    write_audio(dir / "in.wav", std::vector<float>(n, float(0.25 / 32768)), 1, 48000, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    const Result plain = wahwah({"process", "-q", "--bypass", "--format", "wav16", dir / "in.wav", dir / "plain.wav"});
    const Result a =
        wahwah({"process", "-q", "--bypass", "--dither", "--format", "wav16", dir / "in.wav", dir / "a.wav"});
    const Result b =
        wahwah({"process", "-q", "--bypass", "--dither", "--format", "wav16", dir / "in.wav", dir / "b.wav"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_EQ(b.status, 0) << b.err;
    EXPECT_EQ(read_integers(dir / "plain.wav", 16), std::vector<std::int32_t>(n, 0));
    const auto dithered = read_integers(dir / "a.wav", 16);
    EXPECT_EQ(dithered, read_integers(dir / "b.wav", 16));  // a fixed seed
    double sum = 0, squares = 0;
    for (std::int32_t v : dithered) {
        EXPECT_TRUE(v >= -1 && v <= 2) << v;
        sum += v;
        squares += double(v) * v;
    }
    const double mean = sum / double(n);
    EXPECT_NEAR(mean, 0.25, 0.02);
    // Rounded TPDF of +-1 LSB: the error's variance is 1/4 (rounding 1/12 + dither 1/6).
    EXPECT_NEAR(squares / double(n) - mean * mean, 0.25, 0.03);

    const Result f = wahwah({"process", "-q", "--bypass", "--dither", dir / "in.wav", dir / "float.wav"});
    ASSERT_EQ(f.status, 0) << f.err;
    EXPECT_NE(f.err.find("--dither: '" + dir / "float.wav" + "' is written as WAV"), std::string::npos) << f.err;
    EXPECT_TRUE(read_audio(dir / "float.wav").samples == read_audio(dir / "in.wav").samples);
}

#ifdef WAHKERN_LV2_PATH
// lv2apply writes through libsndfile's float conversion without clipping, which scales
// by 2^(b-1) - 1 in single precision: lrintf(x * 8388607.0f) for 24 bits, where wahwah
// writes round(x * 2^23). On the demo riff as a 24-bit file both play the plugin's exact
// floats (lv2apply on a float copy of the file gives them); wahwah's file is their
// rounding, lv2apply's is libsndfile's, and the two differ by one LSB exactly where
// those two roundings do.
TEST(Rounding, Against24BitLv2applyTheFilesDifferExactlyWhereLibsndfileRoundsOtherwise)
{
    const TempDir dir;
    ASSERT_EQ(wahwah({"demo", "-q", dir / "demo"}).status, 0);
    const std::string in24 = dir / "demo/riff-dry.wav";
    ASSERT_EQ(read_audio(in24).info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    ASSERT_EQ(wahwah({"process", "-q", "--bypass", "--format", "wav32f", in24, dir / "in-float.wav"}).status, 0);

    int funk = 0;
    while (wahkern::presets()[std::size_t(funk)].name != "funk")
        ++funk;
    const std::vector<std::string> controls = {"-c", "enabled", "1",    "-c", "voicing",     std::to_string(funk),
                                               "-c", "mode",    "0",    "-c", "low_hz",      "300",
                                               "-c", "high_hz", "2500", "-c", "q_heel",      "6",
                                               "-c", "q_toe",   "8",    "-c", "sensitivity", "9",
                                               "-c", "attack",  "5",    "-c", "release",     "200",
                                               "-c", "level",   "3"};
    auto lv2apply = [&](const std::string& in, const std::string& out) {
        std::vector<std::string> argv_text = {"lv2apply", "-i", in, "-o", out};
        argv_text.insert(argv_text.end(), controls.begin(), controls.end());
        argv_text.push_back("urn:wahkern:wah-mono");
        std::vector<char*> argv;
        for (auto& a : argv_text)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env_text = {"LV2_PATH=" WAHKERN_LV2_PATH};
        for (char** e = environ; *e; ++e)
            env_text.emplace_back(*e);
        std::vector<char*> env;
        for (auto& e : env_text)
            env.push_back(e.data());
        env.push_back(nullptr);
        pid_t pid;
        if (posix_spawnp(&pid, "lv2apply", nullptr, nullptr, argv.data(), env.data()) != 0) return -1;
        int raw = 0;
        ::waitpid(pid, &raw, 0);
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    };
    ASSERT_EQ(lv2apply(dir / "in-float.wav", dir / "plugin-float.wav"), 0);
    ASSERT_EQ(lv2apply(in24, dir / "plugin-24.wav"), 0);
    const Result w = wahwah({"process",
                             "-q",
                             "--variant",
                             "generic_multi_core",
                             "--block-size",
                             "1",
                             "--preset",
                             "funk",
                             "--mode",
                             "auto",
                             "--low-hz",
                             "300",
                             "--high-hz",
                             "2500",
                             "--q",
                             "6,8",
                             "--sensitivity",
                             "9",
                             "--attack",
                             "5",
                             "--release",
                             "200",
                             "--gain",
                             "3",
                             in24,
                             dir / "wahwah-24.wav"});
    ASSERT_EQ(w.status, 0) << w.err;

    const std::vector<float> exact = read_audio(dir / "plugin-float.wav").samples;
    const auto tool = read_integers(dir / "wahwah-24.wav", 24), plugin = read_integers(dir / "plugin-24.wav", 24);
    ASSERT_EQ(tool.size(), exact.size());
    ASSERT_EQ(plugin.size(), exact.size());
    std::size_t differing = 0, unexplained = 0;
    for (std::size_t i = 0; i < exact.size(); ++i) {
        const auto rounded = std::int32_t(std::nearbyint(double(exact[i]) * 8388608.0));
        volatile float scaled = exact[i] * 8388607.0f;  // libsndfile's single-precision product
        const auto libsndfile = std::int32_t(std::lrintf(scaled));
        EXPECT_EQ(tool[i], rounded) << "sample " << i;
        EXPECT_EQ(plugin[i], libsndfile) << "sample " << i;
        differing += tool[i] != plugin[i];
        unexplained += (tool[i] != plugin[i]) != (rounded != libsndfile) || std::abs(tool[i] - plugin[i]) > 1;
        if (::testing::Test::HasFailure()) break;
    }
    EXPECT_EQ(unexplained, 0u);
    RecordProperty("differing_samples", std::to_string(differing) + " of " + std::to_string(exact.size()));
    std::printf("wahwah and lv2apply, 24-bit demo riff: %zu of %zu samples differ by one LSB\n", differing,
                exact.size());
}
#endif

}  // namespace
