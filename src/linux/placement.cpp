// Who could have put a name where the run finds it. In a directory that
// others may write and that is not sticky, anyone of them may rename, remove
// or add any entry at any moment, and a rename keeps the owner: the owner of
// a name there says nothing about who put it under that name. Who "others"
// are is read from what the kernel enforces, the directory's own bits and
// owner: nobody can tell every source of a group's members (gshadow, group
// passwords, login modules, directory services), so no group is taken to
// hold the runner alone.
#include <sys/xattr.h>

#include "linux.h"
#include "placer.h"

namespace platform::port {
namespace {

bool aclAnswered(ssize_t size) {
    return size >= 0 || (errno != ENODATA && errno != ENOTSUP);
}

// Where a directory has an access ACL its group bits are the ACL's mask, and
// the users and groups it names may write it too. One that cannot be told
// counts as one.
bool hasAcl(int fd, const char* name) {
    if (fd < 0) {
        return aclAnswered(::getxattr(name, "system.posix_acl_access", nullptr, 0));
    }
    const ProcName self(fd);
    const ssize_t size = ::getxattr(self.text, "system.posix_acl_access", nullptr, 0);
    if (size >= 0 || errno != ENOENT) {
        return aclAnswered(size);
    }
    // No /proc: the directory itself, opened (which has no side effects),
    // since a handle that only looks (O_PATH) has no attributes to read.
    const File directory(
        retrying([&] { return ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
    return !directory.isOpen() ||
           aclAnswered(::fgetxattr(directory.get(), "system.posix_acl_access", nullptr, 0));
}

// Whether anyone may read `file` by its bits.
bool othersRead(const struct stat& file) {
    return (file.st_mode & S_IROTH) != 0;
}

}  // namespace

Place Placer::judge(const struct stat& info) const {
    Place place;
    place.info = info;
    // With an access ACL the group bits are its mask: a named entry may write
    // only where the mask has w, which these bits show.
    const bool others = (info.st_mode & (S_IWGRP | S_IWOTH)) != 0 || !mine(info.st_uid);
    if (others) {
        place.placement = (info.st_mode & S_ISVTX) != 0 ? Placement::sticky : Placement::open;
    }
    return place;
}

Place Placer::enter(const Place& from, const struct stat& info, bool up) const {
    Place next = judge(info);
    if (up) {
        // Up into the parent: whoever may write it could have moved the
        // directory walked from in there, with all it holds.
        const uid_t child = from.info.st_uid;
        next.ownerVouches = mine(info.st_uid);
        if (from.inherited || next.placement == Placement::open ||
            (next.placement == Placement::sticky && !believed(next, child))) {
            next.placement = Placement::open;
            next.inherited = true;
        }
        return next;
    }
    if (from.placement == Placement::open ||
        (from.placement == Placement::sticky && !believed(from, info.st_uid))) {
        next.placement = Placement::open;
        next.inherited = true;
        next.ownerVouches = false;
    }
    return next;
}

Place Placer::asReachedThroughOthers(const Place& place) {
    Place reached = place;
    reached.placement = Placement::open;
    reached.inherited = true;
    reached.ownerVouches = false;
    return reached;
}

Error Placer::mayFollow(const Place& in, const struct stat& link, bool rootRights) {
    if (in.placement == Placement::open) {
        return EACCES;
    }
    // A root that kept its rights follows root's links alone, and none with a
    // second name, which a user may give any link where the kernel allows it.
    if (rootRights && (link.st_uid != 0 || link.st_nlink > 1)) {
        return EACCES;
    }
    if (in.placement == Placement::sticky && (!believed(in, link.st_uid) || planted(in, link))) {
        return EACCES;
    }
    return 0;
}

bool Placer::planted(const Place& in, const struct stat& file) {
    if (file.st_nlink <= 1 || in.placement == Placement::own) {
        return false;
    }
    // In a sticky directory a second name is the kernel's to allow: with
    // fs.protected_hardlinks=1 only to one who may read and write the file.
    return in.placement == Placement::open || !hardlinksProtected();
}

// Every user who may write the directory, and so rename the file into its
// name, must be able to read it by its bits alone: the directory's owner by
// the user bits where he owns the file, the directory's group by the group
// bits where the file has that group, anyone else by the other bits.
bool Placer::hidden(const Place& in, const struct stat& file, int fd, int dirFd,
                    const char* dirName) {
    // A sticky directory keeps others from renaming the file in, but where
    // the kernel lets anyone hard-link what he may not read, one of them
    // could have given it this name and waited for its other name to go.
    if (in.placement == Placement::own ||
        (in.placement == Placement::sticky && hardlinksProtected())) {
        return false;
    }
    // An ACL can keep the group or a named user from a file whose bits say
    // they may read it (its group bits are then the mask): such a file counts
    // as one they may not read.
    if (fd >= 0 && aclAnswered(::fgetxattr(fd, "system.posix_acl_access", nullptr, 0))) {
        return true;
    }
    const struct stat& dir = in.info;
    // Anyone: reached through a name anyone could have put there, or
    // writable by all.
    if ((in.inherited || (dir.st_mode & S_IWOTH) != 0) && !othersRead(file)) {
        return true;
    }
    if (!mine(dir.st_uid) &&
        !(file.st_uid == dir.st_uid ? (file.st_mode & S_IRUSR) != 0 : othersRead(file))) {
        return true;
    }
    if ((dir.st_mode & S_IWGRP) == 0) {
        return false;
    }
    if (!(file.st_gid == dir.st_gid ? (file.st_mode & S_IRGRP) != 0 : othersRead(file))) {
        return true;
    }
    // The users and groups an ACL names, whom only the other bits answer for.
    return !othersRead(file) && hasAcl(dirFd, dirName);
}

bool wayUpLetsOthersIn(const RunnerFacts& runner) {
    const Placer placer(runner.user);
    // As deep as a name can go: a way up longer than that is being moved
    // about while it is walked.
    constexpr int kMaxDepth = PATH_MAX / 2;
    struct stat root {};
    const bool rootKnown = ::fstatat(AT_FDCWD, "/", &root, 0) == 0;
    struct stat info = runner.directory;
    if (!runner.directoryKnown && ::fstatat(AT_FDCWD, ".", &info, 0) != 0) {
        return true;
    }
    const auto same = [](const struct stat& a, const struct stat& b) {
        return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
    };
    if (rootKnown && same(info, root)) {
        return false;
    }
    Place place = placer.judge(info);
    File at;  // not open: the working directory
    for (int depth = 0; depth < kMaxDepth; ++depth) {
        const int from = at.isOpen() ? at.get() : AT_FDCWD;
        // Each parent is looked at before it is opened, so that the root,
        // where the way ends, is judged without being opened.
        struct stat parent {};
        if (::fstatat(from, "..", &parent, 0) != 0) {
            return true;
        }
        if (same(parent, info)) {
            return false;  // `..` is the directory itself: a root, a chroot's
        }
        place = placer.enter(place, parent, true);
        if (place.inherited) {
            return true;
        }
        if (rootKnown && same(parent, root)) {
            return false;
        }
        File up(retrying([&] { return ::openat(from, "..", O_PATH | O_DIRECTORY | O_CLOEXEC); }));
        // The one opened must be the one judged: a directory moved between
        // the two counts as moved by others.
        struct stat opened {};
        if (!up.isOpen() || ::fstat(up.get(), &opened) != 0 || !same(opened, parent)) {
            return true;
        }
        info = parent;
        at = std::move(up);
    }
    return true;
}

// Unreadable (the shipped unit's ProcSubset=pid hides /proc/sys) counts as 0.
bool Placer::hardlinksProtected() {
    if (hardlinks_ < 0) {
        hardlinks_ = 0;
        const File setting(openFile("/proc/sys/fs/protected_hardlinks", O_RDONLY | O_CLOEXEC));
        char value = '0';
        if (setting.isOpen() && ::read(setting.get(), &value, 1) == 1 && value == '1') {
            hardlinks_ = 1;
        }
    }
    return hardlinks_ == 1;
}

}  // namespace platform::port
