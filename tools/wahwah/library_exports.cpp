#include "library_exports.h"

#include <algorithm>

#include "audio_file.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <fstream>
#include <iterator>

namespace wahwah {
namespace {

template <class T>
T field(const std::vector<unsigned char>& image, std::uint64_t at)
{
    if (at + sizeof(T) > image.size()) throw ToolError("truncated ELF file");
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

}  // namespace

std::vector<std::string> library_exports(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ToolError("cannot read '" + path + "'");
    const std::vector<unsigned char> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (image.size() < 64 || std::memcmp(image.data(), "\x7f" "ELF", 4) != 0 || image[5] != 1) {
        throw ToolError("'" + path + "' is not a little-endian ELF file");
    }
    const bool wide = image[4] == 2;  // ELFCLASS64

    // Section headers: offset, entry size, count.
    const std::uint64_t shoff = wide ? field<std::uint64_t>(image, 0x28) : field<std::uint32_t>(image, 0x20);
    const std::uint16_t shentsize = field<std::uint16_t>(image, wide ? 0x3A : 0x2E);
    const std::uint16_t shnum = field<std::uint16_t>(image, wide ? 0x3C : 0x30);
    struct Section {
        std::uint32_t type, link;
        std::uint64_t offset, size, entsize;
    };
    auto section = [&](unsigned i) {
        const std::uint64_t at = shoff + std::uint64_t(i) * shentsize;
        Section s{};
        s.type = field<std::uint32_t>(image, at + 4);
        if (wide) {
            s.offset = field<std::uint64_t>(image, at + 0x18);
            s.size = field<std::uint64_t>(image, at + 0x20);
            s.link = field<std::uint32_t>(image, at + 0x28);
            s.entsize = field<std::uint64_t>(image, at + 0x38);
        } else {
            s.offset = field<std::uint32_t>(image, at + 0x10);
            s.size = field<std::uint32_t>(image, at + 0x14);
            s.link = field<std::uint32_t>(image, at + 0x18);
            s.entsize = field<std::uint32_t>(image, at + 0x24);
        }
        return s;
    };

    std::vector<std::string> names;
    for (unsigned i = 0; i < shnum; ++i) {
        const Section dynsym = section(i);
        if (dynsym.type != 11 /* SHT_DYNSYM */ || dynsym.entsize == 0) continue;
        const Section strtab = section(dynsym.link);
        for (std::uint64_t at = dynsym.offset + dynsym.entsize; at + dynsym.entsize <= dynsym.offset + dynsym.size;
             at += dynsym.entsize) {
            std::uint32_t name;
            unsigned char info, other;
            std::uint16_t shndx;
            if (wide) {  // name, info, other, shndx, value, size
                name = field<std::uint32_t>(image, at);
                info = field<unsigned char>(image, at + 4);
                other = field<unsigned char>(image, at + 5);
                shndx = field<std::uint16_t>(image, at + 6);
            } else {  // name, value, size, info, other, shndx
                name = field<std::uint32_t>(image, at);
                info = field<unsigned char>(image, at + 12);
                other = field<unsigned char>(image, at + 13);
                shndx = field<std::uint16_t>(image, at + 14);
            }
            const unsigned bind = info >> 4;
            const bool defined = shndx != 0 && shndx < 0xff00;  // not undefined, not ABS (version nodes)
            const bool visible = (other & 3) == 0 || (other & 3) == 3;  // default or protected
            if (!defined || !visible || (bind != 1 && bind != 2)) continue;  // global or weak
            if (strtab.offset + name >= image.size()) throw ToolError("'" + path + "': corrupt symbol table");
            const char* text = reinterpret_cast<const char*>(image.data() + strtab.offset + name);
            const std::string raw(text, strnlen(text, image.size() - (strtab.offset + name)));
            if (!raw.empty()) names.push_back(demangle(raw));
        }
    }
    // The complete- and base-object constructors and destructors are two symbols each
    // but one name.
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

}  // namespace wahwah
