#include "robustness.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace wahwah {

std::string truncation_in(SNDFILE* file)
{
    // libsndfile keeps a log of what it found while parsing the header; a data chunk
    // longer than the file reads "data : 1526400 (should be 956)" (WAV), or the same
    // with "SSND" (AIFF).
    char log[8192] = {};
    sf_command(file, SFC_GET_LOG_INFO, log, sizeof log);
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line)) {
        const auto name = line.find_first_not_of(" \t");
        if (name == std::string::npos) continue;
        if (line.compare(name, 4, "data") != 0 && line.compare(name, 4, "SSND") != 0) continue;
        const auto colon = line.find(':', name);
        const auto should = line.find("(should be", name);
        if (colon == std::string::npos || should == std::string::npos) continue;
        const unsigned long long announced = std::strtoull(line.c_str() + colon + 1, nullptr, 10);
        const unsigned long long held = std::strtoull(line.c_str() + should + 10, nullptr, 10);
        if (announced > held && announced != 0xFFFFFFFFull) {
            return "its header announces " + std::to_string(announced) + " bytes of audio, the file holds " +
                   std::to_string(held);
        }
    }
    return {};
}

std::size_t NonFiniteRecovery::frames_for_call(const float* in, std::size_t frames, int channels)
{
    const std::size_t width = std::size_t(channels);
    call_had_bad_ = false;
    std::size_t last_bad = 0;
    for (std::size_t k = 0; k < frames; ++k) {
        for (std::size_t c = 0; c < width; ++c) {
            if (!std::isfinite(in[k * width + c])) {
                if (!call_had_bad_) first_bad_ = k;
                call_had_bad_ = true;
                last_bad = k;
            }
        }
    }
    return call_had_bad_ ? last_bad + 1 : frames;
}

bool NonFiniteRecovery::after_call(WahStereoState& state, int channels, std::size_t first_frame, double sample_rate)
{
    const WahState& m = state.shared;
    const float memories[] = {m.det_x1, m.det_x2, m.det_y2, m.det_y1, m.smooth1, m.smooth2, m.smooth3, m.smooth4,
                              m.wah_x1, m.wah_x2, m.wah_y2, m.wah_y1, m.wah_residue, state.wahR_x1, state.wahR_x2,
                              state.wahR_y2, state.wahR_y1, state.wahR_residue};
    const std::size_t count = channels == 2 ? std::size(memories) : std::size(memories) - 5;
    bool finite = true;
    for (std::size_t i = 0; i < count; ++i) finite = finite && std::isfinite(memories[i]);
    if (finite) return false;

    state = WahStereoState{};
    if (!reported_) {
        const double seconds = double(first_frame + (call_had_bad_ ? first_bad_ : 0)) / sample_rate;
        std::fprintf(stderr,
                     "wahwah: note: %s at %.3f s; the effect was reset and carries on (said once per file)\n",
                     call_had_bad_ ? "samples that are not finite numbers" : "the effect overflowed", seconds);
        reported_ = true;
    }
    return true;
}

}  // namespace wahwah
