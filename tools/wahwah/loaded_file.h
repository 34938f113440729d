// Which file a loaded kernel library is: what summaries name, so that a run always says
// which library played it.
#pragma once

#include <wahkern/host/variant_loader.h>

#include <string>

namespace wahwah {

// The absolute path of the file `variant` was loaded from, as the dynamic linker
// resolved it (through the system's search too); the loader's path, made absolute, when
// the linker cannot say.
std::string loaded_file(const wahkern::LoadedVariant& variant);

}  // namespace wahwah
