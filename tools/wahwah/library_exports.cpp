#include "library_exports.h"

#include <algorithm>

#include "audio_file.h"

#include <elf.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <fstream>
#include <iterator>

namespace wahwah {
namespace {

// The record types of one ELF class.
struct Elf32 {
    using Header = Elf32_Ehdr;
    using Section = Elf32_Shdr;
    using Symbol = Elf32_Sym;
};
struct Elf64 {
    using Header = Elf64_Ehdr;
    using Section = Elf64_Shdr;
    using Symbol = Elf64_Sym;
};

// The record of type T at byte `at` of the file.
template <class T>
T record(const std::vector<unsigned char>& image, std::uint64_t at)
{
    if (at > image.size() || sizeof(T) > image.size() - at) throw ToolError("truncated ELF file");
    T value;
    std::memcpy(&value, image.data() + at, sizeof value);  // ELF on x86 is little-endian, as we are
    return value;
}

std::string demangle(const std::string& name)
{
    int status = 0;
    char* plain = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
    if (status != 0 || !plain) return name;
    std::string result(plain);
    std::free(plain);
    return result;
}

// The names of the defined, globally visible symbols of every dynamic symbol table.
template <class Elf>
std::vector<std::string> dynamic_exports(const std::vector<unsigned char>& image, const std::string& path)
{
    const auto header = record<typename Elf::Header>(image, 0);
    auto section = [&](unsigned i) {
        return record<typename Elf::Section>(image, header.e_shoff + std::uint64_t(i) * header.e_shentsize);
    };
    std::vector<std::string> names;
    for (unsigned i = 0; i < header.e_shnum; ++i) {
        const auto dynsym = section(i);
        if (dynsym.sh_type != SHT_DYNSYM || dynsym.sh_entsize == 0) continue;
        const auto strtab = section(dynsym.sh_link);
        // Entry 0 is the reserved null symbol.
        for (std::uint64_t at = dynsym.sh_offset + dynsym.sh_entsize;
             at + dynsym.sh_entsize <= dynsym.sh_offset + dynsym.sh_size; at += dynsym.sh_entsize) {
            const auto symbol = record<typename Elf::Symbol>(image, at);
            // (The bind and visibility fields sit alike in both classes.)
            const unsigned bind = ELF32_ST_BIND(symbol.st_info);
            const unsigned visibility = ELF32_ST_VISIBILITY(symbol.st_other);
            // Not undefined, not ABS (the version nodes) nor another reserved index.
            const bool defined = symbol.st_shndx != SHN_UNDEF && symbol.st_shndx < SHN_LORESERVE;
            const bool visible = visibility == STV_DEFAULT || visibility == STV_PROTECTED;
            if (!defined || !visible || (bind != STB_GLOBAL && bind != STB_WEAK)) continue;
            if (strtab.sh_offset + symbol.st_name >= image.size()) {
                throw ToolError("'" + path + "': corrupt symbol table");
            }
            const std::uint64_t at_name = strtab.sh_offset + symbol.st_name;
            const char* text = reinterpret_cast<const char*>(image.data() + at_name);
            const std::string raw(text, strnlen(text, image.size() - at_name));
            if (!raw.empty()) names.push_back(demangle(raw));
        }
    }
    return names;
}

}  // namespace

std::vector<std::string> library_exports(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ToolError("cannot read '" + path + "'");
    const std::vector<unsigned char> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (image.size() < sizeof(Elf64_Ehdr) || std::memcmp(image.data(), ELFMAG, SELFMAG) != 0 ||
        image[EI_DATA] != ELFDATA2LSB) {
        throw ToolError("'" + path + "' is not a little-endian ELF file");
    }
    std::vector<std::string> names =
        image[EI_CLASS] == ELFCLASS64 ? dynamic_exports<Elf64>(image, path) : dynamic_exports<Elf32>(image, path);
    // The complete- and base-object constructors and destructors are two symbols each
    // but one name.
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

}  // namespace wahwah
