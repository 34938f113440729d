/*
 * Builds the list of variants the tests run over, hands out their loaded libraries, and checks
 * that a kernel call given a NULL block changes nothing. The list and the library cache are
 * function-local statics filled on first use, so later callers get references to the same objects.
 * The NULL check uses neither: it takes bare function pointers, and returns its findings as text
 * instead of asserting.
 */
#include "support/variants.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>

#include "support/blocks.h"
#include "support/mxcsr.h"
#include "support/rig.h"

namespace wahkern::test {

const std::vector<VariantTraits>& all_variants()
{
    // Keeps the order of variant_names(), with each name replaced by a copy of its row in the
    // traits table.
    static const std::vector<VariantTraits> variants = [] {
        std::vector<VariantTraits> built;
        for (const std::string& name : variant_names()) {
            const auto& known = known_variant_traits();
            const auto it =
                std::find_if(known.begin(), known.end(), [&](const VariantTraits& t) { return t.name == name; });
            if (it == known.end()) {
                std::fprintf(stderr, "tests/support/variants.h: no traits for the built variant '%s'\n", name.c_str());
                std::abort();
            }
            built.push_back(*it);
        }
        return built;
    }();
    return variants;
}

// The returned reference stays valid while other names are added, since std::map never moves its
// elements.
const LoadedVariant& loaded_variant(const std::string& name)
{
    static std::map<std::string, LoadedVariant> cache;
    auto it = cache.find(name);
    if (it == cache.end()) {
        // The open runs before the insertion, so if it throws, no entry is left and the next
        // request tries again.
        it = cache.emplace(name, LoadedVariant::open(name)).first;
    }
    return it->second;
}

std::vector<std::string> null_block_faults(GuitarWahWahMprocFn mono, GuitarWahWahSprocFn stereo)
{
    struct Case {
        bool stereo, null_coefficients, null_state;
        std::int32_t input_count, frame_count;
    };
    const Case cases[] = {
        {false, true, false, 1, 64}, {false, false, true, 1, 64}, {false, true, true, 1, 64},
        {false, true, false, 1, 3},  {false, false, true, 1, 3},  {false, true, false, 2, 64},
        {false, false, true, 2, 64}, {true, true, false, 2, 64},  {true, false, true, 2, 64},
        {true, true, true, 2, 64},   {true, true, false, 2, 3},   {true, false, true, 2, 3},
    };
    const WahStereoCoefficients coefficients = realistic_stereo_block(true, 0.5f);
    const std::vector<float> signal = guitar_signal(64, 7);
    std::vector<std::string> faults;
    for (const Case& k : cases) {
        // 0x9FC0 is 0x1F80 plus 0x8000 (FTZ) and 0x40 (DAZ): a call that leaves those bits set
        // shows from the first value, one that clears them from the second.
        for (const std::uint32_t entry : {0x1F80u, 0x9FC0u}) {
            std::vector<float> left = signal, right = signal;
            PortBuffer inputs[2] = {{left.data(), 1, 1, 0, 0}, {right.data(), 1, 1, 0, 0}};
            // Fresh buffers for each call, so a write is blamed on the call that made it. Both are
            // checked even for mono, which is told of one output only.
            Channel out_left(64, 1), out_right(64, 1);
            PortBuffer outputs[2] = {out_left.port, out_right.port};
            WahStereoState state = state_with_host_words<WahStereoState>();
            const WahStereoState before = state;
            const WahStereoCoefficients* c = k.null_coefficients ? nullptr : &coefficients;
            WahStereoState* s = k.null_state ? nullptr : &state;
            const std::uint32_t after = mxcsr_after(entry, [&] {
                if (k.stereo) {
                    stereo(inputs, k.input_count, k.frame_count, outputs, 2, 0, c, s);
                } else {
                    // The test for NULL comes first because &c->shared on a null pointer is
                    // undefined and need not give NULL.
                    mono(inputs, k.input_count, k.frame_count, outputs, 1, 0, c ? &c->shared : nullptr,
                         s ? &s->shared : nullptr);
                }
            });
            std::ostringstream call;
            call << (k.stereo ? "stereo" : "mono") << (k.null_coefficients ? ", NULL coefficients" : "")
                 << (k.null_state ? ", NULL state" : "") << ", " << k.input_count << " inputs, " << k.frame_count
                 << " frames, caller MXCSR 0x" << std::hex << entry << ": ";
            // The three checks are independent, so one call can add up to three lines.
            if (!out_left.untouched() || !out_right.untouched()) faults.push_back(call.str() + "an output was written");
            if (!same_words(state, before)) {
                faults.push_back(call.str() + "state word " + std::to_string(first_different_word(state, before)) +
                                 " was written");
            }
            if (after != entry) {
                std::ostringstream left_as;
                left_as << std::hex << after;
                faults.push_back(call.str() + "MXCSR left at 0x" + left_as.str());
            }
        }
    }
    return faults;
}

}  // namespace wahkern::test
