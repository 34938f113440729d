/* Export and calling-convention macros shared by the kernel and the string class.
 *
 * The libraries are built with hidden visibility; only what carries WAHKERN_API is
 * exported. WAHKERN_BUILDING_LIBRARY is defined while a variant library itself is
 * compiled, so that Windows builds export there and import everywhere else. */
#ifndef WAHKERN_EXPORT_H
#define WAHKERN_EXPORT_H

#if defined(_WIN32)
#  if defined(WAHKERN_BUILDING_LIBRARY)
#    define WAHKERN_API __declspec(dllexport)
#  else
#    define WAHKERN_API __declspec(dllimport)
#  endif
#  define WAHKERN_CALL __cdecl
#else
#  define WAHKERN_API __attribute__((visibility("default")))
#  define WAHKERN_CALL
#endif

#endif /* WAHKERN_EXPORT_H */
