// Preloaded into qxhist: stops the process (SIGSTOP, which nothing can block)
// right after a chosen call succeeds, so that a test can act at a moment it
// knows exactly, then let the run go on with SIGCONT.
//
//   QXPAUSE_AFTER  open or rename (their *at forms too)
//   QXPAUSE_NAME   the call's (first) path must end with this name
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

template <class Function>
Function next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

void pauseIfChosen(const char* call, const char* path) {
    const char* chosen = std::getenv("QXPAUSE_AFTER");
    const char* name = std::getenv("QXPAUSE_NAME");
    if (chosen == nullptr || name == nullptr || std::strcmp(chosen, call) != 0) {
        return;
    }
    const std::size_t length = std::strlen(path);
    const std::size_t want = std::strlen(name);
    if (length >= want && std::strcmp(path + length - want, name) == 0) {
        ::raise(SIGSTOP);
    }
}

}  // namespace

extern "C" int open(const char* path, int flags, ...) {
    static const auto real = next<int (*)(const char*, int, ...)>("open");
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list args;
        va_start(args, flags);
        mode = static_cast<mode_t>(va_arg(args, unsigned));
        va_end(args);
    }
    const int fd = real(path, flags, mode);
    if (fd >= 0) {
        pauseIfChosen("open", path);
    }
    return fd;
}

extern "C" int openat(int dir, const char* path, int flags, ...) {
    static const auto real = next<int (*)(int, const char*, int, ...)>("openat");
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list args;
        va_start(args, flags);
        mode = static_cast<mode_t>(va_arg(args, unsigned));
        va_end(args);
    }
    const int fd = real(dir, path, flags, mode);
    if (fd >= 0) {
        pauseIfChosen("open", path);
    }
    return fd;
}

extern "C" int renameat(int fromDir, const char* from, int toDir, const char* to) {
    static const auto real = next<int (*)(int, const char*, int, const char*)>("renameat");
    const int done = real(fromDir, from, toDir, to);
    if (done == 0) {
        pauseIfChosen("rename", to);
    }
    return done;
}

extern "C" int rename(const char* from, const char* to) {
    static const auto real = next<int (*)(const char*, const char*)>("rename");
    const int done = real(from, to);
    if (done == 0) {
        pauseIfChosen("rename", to);
    }
    return done;
}
