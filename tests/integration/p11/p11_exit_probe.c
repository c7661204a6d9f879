/* Loads the module as a C program does, after registering an exit handler that finalises it:
 * the handler then runs after the module's own static objects are destroyed, as NSS's shutdown
 * does in pdfsig. Prints the number of objects found and "finalized"; exits 3 when the exit
 * handler's calls fail.
 *   p11_exit_probe MODULE.so
 * With "reload", loads, lists, finalises and unloads the module twice, as a program does that
 * releases its modules and loads them again; prints the number of objects found each time.
 *   p11_exit_probe MODULE.so reload */
#include <dlfcn.h>
#include <p11-kit/pkcs11.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static CK_FUNCTION_LIST* p;

static void finalize(void) {
    if (p->C_CloseAllSessions(1) != CKR_OK || p->C_Finalize(NULL) != CKR_OK) {
        _exit(3);
    }
    printf("finalized\n");
    fflush(stdout);
}

/* Loads the module and lists every object of the token; leaves the search and session open.
 * Returns the library's handle, or NULL. */
static void* loadAndList(const char* path) {
    void* module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        fprintf(stderr, "%s\n", dlerror());
        return NULL;
    }
    CK_C_GetFunctionList get = (CK_C_GetFunctionList)dlsym(module, "C_GetFunctionList");
    CK_SESSION_HANDLE session = 0;
    CK_OBJECT_HANDLE objects[8];
    CK_ULONG count = 0;
    if (!get || get(&p) != CKR_OK || p->C_Initialize(NULL) != CKR_OK ||
        p->C_OpenSession(1, CKF_SERIAL_SESSION, NULL, NULL, &session) != CKR_OK ||
        p->C_FindObjectsInit(session, NULL, 0) != CKR_OK ||
        p->C_FindObjects(session, objects, 8, &count) != CKR_OK) {
        return NULL;
    }
    printf("objects %lu\n", count);
    fflush(stdout);
    return module;
}

int main(int argc, char** argv) {
    if (argc == 3 && strcmp(argv[2], "reload") == 0) {
        for (int round = 0; round < 2; ++round) {
            void* module = loadAndList(argv[1]);
            if (!module || p->C_Finalize(NULL) != CKR_OK) {
                return 1;
            }
            dlclose(module);
        }
        return 0;
    }
    if (argc != 2) {
        return 2;
    }
    atexit(finalize);
    if (!loadAndList(argv[1])) {
        return 1;
    }
    /* The search is left open, the session too: the exit handler ends them. */
    exit(0);
}
