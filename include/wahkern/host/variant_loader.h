// Loads a wahkern variant library at run time the way a host does, and resolves the two
// processing functions by name.
#pragma once

#include <wahkern/wahkern.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace wahkern {

// The two releases of the module. The current one has five variants that also export
// the fixed-capacity string class; the older one, kept for hosts that must reproduce
// projects rendered with it, has three (generic_multi_core, pentium4, athlon4) under the
// same file names, exports only the two processing functions and groups a few
// computations differently, so its results differ in the last bits. State blocks mean
// the same to both.
enum class Release { current, older };

// "current" or "older".
const char* release_name(Release release);

// The processor-target variants of a release, in the order hosts usually list them.
const std::vector<std::string>& variant_names(Release release = Release::current);

// File name of a variant's library on this platform: libwahkern_<v>.so.<SOVERSION> or
// wahkern_<v>.dll.
std::string variant_library_file(std::string_view variant);

// Whether this processor supports denormals-are-zero (from its FXSAVE mask).
bool processor_supports_daz();

// The variant a host should load here when the user names none: GENERIC_MULTI_CORE
// where DAZ is supported (it relies on it), otherwise GENERIC (in the older release,
// which has no GENERIC, PENTIUM4, which sets DAZ only where it is supported).
std::string default_variant(Release release = Release::current);

// Where the older release's libraries are looked for beside a current installation:
// this folder next to the executable, and next to ../lib.
inline constexpr const char* older_release_folder = "wahkern-older";

class LoadedVariant {
public:
    // Opens the variant's library of `release`: from `directory` when given, else next to
    // the running executable (and ../lib from there; for the older release first in
    // wahkern-older/ below both), else through the system's own search. A library of the
    // other release is passed over. Throws std::runtime_error naming the file and the
    // reason when none can be loaded or one lacks an entry point.
    static LoadedVariant open(std::string_view variant, const std::string& directory = {},
                              Release release = Release::current);

    // Opens the library at `path`, whatever its name; its release is read from what it
    // exports, its variant name from the file name where that is a variant's. Throws
    // std::runtime_error naming the file when it cannot be loaded or lacks an entry point.
    static LoadedVariant open_path(const std::string& path);

    LoadedVariant(LoadedVariant&&) noexcept;
    LoadedVariant& operator=(LoadedVariant&&) noexcept;
    ~LoadedVariant();

    // The variant's name, or the file's name for a library opened by a path that does
    // not name a variant.
    const std::string& name() const { return name_; }
    const std::string& path() const { return path_; }
    Release release() const { return release_; }
    GuitarWahWahMprocFn mono() const { return mono_; }
    GuitarWahWahSprocFn stereo() const { return stereo_; }

private:
    LoadedVariant() = default;
    void close() noexcept;

    static LoadedVariant from_handle(void* handle, std::string name, const std::string& path);

    std::string name_;
    std::string path_;
    Release release_ = Release::current;
    void* handle_ = nullptr;
    GuitarWahWahMprocFn mono_ = nullptr;
    GuitarWahWahSprocFn stereo_ = nullptr;
};

}  // namespace wahkern
