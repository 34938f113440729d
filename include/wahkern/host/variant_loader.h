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
// this folder inside each folder the loader searches.
// The names (as export_names() of <wahkern/host/library_exports.h> gives them) that a
// variant library of `release` exports, sorted: 63 for the current release, 2 for the
// older one.
const std::vector<std::string>& release_exports(Release release);

inline constexpr const char* older_release_folder = "wahkern-older";

// Where a variant is looked for when no folder is named, and how a file is held to be
// one, for LoadedVariant::open and the C interface's wahkern_variant_open alike:
//   1. the folder of the module this loader is linked into (the designer library, a
//      plug-in, or the program itself), then ../lib from there;
//   2. the folder of the running program, then ../lib from there;
//   (for the older release, each folder's wahkern-older/ first;)
//   3. on Linux only, the dynamic linker's own search (its cache, LD_LIBRARY_PATH; never
//      the current folder). Windows has no such step: a library is only ever loaded by
//      its full path, with its dependencies from its own folder and System32
//      (LoadLibraryExW with LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | _SYSTEM32), so a DLL in the
//      current folder or on PATH is never loaded.
// Before loading, a file must be a regular file (a directory, a FIFO or a device is
// refused without being opened for loading, so nothing blocks), not empty, and export
// exactly the names of a variant library of one release (the current one's 63, the
// older one's 2; tests/exports/ holds the lists): a foreign library is refused before its
// initialisers or DllMain run. (After step 3 the check runs on the file the dynamic
// linker chose, which it has already loaded.) Paths are UTF-8 on every platform; Windows
// paths are converted to UTF-16, with no length limit of their own.
class LoadedVariant {
public:
    // Opens the variant's library of `release`: from `directory` when given (that folder
    // only), else from the folders above in order. A library of the other release is
    // passed over. Throws std::runtime_error with a one-line message naming each file
    // tried and why it was not taken.
    static LoadedVariant open(std::string_view variant, const std::string& directory = {},
                              Release release = Release::current);

    // Opens the library at `path` (a file name without a folder is one in the current
    // folder, never one found through a search path), whatever its name; its release is
    // read from what it exports, its variant name from the file name where that is a
    // variant's. Throws std::runtime_error naming the file when it is not a variant
    // library or cannot be loaded, and for an empty path.
    static LoadedVariant open_path(const std::string& path);

    LoadedVariant(LoadedVariant&&) noexcept;
    LoadedVariant& operator=(LoadedVariant&&) noexcept;
    ~LoadedVariant();

    // The variant's name, or the file's name for a library opened by a path that does
    // not name a variant.
    const std::string& name() const { return name_; }
    // The full path of the file that was loaded (absolute, UTF-8; on Linux with links
    // resolved): what a program reports as the library it ran.
    const std::string& file() const { return file_; }
    // The same as file(), for existing callers.
    const std::string& path() const { return file_; }
    Release release() const { return release_; }
    GuitarWahWahMprocFn mono() const { return mono_; }
    GuitarWahWahSprocFn stereo() const { return stereo_; }

private:
    LoadedVariant() = default;
    void close() noexcept;

    std::string name_;
    std::string file_;
    Release release_ = Release::current;
    void* handle_ = nullptr;
    GuitarWahWahMprocFn mono_ = nullptr;
    GuitarWahWahSprocFn stereo_ = nullptr;

    friend struct VariantLoading;
};

}  // namespace wahkern
