// A FIFO or a device under either name is refused without being opened:
// opening one is not harmless (a serial line's close hangs up its modem, a
// tape rewinds, a FIFO's blocked writer is let go).
#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support.h"

namespace fs = std::filesystem;
using qxtest::kHistory;
using qxtest::kOldScreen;
using qxtest::kReport;
using qxtest::Scratch;

namespace {

// A board only the runner may write, holding the history and the old screen.
void privateBoard(const Scratch& scratch) {
    scratch.write(kHistory, qxtest::encode(qxtest::workedExampleDay()));
    scratch.write(kReport, kOldScreen);
    fs::permissions(scratch.dir(), fs::perms(0755));
}

// A process that opens `fifo` for writing, which blocks until a reader
// opens it; killed when it goes out of scope.
class BlockedWriter {
  public:
    explicit BlockedWriter(const fs::path& fifo) {
        pid_ = ::fork();
        if (pid_ == 0) {
            ::_exit(::open(fifo.c_str(), O_WRONLY | O_CLOEXEC) >= 0 ? 0 : 1);
        }
    }
    ~BlockedWriter() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    BlockedWriter(const BlockedWriter&) = delete;
    BlockedWriter& operator=(const BlockedWriter&) = delete;

    // Whether it is in its open, waiting for a reader.
    bool blockedInOpen() const {
        std::ifstream in("/proc/" + std::to_string(pid_) + "/syscall");
        long number = -1;
        return static_cast<bool>(in >> number) && (number == SYS_openat
#ifdef SYS_open
                                                   || number == SYS_open
#endif
                                                  );
    }
    // Whether its open has returned (a reader came).
    bool released() {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) != pid_) {
            return false;
        }
        pid_ = -1;
        return true;
    }

  private:
    pid_t pid_ = -1;
};

struct OddFileCase {
    const char* name;
    std::string file;
    const char* refusal;  // the failure message: at the check of the file's type
};
const OddFileCase kOddFiles[] = {
    {"as the history", kHistory, "Runtime error 005 at 0000:0003.\r\n"},
    {"as the report", kReport, "Runtime error 005 at 0000:0007.\r\n"}};

class AFIFOIsRefusedUnopened : public ::testing::TestWithParam<OddFileCase> {};
class ADeviceIsRefusedUnopened : public ::testing::TestWithParam<OddFileCase> {};

void expectRefusedAndKept(const Scratch& scratch, const qxtest::RunResult& result,
                          const OddFileCase& c) {
    EXPECT_TRUE(result.exited) << "signal " << result.status;
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.status, 5) << result.out;
    EXPECT_EQ(result.out, c.refusal);
    if (c.file != kReport) {
        EXPECT_EQ(scratch.read(kReport), kOldScreen);
    }
    EXPECT_EQ(scratch.entries(), qxtest::kBoth);
}

}  // namespace

// A writer waits in open on the FIFO: a run that opened it, even to refuse
// it, would let the writer go.
TEST_P(AFIFOIsRefusedUnopened, Case) {
    QXHIST_SKIP_UNDER_WINE("FIFOs are the POSIX layer's");
    const std::string& odd = GetParam().file;
    Scratch scratch;
    privateBoard(scratch);
    fs::remove(scratch.path(odd));
    ASSERT_EQ(::mkfifo(scratch.path(odd).c_str(), 0644), 0);
    BlockedWriter writer(scratch.path(odd));
    ASSERT_TRUE(qxtest::waitFor([&] { return writer.blockedInOpen(); }, std::chrono::seconds(10)))
        << "the writer never reached its open";

    const auto result =
        qxtest::run(scratch, qxtest::RunOptions().withTimeout(std::chrono::seconds(20)));
    expectRefusedAndKept(scratch, result, GetParam());
    EXPECT_FALSE(writer.released()) << "the run opened the FIFO: its writer was let go";
    EXPECT_TRUE(writer.blockedInOpen());
}

INSTANTIATE_TEST_SUITE_P(OddFiles, AFIFOIsRefusedUnopened, ::testing::ValuesIn(kOddFiles),
                         qxtest::CaseName());

namespace {

// The opens of one file, as the kernel reports them (inotify's IN_OPEN). A
// handle that only names the file (O_PATH) is no open here.
class OpenWatch {
  public:
    explicit OpenWatch(const fs::path& file)
        : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)),
          watched_(fd_ >= 0 && ::inotify_add_watch(fd_, file.c_str(), IN_OPEN) >= 0) {}
    ~OpenWatch() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;

    bool watched() const { return watched_; }
    // Whether the file was opened since the last call.
    bool opened() const {
        bool any = false;
        alignas(struct inotify_event) char events[4096];
        while (::read(fd_, events, sizeof events) > 0) {
            any = true;
        }
        return any;
    }

  private:
    int fd_;
    bool watched_;
};

// Why the watch cannot tell an open from a handle that names the file on
// this kernel, or empty when it can: tried on `file` itself.
std::string watchUnusable(const fs::path& file, const OpenWatch& watch) {
    if (!watch.watched()) {
        return std::string("inotify cannot watch the device here: ") + std::strerror(errno);
    }
    const int path = ::open(file.c_str(), O_PATH | O_CLOEXEC);
    struct stat info {};
    ::fstat(path, &info);
    ::close(path);
    if (watch.opened()) {
        return "this kernel reports an O_PATH handle to inotify as an open, so no test can "
               "tell that the device was never opened";
    }
    const int opened = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ::close(opened);
    if (opened < 0 || !watch.opened()) {
        return "this kernel does not report the device's opens to inotify";
    }
    return "";
}

}  // namespace

// A character device the test makes (/dev/null's numbers, whose open does
// nothing visible): the kernel's own record of opens shows the run never
// opened it.
TEST_P(ADeviceIsRefusedUnopened, Case) {
    QXHIST_SKIP_UNDER_WINE("devices are the POSIX layer's");
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to make a device node (CI runs it as root)";
    }
    const std::string& odd = GetParam().file;
    Scratch scratch;
    privateBoard(scratch);
    fs::remove(scratch.path(odd));
    ASSERT_EQ(::mknod(scratch.path(odd).c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0)
        << std::strerror(errno);
    const OpenWatch watch(scratch.path(odd));
    if (const std::string why = watchUnusable(scratch.path(odd), watch); !why.empty()) {
        GTEST_SKIP() << why;
    }

    const auto result = qxtest::run(scratch);
    expectRefusedAndKept(scratch, result, GetParam());
    EXPECT_FALSE(watch.opened()) << "the run opened the device";
}

INSTANTIATE_TEST_SUITE_P(OddFiles, ADeviceIsRefusedUnopened, ::testing::ValuesIn(kOddFiles),
                         qxtest::CaseName());
