// The Windows build in a board whose path leaves no room beside the report
// for the temporary file's whole name. Built for the wine preset only.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>

#include "support.h"

namespace qxtest {

namespace fs = std::filesystem;

namespace {

// Windows' longest path (MAX_PATH, 260, with its terminating null).
constexpr std::size_t kLongestPath = 259;
// What the run's temporary name adds to the report's directory before the
// stamp that keeps it apart: "." and the report's name and ".".
const std::string kTempStart = "." + std::string(kReport) + ".";

// A directory under `base` whose Windows name (Wine's Z: drive, a backslash
// after it) and ".QX-HIST.ANS" together take exactly the longest path: the
// report fits, and a temporary name cut to fit would keep no stamp at all.
std::optional<fs::path> deepBoard(const fs::path& base) {
    const std::size_t windowsDir = std::string("Z:").size() + base.string().size() + 1;
    const std::size_t room = kLongestPath - (kTempStart.size() - 1);
    if (windowsDir + 2 > room) {
        return std::nullopt;
    }
    std::size_t left = room - windowsDir;  // names, each with its separator
    fs::path dir = base;
    while (left > 0) {
        const std::size_t part = left > 150 ? 100 : left > 101 ? left / 2 - 1 : left - 1;
        dir /= std::string(part, 'd');
        left -= part + 1;
    }
    fs::create_directories(dir);
    return dir;
}

void write(const fs::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary) << bytes;
}

std::string read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::set<std::string> entries(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// The program in `dir`, on the suite's wineserver, its output into `output`
// (a file: a wineserver it starts outlives it, holding what it inherited);
// its exit status, or -1.
int runIn(const fs::path& dir, const fs::path& output) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDONLY);
        const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (null < 0 || out < 0 || ::dup2(null, STDIN_FILENO) < 0 ||
            ::dup2(out, STDOUT_FILENO) < 0 || ::dup2(out, STDERR_FILENO) < 0) {
            ::_exit(127);
        }
        ::close_range(3, ~0U, 0);
        if (::chdir(dir.c_str()) != 0) {
            ::_exit(127);
        }
        ::setenv("WINEPREFIX", QXHIST_WINE_PREFIX, 1);
        ::setenv("WINEDEBUG", "-all", 1);
        ::setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
        ::execl(QXHIST_WRAPPER, QXHIST_WRAPPER, QXHIST_BINARY, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

struct DeepCase {
    const char* name;
    // The hidden name a run cut short to fit would make, left by another run.
    bool cutNameTaken;
};

class ABoardTooDeepForTheTemporaryName : public ::testing::TestWithParam<DeepCase> {};

}  // namespace

// The screen is written over the old report, as where no temporary file may
// be made: no temporary name without its stamp, so no clash with another
// run's, and nothing left behind.
TEST_P(ABoardTooDeepForTheTemporaryName, IsWrittenInPlace) {
    const DeepCase& c = GetParam();
    Scratch scratch;
    const auto deep = deepBoard(scratch.dir());
    if (!deep) {
        GTEST_SKIP() << "the scratch directory's path is itself too long: " << scratch.dir();
    }
    const fs::path& board = *deep;
    write(board / kHistory, encode(workedExampleDay()));
    write(board / kReport, kOldScreen);
    std::set<std::string> expected = {kHistory, kReport};
    const std::string cutName = kTempStart.substr(0, kTempStart.size() - 1);
    if (c.cutNameTaken) {
        write(board / cutName, "another run's");
        expected.insert(cutName);
    }

    const fs::path output = scratch.dir().parent_path() / "output";
    EXPECT_EQ(runIn(board, output), 0);
    EXPECT_EQ(read(output), "");
    EXPECT_EQ(read(board / kReport), workedExampleScreen());
    EXPECT_EQ(entries(board), expected);
}

INSTANTIATE_TEST_SUITE_P(WinePaths, ABoardTooDeepForTheTemporaryName,
                         ::testing::Values(DeepCase{.name = "alone", .cutNameTaken = false},
                                           DeepCase{.name = "cut name taken",
                                                    .cutNameTaken = true}),
                         CaseName());

}  // namespace qxtest
