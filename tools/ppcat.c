/* ppcat: decrunches a crunched file to standard output through the module's
 * own pp functions, found by their decorated names. A small example of
 * calling the library from another program:
 *   ppcat vormex.wcx FILE.pp > FILE */
#include <fcntl.h>
#include <io.h>
#include <stdint.h>
#include <stdio.h>
#include <windows.h>

typedef int(__stdcall* PPLoadFile)(const char* path, unsigned char** buffer, uint32_t* size);
typedef void(__stdcall* PPFreeBuffer)(unsigned char* buffer, uint32_t unused);

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: ppcat MODULE FILE\n");
        return 2;
    }
    HMODULE module = LoadLibraryA(argv[1]);
    if (module == NULL) {
        fprintf(stderr, "ppcat: %s: cannot load the module\n", argv[1]);
        return 1;
    }
    PPLoadFile ppLoadFile = (PPLoadFile)(void (*)(void))GetProcAddress(module, "_ppLoadFile@12");
    PPFreeBuffer ppFreeBuffer =
        (PPFreeBuffer)(void (*)(void))GetProcAddress(module, "_ppFreeBuffer@8");
    if (ppLoadFile == NULL || ppFreeBuffer == NULL) {
        fprintf(stderr, "ppcat: %s: no pp functions\n", argv[1]);
        return 1;
    }

    unsigned char* data = NULL;
    uint32_t size = 0;
    const int result = ppLoadFile(argv[2], &data, &size);
    if (result != 0) {
        fprintf(stderr, "ppcat: %s: ppLoadFile gave %d\n", argv[2], result);
        FreeLibrary(module);
        return 1;
    }
    _setmode(_fileno(stdout), _O_BINARY);
    const size_t written = fwrite(data, 1, size, stdout);
    ppFreeBuffer(data, 0); /* the module's heap, never the caller's free() */
    FreeLibrary(module);
    return written == size ? 0 : 1;
}
