// The temporary file beside the report: unnamed until the screen is
// complete, then named and renamed over the report, every step by the
// directory's handle that locate() opened (locate.cpp); its states are
// TempState's (handler_state.h).
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "handler_state.h"
#include "linux.h"
#include "unique_name.h"

namespace platform::port {
namespace {

// The temporary file's name in g_temp: ".<report>.<pid>-<stamp>" in the
// report's directory, the stamp moved on by `attempt`; false when it does not
// fit. Called with every signal blocked, since a handler reads it.
bool nameForTemp(Target& report, unsigned long attempt) {
    if (g_temp.stamp == 0) {  // taken once, so that retries differ
        struct timespec now {};
        clock_gettime(CLOCK_MONOTONIC, &now);
        g_temp.stamp = static_cast<unsigned long>(now.tv_nsec) | 1;
    }
    char text[PATH_MAX];
    PathBuilder name(text);
    if (!name.add(".") || !name.add(report.name) || !name.add(".") ||
        !name.addHex(static_cast<unsigned long>(::getpid())) || !name.add("-") ||
        !name.addHex(g_temp.stamp + attempt) || std::strlen(text) > NAME_MAX) {
        return false;
    }
    std::memcpy(g_temp.name, text, std::strlen(text) + 1);
    g_temp.directory = report.directory.get();
    return true;
}

// A hidden, exclusive name beside the report, for file systems without
// unnamed files.
Opened createNamed(Target& report) {
    return firstFreeName(
        [&](unsigned long attempt) -> Opened {
            const SignalGuard guard;
            if (!nameForTemp(report, attempt)) {
                return {{}, ENAMETOOLONG};
            }
            const int fd = retrying([&] {
                return ::openat(report.directory.get(), g_temp.name,
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                                0666);
            });
            g_temp.named = fd >= 0 ? 1 : 0;
            return fd >= 0 ? Opened{File(fd), 0} : Opened{{}, lastError()};
        },
        [](const Opened& opened) { return opened.error == EEXIST; });
}

}  // namespace

Opened createTemp(Target& report, TempWhen when) {
    if (when == TempWhen::screenComplete) {
        return createNamed(report);
    }
    // Unnamed until the screen is complete, so that nothing is left behind
    // whatever ends the run, SIGKILL included.
    const int fd = retrying([&] {
        return ::openat(report.directory.get(), ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, 0666);
    });
    if (fd >= 0) {
        g_temp.unnamed = true;
        return {File(fd), 0};
    }
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        return {{}, lastError()};
    }
    // No unnamed files on this file system: the named one waits until the
    // screen is complete, so that it lives for a moment, not the scan.
    return {};
}

Naming nameTemp(NativeHandle temp, Target& report) {
    if (!g_temp.unnamed) {
        return {};
    }
    const ProcName self(temp);
    const int dir = report.directory.get();
    // Termination is held: no handler can read g_temp meanwhile.
    return firstFreeName(
        [&](unsigned long attempt) -> Naming {
            if (!nameForTemp(report, attempt)) {
                return {ENAMETOOLONG};
            }
            // Through /proc, which any user may do; without /proc, by the
            // descriptor itself, which newer kernels allow its opener.
            int linked = ::linkat(AT_FDCWD, self.text, dir, g_temp.name, AT_SYMLINK_FOLLOW);
            if (linked != 0 && errno == ENOENT) {
                linked = ::linkat(temp, "", dir, g_temp.name, AT_EMPTY_PATH);
            }
            if (linked != 0) {
                return {lastError()};
            }
            g_temp.unnamed = false;
            g_temp.named = 1;
            return {.error = 0, .flushAgain = true};
        },
        [](const Naming& naming) { return naming.error == EEXIST; });
}

Error replace(Target& report) {
    const int dir = report.directory.get();
    if (::renameat(dir, g_temp.name, dir, report.name) != 0) {
        return lastError();
    }
    g_temp.named = 0;
    return 0;
}

Error syncDirectory(Target& report) {
    if (!report.directoryReadable || ::fsync(report.directory.get()) == 0 || errno == EINVAL) {
        return 0;
    }
    return lastError();
}

}  // namespace platform::port
