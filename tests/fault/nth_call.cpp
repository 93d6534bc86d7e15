// Preloaded into qxhist: fails the Nth call of one operation on one of the
// run's files, e.g. the 3rd read of HISTORY.DAT. Calls are counted per
// operation and file, so a call added elsewhere in the run shifts no count.
//
//   QXFAULT_CALL   the operation (kOperations below: open, read, write, ...)
//   QXFAULT_FILE   HISTORY.DAT, QX-HIST.ANS, temporary (any other name: the
//                  report's temporary file) or directory
//   QXFAULT_NTH    which such call fails, counted from 1; 0 for every one
//   QXFAULT_ERRNO  the errno it fails with; 0 makes a read or write short
//   QXFAULT_NO_UNNAMED  optional: when set, every open with O_TMPFILE fails
//                  with EOPNOTSUPP, uncounted, as on a file system without
//                  unnamed files
//   QXFAULT_LOG    optional: a file that gets a line for every call seen,
//                  "<call> <file> <count>", with " failed" when it failed
//   QXFAULT_TMPFILE_MODE  optional, octal: the mode given to an O_TMPFILE
//                  open that arrives with none. libfiu's open wrapper,
//                  preloaded ahead of this one, passes a mode only with
//                  O_CREAT, and the file would be made with no permissions.
//
// Which file a descriptor belongs to is learnt from the open that returned
// it: the base name of the path, a directory, or O_TMPFILE (temporary).
// Descriptors it did not see opened (the standard ones) are never failed.
//
// Every call is also a libfiu failure point, qxhist/<call>/<file>, so that
// libfiu's random sweep reaches the calls its own wrappers do not cover; the
// errno is then the failure information, or EIO without one (a read or write
// without one is made short instead).
//
// To wrap another call, add a line to the tables at the end: FD_CALL for a
// call on a descriptor, PATH_CALL for one on a name.
#include <fiu-control.h>
#include <fiu.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

enum Operation {
    kOpen,
    kRead,
    kWrite,
    kClose,
    kFsync,
    kFstat,
    kStat,
    kLstat,
    kFchmod,
    kFchown,
    kFtruncate,
    kRename,
    kLink,
    kUnlink,
    kListxattr,
    kGetxattr,
    kSetxattr,
    kReadlink,
    kLseek,
    kOperationCount
};
constexpr const char* kOperations[kOperationCount] = {
    "open",      "read",     "write",    "close",     "fsync",  "fstat", "stat",
    "lstat",     "fchmod",   "fchown",   "ftruncate", "rename", "link",  "unlink",
    "listxattr", "getxattr", "setxattr", "readlink",  "lseek",
};

// "parent": a directory opened by `..`, as the way up from the working
// directory is walked at the start, apart from the directories on the way to
// the two files.
enum Kind { kUnknown, kHistory, kReport, kTemporary, kDirectory, kParent, kKindCount };
constexpr const char* kKinds[kKindCount] = {"unknown",   "HISTORY.DAT", "QX-HIST.ANS",
                                            "temporary", "directory",   "parent"};

constexpr int kMaxFd = 4096;
Kind g_fdKinds[kMaxFd];
long g_counts[kOperationCount][kKindCount];
// Plain arrays: the wrappers may run before any constructor of this library.
char g_points[kOperationCount][kKindCount][40];

int g_operation = -1;
int g_kind = -1;
long g_nth = 0;
int g_errno = 0;
const char* g_log = nullptr;
bool g_noUnnamed = false;
mode_t g_tmpfileMode = 0;

// Written with raw system calls, which no wrapper here or in libfiu sees.
void logLine(const char* text) {
    if (g_log == nullptr) {
        return;
    }
    const long fd = ::syscall(SYS_openat, AT_FDCWD, g_log, O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd >= 0) {
        ::syscall(SYS_write, fd, text, std::strlen(text));
        ::syscall(SYS_close, fd);
    }
}

