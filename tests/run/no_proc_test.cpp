// Without /proc (a chroot, a container that mounts none) a regular file
// cannot be opened again through its handle: it is opened by its name,
// non-blocking, and refused if it is not the file looked at. A FIFO is
// still never opened, so a writer blocked on it stays blocked.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "support.h"

namespace fs = std::filesystem;
using qxtest::kHistory;
using qxtest::kOldScreen;
using qxtest::kReport;
using qxtest::RunOptions;
using qxtest::Scratch;

namespace {

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The run in a mount namespace of its own, with an empty /proc.
RunOptions withoutProc() {
    return RunOptions().under({"unshare", "--mount", "--propagation", "private", "sh", "-c",
                               "mount -t tmpfs none /proc && exec \"$@\"", "sh"});
}

enum class Board { plain, linkedReport, linkInOwnGroupsDirectory, fifoHistory };

// A group with no account in it: a directory of the runner's that this
// group may write is still the runner's own.
constexpr gid_t kEmptyGroup = 4247;

struct NoProcCase {
    const char* name;
    Board board;
    int status;
};
const NoProcCase kCases[] = {
    {"a plain board", Board::plain, 0},
    {"a report linked into screens", Board::linkedReport, 0},
    {"a report linked into a group-writable directory of the runner's alone, and on",
     Board::linkInOwnGroupsDirectory, 0},
    {"a FIFO as the history, its writer blocked", Board::fifoHistory, 5},
};

class WithoutProc : public ::testing::TestWithParam<NoProcCase> {};

}  // namespace

TEST_P(WithoutProc, Case) {
    QXHIST_SKIP_UNDER_WINE("/proc is Linux's");
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to hide /proc in a mount namespace (CI runs it as root)";
    }
    const NoProcCase& c = GetParam();
    Scratch scratch;
    scratch.write(kHistory, qxtest::encode(qxtest::workedExampleDay()));
    scratch.write(kReport, kOldScreen);
    fs::path screen = scratch.path(kReport);
    pid_t writer = -1;
    if (c.board == Board::linkedReport || c.board == Board::linkInOwnGroupsDirectory) {
        fs::create_directory(scratch.path("screens"));
        screen = scratch.path("screens") / "QX.ANS";
        fs::rename(scratch.path(kReport), screen);
        fs::create_symlink("screens/QX.ANS", scratch.path(kReport));
    }
    if (c.board == Board::linkInOwnGroupsDirectory) {
        // Its ACL, which may widen the group, is read without /proc too.
        const fs::path screens = scratch.path("screens");
        fs::rename(screen, screens / "QX.REAL");
        fs::create_symlink("QX.REAL", screen);
        ASSERT_EQ(::chown(screens.c_str(), 0, kEmptyGroup), 0);
        ASSERT_EQ(::chmod(screens.c_str(), 0775), 0);
        screen = screens / "QX.REAL";
    }
    if (c.board == Board::fifoHistory) {
        fs::remove(scratch.path(kHistory));
        ASSERT_EQ(::mkfifo(scratch.path(kHistory).c_str(), 0644), 0);
        writer = ::fork();
        if (writer == 0) {
            const int fd = ::open(scratch.path(kHistory).c_str(), O_WRONLY);  // blocks
            ::_exit(fd >= 0 ? 0 : 1);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

    const auto result = qxtest::run(scratch, withoutProc());
    ASSERT_TRUE(result.exited) << "signal " << result.status;
    EXPECT_EQ(result.status, c.status) << result.out << result.err;
    if (c.status == 0) {
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(readFile(screen), qxtest::workedExampleScreen());
    } else {
        EXPECT_TRUE(qxtest::isFailureMessage(result.out, c.status)) << result.out;
        EXPECT_EQ(readFile(screen), kOldScreen);
    }
    if (writer > 0) {
        int status = 0;
        EXPECT_EQ(::waitpid(writer, &status, WNOHANG), 0) << "the FIFO's writer was released";
        ::kill(writer, SIGKILL);
        ::waitpid(writer, &status, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(NoProc, WithoutProc, ::testing::ValuesIn(kCases), qxtest::CaseName());
