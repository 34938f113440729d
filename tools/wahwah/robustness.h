// Bad input that must not spoil a run: audio files shorter than their headers say, and
// samples that are not finite numbers.
#pragma once

#include <wahkern/wahkern.h>

#include <sndfile.h>

#include <cstddef>
#include <string>

namespace wahwah {

// When libsndfile found less in the file than its header announces, in any container,
// one line saying so ("its header announces 1526400 bytes of audio, the file holds 956");
// otherwise empty. A length of 0xFFFFFFFF is the usual mark of a streamed file whose
// length was never filled in, not a truncation.
std::string truncation_in(SNDFILE* file);

// Keeps one bad sample from ruining the rest of a file. The kernel passes a NaN or
// infinite sample into its memories, after which the effect stays NaN until its state
// is cleared; so the host ends a call just after the last non-finite sample of a block,
// and after each call clears the state block when a memory is no longer finite. The
// first time it does, it says so on stderr, with the time in the file.
class NonFiniteRecovery {
public:
    // How many of the `frames` interleaved frames at `in` to hand to one call: all of
    // them, or up to and including the last frame that holds a non-finite sample.
    std::size_t frames_for_call(const float* in, std::size_t frames, int channels);

    // After a call that processed the file from frame `first_frame`: clears `state`
    // when one of its memories (detector, smoother, filters) is not finite. Returns
    // whether it did.
    bool after_call(WahStereoState& state, int channels, std::size_t first_frame, double sample_rate);

    // A bypassed run passes every sample through unchanged: says once, with the time,
    // when `frames` interleaved frames from `first_frame` hold one that is not finite.
    void note_passed_through(const float* in, std::size_t frames, int channels, std::size_t first_frame,
                             double sample_rate);

    bool reported() const { return reported_; }
    // A recovery over the same file again (a second pass): its note was said already.
    void carry_notes_from(const NonFiniteRecovery& earlier) { reported_ = reported_ || earlier.reported_; }

private:
    std::size_t first_bad_ = 0;  // within the last call: first frame with a non-finite sample
    bool call_had_bad_ = false;
    bool reported_ = false;
};

}  // namespace wahwah
