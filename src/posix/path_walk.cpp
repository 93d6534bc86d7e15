// Names resolved one component at a time by handles, as the kernel's
// RESOLVE_NO_SYMLINKS and systemd's chase do: each directory is opened from
// the one before it, never by its whole path again, so a directory swapped
// after it was opened redirects nothing; and a link is followed only when the
// rule for planted links allows it.
#include <sys/stat.h>
#include <unistd.h>

#include "posix.h"

namespace platform::port {
Error PathWalk::begin(const char* name) {
    dir_ = File();
    atRoot_ = name[0] == '/';
    leafReady_ = false;
    at_ = 0;
    links_ = 0;
    dirOwnerKnown_ = false;
    ownersVouch_ = true;
    PathBuilder rest(rest_);
    return rest.add(name) ? 0 : ENAMETOOLONG;
}

// `component` as the name to open from at(): in the root directory, which is
// never opened by itself, the absolute name.
void PathWalk::name(char (&out)[kNameSize], const char* component, std::size_t length) const {
    const std::size_t slash = atRoot_ ? 1 : 0;
    out[0] = '/';
    std::memcpy(out + slash, component, length);
    out[slash + length] = '\0';
}

Error PathWalk::toLeaf() {
    if (leafReady_) {
        return 0;  // the leaf found last, tried again
    }
    for (;;) {
        while (rest_[at_] == '/') {
            ++at_;
        }
        const std::size_t length = std::strcspn(rest_ + at_, "/");
        const char* component = rest_ + at_;
        std::size_t next = at_ + length;
        while (rest_[next] == '/') {
            ++next;
        }
        if (length > NAME_MAX) {
            return ENAMETOOLONG;
        }
        if (rest_[next] == '\0') {
            // The last component: "dir/" and "" name the directory itself.
            name(leaf_, length == 0 ? "." : component, length == 0 ? 1 : length);
            at_ = next;
            leafReady_ = true;
            return 0;
        }
        const std::size_t here = at_;
        at_ = next;
        if (length == 1 && component[0] == '.') {
            continue;
        }
        name(leaf_, component, length);
        // A directory is entered by its handle; anything else is looked at
        // by a handle of its own, which a swap cannot change either.
        const int fd = retrying(
            [&] { return ::openat(at(), leaf_, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); });
        if (fd >= 0) {
            if (const Error error =
                    enter(fd, length == 2 && component[1] == '.' && component[0] == '.');
                error != 0) {
                return error;
            }
            continue;
        }
        if (errno != ENOTDIR) {
            return lastError();
        }
        const Error error = followLeaf();
        if (error == EINVAL && changed(here)) {
            continue;  // a directory again: entered on the next turn
        }
        if (error != 0) {
            return error == EINVAL ? ENOTDIR : error;  // a file on the way
        }
    }
}

// The entry at `from` was a link a moment ago and is none now: it is walked
// again from there, a bounded number of times, since someone swaps it.
bool PathWalk::changed(std::size_t from) {
    if (++links_ > kMaxLinks) {
        return false;
    }
    at_ = from;
    return true;
}

Error PathWalk::followLeaf() {
    const File link(
        retrying([&] { return ::openat(at(), leaf_, O_PATH | O_NOFOLLOW | O_CLOEXEC); }));
    if (!link.isOpen()) {
        return lastError();
    }
    struct stat info {};
    if (::fstatat(link.get(), "", &info, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) != 0) {
        return lastError();
    }
    if (!S_ISLNK(info.st_mode)) {
        return EINVAL;
    }
    if (const Error error = mayFollow(info); error != 0) {
        return error;
    }
    if (++links_ > kMaxLinks) {
        return ELOOP;
    }
    char target[PATH_MAX];
    const ssize_t n = ::readlinkat(link.get(), "", target, sizeof target - 1);
    if (n < 0) {
        return lastError();
    }
    if (n == 0) {
        return ENOENT;
    }
    target[n] = '\0';
    // The link's target goes in its place, ahead of what is still to walk.
    char joined[PATH_MAX];
    PathBuilder path(joined);
    if (!path.add(target) || (rest_[at_] != '\0' && (!path.add("/") || !path.add(rest_ + at_)))) {
        return ENAMETOOLONG;
    }
    std::memcpy(rest_, joined, sizeof rest_);
    at_ = 0;
    leafReady_ = false;
    if (target[0] == '/') {
        // Entries of the root are opened by their absolute names (which no
        // swap can redirect either): an emulator given a system root of its
        // own (qemu-user's -L) would show its own for "/" alone.
        dir_ = File();
        atRoot_ = true;
        dirOwnerKnown_ = false;
        ownersVouch_ = true;  // nobody but root puts anything in the root
    }
    return 0;
}

// The directory just opened becomes the one walked from. A directory of
// someone else's, in a directory that others than its owner may add to, can
// have been put there by any of them, who would then own the links in it:
// from there on no directory's owner vouches for its links. The same holds
// on the way back up (..): a directory others may write can be moved, during
// the walk, into a directory of theirs. Above the current directory, or the
// root, is where the run was started.
Error PathWalk::enter(int directory, bool parent) {
    File next(directory);
    struct stat info {};
    const bool check = ownersVouch_ && (!parent || dir_.isOpen());
    if (check) {
        if (const Error error = here(); error != 0) {
            return error;
        }
        if (::fstat(next.get(), &info) != 0) {
            return lastError();
        }
        ownersVouch_ = info.st_uid == dirOwner_ || !dirShared_;
    }
    dir_ = std::move(next);
    atRoot_ = false;
    dirOwnerKnown_ = check;
    dirOwner_ = info.st_uid;
    dirShared_ = (info.st_mode & 022) != 0;
    return 0;
}

// The owner of the directory walked from, and whether others may add to it.
Error PathWalk::here() {
    if (dirOwnerKnown_) {
        return 0;
    }
    struct stat info {};
    const int looked = dir_.isOpen() ? ::fstatat(dir_.get(), "", &info, AT_EMPTY_PATH)
                                     : ::fstatat(AT_FDCWD, atRoot_ ? "/" : ".", &info, 0);
    if (looked != 0) {
        return lastError();
    }
    dirOwner_ = info.st_uid;
    dirShared_ = (info.st_mode & 022) != 0;
    dirOwnerKnown_ = true;
    return 0;
}

// The kernel's rule for sticky world-writable directories, applied in every
// directory: a link is followed when its owner is root, the runner, or the
// owner of the directory that holds it, if that owner vouches (enter()). A
// root that kept its rights follows root's links alone, and none with a
// second name, which a user may give any link where the kernel allows it
// (fs.protected_hardlinks=0).
Error PathWalk::mayFollow(const struct stat& link) {
    if (runner_.keepsRootRights) {
        return link.st_uid == 0 && link.st_nlink == 1 ? 0 : EACCES;
    }
    if (link.st_uid == 0 || link.st_uid == ::geteuid()) {
        return 0;
    }
    if (const Error error = here(); error != 0) {
        return error;
    }
    return ownersVouch_ && link.st_uid == dirOwner_ ? 0 : EACCES;
}

Opened openWalked(const Runner& runner, const char* name, int flags, mode_t mode) {
    PathWalk walk(runner);
    if (const Error error = walk.begin(name); error != 0) {
        return {File(), error, true};
    }
    for (;;) {
        // A missing directory on the way is the file's to report, as a path
        // that is not there.
        if (const Error error = walk.toLeaf(); error != 0) {
            return {File(), error, error != ENOENT};
        }
        // Non-blocking, so that a FIFO of that name cannot stall the run. A
        // link at the end is refused here and followed by the rule below.
        const int fd = retrying([&] {
            return ::openat(walk.at(), walk.leaf(),
                            flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
        });
        if (fd >= 0) {
            return {File(fd), 0};
        }
        if (errno != ELOOP) {
            return {File(), lastError()};
        }
        // Followed, or walked again when it is no link any more.
        const Error error = walk.followLeaf();
        if (error == EINVAL && walk.retry()) {
            continue;
        }
        if (error != 0) {
            return {File(), error == EINVAL ? ELOOP : error, error != ENOENT};
        }
    }
}

}  // namespace platform::port