__attribute__((constructor)) void configure() {
    fiu_init(0);
    for (int op = 0; op < kOperationCount; ++op) {
        for (int kind = 0; kind < kKindCount; ++kind) {
            std::snprintf(g_points[op][kind], sizeof g_points[op][kind], "qxhist/%s/%s",
                          kOperations[op], kKinds[kind]);
        }
    }
    g_log = std::getenv("QXFAULT_LOG");
    g_noUnnamed = std::getenv("QXFAULT_NO_UNNAMED") != nullptr;
    if (const char* mode = std::getenv("QXFAULT_TMPFILE_MODE")) {
        g_tmpfileMode = static_cast<mode_t>(std::strtoul(mode, nullptr, 8));
    }
    const char* call = std::getenv("QXFAULT_CALL");
    const char* file = std::getenv("QXFAULT_FILE");
    const char* nth = std::getenv("QXFAULT_NTH");
    const char* error = std::getenv("QXFAULT_ERRNO");
    if (call == nullptr || file == nullptr || nth == nullptr || error == nullptr) {
        return;
    }
    for (int op = 0; op < kOperationCount; ++op) {
        if (std::strcmp(call, kOperations[op]) == 0) {
            g_operation = op;
        }
    }
    for (int kind = 0; kind < kKindCount; ++kind) {
        if (std::strcmp(file, kKinds[kind]) == 0) {
            g_kind = kind;
        }
    }
    if (g_operation < 0 || g_kind <= kUnknown) {
        // A misspelt case must not pass as a run with nothing failed.
        char message[160];
        std::snprintf(message, sizeof message,
                      "nth_call: unknown QXFAULT_CALL or QXFAULT_FILE: %s %s\n", call, file);
        ::syscall(SYS_write, STDERR_FILENO, message, std::strlen(message));
        ::_exit(126);
    }
    g_nth = std::strtol(nth, nullptr, 10);
    g_errno = std::atoi(error);
}

const char* baseName(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash == nullptr ? path : slash + 1;
}

Kind kindOfFd(int fd);

// The file a name (relative to `dirfd`) stands for.
Kind kindOfPath(int dirfd, const char* path, int flags) {
    if ((flags & O_TMPFILE) == O_TMPFILE) {
        return kTemporary;
    }
    // A file opened again through its handle is the file that handle is.
    constexpr const char kSelf[] = "/proc/self/fd/";
    if (std::strncmp(path, kSelf, sizeof kSelf - 1) == 0) {
        return kindOfFd(std::atoi(path + sizeof kSelf - 1));
    }
    const char* base = baseName(path);
    if (std::strcmp(base, "HISTORY.DAT") == 0) {
        return kHistory;
    }
    if (std::strcmp(base, "QX-HIST.ANS") == 0) {
        return kReport;
    }
    if (std::strcmp(base, "..") == 0) {
        return kParent;
    }
    if ((flags & O_DIRECTORY) != 0 || *base == '\0' || std::strcmp(base, ".") == 0) {
        return kDirectory;
    }
    struct stat info {};
    if (::syscall(SYS_newfstatat, dirfd, path, &info, 0) == 0 && S_ISDIR(info.st_mode)) {
        return kDirectory;
    }
    return kTemporary;
}

Kind kindOfFd(int fd) {
    return fd >= 0 && fd < kMaxFd ? g_fdKinds[fd] : kUnknown;
}

void remember(int fd, Kind kind) {
    if (fd >= 0 && fd < kMaxFd) {
        g_fdKinds[fd] = kind;
    }
}

enum class Outcome { proceed, fail, shorten };

// Counts the call and decides its fate; on failure errno is set.
Outcome decide(Operation op, Kind kind) {
    if (kind == kUnknown) {
        return Outcome::proceed;
    }
    const long count = ++g_counts[op][kind];
    Outcome outcome = Outcome::proceed;
    int error = 0;
    if (op == g_operation && kind == g_kind && (g_nth == 0 || count == g_nth)) {
        outcome = g_errno == 0 && (op == kRead || op == kWrite) ? Outcome::shorten : Outcome::fail;
        error = g_errno;
    } else if (fiu_fail(g_points[op][kind]) != 0) {
        error = static_cast<int>(reinterpret_cast<std::intptr_t>(fiu_failinfo()));
        // As for QXFAULT_ERRNO: no errno makes a read or write short (by
        // half, not by a random amount, so that a sweep repeats).
        outcome = error == 0 && (op == kRead || op == kWrite) ? Outcome::shorten : Outcome::fail;
    }
    if (g_log != nullptr) {
        char line[96];
        std::snprintf(line, sizeof line, "%s %s %ld%s\n", kOperations[op], kKinds[kind], count,
                      outcome == Outcome::fail      ? " failed"
                      : outcome == Outcome::shorten ? " short"
                                                    : "");
        logLine(line);
    }
    if (outcome == Outcome::fail) {
        errno = error != 0 ? error : EIO;
    }
    return outcome;
}

