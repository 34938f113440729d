/* A module that breaks, on purpose, one of the rules check_module_sections.sh enforces:
 * the tests build it three times (thread-local data, an exit handler, a destructor) to
 * show that the check sees each kind. */
#include <stdlib.h>

#if defined(WAH_MISBEHAVE_TLS)
__thread int wah_misbehaving_counter;
int wah_misbehaving_entry(void)
{
    return ++wah_misbehaving_counter;
}
#elif defined(WAH_MISBEHAVE_ATEXIT)
static void wah_misbehaving_goodbye(void) {}
int wah_misbehaving_entry(void)
{
    return atexit(wah_misbehaving_goodbye);
}
#elif defined(WAH_MISBEHAVE_DESTRUCTOR)
static volatile int wah_misbehaving_flag;
__attribute__((destructor)) static void wah_misbehaving_cleanup(void)
{
    wah_misbehaving_flag = 1;
}
int wah_misbehaving_entry(void)
{
    return wah_misbehaving_flag;
}
#endif
