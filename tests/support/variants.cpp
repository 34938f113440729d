#include "support/variants.h"

#include <map>

namespace wahkern::test {

const LoadedVariant& loaded_variant(const std::string& name)
{
    static std::map<std::string, LoadedVariant> cache;
    auto it = cache.find(name);
    if (it == cache.end()) {
        it = cache.emplace(name, LoadedVariant::open(name)).first;
    }
    return it->second;
}

}  // namespace wahkern::test
