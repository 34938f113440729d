/*
 * Finds a variant's shared library, loads it through the platform's loader and returns a move-only
 * object that owns the handle and the two entry points. open() checks the name against the
 * release's list and tries candidate paths in order, while open_path() goes straight to one file;
 * both pass the raw handle to from_handle(), which resolves the symbols and tells the release. The
 * loader calls sit behind small helpers written once for Windows and once for dlfcn. The entry
 * points stay valid as long as the object, or the one it was moved into, holds the library.
 */
#include <wahkern/host/variant_loader.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "variant_names.inc"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace wahkern {
namespace {

#ifdef _WIN32
void* open_library(const std::string& path, std::string& error)
{
    HMODULE module = LoadLibraryA(path.c_str());
    if (!module) {
        error = "LoadLibrary failed with error " + std::to_string(GetLastError());
    }
    return reinterpret_cast<void*>(module);
}
void* find_symbol(void* handle, const char* name)
{
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
}
void close_library(void* handle) { FreeLibrary(static_cast<HMODULE>(handle)); }
std::string executable_directory()
{
    char buffer[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, buffer, MAX_PATH);
    std::string path(buffer, n);
    const auto slash = path.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}
#else
void* open_library(const std::string& path, std::string& error)
{
    // RTLD_NOW makes an unresolved symbol fail here, with a message, instead of at a later call.
    // RTLD_LOCAL keeps the library's symbols out of the global scope, so variants exporting the
    // same names can be loaded side by side.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        error = dlerror();
    }
    return handle;
}
void* find_symbol(void* handle, const char* name) { return dlsym(handle, name); }
void close_library(void* handle) { dlclose(handle); }
std::string executable_directory()
{
    char buffer[4096];
    // readlink writes no terminating zero, so the string below is built from the returned length.
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) {
        return {};
    }
    std::string path(buffer, static_cast<size_t>(n));
    const auto slash = path.find_last_of('/');
    // An empty result makes open() leave out the candidates beside the executable.
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}
#endif

template <typename Fn>
Fn symbol_as(void* symbol)
{
    // The bits are copied because C++ does not guarantee a cast between object and function
    // pointers. A symbol that was not found stays null, which from_handle() tests for.
    Fn fn;
    static_assert(sizeof fn == sizeof symbol, "function and object pointers differ in size");
    std::memcpy(&fn, &symbol, sizeof fn);
    return fn;
}

}  // namespace

const char* release_name(Release release) { return release == Release::older ? "older" : "current"; }

const std::vector<std::string>& variant_names(Release release)
{
    static const std::vector<std::string> current = {WAHKERN_CURRENT_RELEASE_VARIANTS};
    static const std::vector<std::string> older = {WAHKERN_OLDER_RELEASE_VARIANTS};
    return release == Release::older ? older : current;
}

std::string variant_library_file(std::string_view variant)
{
#ifdef _WIN32
    return "wahkern_" + std::string(variant) + ".dll";
#else
    // The run-time name (the SONAME): an installation without the development links
    // has only this one.
    return "libwahkern_" + std::string(variant) + ".so." WAHKERN_SOVERSION_STRING;
#endif
}

bool processor_supports_daz()
{
    // FXSAVE needs a 512-byte area aligned to 16. Where the instruction is not compiled in, the
    // zeros remain and the answer is false.
    alignas(16) unsigned char image[512] = {};
#if defined(__GNUC__) && (defined(__i386__) || defined(__x86_64__))
    __asm__ __volatile__("fxsave %0" : "=m"(image));
#endif
    std::uint32_t mask;
    // Bytes 28 to 31 hold the MXCSR mask, whose bit 6 (0x40) is denormals-are-zero. Processors
    // that store a zero mask lack it, so zero needs no special case.
    std::memcpy(&mask, image + 28, sizeof mask);
    return (mask & 0x40u) != 0;
}

std::string default_variant(Release release)
{
    if (processor_supports_daz()) {
        return "generic_multi_core";
    }
    return release == Release::older ? "pentium4" : "generic";
}

LoadedVariant LoadedVariant::from_handle(void* handle, std::string name, const std::string& path)
{
    LoadedVariant loaded;
    loaded.name_ = std::move(name);
    loaded.path_ = path;
    loaded.handle_ = handle;  // closed by the destructor, also when the checks below throw
    loaded.mono_ = symbol_as<GuitarWahWahMprocFn>(find_symbol(handle, "GuitarWahWahMproc"));
    loaded.stereo_ = symbol_as<GuitarWahWahSprocFn>(find_symbol(handle, "GuitarWahWahSproc"));
    if (!loaded.mono_ || !loaded.stereo_) {
        throw std::runtime_error(path + ": does not export GuitarWahWahMproc and GuitarWahWahSproc");
    }
    // Only the current release exports the string class (its npos constant is one name).
    loaded.release_ =
        find_symbol(handle, "_ZN17ZTFixedStringBase4nposE") ? Release::current : Release::older;
    return loaded;
}

