// Who could have put a name where the run finds it. In a directory that
// others may write and that is not sticky, anyone of them may rename, remove
// or add any entry at any moment, and a rename keeps the owner: the owner of
// a name there says nothing about who put it under that name.
#include <grp.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/xattr.h>

#include "posix.h"

namespace platform::port {
namespace {

bool aclAnswered(ssize_t size) {
    return size >= 0 || (errno != ENODATA && errno != ENOTSUP);
}

// Where a directory has an access ACL its group bits are the ACL's mask:
// named users and groups may write it. One that cannot be told counts as one.
bool hasAcl(int fd, const char* name) {
    if (fd < 0) {
        return aclAnswered(::getxattr(name, "system.posix_acl_access", nullptr, 0));
    }
    char self[32];
    ::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    const ssize_t size = ::getxattr(self, "system.posix_acl_access", nullptr, 0);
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

// Whether `who` may read `file` by its bits alone, as its owner, as one of
// its group, or as anyone.
bool readable(const struct stat& file, uid_t who, gid_t group) {
    if (file.st_uid == who) {
        return (file.st_mode & S_IRUSR) != 0;
    }
    if (file.st_gid == group) {
        return (file.st_mode & S_IRGRP) != 0;
    }
    return (file.st_mode & S_IROTH) != 0;
}

}  // namespace

Place Placer::judge(const struct stat& info, int fd, const char* name) {
    Place place;
    place.info = info;
    bool others = !mine(info.st_uid) || (info.st_mode & S_IWOTH) != 0;
    // Debian's per-user groups: bbs:bbs 0775 is bbs's own directory. Where
    // others write anyway, the group is taken to hold others too.
    place.groupIsOthers = (info.st_mode & S_IWGRP) != 0 &&
                          (others || hasAcl(fd, name) || !groupOnlyMine(info.st_gid));
    others = others || place.groupIsOthers;
    if (others) {
        place.placement = (info.st_mode & S_ISVTX) != 0 ? Placement::sticky : Placement::open;
    }
    return place;
}

Place Placer::enter(const Place& from, const struct stat& info, int fd, bool up) {
    Place next = judge(info, fd, nullptr);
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

bool Placer::hidden(const Place& in, const struct stat& file, int fd) const {
    if (in.placement != Placement::open) {
        return false;
    }
    // An ACL can keep the group or a named user from a file whose bits say
    // they may read it (its group bits are then the mask): such a file counts
    // as one they may not read.
    if (fd >= 0) {
        if (aclAnswered(::fgetxattr(fd, "system.posix_acl_access", nullptr, 0))) {
            return true;
        }
    }
    if (in.inherited) {
        return (file.st_mode & S_IROTH) == 0;  // any user could have put it there
    }
    const struct stat& dir = in.info;
    return ((dir.st_mode & S_IWOTH) != 0 && (file.st_mode & S_IROTH) == 0) ||
           (in.groupIsOthers && !readable(file, static_cast<uid_t>(-1), dir.st_gid)) ||
           (!mine(dir.st_uid) && !readable(file, dir.st_uid, dir.st_gid));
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

// No account but the runner's (or root's) is in the group, by the group's
// list or as its primary group.
bool Placer::groupOnlyMine(gid_t group) {
    if (knownGroupMine_ >= 0 && knownGroup_ == group) {
        return knownGroupMine_ == 1;
    }
    static char text[16384];  // static: the run's stack stays small
    bool only = true;
    struct group entry {};
    struct group* found = nullptr;
    if (::getgrgid_r(group, &entry, text, sizeof text, &found) != 0) {
        only = false;
    } else if (found != nullptr) {
        for (char** member = entry.gr_mem; only && *member != nullptr; ++member) {
            static char memberText[16384];
            struct passwd account {};
            struct passwd* known = nullptr;
            only = ::getpwnam_r(*member, &account, memberText, sizeof memberText, &known) == 0 &&
                   known != nullptr && mine(account.pw_uid);
        }
    }
    if (only) {
        ::setpwent();
        struct passwd account {};
        struct passwd* next = nullptr;
        while (only && ::getpwent_r(&account, text, sizeof text, &next) == 0) {
            only = account.pw_gid != group || mine(account.pw_uid);
        }
        ::endpwent();
    }
    knownGroup_ = group;
    knownGroupMine_ = only ? 1 : 0;
    return only;
}

}  // namespace platform::port
