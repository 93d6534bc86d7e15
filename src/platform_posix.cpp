// Linux and other POSIX systems. File operations are called by their plain
// names (open, read, write, fstat, fsync, close, rename, unlink) so that a
// fault-injection library preloaded in front of libc can reach every one.
#include "platform.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform {
namespace {

// Kept in static storage: the signal handlers and fail() need them, and the
// run allocates nothing.
char g_tempPath[PATH_MAX];
char g_reportPath[PATH_MAX];
volatile sig_atomic_t g_tempLive = 0;
volatile sig_atomic_t g_breakNoted = 0;

void removeTemp() {
    if (g_tempLive != 0) {
        ::unlink(g_tempPath);
        g_tempLive = 0;
    }
}

void writeAll(int fd, const char* text, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, text, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;  // nowhere left to report to
        }
        text += n;
        size -= static_cast<std::size_t>(n);
    }
}

// The break was noted earlier: drop pending terminal input, show the mark.
[[noreturn]] void endWithBreak() {
    if (::isatty(STDIN_FILENO) == 1) {
        ::tcflush(STDIN_FILENO, TCIFLUSH);
    }
    static constexpr char kMark[] = "^C\r\n";
    writeAll(STDERR_FILENO, kMark, sizeof kMark - 1);
    ::_exit(255);
}

// Blocks the termination signals while the temporary file changes state, so
// that a handler never sees a file that exists but is not recorded.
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

// open(), again when a signal interrupts it.
int openFile(const char* path, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::open(path, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

[[noreturn]] void failWithErrno(Io kind, Site where) {
    fail(errorNumber(errno, kind), where);
}

// Appends text to a fixed buffer; false when it does not fit.
class PathBuilder {
  public:
    explicit PathBuilder(char (&out)[PATH_MAX]) : out_(out) { out_[0] = '\0'; }
    bool add(const char* text, std::size_t size) {
        if (size >= PATH_MAX - used_) {
            return false;
        }
        std::memcpy(out_ + used_, text, size);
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

}  // namespace

std::uint8_t errorNumber(int osError, Io kind) {
    switch (osError) {
        case ENOENT:
            return kFileNotFound;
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

void fail(std::uint8_t number, Site where) {
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, nullptr);
    removeTemp();
    if (g_breakNoted != 0) {
        endWithBreak();
    }
    char buffer[kFailureMessageSize];
    const std::span<const char> message = formatFailure(number, where, buffer);
    writeAll(STDOUT_FILENO, message.data(), message.size());
    ::_exit(number);
}

void startConsole() {
    struct sigaction action {};
    sigfillset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    action.sa_handler = onInterrupt;
    sigaction(SIGINT, &action, nullptr);
    action.sa_handler = onTerminate;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    // A closed standard output must not kill the run while it reports.
    action.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &action, nullptr);
}

void endRun() {
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, nullptr);
    if (g_breakNoted != 0) {
        endWithBreak();
    }
    ::_exit(0);
}

// --- File ------------------------------------------------------------------

NativeHandle File::invalidHandle() {
    return -1;
}

bool File::isOpen() const {
    return handle_ >= 0;
}

NativeHandle File::release() {
    const NativeHandle handle = handle_;
    handle_ = -1;
    return handle;
}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        if (isOpen()) {
            ::close(handle_);
        }
        handle_ = other.release();
    }
    return *this;
}

File::~File() {
    if (isOpen()) {
        ::close(handle_);
    }
}

void File::close(Site where) {
    const int fd = release();
    // Linux releases the descriptor even when close reports an error, so it
    // is never retried.
    if (::close(fd) != 0 && errno != EINTR) {
        failWithErrno(Io::write, where);
    }
}

// --- The run's files ----------------------------------------------------------

