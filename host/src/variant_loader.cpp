/*
 * Finds a variant's shared library, checks from its export table which release it belongs to, and
 * loads it into a LoadedVariant that owns the handle. A candidate goes from open() or open_path()
 * through examine(), which reads the file as plain bytes, then through the platform's loader to
 * from_handle(), which resolves the two processing functions. A file turned down on the way leaves
 * a Refusal, whose text ends up in the exception. Checking comes before loading because loading
 * runs a library's initialisers; the dynamic linker's own search is the exception, since its
 * choice is known after loading.
 */
#include <wahkern/host/variant_loader.h>

#include <wahkern/host/library_exports.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <utility>

#include "export_lists.inc"
#include "variant_names.inc"

#ifdef _WIN32
#  include <windows.h>
#else
#  include <dlfcn.h>
#  include <fcntl.h>
#  include <link.h>
#  include <sys/stat.h>
#  include <unistd.h>

#  include <climits>
#  include <cstdlib>
#endif

namespace wahkern {
namespace {

// No variant library comes near this; a larger file is refused before it is read.
constexpr std::uint64_t kLargestLibrary = 256u << 20;

// A file that cannot be taken, and why; `missing` when there is no file at all.
struct Refusal {
    std::string reason;
    // Lets open() sum up absent files by folder instead of giving each its own reason.
    bool missing = false;
};

std::string folder_of(const std::string& path)
{
    const auto slash = path.find_last_of(
#ifdef _WIN32
        "\\/"
#else
        "/"
#endif
    );
    // A slash at position 0 is kept, so "/x.so" gives "/" and not an empty string, which here
    // means "no folder in the path".
    return slash == std::string::npos ? std::string() : path.substr(0, slash == 0 ? 1 : slash);
}

std::string joined(const std::string& folder, const std::string& name)
{
    // Without this, an empty folder would turn a relative name into one at the root.
    if (folder.empty()) return name;
#ifdef _WIN32
    const char* separator = "\\";
#else
    const char* separator = "/";
#endif
    const char last = folder.back();
    return last == '/' || last == '\\' ? folder + name : folder + separator + name;
}

#ifdef _WIN32

// Converts in two passes: the first call counts the UTF-16 units, the second fills a string of
// that size. Lengths are passed explicitly, so no terminator is counted, and empty text returns
// early because the API fails on a length of 0.
std::wstring wide(const std::string& utf8)
{
    if (utf8.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), int(utf8.size()), nullptr, 0);
    if (n <= 0) throw std::runtime_error(utf8 + ": a path that is not UTF-8");
    std::wstring text(std::size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), int(utf8.size()), &text[0], n);
    return text;
}

// The reverse of wide(), for paths the system hands back; a failed conversion gives an empty
// string instead of throwing.
std::string narrow(const std::wstring& text)
{
    if (text.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(std::size_t(n > 0 ? n : 0), '\0');
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), &utf8[0], n, nullptr, nullptr);
    return utf8;
}

std::string system_error_text(DWORD code)
{
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return "no such file";
    case ERROR_ACCESS_DENIED:
        return "access denied";
    case ERROR_BAD_EXE_FORMAT:
        return "not a library for this processor";
    case ERROR_MOD_NOT_FOUND:
        return "a library it needs is missing";
    default:
        return "Windows error " + std::to_string(code);
    }
}

std::string module_file(HMODULE module)
{
    std::wstring buffer(512, L'\0');
    for (;;) {
        // A result cut to fit returns the buffer's full size, so only n below that size is a whole
        // path. Otherwise the buffer doubles, 512 to 1024 and so on.
        const DWORD n = GetModuleFileNameW(module, &buffer[0], DWORD(buffer.size()));
        if (n == 0) return {};
        if (n < buffer.size()) return narrow(buffer.substr(0, n));
        buffer.resize(buffer.size() * 2);  // cut to fit: ask again with more room
    }
}

