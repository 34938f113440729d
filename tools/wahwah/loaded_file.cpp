/*
 * Finds the file behind a loaded kernel by asking the dynamic linker which object contains the
 * address mono() returns, then makes that path absolute.
 */
#include "loaded_file.h"

#include <filesystem>
#include <system_error>

#include <dlfcn.h>

namespace wahwah {

std::string loaded_file(const wahkern::LoadedVariant& variant)
{
    std::string path = variant.path();
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(variant.mono()), &info) != 0 && info.dli_fname && *info.dli_fname) {
        path = info.dli_fname;
    }
    std::error_code error;
    const std::filesystem::path canonical = std::filesystem::weakly_canonical(path, error);
    // If canonicalising fails, the path is still made absolute, with links unresolved.
    return error ? std::filesystem::absolute(path, error).string() : canonical.string();
}

}  // namespace wahwah
