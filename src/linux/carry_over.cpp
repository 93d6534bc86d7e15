// What the new screen carries over from the old report: owner and group, extended
// attributes (POSIX ACLs among them, file capabilities never) and mode bits,
// set-id bits too where the kernel lets the runner set them.
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "linux.h"

namespace platform::port {
namespace {

constexpr const char* kAccessAcl = "system.posix_acl_access";
// File capabilities: the kernel removes them from any file that is written,
// so they cannot be carried over, and a screen has no use for them.
constexpr const char* kCapabilities = "security.capability";

}  // namespace

Status carryOver(NativeHandle existing, const Facts* was, NativeHandle temp, Target& report) {
    // The old report's owner and mode: as its check found them by the same
    // handle a moment ago, or, after the scan, as they are now.
    Facts old;
    if (was != nullptr) {
        old = *was;
    } else if (const Got<Facts> now = describe(existing); now.error == 0) {
        old = now.value;
    } else {
        return {now.error, Step::inspect};
    }
    // The owner first: a change of owner clears the set-id bits. Compared
    // with the new file's own, which a set-group-id directory gives its group.
    struct stat made {};
    if (::fstat(temp, &made) != 0) {
        return {lastError(), Step::inspect};
    }
    // Nothing is asked that the new file has already: a file system that
    // keeps no owners or modes (FAT) refuses even that.
    const auto owner = static_cast<uid_t>(old.owner);
    const auto group = static_cast<gid_t>(old.group);
    bool changed = owner != made.st_uid || group != made.st_gid;
    if (changed && ::fchown(temp, owner, group) != 0) {
        return {lastError(), Step::carryOwner};
    }
    // Extended attributes, POSIX ACLs among them. Static: too large for the
    // stack, and the run allocates nothing.
    static char names[XATTR_LIST_MAX];
    static char value[XATTR_SIZE_MAX];
    ssize_t listed = ::flistxattr(existing, names, sizeof names);
    if (listed < 0) {
        if (errno != ENOTSUP) {
            return {lastError(), Step::listAttributes};
        }
        listed = 0;
    }
    bool hadAcl = false;
    for (const char* attribute = names; attribute < names + listed;
         attribute += std::strlen(attribute) + 1) {
        hadAcl = hadAcl || std::strcmp(attribute, kAccessAcl) == 0;
        if (std::strcmp(attribute, kCapabilities) == 0) {
            continue;
        }
        const ssize_t size = ::fgetxattr(existing, attribute, value, sizeof value);
        if (size < 0) {
            if (errno == ENODATA) {
                continue;  // removed meanwhile
            }
            return {lastError(), Step::carryAttribute};
        }
        if (::fsetxattr(temp, attribute, value, static_cast<std::size_t>(size), 0) != 0) {
            return {lastError(), Step::carryAttribute};
        }
        changed = true;
    }
    // Nor more than it had: a default ACL of the directory's does not come in.
    // Removed only if the new file has one: a file system without ACLs
    // refuses the removal (EPERM) to a runner who is not the owner it shows
    // every file as (a FAT mount's uid=).
    if (!hadAcl) {
        if (::fgetxattr(temp, kAccessAcl, nullptr, 0) >= 0) {
            if (::fremovexattr(temp, kAccessAcl) != 0) {
                return {lastError(), Step::carryAttribute};
            }
            changed = true;
        } else if (errno != ENODATA && errno != ENOTSUP) {
            return {lastError(), Step::carryAttribute};
        }
    }
    // The bits last, the ACL's mask among them, as the attributes left them.
    report.carriedMode = static_cast<mode_t>(old.mode);
    if (changed && ::fstat(temp, &made) != 0) {
        return {lastError(), Step::inspect};
    }
    if ((made.st_mode & 07777) != report.carriedMode && ::fchmod(temp, report.carriedMode) != 0) {
        return {lastError(), Step::carryBits};
    }
    // A runner outside the file's group cannot set its set-group-id bit: the
    // kernel drops it here without a word, and would drop it from a write in
    // place as well, so the rename goes on without it (as documented).
    return {};
}

Status commit(NativeHandle temp, Target& report) {
    // Writing clears the set-id bits; the finished file gets them back.
    if ((report.carriedMode & 06000) != 0 && ::fchmod(temp, report.carriedMode) != 0) {
        return {lastError(), Step::settle};
    }
    if (::fsync(temp) != 0) {
        return {lastError(), Step::sync};
    }
    return {};
}

}  // namespace platform::port