std::string full_path(const std::string& path)
{
    const std::wstring w = wide(path);
    // Asked for with no buffer, the length includes the terminator; the second call returns it
    // without. "C:\a" gives n = 5, then m = 4.
    const DWORD n = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
    if (n == 0) return path;
    std::wstring full(n, L'\0');
    const DWORD m = GetFullPathNameW(w.c_str(), n, &full[0], nullptr);
    // m reaches n only if the path no longer fits, as when the current directory changed between
    // the calls; the text is then dropped and `path` is returned as given.
    full.resize(m < n ? m : 0);
    return full.empty() ? path : narrow(full);
}

std::string absolute_path(const std::string& path)
{
    return full_path(path);
}

// The bytes of the regular file at `path`, or why it is refused.
std::vector<unsigned char> read_library_file(const std::string& path, Refusal& refusal)
{
    const std::wstring w = wide(path);
    const DWORD attributes = GetFileAttributesW(w.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD code = GetLastError();
        refusal = {system_error_text(code), code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND};
        return {};
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        refusal = {"a directory, not a library file"};
        return {};
    }
    // Sharing for reading alone keeps others from opening the file for writing or deletion while
    // its bytes are read.
    HANDLE file =
        CreateFileW(w.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        refusal = {"cannot read it (" + system_error_text(GetLastError()) + ")"};
        return {};
    }
    std::vector<unsigned char> bytes;
    LARGE_INTEGER size;
    if (GetFileType(file) != FILE_TYPE_DISK) {
        refusal = {"not a regular file"};
    } else if (!GetFileSizeEx(file, &size)) {
        refusal = {"cannot read it (" + system_error_text(GetLastError()) + ")"};
    } else if (size.QuadPart == 0) {
        // An empty result means "refused" to examine(), so a file of no bytes needs its own reason
        // here.
        refusal = {"an empty file, not a library"};
    } else if (std::uint64_t(size.QuadPart) > kLargestLibrary) {
        // Compared as 64 bits before anything is allocated. The limit, 256 x 2^20 = 268435456
        // bytes, also keeps the size within the DWORD that ReadFile takes.
        refusal = {"larger than any variant library (" + std::to_string(size.QuadPart) + " bytes)"};
    } else {
        bytes.resize(std::size_t(size.QuadPart));
        DWORD got = 0;
        std::size_t at = 0;
        // ReadFile may deliver less than asked for. A successful read of 0 bytes is the end of the
        // file, which ends the loop if the file has become shorter than its measured size.
        while (at < bytes.size() && ReadFile(file, bytes.data() + at, DWORD(bytes.size() - at), &got, nullptr) && got) {
            at += got;
        }
        if (at != bytes.size()) {
            refusal = {"cannot read it to the end"};
            // A partly read file must not reach the export parser; cleared, it counts as refused.
            bytes.clear();
        }
    }
    CloseHandle(file);
    return bytes;
}

void* load_library(const std::string& full, std::string& error)
{
    // No error dialog for a damaged library; the thread's mode is given back after.
    DWORD previous = 0;
    SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previous);
    // The flags limit the search for the library's own dependencies to its folder and System32,
    // leaving out the current directory and PATH. They need a fully qualified path, hence `full`.
    HMODULE module =
        LoadLibraryExW(wide(full).c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    // Taken before the error mode is restored, as that call may overwrite the thread's last error.
    const DWORD code = GetLastError();
    SetThreadErrorMode(previous, nullptr);
    if (!module) error = "cannot load it (" + system_error_text(code) + ")";
    return reinterpret_cast<void*>(module);
}
void* find_symbol(void* handle, const char* name)
{
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
}
void close_library(void* handle)
{
    FreeLibrary(static_cast<HMODULE>(handle));
}

std::string own_module_file()
{
    HMODULE module = nullptr;
    // Looks up the module that contains this function's address: the DLL this code is linked into,
    // or the executable when it is linked statically. The reference count is left alone, so there
    // is nothing to free.
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&own_module_file), &module)) {
        return {};
    }
    return module_file(module);
}
std::string executable_file()
{
    return module_file(nullptr);
}

