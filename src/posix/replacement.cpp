// Replacing the report: a temporary file beside it, unnamed until the screen
// is complete, that takes on the old report's owner, attributes and bits, and
// is renamed over it.
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include "handler_state.h"
#include "posix.h"

namespace platform::port {
namespace {

constexpr const char* kAccessAcl = "system.posix_acl_access";

// The temporary file's name in g_tempPath: ".<report>.<pid>-<stamp>" beside
// the report, the stamp moved on by `attempt`; false when it does not fit.
// Called with every signal blocked, since a handler reads g_tempPath.
bool nameForTemp(Location& report, unsigned long attempt) {
    if (report.tempStamp == 0) {  // taken once, so that retries differ
        struct timespec now {};
        clock_gettime(CLOCK_MONOTONIC, &now);
        report.tempStamp = static_cast<unsigned long>(now.tv_nsec) | 1;
    }
    const std::size_t dirLength = directoryLength(report.reportPath);
    PathBuilder name(g_tempPath);
    return name.add(report.reportPath, dirLength) && name.add(".") &&
           name.add(report.reportPath + dirLength) && name.add(".") &&
           name.addHex(static_cast<unsigned long>(::getpid())) && name.add("-") &&
           name.addHex(report.tempStamp + attempt);
}

}  // namespace

Error locate(const Runner& runner, const char* name, Location& report) {
    // A symbolic link keeps working: the file it points to is replaced, and
    // the temporary file goes beside that file so the rename stays atomic.
    PathBuilder path(report.reportPath);
    struct stat link {};
    if (runner.keepsRootRights) {
        char followed[PATH_MAX];
        const char* resolved = name;
        if (const Error error = followRootsLinks(runner, name, followed, resolved); error != 0) {
            return error;
        }
        if (!path.add(resolved)) {
            return ENAMETOOLONG;
        }
    } else if (::lstat(name, &link) != 0 && errno != ENOENT) {
        return lastError();
    } else if (S_ISLNK(link.st_mode)) {
        if (::realpath(name, report.reportPath) == nullptr) {
            return lastError();
        }
    } else if (!path.add(name)) {
        return ENAMETOOLONG;
    }
    PathBuilder dir(report.dirPath);
    const std::size_t dirLength = directoryLength(report.reportPath);
    if (!(dirLength == 0 ? dir.add(".") : dir.add(report.reportPath, dirLength))) {
        return ENAMETOOLONG;
    }
    // A directory we may not read cannot be synced; the rename still is
    // the file system's to keep.
    const int fd = openFile(report.dirPath, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 && errno != EACCES) {
        return lastError();
    }
    report.directory = File(fd);
    return 0;
}

Opened openExisting(const Location& report) {
    const int fd =
        openFile(report.reportPath, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return {{}, errno == ENOENT ? 0 : lastError()};
    }
    return {File(fd), 0};
}

Opened reopenExisting(const Location& report) {
    return openExisting(report);
}

Error openForWriting(File&) {
    return 0;  // opened for writing from the start
}

Opened createTemp(Location& report) {
    // Unnamed until the screen is complete, so that nothing is left behind
    // whatever ends the run, SIGKILL included.
    int fd = openFile(report.dirPath, O_WRONLY | O_TMPFILE | O_CLOEXEC, 0666);
    if (fd >= 0) {
        report.tempUnnamed = true;
        return {File(fd), 0};
    }
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        return {{}, lastError()};
    }
    // No unnamed files on this file system: a hidden, exclusive name.
    for (unsigned long attempt = 0;; ++attempt) {
        Error error = 0;
        {
            const SignalGuard guard;
            if (!nameForTemp(report, attempt)) {
                return {{}, ENAMETOOLONG};
            }
            fd = openFile(g_tempPath, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
            error = fd < 0 ? lastError() : 0;
            g_tempNamed = fd >= 0 ? 1 : 0;
        }
        if (fd >= 0) {
            return {File(fd), 0};
        }
        if (error != EEXIST || attempt >= 100) {
            return {{}, error};
        }
    }
}

Status carryOver(NativeHandle existing, NativeHandle temp, Location& report) {
    struct stat old {};
    if (::fstat(existing, &old) != 0) {
        return {lastError(), Step::inspect};
    }
    // The owner first: a change of owner clears the set-id bits. Compared
    // with the new file's own, which a set-group-id directory gives its group.
    struct stat made {};
    if (::fstat(temp, &made) != 0) {
        return {lastError(), Step::inspect};
    }
    if ((old.st_uid != made.st_uid || old.st_gid != made.st_gid) &&
        ::fchown(temp, old.st_uid, old.st_gid) != 0) {
        return {lastError(), Step::keepOwner};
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
        const ssize_t size = ::fgetxattr(existing, attribute, value, sizeof value);
        if (size < 0) {
            if (errno == ENODATA) {
                continue;  // removed meanwhile
            }
            return {lastError(), Step::keepAttribute};
        }
        if (::fsetxattr(temp, attribute, value, static_cast<std::size_t>(size), 0) != 0) {
            return {lastError(), Step::keepAttribute};
        }
    }
    // Nor more than it had: a default ACL of the directory's does not come in.
    if (!hadAcl && ::fremovexattr(temp, kAccessAcl) != 0 && errno != ENODATA && errno != ENOTSUP) {
        return {lastError(), Step::keepAttribute};
    }
    // The bits last, the ACL's mask among them.
    report.keptMode = old.st_mode & 07777;
    if (::fchmod(temp, report.keptMode) != 0) {
        return {lastError(), Step::keepBits};
    }
    return {};
}

Status commit(NativeHandle temp, Location& report) {
    // Writing clears the set-id bits; the finished file gets them back.
    if ((report.keptMode & 06000) != 0 && ::fchmod(temp, report.keptMode) != 0) {
        return {lastError(), Step::settle};
    }
    if (::fsync(temp) != 0) {
        return {lastError(), Step::sync};
    }
    return {};
}

Error nameTemp(NativeHandle temp, Location& report) {
    if (!report.tempUnnamed) {
        return 0;
    }
    char self[32];
    ::snprintf(self, sizeof self, "/proc/self/fd/%d", temp);
    for (unsigned long attempt = 0;; ++attempt) {
        // Termination is held: nothing can read g_tempPath meanwhile.
        if (!nameForTemp(report, attempt)) {
            return ENAMETOOLONG;
        }
        // Through /proc, which any user may do; without /proc, by the
        // descriptor itself, which newer kernels allow its opener.
        int linked = ::linkat(AT_FDCWD, self, AT_FDCWD, g_tempPath, AT_SYMLINK_FOLLOW);
        if (linked != 0 && errno == ENOENT) {
            linked = ::linkat(temp, "", AT_FDCWD, g_tempPath, AT_EMPTY_PATH);
        }
        if (linked == 0) {
            g_tempNamed = 1;
            return 0;
        }
        if (errno != EEXIST || attempt >= 100) {
            return lastError();
        }
    }
}

Error replace(Location& report) {
    if (::rename(g_tempPath, report.reportPath) != 0) {
        return lastError();
    }
    g_tempNamed = 0;
    return 0;
}

Error syncDirectory(Location& report) {
    if (!report.directory.isOpen() || ::fsync(report.directory.get()) == 0 || errno == EINVAL) {
        return 0;
    }
    return lastError();
}

}  // namespace platform::port