template <class Function>
Function next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// The mode argument of an open that creates.
mode_t modeOf(int flags, va_list args) {
    if ((flags & O_TMPFILE) == O_TMPFILE) {
        const mode_t mode = va_arg(args, mode_t);
        return mode == 0 ? g_tmpfileMode : mode;
    }
    return (flags & O_CREAT) != 0 ? va_arg(args, mode_t) : 0;
}

// An unnamed file this file system is said not to have.
bool refusedUnnamed(int flags) {
    if (g_noUnnamed && (flags & O_TMPFILE) == O_TMPFILE) {
        errno = EOPNOTSUPP;
        return true;
    }
    return false;
}

int opened(int fd, Kind kind) {
    remember(fd, kind);
    return fd;
}

}  // namespace

// --- The opens: they name the files that later calls are counted against. ----

#define OPEN_CALL(name)                                                                           \
    extern "C" int name(const char* path, int flags, ...) {                                       \
        static const auto real = next<int (*)(const char*, int, ...)>(#name);                     \
        va_list args;                                                                             \
        va_start(args, flags);                                                                    \
        const mode_t mode = modeOf(flags, args);                                                  \
        va_end(args);                                                                             \
        if (refusedUnnamed(flags)) {                                                              \
            return -1;                                                                            \
        }                                                                                         \
        const Kind kind = kindOfPath(AT_FDCWD, path, flags);                                      \
        return decide(kOpen, kind) == Outcome::fail ? -1 : opened(real(path, flags, mode), kind); \
    }

#define OPENAT_CALL(name)                                                          \
    extern "C" int name(int dirfd, const char* path, int flags, ...) {             \
        static const auto real = next<int (*)(int, const char*, int, ...)>(#name); \
        va_list args;                                                              \
        va_start(args, flags);                                                     \
        const mode_t mode = modeOf(flags, args);                                   \
        va_end(args);                                                              \
        if (refusedUnnamed(flags)) {                                               \
            return -1;                                                             \
        }                                                                          \
        const Kind kind = kindOfPath(dirfd, path, flags);                          \
        return decide(kOpen, kind) == Outcome::fail                                \
                   ? -1                                                            \
                   : opened(real(dirfd, path, flags, mode), kind);                 \
    }

OPEN_CALL(open)
OPEN_CALL(open64)
OPENAT_CALL(openat)
OPENAT_CALL(openat64)

// --- Calls on a descriptor: FD_CALL(operation, result type, name, (params),
// (args)); the descriptor parameter is called fd. ---------------------------

#define FD_CALL(op, type, name, params, args)                              \
    extern "C" type name params {                                          \
        static const auto real = next<type(*) params>(#name);              \
        return decide(op, kindOfFd(fd)) == Outcome::fail ? -1 : real args; \
    }

// Reads and writes, whose count parameter (n) a short call halves.
#define IO_CALL(op, name, params, args)                          \
    extern "C" ssize_t name params {                             \
        static const auto real = next<ssize_t(*) params>(#name); \
        switch (decide(op, kindOfFd(fd))) {                      \
            case Outcome::fail:                                  \
                return -1;                                       \
            case Outcome::shorten:                               \
                n = n > 1 ? n / 2 : n;                           \
                break;                                           \
            case Outcome::proceed:                               \
                break;                                           \
        }                                                        \
        return real args;                                        \
    }

IO_CALL(kRead, read, (int fd, void* b, size_t n), (fd, b, n))
IO_CALL(kRead, pread, (int fd, void* b, size_t n, off_t at), (fd, b, n, at))
IO_CALL(kRead, pread64, (int fd, void* b, size_t n, off64_t at), (fd, b, n, at))
IO_CALL(kWrite, write, (int fd, const void* b, size_t n), (fd, b, n))
IO_CALL(kWrite, pwrite, (int fd, const void* b, size_t n, off_t at), (fd, b, n, at))
IO_CALL(kWrite, pwrite64, (int fd, const void* b, size_t n, off64_t at), (fd, b, n, at))
FD_CALL(kFsync, int, fsync, (int fd), (fd))
FD_CALL(kFsync, int, fdatasync, (int fd), (fd))
FD_CALL(kFstat, int, fstat, (int fd, struct stat* s), (fd, s))
FD_CALL(kFstat, int, fstat64, (int fd, struct stat64* s), (fd, s))
FD_CALL(kLseek, off_t, lseek, (int fd, off_t at, int whence), (fd, at, whence))
FD_CALL(kLseek, off64_t, lseek64, (int fd, off64_t at, int whence), (fd, at, whence))
FD_CALL(kFchmod, int, fchmod, (int fd, mode_t m), (fd, m))
FD_CALL(kFchown, int, fchown, (int fd, uid_t u, gid_t g), (fd, u, g))
FD_CALL(kFtruncate, int, ftruncate, (int fd, off_t l), (fd, l))
FD_CALL(kFtruncate, int, ftruncate64, (int fd, off64_t l), (fd, l))
FD_CALL(kListxattr, ssize_t, flistxattr, (int fd, char* l, size_t n), (fd, l, n))
FD_CALL(kGetxattr, ssize_t, fgetxattr, (int fd, const char* k, void* v, size_t n), (fd, k, v, n))
FD_CALL(kSetxattr, int, fsetxattr, (int fd, const char* k, const void* v, size_t n, int f),
        (fd, k, v, n, f))

// A close is counted against the file it closes, which the descriptor then
// no longer stands for.
extern "C" int close(int fd) {
    static const auto real = next<int (*)(int)>("close");
    const Kind kind = kindOfFd(fd);
    remember(fd, kUnknown);
    if (decide(kClose, kind) == Outcome::fail) {
        real(fd);  // Linux releases the descriptor even when close fails
        return -1;
    }
    return real(fd);
}

// --- Calls on a name: PATH_CALL(operation, name, (params), (args), kind),
// where kind is the file the call is counted against. ------------------------

#define PATH_CALL(op, name, params, args, kind)                    \
    extern "C" int name params {                                   \
        static const auto real = next<int(*) params>(#name);       \
        return decide(op, kind) == Outcome::fail ? -1 : real args; \
    }

PATH_CALL(kStat, stat, (const char* p, struct stat* s), (p, s), kindOfPath(AT_FDCWD, p, 0))
PATH_CALL(kLstat, lstat, (const char* p, struct stat* s), (p, s), kindOfPath(AT_FDCWD, p, 0))
// fstatat: on the descriptor itself with AT_EMPTY_PATH, else like lstat or stat.
extern "C" int fstatat(int dirfd, const char* path, struct stat* info, int flags) {
    static const auto real = next<int (*)(int, const char*, struct stat*, int)>("fstatat");
    const bool itself = (flags & AT_EMPTY_PATH) != 0 && *path == '\0';
    const Operation op = itself ? kFstat : (flags & AT_SYMLINK_NOFOLLOW) != 0 ? kLstat : kStat;
    const Kind kind = itself ? kindOfFd(dirfd) : kindOfPath(dirfd, path, 0);
    return decide(op, kind) == Outcome::fail ? -1 : real(dirfd, path, info, flags);
}
// A link read by its own descriptor (an empty name) is counted against the
// file that descriptor was opened as.
extern "C" ssize_t readlinkat(int dirfd, const char* path, char* buffer, size_t size) {
    static const auto real = next<ssize_t (*)(int, const char*, char*, size_t)>("readlinkat");
    const Kind kind = *path == '\0' ? kindOfFd(dirfd) : kindOfPath(dirfd, path, 0);
    return decide(kReadlink, kind) == Outcome::fail ? -1 : real(dirfd, path, buffer, size);
}
extern "C" ssize_t readlink(const char* path, char* buffer, size_t size) {
    static const auto real = next<ssize_t (*)(const char*, char*, size_t)>("readlink");
    return decide(kReadlink, kindOfPath(AT_FDCWD, path, 0)) == Outcome::fail
               ? -1
               : real(path, buffer, size);
}
// Renames and links are counted against the name they make.
PATH_CALL(kRename, rename, (const char* o, const char* n), (o, n), kindOfPath(AT_FDCWD, n, 0))
PATH_CALL(kRename, renameat, (int od, const char* o, int nd, const char* n), (od, o, nd, n),
          kindOfPath(nd, n, 0))
PATH_CALL(kRename, renameat2, (int od, const char* o, int nd, const char* n, unsigned f),
          (od, o, nd, n, f), kindOfPath(nd, n, 0))
PATH_CALL(kLink, link, (const char* o, const char* n), (o, n), kindOfPath(AT_FDCWD, n, 0))
PATH_CALL(kLink, linkat, (int od, const char* o, int nd, const char* n, int f), (od, o, nd, n, f),
          kindOfPath(nd, n, 0))
PATH_CALL(kUnlink, unlink, (const char* p), (p), kindOfPath(AT_FDCWD, p, 0))
PATH_CALL(kUnlink, unlinkat, (int d, const char* p, int f), (d, p, f),
          (f & AT_REMOVEDIR) != 0 ? kDirectory : kindOfPath(d, p, 0))