#else

std::string errno_text(int code)
{
    switch (code) {
    case ENOENT:
        return "no such file";
    case EACCES:
        return "permission denied";
    default:
        return std::strerror(code);
    }
}

// `path` from the root, links kept (what a message shows of a name it was given).
std::string absolute_path(const std::string& path)
{
    if (!path.empty() && path[0] == '/') return path;
    // A file that is not there is named as the folder it was looked for in gives it.
    char here[PATH_MAX];
    // Without a current directory the path stays as it was given.
    if (!getcwd(here, sizeof here)) return path;
    // Normalising works on the text alone, so it also serves files that do not exist: "../lib"
    // seen from "/opt/bin" becomes "/opt/lib".
    return std::filesystem::path(joined(here, path)).lexically_normal().string();
}

// `path` from the root with every link resolved (the file itself), where it exists.
std::string full_path(const std::string& path)
{
    char resolved[PATH_MAX];
    // realpath() fails if any part of the path is absent; the unresolved absolute form then still
    // gives messages a name to show.
    return realpath(path.c_str(), resolved) ? std::string(resolved) : absolute_path(path);
}

const char* file_kind(mode_t mode)
{
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    return "not a regular file";
}

std::vector<unsigned char> read_library_file(const std::string& path, Refusal& refusal)
{
    // Looked at before it is opened (opening a device may do something), then opened
    // without blocking and looked at again (it may have been swapped in between).
    struct stat before;
    if (stat(path.c_str(), &before) != 0) {
        // ENOTDIR means that something used as a folder in the path is a file, so the library is
        // just as absent as with ENOENT.
        refusal = {errno_text(errno), errno == ENOENT || errno == ENOTDIR};
        return {};
    }
    if (!S_ISREG(before.st_mode)) {
        refusal = {std::string(file_kind(before.st_mode)) + ", not a library file"};
        return {};
    }
    // O_CLOEXEC keeps the descriptor out of programs the host starts, and O_NOCTTY keeps a
    // terminal from becoming the controlling one.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        refusal = {"cannot read it (" + errno_text(errno) + ")"};
        return {};
    }
    std::vector<unsigned char> bytes;
    struct stat opened;
    // Asked of the descriptor, not the path, so the kind and size are those of the very file that
    // is read below.
    if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        refusal = {"not a regular file"};
    } else if (opened.st_size == 0) {
        refusal = {"an empty file, not a library"};
    } else if (std::uint64_t(opened.st_size) > kLargestLibrary) {
        refusal = {"larger than any variant library (" + std::to_string(opened.st_size) + " bytes)"};
    } else {
        bytes.resize(std::size_t(opened.st_size));
        std::size_t at = 0;
        while (at < bytes.size()) {
            const ssize_t got = ::read(fd, bytes.data() + at, bytes.size() - at);
            // A signal that interrupts the read before any data arrives is no error: the same read
            // is tried again.
            if (got < 0 && errno == EINTR) continue;
            // 0 is the end of the file, reached early if it shrank after fstat(); leaving the loop
            // here lets the length check below refuse it.
            if (got <= 0) break;
            at += std::size_t(got);
        }
        if (at != bytes.size()) {
            refusal = {"cannot read it to the end"};
            bytes.clear();
        }
    }
    ::close(fd);
    return bytes;
}

// dlerror() names the file itself: the reason alone, so that a message names it once.
std::string dl_reason(const std::string& path)
{
    // Reading the message also clears it, so it is fetched once, straight after the failed call,
    // and may be null.
    const char* text = dlerror();
    std::string reason = text ? text : "unknown dynamic linker error";
    // rfind() from position 0 is a prefix test; the 2 removes the ": " after the path.
    if (reason.rfind(path + ": ", 0) == 0) reason.erase(0, path.size() + 2);
    return reason;
}

