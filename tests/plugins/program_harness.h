// What the tests that run programs on the bundle share: running a command with the
// build tree's bundle on LV2_PATH, a scratch folder per test program, and float WAV
// files in and out.
#pragma once

#include <gtest/gtest.h>

#include <sndfile.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/blocks.h"

namespace wahkern::plugin_test {

namespace fs = std::filesystem;

struct Result {
    int status;
    std::string output;  // stdout and stderr
};

// Runs `command` through the shell with LV2_PATH set to `lv2_path`.
inline Result run(const std::string& command, const std::string& lv2_path = WAHKERN_LV2_PATH)
{
    const std::string full = "LV2_PATH='" + lv2_path + "' " + command + " 2>&1";
    FILE* pipe = popen(full.c_str(), "r");
    if (!pipe) return {-1, "popen failed"};
    std::string output;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        output.append(buffer, n);
    const int status = pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

// A folder of its own for each test program run.
inline const fs::path& scratch()
{
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() /
                     ("wahkern-" + std::string(program_invocation_short_name) + "-" + std::to_string(getpid()));
        fs::remove_all(d);
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

// Removes the folder when the program ends.
class RemoveScratch : public testing::Environment {
public:
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(scratch(), ignored);
    }
};
inline const testing::Environment* const kRemoveScratch = testing::AddGlobalTestEnvironment(new RemoveScratch);

// ---------------------------------------------------------------------------------
// Audio files.

inline std::vector<float> read_samples(const fs::path& path, SF_INFO& info)
{
    info = {};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return {};
    std::vector<float> samples(std::size_t(info.frames) * std::size_t(info.channels));
    sf_readf_float(f, samples.data(), info.frames);
    sf_close(f);
    return samples;
}

// Plucked notes with harmonics and decay, a loud and a quiet passage, different on
// each channel: enough to open and close the envelope, peaking near `level` times 0.9.
// `poisoned`: with a burst of NaNs and infinities in the loud passage, on every channel.
inline fs::path write_input(int channels, bool poisoned = false, double level = 1)
{
    const fs::path path = scratch() / ("input-" + std::to_string(channels) + (poisoned ? "-poisoned" : "") + "-" +
                                       std::to_string(level) + ".wav");
    if (fs::exists(path)) return path;
    constexpr int kRate = 48000;
    const int frames = kRate * 3 / 2;
    test::PluckedNotes notes;
    notes.notes_hz = {82.4, 110.0, 146.8, 196.0, 246.9, 329.6, 220.0};
    notes.note_seconds = 0.2;
    notes.decay = 1 / 0.09;
    notes.decay_per_partial = 0;
    notes.sample_rate = kRate;
    std::vector<float> samples(std::size_t(frames) * std::size_t(channels));
    for (int c = 0; c < channels; ++c) {
        notes.first_note = std::size_t(3 * c);
        for (int k = 0; k < frames; ++k) {
            notes.level = level * (k < frames / 2 ? 0.5 : 0.05);
            samples[std::size_t(k) * std::size_t(channels) + std::size_t(c)] = float(test::plucked_tone(notes, k));
        }
    }
    if (poisoned) {
        const std::size_t at = std::size_t(kRate / 3) * std::size_t(channels);
        for (std::size_t i = 0; i < 7 * std::size_t(channels); ++i)
            samples[at + i] = std::nanf("");
        samples[at + 40 * std::size_t(channels)] = INFINITY;
        samples[at + 41 * std::size_t(channels) + std::size_t(channels - 1)] = -INFINITY;
    }
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    EXPECT_NE(f, nullptr) << sf_strerror(nullptr);
    if (f) {
        sf_writef_float(f, samples.data(), frames);
        sf_close(f);
    }
    return path;
}

inline constexpr const char* kMonoUri = "urn:wahkern:wah-mono";
inline constexpr const char* kStereoUri = "urn:wahkern:wah-stereo";

// The port values of a factory preset, as the bundle's presets.ttl sets them, in port
// order (every control but `enabled`).
inline std::vector<std::pair<std::string, std::string>> factory_preset_values(bool stereo, const std::string& name)
{
    std::ifstream file(std::string(WAHKERN_LV2_PATH) + "/wahkern.lv2/presets.ttl");
    std::stringstream text;
    text << file.rdbuf();
    const std::string all = text.str();
    const std::string subject = std::string("<") + (stereo ? kStereoUri : kMonoUri) + ":preset:" + name + ">";
    const auto start = all.find(subject);
    if (start == std::string::npos) return {};
    const std::string block = all.substr(start, all.find(" .\n", start) - start);
    std::vector<std::pair<std::string, std::string>> values;
    const std::regex port(R"re(lv2:symbol "(\w+)" ; pset:value ([-+0-9.eE]+))re");
    for (std::sregex_iterator it(block.begin(), block.end(), port), end; it != end; ++it) {
        values.emplace_back((*it)[1], (*it)[2]);
    }
    return values;
}

// The comparisons with `wahwah process` start a manual-mode effect where the pedal is,
// on both sides: the plugins always do, and wahwah does unless given --start-from-rest,
// which they never give it.

// Whether two float files hold the same samples, bit for bit; says where they part.
inline ::testing::AssertionResult same_samples(const fs::path& a, const fs::path& b)
{
    SF_INFO ia{}, ib{};
    const std::vector<float> sa = read_samples(a, ia), sb = read_samples(b, ib);
    if (sa.empty()) return ::testing::AssertionFailure() << "no samples in " << a;
    if (ia.channels != ib.channels || sa.size() != sb.size()) {
        return ::testing::AssertionFailure() << a << ": " << sa.size() << " samples in " << ia.channels << " channels, "
                                             << b << ": " << sb.size() << " in " << ib.channels;
    }
    std::size_t differing = 0, first = sa.size();
    for (std::size_t i = 0; i < sa.size(); ++i) {
        if (std::memcmp(&sa[i], &sb[i], sizeof(float)) != 0) {
            ++differing;
            first = std::min(first, i);
        }
    }
    if (differing == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << differing << " of " << sa.size() << " samples differ, the first at frame "
                                         << first / std::size_t(ia.channels) << " (" << sa[first] << " against "
                                         << sb[first] << ")";
}

}  // namespace wahkern::plugin_test
