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

// How far the names in a directory are believed: by who besides the runner
// and root could have put an entry there (placement.cpp).
enum class Placement : unsigned char {
    own,     // only the runner and root may write it: every name is believed
    sticky,  // others may, but sticky: the kernel's rule for links
    open,    // others may, and rename anything in: no link, no second name
};

struct Place {
    Placement placement = Placement::own;
    // Reached through a directory others may write that is not sticky, on
    // the way down or on the way up from the working directory: whoever
    // could write that one could have put this one there.
    bool inherited = false;
    // A link of the owner's is believed (sticky): the directory was reached
    // by names nobody else could have put there, or is the runner's or root's.
    bool ownerVouches = true;
    struct stat info {};  // the directory's own
};

class Placer {
  public:
    explicit Placer(uid_t runner = ::geteuid()) : runner_(runner) {}
    // The directory `info` describes, judged by its bits and owner alone.
    Place judge(const struct stat& info) const;
    // An entry named in `from`, or (`up`) the directory `from` was entered
    // from, which `info` is the parent of: the place it becomes.
    Place enter(const Place& from, const struct stat& info, bool up) const;
    // `place`, entered through a name others could have put there.
    static Place asReachedThroughOthers(const Place& place);
    // A symbolic link in `in` may be followed (0), or EACCES.
    Error mayFollow(const Place& in, const struct stat& link, bool rootRights);
    // A file whose second name in `in` may have been put there by others.
    bool planted(const Place& in, const struct stat& file);
    // Those who could have put `file` (opened as `fd`; by its bits alone
    // when fd < 0) in `in`, by a rename or (sticky, where the kernel allows
    // it) a hard link, may not read it themselves. The directory's ACL,
    // where it matters, is read by `dirFd`, or by `dirName` when dirFd < 0.
    bool hidden(const Place& in, const struct stat& file, int fd = -1, int dirFd = -1,
                const char* dirName = ".");

  private:
    bool mine(uid_t uid) const { return uid == runner_ || uid == 0; }
    bool believed(const Place& in, uid_t uid) const {
        return mine(uid) || (in.ownerVouches && uid == in.info.st_uid);
    }
    bool hardlinksProtected();

    uid_t runner_;
    int hardlinks_ = -1;  // fs.protected_hardlinks, once read
};

// What a walk wants at its end (chase()).
enum ChaseFlags : unsigned {
    kChaseRead = 1,    // the file opened to read
    kChaseWrite = 2,   // to write
    kChaseCreate = 4,  // made, to write, when missing
    kChaseParent = 8,  // the directory and last name in `landing` as well
};

// Where a walk ended: the directory that holds the last name (its links
// followed), that name, and how far names there are believed.
struct Landing {
    File directory;  // opened with O_PATH; not open for the current directory or the root
    bool atRoot = false;
    static constexpr std::size_t kNameSize = NAME_MAX + 2;  // a slash, a name, a NUL
    char name[kNameSize] = {};  // for at(): absolute ("/name") in the root
    Place place;
    int at() const { return directory.isOpen() ? directory.get() : AT_FDCWD; }
    // The directory's own handle (-1 for the current directory or the root),
    // and the name that stands for it without one.
    int handle() const { return directory.isOpen() ? directory.get() : -1; }
    const char* self() const { return atRoot ? "/" : "."; }
    // "dir/" and "" name the directory itself; in the root, which is never
    // opened by itself, the absolute name.
    void setName(const char* component, std::size_t length) {
        const std::size_t slash = atRoot ? 1 : 0;
        name[0] = '/';
        std::memcpy(name + slash, length == 0 ? "." : component, length == 0 ? 1 : length);
        name[slash + (length == 0 ? 1 : length)] = '\0';
    }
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

// The text of the symbolic link open (O_PATH) as `link`; ENOENT for an
// empty one (symbolic_links.cpp).
Error readLink(int link, char (&target)[PATH_MAX]);
// A link's `target` put in its place, ahead of what is still to walk of
// `rest` from `next`, which then starts again at 0; false when the whole no
// longer fits.
bool putAhead(const char* target, char (&rest)[PATH_MAX], std::size_t& next);

// Resolves `name` one component at a time from the current directory, by
// handles, as systemd's chase() does: each directory is opened from the one
// before it, a link is followed only where the rule for its place allows,
// and the file at the end is looked at (O_PATH) before it is opened. A
// regular file is then opened as `flags` ask, through its handle, and
// confirmed to be what its name still names; anything else comes back as
// that handle alone, never opened, for the caller to refuse by its type.
// A missing file is no error with kChaseParent, which fills `landing`.
Opened chase(const Runner& runner, const char* name, unsigned flags, Landing* landing = nullptr);

// Whether the working directory may have been put where it is by others, for
// `runner`: walked up by `..` handles to the root, each step judged as the
// walk judges `..`. A step that cannot be looked at counts as such a one.
bool wayUpLetsOthersIn(uid_t runner);

}  // namespace platform::port
