// The export-table reader: ELF dynamic symbols and PE export names, from the bytes alone.
// Every read is bounds-checked against the image (a hostile or truncated file is an
// error, never a read outside it); fields are little-endian, as on every x86 system.
#include <wahkern/host/library_exports.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cxxabi.h>
#include <stdexcept>

namespace wahkern {
namespace {

// A view of the file's bytes, which it neither copies nor frees, so the caller's buffer must
// outlive it. Both number and text call check before touching the data, and `what` names the
// structure being read for the error message.
class Image {
public:
    Image(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}

    std::uint64_t size() const { return size_; }

    // The little-endian unsigned integer of `bytes` bytes at `at`.
    std::uint64_t number(std::uint64_t at, unsigned bytes, const char* what) const
    {
        check(at, bytes, what);
        std::uint64_t value = 0;
        // Starts at the last, most significant byte: 50 45 00 00 becomes 0x00004550 whatever the
        // host's own byte order.
        for (unsigned i = bytes; i-- > 0;)
            value = value << 8 | data_[at + i];
        return value;
    }
    std::uint64_t u8(std::uint64_t at, const char* what) const { return number(at, 1, what); }
    std::uint64_t u16(std::uint64_t at, const char* what) const { return number(at, 2, what); }
    std::uint64_t u32(std::uint64_t at, const char* what) const { return number(at, 4, what); }
    std::uint64_t u64(std::uint64_t at, const char* what) const { return number(at, 8, what); }

    // The NUL-terminated text at `at`.
    std::string text(std::uint64_t at, const char* what) const
    {
        check(at, 1, what);
        const unsigned char* begin = data_ + at;
        const unsigned char* end = std::find(begin, data_ + size_, '\0');
        if (end == data_ + size_) throw std::runtime_error(std::string("an unterminated name in its ") + what);
        return std::string(begin, end);
    }

private:
    void check(std::uint64_t at, std::uint64_t bytes, const char* what) const
    {
        // Subtracting after the first test cannot wrap, whereas at + bytes could for a huge
        // offset. With 10 bytes in the image, a 4-byte read at 8 fails because 4 > 2.
        if (at > size_ || bytes > size_ - at) throw std::runtime_error(std::string("a truncated ") + what);
    }

