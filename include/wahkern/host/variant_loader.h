// Loads a wahkern variant library at run time the way a host does, and resolves the two
// processing functions by name.
#pragma once

#include <wahkern/wahkern.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace wahkern {

// The five processor-target variants, in the order hosts usually list them.
const std::vector<std::string>& variant_names();

// File name of a variant's library on this platform: libwahkern_<v>.so.<SOVERSION> or
// wahkern_<v>.dll.
std::string variant_library_file(std::string_view variant);

// Whether this processor supports denormals-are-zero (from its FXSAVE mask).
bool processor_supports_daz();

// The variant a host should load here when the user names none: GENERIC_MULTI_CORE
// where DAZ is supported (it relies on it), otherwise GENERIC.
std::string default_variant();

class LoadedVariant {
public:
    // Opens the variant's library: from `directory` when given, else next to the running
    // executable (and ../lib from there), else through the system's own search. Throws
    // std::runtime_error naming the file and the reason when it cannot be loaded or lacks
    // an entry point.
    static LoadedVariant open(std::string_view variant, const std::string& directory = {});

    LoadedVariant(LoadedVariant&&) noexcept;
    LoadedVariant& operator=(LoadedVariant&&) noexcept;
    ~LoadedVariant();

    const std::string& name() const { return name_; }
    const std::string& path() const { return path_; }
    GuitarWahWahMprocFn mono() const { return mono_; }
    GuitarWahWahSprocFn stereo() const { return stereo_; }

private:
    LoadedVariant() = default;
    void close() noexcept;

    std::string name_;
    std::string path_;
    void* handle_ = nullptr;
    GuitarWahWahMprocFn mono_ = nullptr;
    GuitarWahWahSprocFn stereo_ = nullptr;
};

}  // namespace wahkern
