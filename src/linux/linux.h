// Inside the Linux port: what its files share.
#pragma once

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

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

// A descriptor's name in /proc, by which any user may reach the file it is
// open on, and do what the descriptor cannot (read attributes through an
// O_PATH handle, link an unnamed file, reopen with other access).
struct ProcName {
    explicit ProcName(int fd) { ::snprintf(text, sizeof text, "/proc/self/fd/%d", fd); }
    char text[32];
};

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

// Opens the regular file that `found` (an O_PATH handle of `name` in `dir`)
// looks at, again, with `access`, through that handle (files.cpp). Without
// /proc, by the name, non-blocking: `opened` then says what it gave, to be
// refused if it is not the file that was looked at.
int reopen(int found, int dir, const char* name, int access, struct stat& opened);
// A new file, to write, that nobody else has made meanwhile.
inline int createNew(int dir, const char* name) {
    return retrying([&] {
        return ::openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                        0666);
    });
}

// What describe() answers for a file that looked like this.
Facts factsOf(const struct stat& info);

// The text of the symbolic link open (O_PATH) as `link`; ENOENT for an
// empty one (symbolic_links.cpp).
Error readLink(int link, char (&target)[PATH_MAX]);
// A link's `target` put in its place, ahead of what is still to walk of
// `rest` from `next`, which then starts again at 0; false when the whole no
// longer fits.
bool putAhead(const char* target, char (&rest)[PATH_MAX], std::size_t& next);

}  // namespace platform::port
