// The built variants as the tests see them: what each target promises, and the loaded
// library to call.
#pragma once

#include <wahkern/host/variant_loader.h>

#include <wahkern/wahkern.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace wahkern::test {

enum class Guard { none, mode_bit, full_restore };

struct VariantTraits {
    std::string name;
    Guard guard;
    bool probes_daz;       // DAZ set during the call where the processor supports it
    bool denormal_offset;  // the tiny offset is part of the recursions
};

// What each target promises, written here independently of the kernel's own switch.
inline const std::vector<VariantTraits>& known_variant_traits()
{
    static const std::vector<VariantTraits> traits = {
        {"generic", Guard::none, false, true},         {"generic_multi_core", Guard::mode_bit, false, false},
        {"pentium4", Guard::full_restore, true, true}, {"athlon", Guard::none, false, true},
        {"athlon4", Guard::full_restore, false, true},
    };
    return traits;
}

// Every variant the build made (the loader's list), with its promises. A built variant
// the table above does not describe stops the program: it would go untested.
const std::vector<VariantTraits>& all_variants();

// The MXCSR a call of variant `v` computes under, for a caller at `entry`.
inline std::uint32_t environment_during_call(const VariantTraits& v, std::uint32_t entry)
{
    constexpr std::uint32_t ftz = 0x8000, daz = 0x40;
    switch (v.guard) {
    case Guard::none:
        return entry;
    case Guard::mode_bit:
        return entry | ftz | daz;
    case Guard::full_restore:
        return entry | ftz | (v.probes_daz && processor_supports_daz() ? daz : 0);
    }
    return entry;
}

// Loaded once per test program and kept for its lifetime.
const LoadedVariant& loaded_variant(const std::string& name);

// Calls that hand a NULL coefficient block, a NULL state block or both, mono and stereo,
// short (frame by frame) and long enough to batch, with a wrong mono input count among
// them (the silence path, had the blocks been there), from callers at 0x1F80 and 0x9FC0:
// each must be an ignored call. Returns one line per call that wrote an output sample or
// a state word, or left MXCSR otherwise than it found it; none when every call held.
std::vector<std::string> null_block_faults(GuitarWahWahMprocFn mono, GuitarWahWahSprocFn stereo);

// Parameterised tests name the variant when they fail, not its bytes.
inline void PrintTo(const VariantTraits& v, std::ostream* os)
{
    *os << v.name;
}

// For INSTANTIATE_TEST_SUITE_P names.
struct VariantName {
    template <class Info> std::string operator()(const Info& info) const { return info.param.name; }
};

}  // namespace wahkern::test