File probeReportFile(const char* name) {
    // Non-blocking, so that a FIFO of that name cannot stall the run.
    const int fd = openFile(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) {
        return File(fd);
    }
    // Missing or unreadable: make sure the report exists. An existing report
    // is not truncated, so that nothing is lost if the run fails later.
    const int created =
        openFile(name, O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (created < 0) {
        failWithErrno(Io::open, site::probeCreate);
    }
    return File(created);
}

HistoryFile HistoryFile::open(const char* name) {
    const int fd = openFile(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        failWithErrno(Io::open, site::historyOpen);
    }
    File file(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        failWithErrno(Io::other, site::historyType);
    }
    if (!S_ISREG(info.st_mode)) {
        fail(kAccessDenied, site::historyType);
    }
    return HistoryFile(std::move(file));
}

std::uint64_t HistoryFile::size() {
    struct stat info {};
    if (::fstat(file_.get(), &info) != 0) {
        failWithErrno(Io::other, site::scanSize);
    }
    return static_cast<std::uint64_t>(info.st_size);
}

std::size_t HistoryFile::read(std::span<std::byte> buffer) {
    std::size_t done = 0;
    while (done < buffer.size()) {
        const ssize_t n = ::read(file_.get(), buffer.data() + done, buffer.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            failWithErrno(Io::read, site::scanRead);
        }
        if (n == 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    return done;
}

void HistoryFile::close() {
    file_.close(site::historyClose);
}

ReportFile ReportFile::create(const char* name, File probe) {
    probe.close(site::probeClose);

    // A symbolic link keeps working: the file it points to is replaced, and
    // the temporary file goes beside that file so the rename stays atomic.
    PathBuilder report(g_reportPath);
    struct stat link {};
    bool exists = true;
    if (::lstat(name, &link) != 0) {
        if (errno != ENOENT) {
            failWithErrno(Io::other, site::reportLookup);
        }
        exists = false;
    }
    if (exists && S_ISLNK(link.st_mode)) {
        if (::realpath(name, g_reportPath) == nullptr) {
            failWithErrno(Io::other, site::reportLookup);
        }
    } else if (!report.add(name)) {
        fail(kPathNotFound, site::reportLookup);
    }

    // An existing report must be a regular file we may write: otherwise the
    // run fails and leaves it alone. Its permission bits carry over.
    mode_t mode = 0;
    if (exists) {
        const int fd = openFile(g_reportPath, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            failWithErrno(Io::open, site::reportOpen);
        }
        File existing(fd);
        struct stat info {};
        if (::fstat(fd, &info) != 0) {
            failWithErrno(Io::other, site::reportType);
        }
        if (!S_ISREG(info.st_mode)) {
            fail(kAccessDenied, site::reportType);
        }
        mode = info.st_mode & 0777;
        existing.close(site::reportClose);
    }

    // The temporary name: ".<report name>.<pid>-<stamp>" in the report's
    // directory, created exclusively.
    const char* slash = std::strrchr(g_reportPath, '/');
    const std::size_t dirLength =
        slash == nullptr ? 0 : static_cast<std::size_t>(slash - g_reportPath) + 1;
    const char* base = g_reportPath + dirLength;
    struct timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    for (unsigned long attempt = 0;; ++attempt) {
        PathBuilder temp(g_tempPath);
        const bool fits = temp.add(g_reportPath, dirLength) && temp.add(".") && temp.add(base) &&
                          temp.add(".") && temp.addHex(static_cast<unsigned long>(::getpid())) &&
                          temp.add("-") &&
                          temp.addHex(static_cast<unsigned long>(now.tv_nsec) + attempt);
        if (!fits) {
            fail(kPathNotFound, site::tempCreate);
        }
        int fd = -1;
        {
            const SignalGuard guard;
            fd = openFile(g_tempPath, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
            if (fd >= 0) {
                g_tempLive = 1;
            }
        }
        if (fd < 0) {
            if (errno == EEXIST && attempt < 100) {
                continue;
            }
            failWithErrno(Io::open, site::tempCreate);
        }
        File file(fd);
        if (exists && ::fchmod(fd, mode) != 0) {
            failWithErrno(Io::other, site::tempMode);
        }
        return ReportFile(std::move(file));
    }
}

ReportFile::ReportFile(ReportFile&& other) noexcept : file_(std::move(other.file_)) {
    other.owner_ = false;
}

ReportFile::~ReportFile() {
    if (owner_) {
        const SignalGuard guard;
        removeTemp();
    }
}

void ReportFile::write(std::span<const char> bytes, Site where) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(file_.get(), bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            failWithErrno(Io::write, where);
        }
        if (n == 0) {
            fail(kDiskFull, where);
        }
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
}

void ReportFile::commit() {
    if (::fsync(file_.get()) != 0) {
        failWithErrno(Io::write, site::streamSync);
    }
    file_.close(site::streamClose);
    const SignalGuard guard;
    if (::rename(g_tempPath, g_reportPath) != 0) {
        failWithErrno(Io::write, site::streamRename);
    }
    g_tempLive = 0;
}

}  // namespace platform
