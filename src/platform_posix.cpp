// Linux and other POSIX systems. File operations are called by their plain
// names and paths (open, read, write, pwrite, ftruncate, fsync, close, rename,
// unlink) so that a fault-injection library preloaded in front of libc can
// reach every one.
#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform.h"

namespace platform {
namespace {

// Kept in static storage: the signal handlers and fail() need them, and the
// run allocates nothing.
char g_followed[PATH_MAX];    // a name after the links root may follow
char g_reportPath[PATH_MAX];  // the report, its links resolved
char g_dirPath[PATH_MAX];     // the directory that holds it
char g_tempPath[PATH_MAX];
volatile sig_atomic_t g_tempNamed = 0;  // g_tempPath exists and must go
volatile sig_atomic_t g_breakNoted = 0;
bool g_tempUnnamed = false;     // the temporary file has no name yet
bool g_rootKept = false;        // root, in a directory of root's own
bool g_interruptsHeld = false;  // the caller started us with SIGINT blocked
mode_t g_keptMode = 0;          // the old report's bits, set again after the writes

int g_dirFd = -1;  // for syncing the directory after the rename

// Names and values of extended attributes, copied one at a time.
char g_attributeNames[XATTR_LIST_MAX];
char g_attributeValue[XATTR_SIZE_MAX];
constexpr const char* kAccessAcl = "system.posix_acl_access";

void removeTemp() {
    if (g_tempNamed != 0) {
        ::unlink(g_tempPath);
        g_tempNamed = 0;
    }
}

extern "C" void onTerminate(int) {
    removeTemp();
    ::_exit(255);
}

extern "C" void onInterrupt(int) {
    if (g_breakNoted != 0) {
        onTerminate(SIGINT);  // a second break ends the run at once
    }
    g_breakNoted = 1;
}

// Blocks every signal while the temporary file's name changes state, so that
// a handler never sees a file that exists but is not recorded.
class SignalGuard {
  public:
    SignalGuard() {
        sigset_t all;
        sigfillset(&all);
        sigprocmask(SIG_BLOCK, &all, &saved_);
    }
    ~SignalGuard() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }
    SignalGuard(const SignalGuard&) = delete;
    SignalGuard& operator=(const SignalGuard&) = delete;