LoadedVariant LoadedVariant::open(std::string_view variant, const std::string& directory, Release release)
{
    bool known = false;
    std::string expected;
    const auto& names = variant_names(release);
    for (std::size_t i = 0; i < names.size(); ++i) {
        known = known || names[i] == variant;
        // Builds the list for the error message: three names a, b, c become "a, b or c".
        expected += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
    }
    if (!known) {
        throw std::runtime_error("unknown variant '" + std::string(variant) + "' of the " + release_name(release) +
                                 " release (expected " + expected + ")");
    }
    const std::string file = variant_library_file(variant);
    std::vector<std::string> candidates;
    if (!directory.empty()) {
        // A given directory is the only candidate; there is no fallback to the other places.
        candidates.push_back(directory + "/" + file);
    } else {
        const std::string exe_dir = executable_directory();
        if (!exe_dir.empty()) {
            // With the executable in /opt/x/bin, the current release gets /opt/x/bin,
            // /opt/x/bin/../lib and then the bare file name: three candidates. The older one gets
            // five, its own folder coming before each plain directory.
            for (const std::string& dir : {exe_dir, exe_dir + "/../lib"}) {
                if (release == Release::older) {
                    candidates.push_back(dir + "/" + older_release_folder + "/" + file);
                }
                candidates.push_back(dir + "/" + file);
            }
        }
        candidates.push_back(file);  // the system's own search
    }

    std::string errors;
    for (const auto& candidate : candidates) {
        std::string error;
        void* handle = open_library(candidate, error);
        if (!handle) {
            // The reasons are collected and seen only if no candidate succeeds.
            errors += "\n  " + candidate + ": " + error;
            continue;
        }
        // A missing entry point throws from here and ends the search, unlike a failed load or a
        // wrong release, which move on to the next candidate.
        LoadedVariant loaded = from_handle(handle, std::string(variant), candidate);
        if (loaded.release() != release) {
            errors += "\n  " + candidate + ": a library of the " + release_name(loaded.release()) + " release";
            // Leaving the iteration destroys `loaded`, which closes the rejected library before
            // the next one is tried.
            continue;
        }
        return loaded;
    }
    throw std::runtime_error("cannot load the " + std::string(release_name(release)) + " release's " + file + ":" +
                             errors);
}

LoadedVariant LoadedVariant::open_path(const std::string& path)
{
    std::string error;
    void* handle = open_library(path, error);
    if (!handle) {
        throw std::runtime_error("cannot load " + path + ": " + error);
    }
    const auto slash = path.find_last_of("\\/");
    const std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
    // libwahkern_<variant>.so[.N...] or wahkern_<variant>.dll
    std::string name = file;
    for (const auto& variant : variant_names(Release::current)) {
        const std::string elf = "libwahkern_" + variant + ".so";
        // rfind with position 0 is a prefix test. The added dot accepts "libwahkern_generic.so.1"
        // but not a name that merely continues after ".so".
        if (file == "wahkern_" + variant + ".dll" || file == elf || file.rfind(elf + ".", 0) == 0) {
            name = variant;
        }
    }
    return from_handle(handle, name, path);
}

// The source's handle becomes null, so its destructor closes nothing and the library has one
// owner.
LoadedVariant::LoadedVariant(LoadedVariant&& other) noexcept
    : name_(std::move(other.name_)),
      path_(std::move(other.path_)),
      release_(other.release_),
      handle_(std::exchange(other.handle_, nullptr)),
      mono_(std::exchange(other.mono_, nullptr)),
      stereo_(std::exchange(other.stereo_, nullptr))
{
}

LoadedVariant& LoadedVariant::operator=(LoadedVariant&& other) noexcept
{
    // Without this test a self-move would close the library and then lose its handle.
    if (this != &other) {
        close();
        name_ = std::move(other.name_);
        path_ = std::move(other.path_);
        release_ = other.release_;
        handle_ = std::exchange(other.handle_, nullptr);
        mono_ = std::exchange(other.mono_, nullptr);
        stereo_ = std::exchange(other.stereo_, nullptr);
    }
    return *this;
}

LoadedVariant::~LoadedVariant() { close(); }

// Clearing the handle makes a second call harmless. The entry points are left as they are, since
// the callers either overwrite them or end the object; copies a host took earlier must not be
// called after this.
void LoadedVariant::close() noexcept
{
    if (handle_) {
        close_library(handle_);
        handle_ = nullptr;
    }
}

}  // namespace wahkern
