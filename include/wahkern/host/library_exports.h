// What a shared library exports, read from its file's bytes before anything loads it: the
// names of an ELF file's dynamic symbols or of a PE file's export table. The loader holds
// a file to a variant library's export set with it (so a foreign library is refused
// before its initialisers or DllMain run), and it reads either format on any platform.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace wahkern {

// The exported symbol names of the ELF or PE image in data[0, size), as stored (mangled):
// an ELF file's defined, globally visible dynamic symbols; a PE file's export name table.
// Throws std::runtime_error saying what is wrong ("not an ELF or PE file", "a truncated
// PE export table", ...) for anything else; never reads outside the image.
std::vector<std::string> exported_symbols(const unsigned char* data, std::size_t size);

// Symbol names as a person (and the export lists) write them: demangled, the template
// argument of ZTFixedString<4> written without its unsigned suffix, sorted, each name
// once (the complete- and base-object constructors and destructors are two symbols each
// but one name).
std::vector<std::string> export_names(const std::vector<std::string>& symbols);

}  // namespace wahkern
