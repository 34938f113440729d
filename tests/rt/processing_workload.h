// The calls the real-time tests make while they watch for allocations or system calls:
// every path through both processing functions of one variant, prepared in full
// beforehand so that running them needs nothing but the calls themselves.
#pragma once

#include <wahkern/wahkern.h>
#include <xmmintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "support/blocks.h"
#include "support/mxcsr.h"

namespace wahkern::test {

class ProcessingWorkload {
public:
    static constexpr int32_t kFrames = 2048;

    ProcessingWorkload(GuitarWahWahMprocFn mono, GuitarWahWahSprocFn stereo)
        : mono_(mono), stereo_(stereo), auto_block_(realistic_block(true)), manual_block_(realistic_block(false)),
          bypass_block_(realistic_block(true)), stereo_block_(realistic_stereo_block(true, 0.5f)),
          left_(guitar_signal(kFrames, 11)), right_(guitar_signal(kFrames, 12)), burst_(guitar_signal(kFrames, 13)),
          scratch_(2 * kFrames), out_(2 * kFrames), out_right_(kFrames)
    {
        bypass_block_.bypass = 1;
        const float nan = std::numeric_limits<float>::quiet_NaN();
        const float inf = std::numeric_limits<float>::infinity();
        for (int i = 0; i < 16; ++i)
            burst_[700 + i] = i % 3 == 0 ? nan : (i % 3 == 1 ? inf : 1e-42f);
    }

    // Runs every call. Returns true when the calls that must produce sound did: the
    // first call's output is finite everywhere and not silent.
    bool run()
    {
        // Fresh effect instances: the NaN burst below leaves the memories NaN.
        mono_state_ = WahState{};
        stereo_state_ = WahStereoState{};
        PortBuffer in{left_.data(), 1, 1, 0, 0}, out{out_.data(), 1, 1, 0, 0};

        mono_(&in, 1, kFrames, &out, 1, 0, &auto_block_, &mono_state_);
        bool sound = true;
        float peak = 0.0f;
        for (int32_t k = 0; k < kFrames; ++k) {
            sound = sound && std::isfinite(out_[std::size_t(k)]);
            peak = std::fabs(out_[std::size_t(k)]) > peak ? std::fabs(out_[std::size_t(k)]) : peak;
        }
        sound = sound && peak > 1e-3f;

        // Manual mode, a caller running with FTZ and DAZ, output at stride 2 from an
        // input read backwards.
        PortBuffer backwards{left_.data() + kFrames - 1, -1, 1, 0, 0}, strided{out_.data(), 2, 1, 0, 0};
        {
            const MxcsrScope caller(_mm_getcsr() | 0x8000u | (daz_allowed_ ? 0x40u : 0u));
            mono_(&backwards, 1, kFrames, &strided, 1, 0, &manual_block_, &mono_state_);
        }

        // In place, a NaN/infinity/subnormal burst, bypass, stride 0.
        std::memcpy(scratch_.data(), burst_.data(), sizeof(float) * kFrames);
        PortBuffer in_place{scratch_.data(), 1, 1, 0, 0};
        mono_(&in_place, 1, kFrames, &in_place, 1, 0, &auto_block_, &mono_state_);
        PortBuffer same_slot{scratch_.data(), 0, 1, 0, 0};
        mono_(&in, 1, kFrames, &same_slot, 1, 0, &bypass_block_, &mono_state_);

        // The silence answer and an ignored call.
        mono_(&in, 2, kFrames, &out, 1, 0, &auto_block_, &mono_state_);
        PortBuffer invalid{left_.data(), 1, 0, 0, 0};
        mono_(&invalid, 1, kFrames, &out, 1, 0, &auto_block_, &mono_state_);

        // Stereo: separate buffers, then crossed in place, then ignored.
        PortBuffer ins[2] = {{left_.data(), 1, 1, 0, 0}, {right_.data(), 1, 1, 0, 0}};
        PortBuffer outs[2] = {{out_.data(), 1, 1, 0, 0}, {out_right_.data(), 1, 1, 0, 0}};
        stereo_(ins, 2, kFrames, outs, 2, 0, &stereo_block_, &stereo_state_);
        std::memcpy(scratch_.data(), burst_.data(), sizeof(float) * kFrames);
        PortBuffer crossed_in[2] = {{scratch_.data(), 1, 1, 0, 0}, {out_right_.data(), 1, 1, 0, 0}};
        PortBuffer crossed_out[2] = {{out_right_.data(), 1, 1, 0, 0}, {scratch_.data(), 1, 1, 0, 0}};
        stereo_(crossed_in, 2, kFrames, crossed_out, 2, 0, &stereo_block_, &stereo_state_);
        stereo_(ins, 1, kFrames, outs, 2, 0, &stereo_block_, &stereo_state_);
        return sound;
    }

    // Whether the caller may set DAZ as well as FTZ (the processor must support it).
    void allow_denormals_are_zero(bool daz_supported) { daz_allowed_ = daz_supported; }

private:
    GuitarWahWahMprocFn mono_;
    GuitarWahWahSprocFn stereo_;
    WahCoefficients auto_block_, manual_block_, bypass_block_;
    WahStereoCoefficients stereo_block_;
    WahState mono_state_{};
    WahStereoState stereo_state_{};
    std::vector<float> left_, right_, burst_, scratch_, out_, out_right_;
    bool daz_allowed_ = false;
};

}  // namespace wahkern::test
