// <wahkern/wahkern_designer.h> compiles as strict C++ (-pedantic-errors -Werror).
#include <wahkern/wahkern_designer.h>

static_assert(sizeof(wahkern_settings) % 8 == 0, "no tail padding that depends on the compiler");

int wahkern_designer_header_compiles_as_cxx()
{
    wahkern_settings settings{};
    settings.size = sizeof settings;
    return int(settings.size);
}
