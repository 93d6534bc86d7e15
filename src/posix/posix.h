// Inside the POSIX port: what its files share.
#pragma once

#include <fcntl.h>
#include <limits.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "port.h"

namespace platform::port {

// The call, again whenever a signal interrupts it.
template <class Call>
auto retrying(Call call) {
    decltype(call()) result;
    do {
        result = call();
    } while (result < 0 && errno == EINTR);
    return result;
}

inline int openFile(const char* path, int flags, mode_t mode = 0) {
    return retrying([&] { return ::open(path, flags, mode); });
}

// errno as the port's error, never 0 for a call that failed.
inline Error lastError() {
    return errno != 0 ? errno : EIO;
}

// Appends text to a fixed buffer; false when it does not fit.
class PathBuilder {
  public:
    explicit PathBuilder(char (&out)[PATH_MAX]) : out_(out) { out_[0] = '\0'; }
    bool add(const char* text, std::size_t size) {
        if (size >= PATH_MAX - used_) {
            return false;
        }
        std::memmove(out_ + used_, text, size);
        used_ += size;
        out_[used_] = '\0';
        return true;
    }
    bool add(const char* text) { return add(text, std::strlen(text)); }
    void truncate(std::size_t size) {
        used_ = size;
        out_[used_] = '\0';
    }
    bool addHex(unsigned long value) {
        char digits[2 * sizeof value];
        std::size_t n = 0;
        do {
            digits[sizeof digits - 1 - n] = "0123456789abcdef"[value & 0xF];
            value >>= 4;
            ++n;
        } while (value != 0);
        return add(digits + sizeof digits - n, n);
    }

  private:
    char (&out_)[PATH_MAX];
    std::size_t used_ = 0;
};

// Length of the directory part of `path`, its last slash included.
inline std::size_t directoryLength(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash == nullptr ? 0 : static_cast<std::size_t>(slash - path) + 1;
}

// `name` with the links root may follow resolved, in `out`; for a runner
// that is not root keeping its rights, `name` itself. Fails with EACCES on a
// link root does not own.
Error followRootsLinks(const Runner& runner, const char* name, char (&out)[PATH_MAX],
                       const char*& resolved);

}  // namespace platform::port
