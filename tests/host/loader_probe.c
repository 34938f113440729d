/* A host that bundles the designer: loads the designer library named on its command line
 * by its full path (as a plug-in or a C# or Python host does), opens a variant through
 * it with no folder named, and prints what happened:
 *   loader_probe DESIGNER_LIBRARY VARIANT
 * prints "status N", then "file PATH" or "message TEXT"; exits 0 when it ran. */
#include <wahkern/wahkern_designer.h>

#include <stdio.h>

#ifdef _WIN32
#  include <windows.h>
#else
#  include <dlfcn.h>
#endif

typedef wahkern_status(WAHKERN_CALL* open_fn)(const char*, int32_t, const char*, wahkern_variant*, char*, size_t);
typedef void(WAHKERN_CALL* close_fn)(wahkern_variant*);

int main(int argc, char** argv)
{
    void* open_symbol;
    void* close_symbol;
    open_fn open_variant;
    close_fn close_variant;
    wahkern_variant loaded = {0};
    char message[2048];
    wahkern_status status;
    if (argc != 3) {
        fprintf(stderr, "usage: loader_probe DESIGNER_LIBRARY VARIANT\n");
        return 2;
    }
#ifdef _WIN32
    {
        HMODULE designer = LoadLibraryExA(argv[1], NULL, LOAD_WITH_ALTERED_SEARCH_PATH);
        if (!designer) {
            fprintf(stderr, "cannot load %s: error %lu\n", argv[1], (unsigned long)GetLastError());
            return 2;
        }
        open_symbol = (void*)GetProcAddress(designer, "wahkern_variant_open");
        close_symbol = (void*)GetProcAddress(designer, "wahkern_variant_close");
    }
#else
    {
        void* designer = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
        if (!designer) {
            fprintf(stderr, "cannot load %s: %s\n", argv[1], dlerror());
            return 2;
        }
        open_symbol = dlsym(designer, "wahkern_variant_open");
        close_symbol = dlsym(designer, "wahkern_variant_close");
    }
#endif
    if (!open_symbol || !close_symbol) {
        fprintf(stderr, "%s lacks wahkern_variant_open\n", argv[1]);
        return 2;
    }
    /* (A function pointer from an object pointer, as every loader does.) */
    *(void**)&open_variant = open_symbol;
    *(void**)&close_variant = close_symbol;
    status = open_variant(argv[2], WAHKERN_RELEASE_CURRENT, NULL, &loaded, message, sizeof message);
    printf("status %d\n", (int)status);
    if (status == WAHKERN_OK) {
        printf("file %s\n", loaded.file);
        close_variant(&loaded);
    } else {
        printf("message %s\n", message);
    }
    return 0;
}
