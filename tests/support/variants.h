// The five variants as the tests see them: what each target promises, and the loaded
// library to call.
#pragma once

#include <wahkern/host/variant_loader.h>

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

inline const std::vector<VariantTraits>& all_variants()
{
    static const std::vector<VariantTraits> variants = {
        {"generic", Guard::none, false, true},
        {"generic_multi_core", Guard::mode_bit, false, false},
        {"pentium4", Guard::full_restore, true, true},
        {"athlon", Guard::none, false, true},
        {"athlon4", Guard::full_restore, false, true},
    };
    return variants;
}

// Loaded once per test program and kept for its lifetime.
const LoadedVariant& loaded_variant(const std::string& name);

// For INSTANTIATE_TEST_SUITE_P names.
struct VariantName {
    template <class Info>
    std::string operator()(const Info& info) const { return info.param.name; }
};

}  // namespace wahkern::test
