// Preloaded beside libfiu's POSIX wrappers: makes exactly the Nth call of one
// failure point fail, with a chosen errno. libfiu itself only enables a point
// for every call, at random, or once; the run's opens and closes need the Nth.
// It also adds failure points for the calls libfiu does not wrap:
// qxhist/fstat, qxhist/lstat and qxhist/fchmod.
//
//   QXFAULT_POINT  failure point, e.g. posix/io/oc/open
//   QXFAULT_NTH    which call fails, counted from 1; 0 for every call
//   QXFAULT_ERRNO  the errno it fails with
#include <fiu-control.h>
#include <fiu.h>

#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace {

long g_nth = 0;
long g_calls = 0;

int failNth(const char*, int*, void**, unsigned*) {
    return ++g_calls == g_nth ? 1 : 0;
}

__attribute__((constructor)) void enableNthCall() {
    const char* point = std::getenv("QXFAULT_POINT");
    const char* nth = std::getenv("QXFAULT_NTH");
    const char* error = std::getenv("QXFAULT_ERRNO");
    if (point == nullptr || nth == nullptr || error == nullptr) {
        return;
    }
    g_nth = std::strtol(nth, nullptr, 10);
    fiu_init(0);
    const auto info = reinterpret_cast<void*>(static_cast<std::intptr_t>(std::atoi(error)));
    if (g_nth == 0) {
        fiu_enable(point, 1, info, 0);
    } else {
        fiu_enable_external(point, 1, info, 0, failNth);
    }
}

}  // namespace

// The added failure points: fail as libfiu's own wrappers do, with the
// errno given as failure information.
namespace {

template <class Function>
Function next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

bool injected(const char* point) {
    if (fiu_fail(point) == 0) {
        return false;
    }
    errno = static_cast<int>(reinterpret_cast<std::intptr_t>(fiu_failinfo()));
    return true;
}

}  // namespace

extern "C" int fstat(int fd, struct stat* info) {
    static const auto real = next<int (*)(int, struct stat*)>("fstat");
    return injected("qxhist/fstat") ? -1 : real(fd, info);
}

extern "C" int lstat(const char* path, struct stat* info) {
    static const auto real = next<int (*)(const char*, struct stat*)>("lstat");
    return injected("qxhist/lstat") ? -1 : real(path, info);
}

extern "C" int fchmod(int fd, mode_t mode) {
    static const auto real = next<int (*)(int, mode_t)>("fchmod");
    return injected("qxhist/fchmod") ? -1 : real(fd, mode);
}
