/*
 * Joins the loader's list of built variants to the hand-written traits table, and opens a
 * variant's library the first time a test asks for it. Both results sit in function-local statics,
 * so references handed out stay good for the rest of the tests.
 */
#include "support/variants.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>

namespace wahkern::test {

const std::vector<VariantTraits>& all_variants()
{
    static const std::vector<VariantTraits> variants = [] {
        std::vector<VariantTraits> built;
        for (const std::string& name : variant_names()) {
            const auto& known = known_variant_traits();
            const auto it = std::find_if(known.begin(), known.end(),
                                         [&](const VariantTraits& t) { return t.name == name; });
            if (it == known.end()) {
                std::fprintf(stderr, "tests/support/variants.h: no traits for the built variant '%s'\n",
                             name.c_str());
                std::abort();
            }
            built.push_back(*it);
        }
        return built;
    }();
    return variants;
}

const LoadedVariant& loaded_variant(const std::string& name)
{
    static std::map<std::string, LoadedVariant> cache;
    auto it = cache.find(name);
    if (it == cache.end()) {
        // Inserting into a std::map moves no existing entry, so references returned earlier
        // survive as the cache grows.
        it = cache.emplace(name, LoadedVariant::open(name)).first;
    }
    return it->second;
}

}  // namespace wahkern::test
