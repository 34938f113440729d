/* The public header compiles as strict ISO C (the build adds -std=c11 -pedantic-errors
 * -Werror); its static assertions check every field offset and block size. */
#include <wahkern/wahkern.h>

int wahkern_header_compiles_as_c(void)
{
    WahStereoCoefficients c = {0};
    return (int)sizeof c + (int)sizeof(WahStereoState);
}
