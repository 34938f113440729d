// Calls one variant's mono entry point once (4 frames) with the caller's MXCSR set to
// the given value and prints MXCSR after the return. Used by measure.sh, which also
// stops inside the frame loop under gdb to read MXCSR during the call.
//   call_once VARIANT ENTRY_HEX LIBRARY_DIR
#include <wahkern/host/variant_loader.h>
#include <xmmintrin.h>
#include <cstdio>
#include <cstdlib>
#include <vector>
int main(int argc, char** argv)
{
    unsigned entry = (unsigned)strtoul(argv[2], nullptr, 16);
    auto v = wahkern::LoadedVariant::open(argv[1], argv[3]);
    WahCoefficients c{};
    c.det_b0 = 0.04f;
    c.auto_mode = 1;
    c.env_ceiling = 0.6f;
    c.sens_gain = 1;
    c.attack_coef = 0.99f;
    c.release_coef = 0.999f;
    c.tune_offset = 0.06f;
    c.tune_c1 = 1;
    c.tune_scale = 0.2f;
    c.bandpass_mix_min = c.bandpass_mix_max = 0.0625f;
    c.resonance_min = c.resonance_max = 0.3f;
    c.output_gain = 1;
    WahState s{};
    std::vector<float> in(4, 0.3f), out(4);
    PortBuffer ip{in.data(), 1, 1, 0, 0}, op{out.data(), 1, 1, 0, 0};
    _mm_setcsr(entry);
    v.mono()(&ip, 1, 4, &op, 1, 0, &c, &s);
    unsigned after = _mm_getcsr();
    _mm_setcsr(0x1F80);
    printf("%s entry 0x%04X after 0x%04X\n", argv[1], entry, after);
}
