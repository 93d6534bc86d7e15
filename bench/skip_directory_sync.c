/* Preloaded by compare.sh into both sides of one comparison: with
 * QXBENCH_SKIP_DIRECTORY_SYNC set, an fsync of a directory returns at once, so
 * that the directory sync's share of a run can be measured. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <sys/stat.h>

int fsync(int fd) {
    static int (*real)(int);
    if (real == NULL) {
        real = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
    }
    struct stat info;
    if (getenv("QXBENCH_SKIP_DIRECTORY_SYNC") != NULL && fstat(fd, &info) == 0 &&
        S_ISDIR(info.st_mode)) {
        return 0;
    }
    return real(fd);
}