  private:
    sigset_t saved_;
};

// The call, again whenever a signal interrupts it.
template <class Call>
auto retrying(Call call) {
    decltype(call()) result;
    do {
        result = call();
    } while (result < 0 && errno == EINTR);
    return result;
}

int openFile(const char* path, int flags, mode_t mode = 0) {
    return retrying([&] { return ::open(path, flags, mode); });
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
std::size_t directoryLength(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash == nullptr ? 0 : static_cast<std::size_t>(slash - path) + 1;
}

// Root in its own directory follows a symbolic link only when root owns it,
// so that nobody can point a root run at another file: every link on the way
// to `name`, in its directories too, is checked, and the name returned has
// no link left in it. The open that follows refuses a link that appears at
// its end meanwhile.
const char* followRootsLinks(const char* name, Check where) {
    if (!g_rootKept) {
        return name;
    }
    // `g_followed` is what has been resolved; `rest` what is still to walk.
    char rest[PATH_MAX];
    char next[PATH_MAX];
    PathBuilder todo(rest);
    PathBuilder done(g_followed);
    if (!todo.add(name)) {
        fail(kPathNotFound, where);
    }
    if (name[0] == '/') {
        done.add("/");
    }
    std::size_t at = 0;
    for (int links = 0;;) {
        while (rest[at] == '/') {
            ++at;
        }
        if (rest[at] == '\0') {
            return g_followed;
        }
        const std::size_t length = std::strcspn(rest + at, "/");
        const char* component = rest + at;
        at += length;
        if (length == 1 && component[0] == '.') {
            continue;
        }
        const std::size_t before = std::strlen(g_followed);
        const bool needsSlash = before > 0 && g_followed[before - 1] != '/';
        if ((needsSlash && !done.add("/")) || !done.add(component, length)) {
            fail(kPathNotFound, where);
        }
        struct stat info {};
        if (::lstat(g_followed, &info) != 0) {
            if (errno != ENOENT) {
                failWithLastError(Io::open, where);
            }
            continue;  // missing: the open says what that means
        }
        if (!S_ISLNK(info.st_mode)) {
            continue;
        }
        if (info.st_uid != 0) {
            fail(kAccessDenied, where);
        }
        if (++links > 40) {
            fail(kPathNotFound, where);  // a loop
        }
        char target[PATH_MAX];
        const ssize_t n = ::readlink(g_followed, target, sizeof target - 1);
        if (n < 0) {
            failWithLastError(Io::other, where);
        }
        target[n] = '\0';
        // The link's target goes in its place, ahead of what was still to walk.
        PathBuilder joined(next);
        if (!joined.add(target) || !joined.add("/") || !joined.add(rest + at)) {
            fail(kPathNotFound, where);
        }
        std::memcpy(rest, next, sizeof rest);
        at = 0;
        done.truncate(target[0] == '/' ? 0 : before);
        if (target[0] == '/') {
            done.add("/");
        }
    }
}

// The temporary file's name in g_tempPath: ".<report>.<pid>-<stamp>" beside
// the report, the stamp moved on by `attempt`; false when it does not fit.
bool nameForTemp(unsigned long attempt) {
    static unsigned long stamp = 0;
    if (stamp == 0) {
        struct timespec now {};
        clock_gettime(CLOCK_MONOTONIC, &now);
        stamp = static_cast<unsigned long>(now.tv_nsec) | 1;
    }
    const std::size_t dirLength = directoryLength(g_reportPath);
    PathBuilder name(g_tempPath);
    return name.add(g_reportPath, dirLength) && name.add(".") &&
           name.add(g_reportPath + dirLength) && name.add(".") &&
           name.addHex(static_cast<unsigned long>(::getpid())) && name.add("-") &&
           name.addHex(stamp + attempt);
}

int noFollowForRoot() {
    return g_rootKept ? O_NOFOLLOW : 0;
}

}  // namespace

std::uint8_t errorNumber(int osError, Io kind) {
    switch (osError) {
        case ENOENT:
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

void startConsole() {
    // A caller that closed a standard descriptor must not have the report
    // opened in its place, where the failure message would land.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            openFile("/dev/null", O_RDWR);  // takes the lowest free number: fd
        }
    }
    sigset_t held;
    sigemptyset(&held);
    sigprocmask(SIG_BLOCK, nullptr, &held);
    g_interruptsHeld = sigismember(&held, SIGINT) == 1;
    struct sigaction action {};
    sigfillset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    const auto install = [&](int sig, void (*handler)(int)) {
        struct sigaction old {};
        sigaction(sig, nullptr, &old);
        if (old.sa_handler != SIG_IGN) {  // nohup and `&` stay in force
            action.sa_handler = handler;
            sigaction(sig, &action, nullptr);
        }
    };
    install(SIGINT, onInterrupt);
    install(SIGTERM, onTerminate);
    install(SIGHUP, onTerminate);
    // A closed standard output must not kill the run while it reports, and a
    // file-size limit must show as a failed write (disk full), not a death.
    action.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &action, nullptr);
    sigaction(SIGXFSZ, &action, nullptr);
}

void actAsBoard() {
    if (::geteuid() != 0) {
        return;
    }
    struct stat board {};
    if (::stat(".", &board) != 0) {
        failWithLastError(Io::other, Check::identity);
    }
    if (board.st_uid == 0) {
        g_rootKept = true;
        return;
    }
    // As su does: the owner's own groups from the account database, set
    // while we still may. Not the directory's group, which the owner need not
    // be in (a board chowned to its user keeps group root). An owner without
    // an account has no groups anyone can tell: such a run is refused, as su
    // refuses an unknown user.
    static char accountText[16384];
    struct passwd account {};
    struct passwd* found = nullptr;
    const int looked =
        ::getpwuid_r(board.st_uid, &account, accountText, sizeof accountText, &found);
    if (looked != 0) {
        errno = looked;
        failWithLastError(Io::other, Check::identity);
    }
    if (found == nullptr) {
        fail(kAccessDenied, Check::identity);
    }
    if (::initgroups(account.pw_name, account.pw_gid) != 0 ||
        ::setresgid(account.pw_gid, account.pw_gid, account.pw_gid) != 0 ||
        ::setresuid(board.st_uid, board.st_uid, board.st_uid) != 0) {
        failWithLastError(Io::other, Check::identity);
    }
}

