// Preloaded into qxhist: a file system without unnamed temporary files, as
// vfat and some network file systems are. Every open with O_TMPFILE fails
// with EOPNOTSUPP; every other open goes through.
#include <dlfcn.h>
#include <fcntl.h>

#include <cerrno>
#include <cstdarg>

namespace {

template <class Function>
Function next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

bool unnamed(int flags) {
    return (flags & O_TMPFILE) == O_TMPFILE;
}

int refused() {
    errno = EOPNOTSUPP;
    return -1;
}

}  // namespace

// The mode argument, there only when the flags ask for one.
#define MODE_OF(flags)                                      \
    mode_t mode = 0;                                        \
    if (((flags)&O_CREAT) != 0 || unnamed(flags)) {         \
        va_list args;                                       \
        va_start(args, flags);                              \
        mode = static_cast<mode_t>(va_arg(args, unsigned)); \
        va_end(args);                                       \
    }

#define OPEN_CALL(name)                                                       \
    extern "C" int name(const char* path, int flags, ...) {                   \
        static const auto real = next<int (*)(const char*, int, ...)>(#name); \
        MODE_OF(flags)                                                        \
        return unnamed(flags) ? refused() : real(path, flags, mode);          \
    }

#define OPENAT_CALL(name)                                                          \
    extern "C" int name(int dirfd, const char* path, int flags, ...) {             \
        static const auto real = next<int (*)(int, const char*, int, ...)>(#name); \
        MODE_OF(flags)                                                             \
        return unnamed(flags) ? refused() : real(dirfd, path, flags, mode);        \
    }

OPEN_CALL(open)
OPEN_CALL(open64)
OPENAT_CALL(openat)
OPENAT_CALL(openat64)
