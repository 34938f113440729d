#include "robustness.h"

#include <wahkern/host/state_check.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#ifdef __SSE2__
#  include <emmintrin.h>
#endif

namespace wahwah {

std::string truncation_in(SNDFILE* file)
{
    // libsndfile trims the frame count it reports to the audio the file really holds
    // (WAV, AIFF, AU, W64, RF64), so what the header announced is only in its log: a
    // size beyond the file reads "data : 1526400 (should be 956)" ("SSND" in AIFF,
    // "Data Size" in AU; the outer "RIFF", "riff", "FORM" or "Riff size" of the
    // container likewise), RF64's frame count that the audio does not fill as a
    // "Calculated frame count" that "does not match", and an Ogg stream that stops
    // before its last page (whose length is then unknown) as one that "ended
    // unexpectedly". Asked again after the last frame, it also tells what reading found.
    char log[8192] = {};
    sf_command(file, SFC_GET_LOG_INFO, log, sizeof log);
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.find("ended unexpectedly") != std::string::npos) {  // Ogg: no end-of-stream page
            return "the stream ends without its end-of-stream mark";
        }
        unsigned long long calculated = 0, announced_frames = 0;
        if (std::sscanf(line.c_str(), "*** Calculated frame count %llu does not match value from '%*4c' chunk of %llu",
                        &calculated, &announced_frames) == 2 &&
            calculated < announced_frames) {
            return "its header announces " + std::to_string(announced_frames) + " frames, the file holds " +
                   std::to_string(calculated);
        }
        const auto name = line.find_first_not_of(" \t");
        const auto colon = line.find(':');
        const auto should = line.find("(should be");
        if (name == std::string::npos || colon == std::string::npos || should == std::string::npos) continue;
        std::string chunk = line.substr(name, colon - name);
        chunk.erase(chunk.find_last_not_of(" \t") + 1);
        const bool audio = chunk == "data" || chunk == "SSND" || chunk == "Data Size";
        const bool outer = chunk == "RIFF" || chunk == "riff" || chunk == "FORM" || chunk == "Riff size";
        if (!audio && !outer) continue;
        const unsigned long long announced = std::strtoull(line.c_str() + colon + 1, nullptr, 10);
        const unsigned long long held = std::strtoull(line.c_str() + should + 10, nullptr, 10);
        // 0xFFFFFFFF marks a streamed file whose length was never filled in; an outer
        // size a few bytes long is a writer's rounding (a missing pad byte), not lost audio.
        if (announced == 0xFFFFFFFFull || announced <= held || (outer && announced - held <= 8)) continue;
        return "its header announces " + std::to_string(announced) + " bytes" + (audio ? " of audio" : "") +
               ", the file holds " + std::to_string(held);
    }
    return {};
}

namespace {

// Whether every one of `count` samples is a finite number: a sample is not when its
// exponent bits are all set (infinity, NaN).
bool all_finite(const float* in, std::size_t count)
{
    std::uint32_t exponents = 0;
    const std::uint32_t all = 0x7F800000u;
    std::size_t i = 0;
#ifdef __SSE2__
    const __m128i mask = _mm_set1_epi32(std::int32_t(all));
    __m128i seen = _mm_setzero_si128();
    for (; i + 4 <= count; i += 4) {
        const __m128i bits = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)), mask);
        seen = _mm_or_si128(seen, _mm_cmpeq_epi32(bits, mask));
    }
    exponents = std::uint32_t(_mm_movemask_epi8(seen)) ? all : 0;
#endif
    for (; i < count && exponents != all; ++i) {
        std::uint32_t bits;
        std::memcpy(&bits, in + i, sizeof bits);
        if ((bits & all) == all) exponents = all;
    }
    return exponents != all;
}

}  // namespace

std::size_t NonFiniteRecovery::frames_for_call(const float* in, std::size_t frames, int channels)
{
    const std::size_t width = std::size_t(channels);
    call_had_bad_ = false;
    if (all_finite(in, frames * width)) return frames;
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

void NonFiniteRecovery::note_passed_through(const float* in, std::size_t frames, int channels, std::size_t first_frame,
                                            double sample_rate)
{
    if (reported_ || all_finite(in, frames * std::size_t(channels))) return;
    frames_for_call(in, frames, channels);
    std::fprintf(stderr,
                 "wahwah: note: samples that are not finite numbers at %.3f s, passed through unchanged "
                 "(bypass; said once per file)\n",
                 double(first_frame + first_bad_) / sample_rate);
    reported_ = true;
}

bool NonFiniteRecovery::after_call(WahStereoState& state, int channels, std::size_t first_frame, double sample_rate)
{
    const bool finite = channels == 2 ? wahkern::state_is_finite(state) : wahkern::state_is_finite(state.shared);
    if (finite) return false;

    state = WahStereoState{};
    if (!reported_) {
        const double seconds = double(first_frame + (call_had_bad_ ? first_bad_ : 0)) / sample_rate;
        std::fprintf(stderr, "wahwah: note: %s at %.3f s; the effect was reset and carries on (said once per file)\n",
                     call_had_bad_ ? "samples that are not finite numbers" : "the effect overflowed", seconds);
        reported_ = true;
    }
    return true;
}

}  // namespace wahwah