namespace native {

int lastError() {
    return errno;
}

bool facts(NativeHandle handle, Facts& out) {
    struct stat info {};
    if (::fstat(handle, &info) != 0) {
        return false;
    }
    out.regular = S_ISREG(info.st_mode);
    out.readOnly = (info.st_mode & 0222) == 0;
    out.links = static_cast<std::uint32_t>(info.st_nlink);
    out.size = static_cast<std::uint64_t>(info.st_size);
    out.id = {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
    return true;
}

long readSome(NativeHandle handle, std::byte* data, std::size_t size) {
    return retrying([&] { return ::read(handle, data, size); });
}

long writeSome(NativeHandle handle, const char* data, std::size_t size) {
    return retrying([&] { return ::write(handle, data, size); });
}

long writeSomeAt(NativeHandle handle, const char* data, std::size_t size, std::uint64_t offset) {
    return retrying([&] { return ::pwrite(handle, data, size, static_cast<off_t>(offset)); });
}

bool truncate(NativeHandle handle, std::uint64_t size) {
    return ::ftruncate(handle, static_cast<off_t>(size)) == 0;
}

bool sync(NativeHandle handle) {
    return ::fsync(handle) == 0;
}

bool closeHandle(NativeHandle handle) {
    // Linux releases the descriptor even when close reports an error, so it
    // is never retried.
    return ::close(handle) == 0 || errno == EINTR;
}

NativeHandle invalidHandle() {
    return -1;
}

NativeHandle openRead(const char* name, Check where) {
    // Non-blocking, so that a FIFO of that name cannot stall the run.
    return openFile(followRootsLinks(name, where),
                    O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | noFollowForRoot());
}

NativeHandle createKeeping(const char* name, Check where) {
    return openFile(followRootsLinks(name, where),
                    O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | noFollowForRoot(),
                    0666);
}

NativeHandle standardOutput() {
    return STDOUT_FILENO;
}

NativeHandle standardError() {
    return STDERR_FILENO;
}

void discardTypeAhead() {
    if (::isatty(STDIN_FILENO) == 1) {
        ::tcflush(STDIN_FILENO, TCIFLUSH);
    }
}

bool holdTermination() {
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, nullptr);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    // An interrupt that came after the block is a break all the same, unless
    // the caller had it blocked before the run began: then it was not ours.
    return g_breakNoted != 0 || (!g_interruptsHeld && sigismember(&pending, SIGINT) == 1);
}

void exitProcess(std::uint8_t status) {
    ::_exit(status);
}

void discardTemp() {
    const SignalGuard guard;
    removeTemp();
}

void locateReport(const char* name) {
    // A symbolic link keeps working: the file it points to is replaced, and
    // the temporary file goes beside that file so the rename stays atomic.
    PathBuilder report(g_reportPath);
    struct stat link {};
    if (g_rootKept) {
        if (!report.add(followRootsLinks(name, Check::reportLookup))) {
            fail(kPathNotFound, Check::reportLookup);
        }
    } else if (::lstat(name, &link) != 0 && errno != ENOENT) {
        failWithLastError(Io::other, Check::reportLookup);
    } else if (S_ISLNK(link.st_mode)) {
        if (::realpath(name, g_reportPath) == nullptr) {
            failWithLastError(Io::other, Check::reportLookup);
        }
    } else if (!report.add(name)) {
        fail(kPathNotFound, Check::reportLookup);
    }
    PathBuilder dir(g_dirPath);
    const std::size_t dirLength = directoryLength(g_reportPath);
    if (!(dirLength == 0 ? dir.add(".") : dir.add(g_reportPath, dirLength))) {
        fail(kPathNotFound, Check::reportLookup);
    }
    // A directory we may not read cannot be synced; the rename still is
    // the file system's to keep.
    g_dirFd = openFile(g_dirPath, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (g_dirFd < 0 && errno != EACCES) {
        failWithLastError(Io::open, Check::reportLookup);
    }
}

NativeHandle openExisting() {
    const int fd =
        openFile(g_reportPath, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0 && errno != ENOENT) {
        failWithLastError(Io::open, Check::reportOpen);
    }
    return fd;
}

bool mayWriteInPlace() {
    return ::geteuid() != 0;
}

Outcome openForWriting(NativeHandle&) {
    return Outcome::done;  // opened for writing from the start
}

Outcome createTemp(NativeHandle& out) {
    // Unnamed until the screen is complete, so that nothing is left behind
    // whatever ends the run, SIGKILL included.
    out = openFile(g_dirPath, O_WRONLY | O_TMPFILE | O_CLOEXEC, 0666);
    if (out >= 0) {
        g_tempUnnamed = true;
        return Outcome::done;
    }
    if (errno == EACCES || errno == EPERM) {
        return Outcome::refused;
    }
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        return Outcome::failed;
    }
    // No unnamed files on this file system: a hidden, exclusive name.
    for (unsigned long attempt = 0;; ++attempt) {
        if (!nameForTemp(attempt)) {
            errno = ENAMETOOLONG;
            return Outcome::failed;
        }
        {
            const SignalGuard guard;
            out = openFile(g_tempPath, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
            g_tempNamed = out >= 0 ? 1 : 0;
        }
        if (out >= 0) {
            return Outcome::done;
        }
        if (errno == EEXIST && attempt < 100) {
            continue;
        }
        return errno == EACCES || errno == EPERM ? Outcome::refused : Outcome::failed;
    }
}

Outcome carryOver(NativeHandle existing, NativeHandle temp) {
    struct stat old {};
    if (::fstat(existing, &old) != 0) {
        return Outcome::failed;
    }
    // The owner first: a change of owner clears the set-id bits. Compared
    // with the new file's own, which a set-group-id directory gives its group.
    struct stat made {};
    if (::fstat(temp, &made) != 0) {
        return Outcome::failed;
    }
    if ((old.st_uid != made.st_uid || old.st_gid != made.st_gid) &&
        ::fchown(temp, old.st_uid, old.st_gid) != 0) {
        return errno == EPERM || errno == EINVAL ? Outcome::refused : Outcome::failed;
    }
    // Extended attributes, POSIX ACLs among them.
    const ssize_t listed = ::flistxattr(existing, g_attributeNames, sizeof g_attributeNames);
    if (listed < 0 && errno != ENOTSUP) {
        return errno == ERANGE || errno == EACCES || errno == EPERM ? Outcome::refused
                                                                    : Outcome::failed;
    }
    bool hadAcl = false;
    for (const char* attribute = g_attributeNames; attribute < g_attributeNames + listed;
         attribute += std::strlen(attribute) + 1) {
        hadAcl = hadAcl || std::strcmp(attribute, kAccessAcl) == 0;
        const ssize_t size =
            ::fgetxattr(existing, attribute, g_attributeValue, sizeof g_attributeValue);
        if (size < 0) {
            if (errno == ENODATA) {
                continue;  // removed meanwhile
            }
            return errno == EIO ? Outcome::failed : Outcome::refused;
        }
        if (::fsetxattr(temp, attribute, g_attributeValue, static_cast<std::size_t>(size), 0) !=
            0) {
            return errno == EIO ? Outcome::failed : Outcome::refused;
        }
    }
    // Nor more than it had: a default ACL of the directory's does not come in.
    if (!hadAcl && ::fremovexattr(temp, kAccessAcl) != 0 && errno != ENODATA && errno != ENOTSUP) {
        return errno == EIO ? Outcome::failed : Outcome::refused;
    }
    // The bits last, the ACL's mask among them.
    g_keptMode = old.st_mode & 07777;
    if (::fchmod(temp, g_keptMode) != 0) {
        return Outcome::failed;
    }
    return Outcome::done;
}

bool settle(NativeHandle temp) {
    // Writing clears the set-id bits; the finished file gets them back.
    return (g_keptMode & 06000) == 0 || ::fchmod(temp, g_keptMode) == 0;
}

Outcome nameTemp(NativeHandle temp) {
    if (!g_tempUnnamed) {
        return Outcome::done;
    }
    char self[32];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", temp);
    for (unsigned long attempt = 0;; ++attempt) {
        if (!nameForTemp(attempt)) {
            errno = ENAMETOOLONG;
            return Outcome::failed;
        }
        // Through /proc, which any user may do; without /proc, by the
        // descriptor itself, which newer kernels allow its opener.
        int linked = ::linkat(AT_FDCWD, self, AT_FDCWD, g_tempPath, AT_SYMLINK_FOLLOW);
        if (linked != 0 && errno == ENOENT) {
            linked = ::linkat(temp, "", AT_FDCWD, g_tempPath, AT_EMPTY_PATH);
        }
        if (linked == 0) {
            g_tempNamed = 1;
            return Outcome::done;
        }
        if (errno == EEXIST && attempt < 100) {
            continue;
        }
        return errno == EACCES || errno == EPERM || errno == ENOENT ? Outcome::refused
                                                                    : Outcome::failed;
    }
}

Outcome replaceReport(NativeHandle&) {
    if (::rename(g_tempPath, g_reportPath) == 0) {
        g_tempNamed = 0;
        return Outcome::done;
    }
    // A sticky directory, a report mounted on its own, another file system.
    if (errno == EACCES || errno == EPERM || errno == EBUSY || errno == EXDEV) {
        removeTemp();
        return Outcome::refused;
    }
    return Outcome::failed;
}

bool syncDirectory() {
    return g_dirFd < 0 || ::fsync(g_dirFd) == 0 || errno == EINVAL;
}

}  // namespace native
}  // namespace platform
