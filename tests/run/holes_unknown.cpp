// Preloaded into qxhist: a file system that cannot say where a file's holes
// are, as some network file systems cannot. Every lseek with SEEK_DATA or
// SEEK_HOLE fails with EINVAL, so that a sparse history is read whole, holes
// and all, and its scan takes as long as a dense one's.
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>

namespace {

template <class Function>
Function next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

bool asksForHoles(int whence) {
    return whence == SEEK_DATA || whence == SEEK_HOLE;
}

}  // namespace

#define LSEEK_CALL(name, offset)                                            \
    extern "C" offset name(int fd, offset at, int whence) {                 \
        static const auto real = next<offset (*)(int, offset, int)>(#name); \
        if (asksForHoles(whence)) {                                         \
            errno = EINVAL;                                                 \
            return -1;                                                      \
        }                                                                   \
        return real(fd, at, whence);                                        \
    }

LSEEK_CALL(lseek, off_t)
LSEEK_CALL(lseek64, off64_t)
