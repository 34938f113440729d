// Helpers that run a variant over a whole signal.
#pragma once

#include <wahkern/wahkern.h>

#include <vector>

namespace wahkern::test {

// Processes `signal` in one call with unit-stride buffers; returns the output.
inline std::vector<float> run_mono(GuitarWahWahMprocFn mono, const WahCoefficients& c, WahState& s,
                                   std::vector<float> signal)
{
    std::vector<float> out(signal.size());
    PortBuffer in{signal.data(), 1, 1, 0, 0}, op{out.data(), 1, 1, 0, 0};
    mono(&in, 1, static_cast<int32_t>(signal.size()), &op, 1, 0, &c, &s);
    return out;
}

struct StereoOutput {
    std::vector<float> left, right;
};

inline StereoOutput run_stereo(GuitarWahWahSprocFn stereo, const WahStereoCoefficients& c, WahStereoState& s,
                               std::vector<float> left, std::vector<float> right)
{
    StereoOutput out{std::vector<float>(left.size()), std::vector<float>(left.size())};
    PortBuffer in[2] = {{left.data(), 1, 1, 0, 0}, {right.data(), 1, 1, 0, 0}};
    PortBuffer op[2] = {{out.left.data(), 1, 1, 0, 0}, {out.right.data(), 1, 1, 0, 0}};
    stereo(in, 2, static_cast<int32_t>(left.size()), op, 2, 0, &c, &s);
    return out;
}

}  // namespace wahkern::test