void* load_library(const std::string& full, std::string& error)
{
    // RTLD_NOW makes an unresolved function fail here and not at its first call. RTLD_LOCAL keeps
    // the library's names from being used to resolve those of others, as variants share the same
    // entry point names.
    void* handle = dlopen(full.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) error = "cannot load it (" + dl_reason(full) + ")";
    return handle;
}
void* find_symbol(void* handle, const char* name)
{
    return dlsym(handle, name);
}
void close_library(void* handle)
{
    dlclose(handle);
}

std::string executable_file()
{
    char buffer[PATH_MAX];
    // readlink() writes no terminator, so the string is built from the returned length. A failure
    // gives an empty path, which open() skips.
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, std::size_t(n)) : std::string();
}

std::string own_module_file()
{
    Dl_info info;
    struct link_map* map = nullptr;
    // Finds the loaded object holding this function's address, and its link map entry, whose
    // l_name is the path it was loaded from.
    if (!dladdr1(reinterpret_cast<void*>(&own_module_file), &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) ||
        !map) {
        return {};
    }
    // The main program's entry has an empty name.
    if (!map->l_name || !*map->l_name) return executable_file();
    return full_path(map->l_name);
}

// The dynamic linker's own search for a bare file name, and the file it chose.
void* load_through_system_search(const std::string& file, std::string& chosen)
{
    // A name without a slash makes dlopen() follow its own search order (library path variable,
    // cache, system folders).
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        // Discards the pending message, as open() reports this case in its own words and a later
        // dlerror() should not return it.
        dlerror();
        return nullptr;
    }
    struct link_map* map = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name || !*map->l_name) {
        // A library whose file cannot be named cannot be examined either, so it is given back; a
        // null return means that nothing stays open.
        dlclose(handle);
        return nullptr;
    }
    chosen = full_path(map->l_name);
    return handle;
}

#endif

// Copies the bits of an object pointer into a function pointer, a conversion by cast that C++
// supports only conditionally. A symbol not found stays null, which from_handle() tests for.
template <typename Fn> Fn symbol_as(void* symbol)
{
    Fn fn;
    static_assert(sizeof fn == sizeof symbol, "function and object pointers differ in size");
    std::memcpy(&fn, &symbol, sizeof fn);
    return fn;
}

// "a, b and 3 more": a few of `names`, for a one-line message.
std::string some_of(const std::vector<std::string>& names)
{
    constexpr std::size_t shown = 3;
    std::string text;
    for (std::size_t i = 0; i < names.size() && i < shown; ++i)
        text += (i == 0 ? "" : ", ") + names[i];
    // With five names a to e the text is "a, b, c and 2 more".
    if (names.size() > shown) text += " and " + std::to_string(names.size() - shown) + " more";
    return text;
}

// The release whose export set `names` is exactly, or the refusal saying how it differs
// from the nearer one.
bool identify(const std::vector<std::string>& names, Release& release, Refusal& refusal)
{
    // Index 0 is the current release, 1 the older one. Both differences are kept, so that if
    // neither matches, the message can describe the closer one.
    std::vector<std::string> missing[2], unexpected[2];
    const Release releases[2] = {Release::current, Release::older};
    for (int r = 0; r < 2; ++r) {
        const auto& wanted = release_exports(releases[r]);
        // set_difference() needs both ranges in the same sorted order: release_exports() sorts its
        // lists, and `names` must arrive sorted too. Repeats count, so a name listed twice in
        // `names` but once in `wanted` is unexpected.
        std::set_difference(wanted.begin(), wanted.end(), names.begin(), names.end(), std::back_inserter(missing[r]));
        std::set_difference(names.begin(), names.end(), wanted.begin(), wanted.end(),
                            std::back_inserter(unexpected[r]));
        if (missing[r].empty() && unexpected[r].empty()) {
            release = releases[r];
            return true;
        }
    }
    // The distance is the number of missing plus unexpected names. With 2 + 1 for the current
    // release and 0 + 4 for the older, 3 <= 4 picks the current one; a tie does so too.
    const int nearer = missing[0].size() + unexpected[0].size() <= missing[1].size() + unexpected[1].size() ? 0 : 1;
    std::string how;
    if (!missing[nearer].empty()) how = "lacks " + some_of(missing[nearer]);
    if (!unexpected[nearer].empty()) how += (how.empty() ? "exports " : "; exports ") + some_of(unexpected[nearer]);
    refusal = {"not a wahkern variant library: it exports " + std::to_string(names.size()) + " names, not the " +
               std::to_string(release_exports(Release::current).size()) + " of the current release or the " +
               std::to_string(release_exports(Release::older).size()) + " of the older one (" + how + ")"};
    return false;
}

