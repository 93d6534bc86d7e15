// The file at the end of a walk, opened as the walk's flags ask: through a
// handle that only looks, or, where nobody but the runner and root can change
// names, by its name once it has been looked at.
#include <sys/stat.h>
#include <unistd.h>

#include "walk.h"

namespace platform::port {

// The name still names the file that was judged, with the links it had.
bool Walk::confirmed(const struct stat& checked) const {
    struct stat now {};
    return ::fstatat(at_.at(), at_.name, &now, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(now, checked);
}

// The file at the end, looked at by its handle: only a regular file is
// opened, through that handle, so that a FIFO or a device is never opened
// (a serial line's close hangs up its modem). kChanged when its name no
// longer names what was judged.
Walked Walk::openFound(File found, const struct stat& info) {
    const int access = (flags_ & (kChaseWrite | kChaseCreate)) != 0 ? O_WRONLY : O_RDONLY;
    if (!S_ISREG(info.st_mode) || (flags_ & (kChaseRead | kChaseWrite | kChaseCreate)) == 0) {
        return {.file = std::move(found), .looked = true, .info = info};
    }
    if (const Error error = here(); error != 0) {
        return {File(), error};
    }
    struct stat opened = info;
    const int fd = reopen(found.get(), at_.at(), at_.name, access, opened);
    if (fd < 0) {
        return {File(), lastError()};
    }
    File file(fd);
    // Where only the runner and root may write, nobody else can have changed
    // the name meanwhile: it is confirmed only where others could have.
    const bool othersMayRename = at_.place.placement != Placement::own;
    if (!sameFile(opened, info) || (othersMayRename && !confirmed(info))) {
        return {File(), kChanged};
    }
    const bool hidden = (flags_ & kChaseRead) != 0 &&
                        placer_.hidden(at_.place, info, file.get(), at_.handle(), at_.self());
    return {.file = std::move(file),
            .planted = placer_.planted(at_.place, info),
            .hidden = hidden,
            .looked = true,
            .info = opened};
}

// Where only the runner and root may write, nobody else can change a name
// between a look at it and its open: a regular file there is looked at by its
// name, then opened by it, with no handle that only looks to open it through.
// The look keeps a FIFO or device unopened as the handle would. False when
// the walk must go on as anywhere else: a link, anything but a regular file,
// a missing file it may have to create or whose absence replaces it.
bool Walk::openDirect(Walked& out) {
    if ((flags_ & (kChaseRead | kChaseWrite | kChaseCreate)) == 0 || here() != 0 ||
        at_.place.placement != Placement::own) {
        return false;
    }
    struct stat& info = out.info;
    if (::fstatat(at_.at(), at_.name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
        // A file to create, or one whose absence would have it replaced
        // without what it had (the report, which the probe made sure of a
        // moment ago), goes the handle's way, which looks again.
        if (errno == ENOENT && (flags_ & (kChaseCreate | kChaseParent)) != 0) {
            return false;
        }
        // Where the name cannot be reached the look fails as an open would;
        // any other failure means what it is cannot be told, as a failed
        // look by a handle does.
        const bool unreached = errno == ENOENT || errno == EACCES || errno == ENOTDIR ||
                               errno == ELOOP || errno == ENAMETOOLONG;
        out.error = lastError();
        out.onTheWay = !unreached;
        return true;
    }
    if (!S_ISREG(info.st_mode)) {
        return false;
    }
    const int access = (flags_ & (kChaseWrite | kChaseCreate)) != 0 ? O_WRONLY : O_RDONLY;
    // Non-blocking as well, so that a lease another holds fails at once. The
    // mode, unused, keeps the call the plain openat a preload can wrap.
    const int fd = retrying([&] {
        return ::openat(at_.at(), at_.name, access | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                        0);
    });
    if (fd < 0) {
        out.error = lastError();
        return true;
    }
    out.file = File(fd);
    out.looked = true;
    return true;
}

}  // namespace platform::port
