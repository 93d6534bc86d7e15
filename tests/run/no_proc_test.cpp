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
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "support.h"

namespace qxtest {

namespace fs = std::filesystem;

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

enum class Board {
    plain,
    linkedReport,
    linkInOwnGroupsDirectory,
    historyInGroupsDirectory,
    historyInAclDirectory,
    fifoHistory
};

// A group with no account in it: a directory of the runner's that this
// group may write is still shared, since nobody can tell who is in a group.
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
     Board::linkInOwnGroupsDirectory, 5},
    // The directory's ACL, which may name other writers, is read without
    // /proc too: none, and the group's history is shown; one, and it is not.
    {"a group's history linked into a group-writable directory", Board::historyInGroupsDirectory,
     0},
    {"a group's history linked into a directory an ACL shares", Board::historyInAclDirectory, 5},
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
    scratch.write(kHistory, encode(workedExampleDay()));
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
    if (c.board == Board::historyInGroupsDirectory || c.board == Board::historyInAclDirectory) {
        const fs::path data = scratch.path("data");
        fs::create_directory(data);
        fs::rename(scratch.path(kHistory), data / kHistory);
        fs::create_symlink("data/HISTORY.DAT", scratch.path(kHistory));
        ASSERT_EQ(::chown((data / kHistory).c_str(), 0, kEmptyGroup), 0);
        ASSERT_EQ(::chmod((data / kHistory).c_str(), 0640), 0);
        ASSERT_EQ(::chown(data.c_str(), 0, kEmptyGroup), 0);
        ASSERT_EQ(::chmod(data.c_str(), 02775), 0);
        if (c.board == Board::historyInAclDirectory) {
            if (::system("setfacl --version >/dev/null 2>&1") != 0) {
                GTEST_SKIP() << "setfacl is not installed (Debian: acl)";
            }
            ASSERT_EQ(::system(("setfacl -m u:4248:rwx " + data.string()).c_str()), 0);
        }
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

    const auto result = run(scratch, withoutProc());
    ASSERT_TRUE(result.exited) << "signal " << result.status;
    EXPECT_EQ(result.status, c.status) << result.out << result.err;
    if (c.status == 0) {
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(readFile(screen), workedExampleScreen());
    } else {
        EXPECT_TRUE(isFailureMessage(result.out, c.status)) << result.out;
        EXPECT_EQ(readFile(screen), kOldScreen);
    }
    if (writer > 0) {
        int status = 0;
        EXPECT_EQ(::waitpid(writer, &status, WNOHANG), 0) << "the FIFO's writer was released";
        ::kill(writer, SIGKILL);
        ::waitpid(writer, &status, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(NoProc, WithoutProc, ::testing::ValuesIn(kCases), CaseName());

}  // namespace qxtest