// The release of the library file `full`, read from its exports, or why it is refused.
bool examine(const std::string& full, Release& release, Refusal& refusal)
{
    const std::vector<unsigned char> bytes = read_library_file(full, refusal);
    // The reason is already in `refusal`, set wherever read_library_file() returns no bytes.
    if (bytes.empty()) return false;
    std::vector<std::string> names;
    try {
        // A file the parser rejects becomes a refusal instead of an exception, so that open() can
        // go on to its next candidate.
        names = export_names(exported_symbols(bytes.data(), bytes.size()));
    } catch (const std::runtime_error& e) {
        refusal = {std::string("not a library: ") + e.what()};
        return false;
    }
    return identify(names, release, refusal);
}

std::string refused(const std::string& file, const Refusal& refusal)
{
    return file + ": " + refusal.reason;
}

std::vector<std::string> sorted(std::vector<std::string> names)
{
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

// What builds a LoadedVariant from a file that passed the checks.
struct VariantLoading {
    static LoadedVariant from_handle(void* handle, std::string name, std::string file, Release release)
    {
        LoadedVariant loaded;
        loaded.name_ = std::move(name);
        loaded.file_ = full_path(file);
        loaded.release_ = release;
        loaded.handle_ = handle;  // closed by the destructor, also when the check below throws
        // The export check read the table in the file; these lookups ask the loader for the
        // addresses in the loaded image.
        loaded.mono_ = symbol_as<GuitarWahWahMprocFn>(find_symbol(handle, "GuitarWahWahMproc"));
        loaded.stereo_ = symbol_as<GuitarWahWahSprocFn>(find_symbol(handle, "GuitarWahWahSproc"));
        if (!loaded.mono_ || !loaded.stereo_) {
            // This ends open() altogether: the exception passes through load(), and no further
            // candidate is tried.
            throw std::runtime_error(loaded.file_ + ": does not resolve GuitarWahWahMproc and GuitarWahWahSproc");
        }
        return loaded;
    }

    // The checked library at `full`, or false with the refusal.
    static bool load(const std::string& full, std::string name, Release& release, LoadedVariant& out, Refusal& refusal)
    {
        // Accepts either release and reports which one it found; a caller that wants a particular
        // one compares for itself.
        if (!examine(full, release, refusal)) return false;
        std::string error;
        void* handle = load_library(full, error);
        if (!handle) {
            refusal = {error};
            return false;
        }
        // The move assignment closes any library `out` held before.
        out = from_handle(handle, std::move(name), full, release);
        return true;
    }
};

const char* release_name(Release release)
{
    return release == Release::older ? "older" : "current";
}

const std::vector<std::string>& variant_names(Release release)
{
    // Built at the first call and kept for the program's life, so returned references stay valid;
    // the language makes that first initialisation thread-safe.
    static const std::vector<std::string> current = {WAHKERN_CURRENT_RELEASE_VARIANTS};
    static const std::vector<std::string> older = {WAHKERN_OLDER_RELEASE_VARIANTS};
    return release == Release::older ? older : current;
}

const std::vector<std::string>& release_exports(Release release)
{
    // Sorted here because identify() compares by set_difference(); the lists in the include file
    // may be in any order.
    static const std::vector<std::string> current = sorted({WAHKERN_CURRENT_RELEASE_EXPORTS});
    static const std::vector<std::string> older = sorted({WAHKERN_OLDER_RELEASE_EXPORTS});
    return release == Release::older ? older : current;
}

// The name does not depend on the release, so both releases' files of a variant are called the
// same and are told apart by folder and exports.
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
    // FXSAVE writes 512 bytes and faults on an address that is not a multiple of 16. Zeroed first,
    // the image reads as "not supported" where the instruction is not compiled in.
    alignas(16) unsigned char image[512] = {};
#if defined(__GNUC__) && (defined(__i386__) || defined(__x86_64__))
    __asm__ __volatile__("fxsave %0" : "=m"(image));
#endif
    std::uint32_t mask;
    // Bytes 28 to 31 of the image hold the mask of MXCSR bits the processor accepts, and bit 6
    // (0x40) is denormals-are-zero. A mask of 0xFFFF gives true; 0xFFBF, or the 0 of processors
    // that report no mask, gives false.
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

// A given directory is the only place searched. Without one, the folders of this module and of the
// executable come first, then, on ELF systems, the dynamic linker's search. The first file of the
// wanted release that loads is returned; otherwise one exception lists what was tried.
LoadedVariant LoadedVariant::open(std::string_view variant, const std::string& directory, Release release)
{
    bool known = false;
    std::string expected;
    const auto& names = variant_names(release);
    // Runs to the end even after a match, as it also builds the list for the message: three names
    // read "a, b or c".
    for (std::size_t i = 0; i < names.size(); ++i) {
        known = known || names[i] == variant;
        expected += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
    }
    // Tested before a file name is made from `variant`, so only a listed name becomes part of a
    // path.
    if (!known) {
        throw std::runtime_error("unknown variant '" + std::string(variant) + "' of the " + release_name(release) +
                                 " release (expected " + expected + ")");
    }
    const std::string file = variant_library_file(variant);

    std::vector<std::string> folders;
    if (!directory.empty()) {
        folders.push_back(absolute_path(directory));
    } else {
        // This module's folder is searched before the executable's. When both are the same file,
        // as in a static link, the search for duplicates below keeps each folder once.
        for (const std::string& module : {own_module_file(), executable_file()}) {
            const std::string folder = folder_of(module);
            if (folder.empty()) continue;
            // Covers a program in "bin" with its libraries in "lib" beside it: "/opt/w/bin" also
            // gives "/opt/w/lib".
            for (const std::string& dir : {folder, full_path(joined(folder, "../lib"))}) {
                if (std::find(folders.begin(), folders.end(), dir) == folders.end()) folders.push_back(dir);
            }
        }
    }
    std::vector<std::string> candidates;
    for (const auto& folder : folders) {
        // The older release's own subfolder goes first, because the plain folder may hold the
        // current release's file under the same name. A directory given by the caller is used as
        // it stands.
        if (release == Release::older && directory.empty()) {
            candidates.push_back(joined(joined(folder, older_release_folder), file));
        }
        candidates.push_back(joined(folder, file));
    }

    // One line: each file tried once, with why it was not taken; files that are not
    // there at all summed up as the folders they were looked for in.
    std::string refusals, absent;
    auto passed_over = [&](const std::string& candidate, const Refusal& refusal) {
        if (refusal.missing) {
            absent += (absent.empty() ? "" : ", ") + folder_of(candidate);
        } else {
            refusals += (refusals.empty() ? "" : "; ") + refused(candidate, refusal);
        }
    };
    auto of_other_release = [&](Release found) {
        return Refusal{std::string("a library of the ") + release_name(found) + " release"};
    };
    for (const auto& candidate : candidates) {
        LoadedVariant loaded;
        Release found = release;
        Refusal refusal;
        // Examined before load() so that a library of the other release is passed over without
        // ever being loaded.
        if (!examine(candidate, found, refusal)) {
            passed_over(candidate, refusal);
        } else if (found != release) {
            passed_over(candidate, of_other_release(found));
        } else if (VariantLoading::load(candidate, std::string(variant), found, loaded, refusal)) {
            return loaded;
        } else {
            passed_over(candidate, refusal);
        }
    }
#ifndef _WIN32
    if (directory.empty()) {
        std::string chosen;
        // The linker tells which file it chose only once it is loaded, so here the check follows
        // the loading, and each branch that refuses must close the handle.
        if (void* handle = load_through_system_search(file, chosen)) {
            Release found = release;
            Refusal refusal;
            if (!examine(chosen, found, refusal)) {
                close_library(handle);
                passed_over(chosen, refusal);
            } else if (found != release) {
                close_library(handle);
                passed_over(chosen, of_other_release(found));
            } else {
                // Ownership of the handle passes to the returned object.
                return VariantLoading::from_handle(handle, std::string(variant), chosen, found);
            }
        } else {
            absent += std::string(absent.empty() ? "" : ", ") + "the system's library path";
        }
    }
#endif
    std::string message = "cannot load the " + std::string(release_name(release)) + " release's " + file + ": ";
    message += refusals;
    if (!absent.empty()) message += (refusals.empty() ? "not in " : "; not in ") + absent;
    throw std::runtime_error(message);
}

LoadedVariant LoadedVariant::open_path(const std::string& path)
{
    if (path.empty()) throw std::runtime_error("an empty library path");
    const std::string full = absolute_path(path);
    // Both separators are accepted on every platform, for this name only; the path that is loaded
    // stays as given.
    const auto slash = path.find_last_of("\\/");
    const std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
    // libwahkern_<variant>.so[.N...] or wahkern_<variant>.dll
    std::string name = file;
    for (const auto& variant : variant_names(Release::current)) {
        const std::string elf = "libwahkern_" + variant + ".so";
        // The dot after ".so" admits "libwahkern_x.so.1" but not "libwahkern_x.sox". A file that
        // matches no listed variant keeps its whole file name as the variant's name.
        if (file == "wahkern_" + variant + ".dll" || file == elf || file.rfind(elf + ".", 0) == 0) {
            name = variant;
        }
    }
    LoadedVariant loaded;
    // Only a starting value: load() sets it from the exports, and either release is accepted.
    Release release = Release::current;
    Refusal refusal;
    if (!VariantLoading::load(full, name, release, loaded, refusal)) {
        throw std::runtime_error("cannot load " + refused(full, refusal));
    }
    return loaded;
}

// Nulling the source's handle leaves one owner, so the library is closed once; its function
// pointers go too, as they are no longer its to call.
LoadedVariant::LoadedVariant(LoadedVariant&& other) noexcept
    : name_(std::move(other.name_)), file_(std::move(other.file_)), release_(other.release_),
      handle_(std::exchange(other.handle_, nullptr)), mono_(std::exchange(other.mono_, nullptr)),
      stereo_(std::exchange(other.stereo_, nullptr))
{
}

LoadedVariant& LoadedVariant::operator=(LoadedVariant&& other) noexcept
{
    // On self-assignment, close() would unload the very library the object is meant to keep.
    if (this != &other) {
        // The old library goes before its handle is overwritten; function pointers copied from
        // this object earlier must not be called after this.
        close();
        name_ = std::move(other.name_);
        file_ = std::move(other.file_);
        release_ = other.release_;
        handle_ = std::exchange(other.handle_, nullptr);
        mono_ = std::exchange(other.mono_, nullptr);
        stereo_ = std::exchange(other.stereo_, nullptr);
    }
    return *this;
}

LoadedVariant::~LoadedVariant()
{
    close();
}

// Harmless to repeat, since the handle is nulled. It leaves mono_ and stereo_ as they are:
// operator= replaces them next, and after the destructor nothing can read them.
void LoadedVariant::close() noexcept
{
    if (handle_) {
        close_library(handle_);
        handle_ = nullptr;
    }
}

}  // namespace wahkern
