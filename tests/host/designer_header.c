/* <wahkern/wahkern_designer.h> compiles as strict C89 and as strict C11 (the build adds
 * -std=c89 or -std=c11 with -pedantic-errors -Werror); a C host can fill the settings
 * and call through the types it declares. */
#include <wahkern/wahkern_designer.h>

int wahkern_designer_header_compiles_as_c(void)
{
    wahkern_settings settings;
    WahStereoCoefficients block;
    wahkern_variant loaded;
    char message[128];
    settings.size = (uint32_t)sizeof settings;
    loaded.handle = 0;
    message[0] = '\0';
    return (int)sizeof block + (int)settings.size + (loaded.handle == 0) + (int)message[0];
}
