/* A library that is no wahkern variant but exports the two processing functions (and a
 * name of its own): whatever loads it runs its initialiser (DllMain on Windows, a
 * constructor elsewhere), which leaves the file "planted-library-ran" in the current
 * folder. The loader tests plant it where a careless loader would find it. */
#include <stdio.h>

#ifdef _WIN32
#  include <windows.h>
#  define PLANTED_EXPORT __declspec(dllexport)
#else
#  define PLANTED_EXPORT __attribute__((visibility("default")))
#endif

static void leave_mark(void)
{
    FILE* mark = fopen("planted-library-ran", "w");
    if (mark) fclose(mark);
}

#ifdef _WIN32
BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    (void)instance;
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH) leave_mark();
    return TRUE;
}
#else
__attribute__((constructor)) static void planted_start(void)
{
    leave_mark();
}
#endif

/* Never called: only their names matter. */
PLANTED_EXPORT void GuitarWahWahMproc(void) {}
PLANTED_EXPORT void GuitarWahWahSproc(void) {}
PLANTED_EXPORT int planted_library(void)
{
    return 1;
}
