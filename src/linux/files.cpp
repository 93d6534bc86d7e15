// Files and errors. File operations are called by their plain names and
// names (openat, read, lseek, write, pwrite, ftruncate, fsync, close) so that a
// fault-injection library preloaded in front of libc can reach every one.
#include <sys/stat.h>
#include <unistd.h>

#include "linux.h"
#include "trust.h"

namespace platform::port {

const Capabilities& capabilities() {
    static constexpr Capabilities kLinux{.syncsDirectory = true, .carriesOver = true};
    return kLinux;
}

std::span<const Refusal> refusals() {
    static constexpr Refusal kTable[] = {
        // A directory that takes no new file from this runner.
        Refusal::onlyFor(Step::createTemp, {EACCES, EPERM}),
        // An owner or group the runner may not give, or the file system
        // cannot keep (FAT answers EPERM, FUSE without the call ENOSYS).
        Refusal::onlyFor(Step::carryOwner, {EPERM, EINVAL, ENOSYS, EOPNOTSUPP}),
        // Attributes the runner may not read, or too many to hold.
        Refusal::onlyFor(Step::listAttributes, {ERANGE, EACCES, EPERM}),
        // One the new file cannot take: anything but the disk failing.
        Refusal::allBut(Step::carryAttribute, {EIO}),
        // Mode bits the file system cannot keep, on a file the runner owns.
        Refusal::onlyFor(Step::carryBits, {EPERM, ENOSYS, EOPNOTSUPP}),
        // No new name in this directory for this runner.
        Refusal::onlyFor(Step::nameTemp, {EACCES, EPERM, ENOENT}),
        // A sticky directory, a report mounted on its own, another file system.
        Refusal::onlyFor(Step::replace, {EACCES, EPERM, EBUSY, EXDEV}),
    };
    return kTable;
}

std::uint8_t errorNumber(Error error, Io kind) {
    switch (error) {
        case ENOENT:
        case ESTALE:  // removed on the server (NFS, sshfs)
            return kind == Io::create ? kPathNotFound : kFileNotFound;
        case ENOTDIR:
        case ELOOP:
        case ENAMETOOLONG:
            return kPathNotFound;
        case EMFILE:
        case ENFILE:
            return kTooManyOpenFiles;
        case EACCES:
        case EPERM:
        case EISDIR:
        case ETXTBSY:
        case EBUSY:
        case ENXIO:
            return kAccessDenied;
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            return kDiskFull;
        case EROFS:
            return kWriteProtected;
        case ENODEV:
        case ENOMEDIUM:
            return kDriveNotReady;
        case EIO:
            switch (kind) {
                case Io::read:
                    return kReadFault;
                case Io::write:
                    return kWriteFault;
                default:
                    return kGeneralFailure;
            }
        default:
            return kGeneralFailure;
    }
}

Facts factsOf(const struct stat& info) {
    return {
        .regular = S_ISREG(info.st_mode),
        .readOnly = (info.st_mode & 0222) == 0,
        .links = static_cast<std::uint32_t>(info.st_nlink),
        .id = {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)},
        .size = static_cast<std::uint64_t>(info.st_size),
        .sized = true,
        .owner = info.st_uid,
        .group = info.st_gid,
        .mode = info.st_mode & 07777,
    };
}

Got<Facts> describe(NativeHandle file) {
    struct stat info {};
    if (::fstat(file, &info) != 0) {
        return {{}, lastError()};
    }
    return {.value = factsOf(info)};
}

Got<std::uint64_t> size(NativeHandle file) {
    struct stat info {};
    if (::fstat(file, &info) != 0) {
        return {{}, lastError()};
    }
    return {.value = static_cast<std::uint64_t>(info.st_size)};
}

namespace {

Got<std::size_t> moved(ssize_t n) {
    if (n < 0) {
        return {{}, lastError()};
    }
    return {.value = static_cast<std::size_t>(n)};
}

}  // namespace

Got<std::size_t> readSome(NativeHandle file, std::span<std::byte> into) {
    return moved(retrying([&] { return ::read(file, into.data(), into.size()); }));
}

Got<DataRun> nextData(NativeHandle file, std::uint64_t from) {
    const auto at = static_cast<off_t>(from);
    const off_t data = ::lseek(file, at, SEEK_DATA);
    if (data < 0 && errno == ENXIO) {
        // Only a hole is left, up to the file's end; a file that has shrunk
        // behind `from` is left where the scan is.
        off_t end = ::lseek(file, 0, SEEK_END);
        if (end >= 0 && end < at) {
            end = ::lseek(file, at, SEEK_SET);
        }
        if (end < 0) {
            return {{}, lastError()};
        }
        return {{static_cast<std::uint64_t>(end), static_cast<std::uint64_t>(end)}};
    }
    if (data < 0) {
        // A file system that cannot tell: the file is read as it comes.
        if (errno == EINVAL || errno == EOPNOTSUPP || errno == ENOSYS) {
            return {{from, UINT64_MAX}};
        }
        return {{}, lastError()};
    }
    const off_t hole = ::lseek(file, data, SEEK_HOLE);
    if (hole < 0 || ::lseek(file, data, SEEK_SET) < 0) {
        return {{}, lastError()};
    }
    return {{static_cast<std::uint64_t>(data), static_cast<std::uint64_t>(hole)}};
}

Got<std::size_t> writeSome(NativeHandle file, std::span<const char> bytes) {
    return moved(retrying([&] { return ::write(file, bytes.data(), bytes.size()); }));
}

Got<std::size_t> writeSomeAt(NativeHandle file, std::span<const char> bytes, std::uint64_t at) {
    return moved(retrying(
        [&] { return ::pwrite(file, bytes.data(), bytes.size(), static_cast<off_t>(at)); }));
}

Error truncate(NativeHandle file, std::uint64_t size) {
    return ::ftruncate(file, static_cast<off_t>(size)) == 0 ? 0 : lastError();
}

Error sync(NativeHandle file) {
    return ::fsync(file) == 0 ? 0 : lastError();
}

Error close(NativeHandle file) {
    // Linux releases the descriptor even when close reports an error, so it
    // is never retried.
    return ::close(file) == 0 || errno == EINTR ? 0 : lastError();
}

int reopen(int found, int dir, const char* name, int access, struct stat& opened) {
    const ProcName self(found);
    // Non-blocking as well, so that a lease another holds fails at once.
    const int fd = openFile(self.text, access | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0 || errno != ENOENT) {
        return fd;
    }
    // No /proc: by the name again, non-blocking so that a FIFO swapped in
    // meanwhile cannot stall the run.
    const int named = retrying([&] {
        return ::openat(dir, name, access | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    });
    if (named >= 0 && ::fstat(named, &opened) != 0) {
        opened.st_ino = 0;  // refused as another file
    }
    return named;
}

Opened openRead(const Runner& runner, const char* name, Reading what) {
    Walked walked = chase(runner, name, kChaseRead);
    Denial denied;
    if (what == Reading::probe) {
        if (walked.onTheWay) {
            denied = {Check::probeCreate, errorNumber(walked.error, Io::other)};
        }
    } else if (walked.planted) {
        denied = {Check::historyLinked, kAccessDenied};
    } else if (walked.hidden) {
        denied = {Check::historyHidden, kAccessDenied};
    }
    Opened opened{std::move(walked.file), walked.error, denied};
    if (walked.looked) {
        opened.seen = factsOf(walked.info);
    }
    return opened;
}

Opened createKeeping(const Runner& runner, const char* name) {
    Walked walked = chase(runner, name, kChaseCreate);
    return {std::move(walked.file), walked.error};
}

}  // namespace platform::port
