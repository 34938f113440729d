// The names a shared library exports, read from its ELF dynamic symbol table.
#pragma once

#include <string>
#include <vector>

namespace wahwah {

// Defined, globally visible dynamic symbols of the ELF file at `path`, demangled, sorted,
// each name once. Throws ToolError when the file is not an ELF shared object.
std::vector<std::string> library_exports(const std::string& path);

}  // namespace wahwah
