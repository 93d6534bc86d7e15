// Inside the POSIX port: what its files share.
#pragma once

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/types.h>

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

// A name resolved one component at a time, from the current directory, by
// handles (path_walk.cpp). Every link met is followed only by the rule for
// planted links; one that breaks it fails with EACCES.
class PathWalk {
  public:
    explicit PathWalk(const Runner& runner) : runner_(runner) {}
    PathWalk(const PathWalk&) = delete;
    PathWalk& operator=(const PathWalk&) = delete;

    Error begin(const char* name);
    // Walks every directory up to the last component, which leaf() names;
    // again, after followLeaf() found no link, the same leaf.
    Error toLeaf();
    // The leaf is a link: checked, read, and put in the leaf's place, to walk
    // on with toLeaf(). EINVAL when it is no link.
    Error followLeaf();
    // After followLeaf() found no link where one was: whether to try the
    // leaf again (a bounded number of times, since someone is swapping it).
    bool retry() { return ++links_ <= kMaxLinks; }
    static constexpr int kMaxLinks = 40;  // as the kernel: more is a loop
    // The directory that holds the leaf, for the *at calls.
    int at() const { return dir_.isOpen() ? dir_.get() : AT_FDCWD; }
    // The leaf's name for at(): absolute ("/name") in the root directory.
    const char* leaf() const { return leaf_; }
    // That directory's handle (opened with O_PATH); not open for the
    // current directory or the root.
    File& directory() { return dir_; }

  private:
    Error mayFollow(const struct stat& link);
    Error enter(int directory, bool parent);
    Error here();
    bool changed(std::size_t from);

    const Runner& runner_;
    File dir_;
    char rest_[PATH_MAX] = {};  // what is still to walk
    std::size_t at_ = 0;
    static constexpr std::size_t kNameSize = NAME_MAX + 2;  // a slash, a name, a NUL
    void name(char (&out)[kNameSize], const char* component, std::size_t length) const;

    char leaf_[kNameSize] = {};
    bool atRoot_ = false;     // the directory reached is the root, by absolute names
    bool leafReady_ = false;  // leaf_ is the last component, not yet followed
    int links_ = 0;
    bool dirOwnerKnown_ = false;
    uid_t dirOwner_ = 0;
    bool dirShared_ = false;  // others than its owner may add entries to it
    // No directory on the way so far can have been put there by someone
    // else, so its owner may vouch for the links in it.
    bool ownersVouch_ = true;
};

// Opens `name` with `flags`, its links followed by the rule.
Opened openWalked(const Runner& runner, const char* name, int flags, mode_t mode);

}  // namespace platform::port