    const unsigned char* data_;
    std::size_t size_;
};

// Field offsets of the two ELF classes.
struct ElfLayout {
    unsigned shoff, shoff_bytes, shentsize, shnum;                                  // file header
    unsigned section_size, sh_type, sh_offset, sh_size, sh_link, sh_entsize, word;  // section header
    unsigned symbol_size, st_name, st_info, st_other, st_shndx;                     // symbol
};
// The values follow the field order of ElfLayout. `word` is the width of a section's offset, size
// and entry size, 4 bytes here and 8 in the 64-bit class.
constexpr ElfLayout kElf32 = {0x20, 4, 0x2E, 0x30, 40, 4, 16, 20, 24, 36, 4, 16, 0, 12, 13, 14};
constexpr ElfLayout kElf64 = {0x28, 8, 0x3A, 0x3C, 64, 4, 24, 32, 40, 56, 8, 24, 0, 4, 5, 6};

// Walks the section headers and, for each dynamic symbol table, reads names through the string
// table its sh_link points to. Names come back in table order with duplicates kept; a file that
// declares no section headers gives an empty list.
std::vector<std::string> elf_exports(const Image& image)
{
    const char* what = "ELF header";
    const std::uint64_t elf_class = image.u8(4, what);
    if (elf_class != 1 && elf_class != 2) throw std::runtime_error("an ELF file of unknown class");
    if (image.u8(5, what) != 1) throw std::runtime_error("a big-endian ELF file");
    const ElfLayout& f = elf_class == 2 ? kElf64 : kElf32;
    const std::uint64_t shoff = image.number(f.shoff, f.shoff_bytes, what);
    const std::uint64_t shentsize = image.u16(f.shentsize, what);
    const std::uint64_t shnum = image.u16(f.shnum, what);
    if (shnum != 0 && shentsize < f.section_size) throw std::runtime_error("ELF section headers too short");

    std::vector<std::string> names;
    what = "ELF section table";
    for (std::uint64_t i = 0; i < shnum; ++i) {
        const std::uint64_t section = shoff + i * shentsize;
        if (image.u32(section + f.sh_type, what) != 11) continue;  // SHT_DYNSYM
        const std::uint64_t offset = image.number(section + f.sh_offset, f.word, what);
        const std::uint64_t size = image.number(section + f.sh_size, f.word, what);
        const std::uint64_t entsize = image.number(section + f.sh_entsize, f.word, what);
        const std::uint64_t link = image.u32(section + f.sh_link, what);
        // Besides keeping the field reads within one entry, this rules out an entry size of 0, by
        // which the loop below divides.
        if (entsize < f.symbol_size) throw std::runtime_error("ELF dynamic symbols too short");
        if (link >= shnum) throw std::runtime_error("an ELF symbol table without its names");
        const std::uint64_t strings = image.number(shoff + link * shentsize + f.sh_offset, f.word, what);
        const char* symbols = "ELF dynamic symbol table";
        // Entry 0 is the reserved null symbol.
        for (std::uint64_t n = 1; n < size / entsize; ++n) {
            const std::uint64_t symbol = offset + n * entsize;
            const std::uint64_t info = image.u8(symbol + f.st_info, symbols);
            // The high four bits of st_info are the binding and the low four the type, which is
            // not tested: 0x12 is a global function and 0x11 a global object, and both are listed.
            const std::uint64_t bind = info >> 4, visibility = image.u8(symbol + f.st_other, symbols) & 3;
            const std::uint64_t index = image.u16(symbol + f.st_shndx, symbols);
            // Defined (not undefined, not ABS as the version nodes are, nor another
            // reserved index), global, weak or unique, default or protected visibility.
            const bool defined = index != 0 && index < 0xFF00;
            const bool global = bind == 1 || bind == 2 || bind == 10;
            const bool visible = visibility == 0 || visibility == 3;
            if (!defined || !global || !visible) continue;
            std::string name = image.text(strings + image.u32(symbol + f.st_name, symbols), "ELF symbol names");
            if (!name.empty()) names.push_back(std::move(name));
        }
    }
    return names;
}

// Follows the header chain from 0x3C to the PE signature, the optional header and its first data
// directory, the export table. An image without that directory gives an empty list, not an error.
// Exports that have only an ordinal are left out, since the name table is what gets walked.
std::vector<std::string> pe_exports(const Image& image)
{
    const char* what = "PE header";
    const std::uint64_t nt = image.u32(0x3C, what);
    if (image.u32(nt, what) != 0x00004550) throw std::runtime_error("an MZ file without a PE header");
    const std::uint64_t coff = nt + 4;
    const std::uint64_t sections = image.u16(coff + 2, what);
    const std::uint64_t optional = coff + 20;
    const std::uint64_t optional_size = image.u16(coff + 16, what);
    const std::uint64_t magic = image.u16(optional, what);
    if (magic != 0x10B && magic != 0x20B) throw std::runtime_error("a PE file of unknown kind");
    const std::uint64_t directories = optional + (magic == 0x20B ? 112 : 96);
    const std::uint64_t directory_count = image.u32(optional + (magic == 0x20B ? 108 : 92), what);
    if (directory_count == 0) return {};
    const std::uint64_t export_rva = image.u32(directories, what);
    if (export_rva == 0) return {};

    const char* table = "PE section table";
    for (std::uint64_t i = 0; i < sections; ++i) {
        const std::uint64_t section = optional + optional_size + i * 40;
        // Both fields are 32 bits wide and are added in 64, so the sum cannot wrap. The sections
        // are tested up front, including those the exports do not use.
        if (image.u32(section + 20, table) + image.u32(section + 16, table) > image.size()) {
            throw std::runtime_error("a truncated PE file (its sections run past its end)");
        }
    }
    // Turns an address in the loaded image into an offset in the file. With a section at address
    // 0x1000 whose 0x200 raw bytes start at 0x400, 0x1010 gives 0x410, while 0x1200 is refused
    // unless another section holds it.
    auto file_offset = [&](std::uint64_t rva, const char* of) {
        for (std::uint64_t i = 0; i < sections; ++i) {
            const std::uint64_t section = optional + optional_size + i * 40;
            const std::uint64_t address = image.u32(section + 12, table);
            const std::uint64_t raw_size = image.u32(section + 16, table);
            if (rva >= address && rva - address < raw_size) return image.u32(section + 20, table) + (rva - address);
        }
        throw std::runtime_error(std::string("a PE ") + of + " outside every section");
    };
    const char* exports = "PE export table";
    const std::uint64_t directory = file_offset(export_rva, "export table");
    const std::uint64_t count = image.u32(directory + 24, exports);
    // With no names the table's address is not looked up, since it may be 0 and lie outside the
    // sections.
    const std::uint64_t name_table = count == 0 ? 0 : file_offset(image.u32(directory + 32, exports), "name table");
    std::vector<std::string> names;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t at = file_offset(image.u32(name_table + 4 * i, exports), "export name");
        names.push_back(image.text(at, exports));
    }
    return names;
}

std::string demangled(const std::string& symbol)
{
    int status = 0;
    char* plain = abi::__cxa_demangle(symbol.c_str(), nullptr, nullptr, &status);
    if (status != 0 || !plain) return symbol;
    std::string name(plain);
    // The demangler allocates its result with malloc and leaves it to the caller to free.
    std::free(plain);
    return name;
}

}  // namespace

std::vector<std::string> exported_symbols(const unsigned char* data, std::size_t size)
{
    const Image image(data, size);
    if (size >= 4 && data[0] == 0x7F && data[1] == 'E' && data[2] == 'L' && data[3] == 'F') return elf_exports(image);
    if (size >= 2 && data[0] == 'M' && data[1] == 'Z') return pe_exports(image);
    throw std::runtime_error("not an ELF or PE file");
}

std::vector<std::string> export_names(const std::vector<std::string>& symbols)
{
    std::vector<std::string> names;
    for (const auto& symbol : symbols) {
        std::string name = demangled(symbol);
        // Gives one spelling to an unsigned 4 as the sole template argument: f<4u> becomes f<4>,
        // so both forms compare equal.
        for (auto at = name.find("<4u>"); at != std::string::npos; at = name.find("<4u>", at))
            name.replace(at, 4, "<4>");
        names.push_back(std::move(name));
    }
    // unique drops only neighbouring repeats, hence the sort first. Repeats do arise: the complete
    // and base constructors of a class are two symbols with one demangled name.
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

}  // namespace wahkern
