/* The Windows library entry point. The module does no start-up or shut-down work of
 * its own (the denormal probe runs as a static initialiser before this is called), so
 * every notification is answered with success. */
#ifdef _WIN32
#  include <windows.h>

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    (void)instance;
    (void)reason;
    (void)reserved;
    return TRUE;
}
#endif
