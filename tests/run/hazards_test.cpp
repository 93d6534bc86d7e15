// What a board's directory can throw at a run: odd files where the history or
// the report should be, process limits, a full disk, readers racing the
// replacement. Each gets its documented number, never a hang, and the report
// as it was.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>
#include <vector>

#include "support.h"

namespace fs = std::filesystem;
using qxtest::Day;
using qxtest::encode;
using qxtest::kBoth;
using qxtest::kHistory;
using qxtest::kOldScreen;
using qxtest::kReport;
using qxtest::RunOptions;
using qxtest::Scratch;

namespace {

// The kind of thing at `path`, and its bytes when it is a regular file.
std::string stateOf(const fs::path& path) {
    std::error_code ignored;
    const auto status = fs::symlink_status(path, ignored);
    switch (status.type()) {
        case fs::file_type::not_found:
            return "missing";
        case fs::file_type::directory:
            return "directory";
        case fs::file_type::fifo:
            return "fifo";
        case fs::file_type::symlink:
            return "link to " + fs::read_symlink(path).string();
        case fs::file_type::regular: {
            struct stat info {};
            ::stat(path.c_str(), &info);
            if (info.st_size > (1 << 20)) {
                // Too big to compare cheaply: its identity and last change.
                return "file: inode " + std::to_string(info.st_ino) + ", " +
                       std::to_string(info.st_size) + " bytes, changed " +
                       std::to_string(info.st_mtim.tv_sec) + "." +
                       std::to_string(info.st_mtim.tv_nsec);
            }
            std::ifstream in(path, std::ios::binary);
            return "file: " + std::string(std::istreambuf_iterator<char>(in), {});
        }
        default:
            return "other";
    }
}

// Every entry of `dir` with its state (not descending into directories).
std::map<std::string, std::string> listing(const fs::path& dir) {
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::directory_iterator(dir)) {
        entries[entry.path().filename().string()] = stateOf(entry.path());
    }
    return entries;
}

}  // namespace

// A thing that is not a board's file where the history or the report should
// be, or a process that cannot open it: the documented number, nothing on
// standard error, and the directory as it was.
namespace {

struct BadInputCase {
    const char* name;
    std::function<void(const Scratch&)> make;
    int status;
    RunOptions options = {};
    // Under Wine: the Windows build's number, or 0 for a case Wine cannot
    // express (the reason in `why`).
    int windowsStatus = -1;  // -1: as on Linux
    const char* why = "";
};

class BadInput : public ::testing::TestWithParam<BadInputCase> {};

}  // namespace

TEST_P(BadInput, GetsItsNumberAndLeavesTheReport) {
    const BadInputCase& c = GetParam();
    int status = c.status;
    if (qxtest::underWine()) {
        if (c.windowsStatus == 0) {
            GTEST_SKIP() << "not expressible under Wine: " << c.why;
        }
        if (c.windowsStatus > 0) {
            // A link loop has no error of its own in Windows' table.
            status = c.windowsStatus;
        }
    }
    Scratch scratch;
    c.make(scratch);
    const auto before = listing(scratch.dir());
    RunOptions options = c.options;
    const auto result = qxtest::run(scratch, options.withTimeout(std::chrono::seconds(20)));
    fs::permissions(scratch.dir(), fs::perms(0777));
    EXPECT_FALSE(result.timedOut);
    EXPECT_TRUE(result.exited) << "signal " << result.status;
    EXPECT_EQ(result.status, status) << result.out << result.err;
    EXPECT_TRUE(qxtest::isFailureMessage(result.out, status)) << result.out;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(listing(scratch.dir()), before);
}

namespace {

void put(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

const std::string kHistoryBytes = encode(qxtest::workedExampleDay());

// A board whose history `makeHistory` makes, with an old report beside it.
std::function<void(const Scratch&)> withReport(std::function<void(const Scratch&)> makeHistory) {
    return [=](const Scratch& s) {
        makeHistory(s);
        put(s.path(kReport), kOldScreen);
    };
}

// A board with the worked example's history, whose report `makeReport` makes.
std::function<void(const Scratch&)> withHistory(std::function<void(const Scratch&)> makeReport) {
    return [=](const Scratch& s) {
        put(s.path(kHistory), kHistoryBytes);
        makeReport(s);
    };
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(
    Hazards, BadInput,
    ::testing::Values(
        // The history.
        BadInputCase{
            .name = "history is a directory",
            .make = withReport([](const Scratch& s) { fs::create_directory(s.path(kHistory)); }),
            .status = 5},
        BadInputCase{.name = "history is a FIFO",
                     .make = withReport([](const Scratch& s) {
                         ASSERT_EQ(::mkfifo(s.path(kHistory).c_str(), 0644), 0);
                     }),
                     .status = 5},
        BadInputCase{.name = "history is a device",
                     .make = withReport([](const Scratch& s) {
                         fs::create_symlink("/dev/zero", s.path(kHistory));
                     }),
                     .status = 5},
        BadInputCase{.name = "history is a symbolic-link loop",
                     .make = withReport([](const Scratch& s) {
                         fs::create_symlink("LOOP.DAT", s.path(kHistory));
                         fs::create_symlink(kHistory, s.path("LOOP.DAT"));
                     }),
                     .status = 3,
                     .windowsStatus = 162},
        BadInputCase{.name = "history is a dangling link",
                     .make = withReport([](const Scratch& s) {
                         fs::create_symlink("gone/HISTORY.DAT", s.path(kHistory));
                     }),
                     .status = 2},
        BadInputCase{.name = "history is huge with a partial tail",
                     .make = withReport([](const Scratch& s) {
                         qxtest::writeSparseHistory(s, 20u << 20, std::string(7, '\0'));
                     }),
                     .status = 100},
        // The report.
        BadInputCase{
            .name = "report is a directory",
            .make = withHistory([](const Scratch& s) { fs::create_directory(s.path(kReport)); }),
            .status = 5},
        BadInputCase{.name = "report is a FIFO",
                     .make = withHistory([](const Scratch& s) {
                         ASSERT_EQ(::mkfifo(s.path(kReport).c_str(), 0666), 0);
                     }),
                     .status = 5},
        BadInputCase{.name = "report links to a device",
                     .make = withHistory([](const Scratch& s) {
                         fs::create_symlink("/dev/null", s.path(kReport));
                     }),
                     .status = 5},
        BadInputCase{.name = "report is a symbolic-link loop",
                     .make = withHistory([](const Scratch& s) {
                         fs::create_symlink("LOOP.ANS", s.path(kReport));
                         fs::create_symlink(kReport, s.path("LOOP.ANS"));
                     }),
                     .status = 3,
                     .windowsStatus = 162},
        // (A report the user may write there is written in place: see the
        // replacement tests.) Root's report, 0644, when a root suite drops
        // to nobody; run as an ordinary user, who cannot change user, the
        // user's own report with no write bit: a user, unlike root, is held
        // to the bits.
        BadInputCase{.name = "report the user may not write, in a directory it may not write",
                     .make = withHistory([](const Scratch& s) {
                         put(s.path(kReport), kOldScreen);
                         fs::permissions(s.path(kReport),
                                         fs::perms(::geteuid() == 0 ? 0644 : 0444));
                         fs::permissions(s.dir(), fs::perms(0555));
                     }),
                     .status = 5,
                     .options = RunOptions().asUnprivileged(),
                     .windowsStatus = 0,
                     .why = "Wine refuses a prefix of another user, and as root it ignores "
                            "file modes"},
        // The process.
        BadInputCase{
            .name = "too few file descriptors for the history",
            .make = withReport([](const Scratch& s) { put(s.path(kHistory), kHistoryBytes); }),
            .status = 4,
            .options = RunOptions().withFileLimit(4),
            .windowsStatus = 0,
            .why = "Wine itself needs descriptors to start"}),
    qxtest::CaseName());

// The working directory removed under the run: the history cannot be found,
// and the empty report the run would make when there is none must not turn
// up anywhere else: beside the board, in the source tree, where the tests run
// or at the root.
TEST(Hazards, RemovedWorkingDirectoryGives3AndCreatesNothing) {
    QXHIST_SKIP_UNDER_WINE(
        "Wine will not start a program in a removed directory: it warns on standard error and "
        "starts it in C:\\windows instead, where the run then creates its report");
    Scratch scratch;
    const std::vector<fs::path> places{scratch.dir().parent_path(), QXHIST_SOURCE_DIR,
                                       fs::current_path(), "/"};
    std::vector<std::map<std::string, std::string>> before;
    for (const fs::path& place : places) {
        before.push_back(listing(place));
    }
    before[0].erase(scratch.dir().filename().string());  // the board goes

    const auto result = qxtest::run(
        scratch, RunOptions().inRemovedDirectory().withTimeout(std::chrono::seconds(20)));
    EXPECT_FALSE(result.timedOut);
    EXPECT_TRUE(result.exited) << "signal " << result.status;
    EXPECT_EQ(result.status, 3) << result.out << result.err;
    EXPECT_TRUE(qxtest::isFailureMessage(result.out, 3)) << result.out;
    EXPECT_EQ(result.err, "");
    EXPECT_FALSE(fs::exists(scratch.dir()));
    for (std::size_t i = 0; i < places.size(); ++i) {
        EXPECT_EQ(listing(places[i]), before[i]) << "in " << places[i];
    }
}

// A real full disk: a small tmpfs, filled. Needs root to mount.
TEST(Hazards, FullDiskGives101AndKeepsTheOldReport) {
    Scratch scratch;
    if (::mount("qxhist-test", scratch.dir().c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                "size=256k,mode=0777") != 0) {
        GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno)
                     << "); this test needs root";
    }
    struct Unmount {
        fs::path dir;
        ~Unmount() { ::umount2(dir.c_str(), MNT_DETACH); }
    } unmount{scratch.dir()};

    scratch.write(kHistory, encode(qxtest::workedExampleDay()));
    scratch.write(kReport, kOldScreen);
    {
        // Fill every free block.
        const int fd = ::open(scratch.path("filler").c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        const std::string block(4096, 'f');
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        ASSERT_EQ(errno, ENOSPC);
        ::close(fd);
    }
    const auto result = qxtest::run(scratch);
    EXPECT_EQ(result.status, 101) << result.out;
    EXPECT_TRUE(qxtest::isFailureMessage(result.out, 101)) << result.out;
    EXPECT_EQ(scratch.read(kReport), kOldScreen);
    EXPECT_EQ(scratch.entries(), (std::set<std::string>{kHistory, kReport, "filler"}));

    // With room again, the same directory gets the new screen.
    fs::remove(scratch.path("filler"));
    EXPECT_EQ(qxtest::run(scratch).status, 0);
    EXPECT_EQ(scratch.read(kReport), qxtest::workedExampleScreen());
}

// Readers see one complete screen at every moment: the old or the new, never
// part of one and never none, while runs replace it over and over.
TEST(Hazards, ConcurrentReadersAlwaysSeeACompleteScreen) {
    Scratch scratch;
    const Day other{"12/25/96", {10000, 9, 999, 99, 9999, 65535, 100, 10}};
    const std::string histories[] = {encode(qxtest::workedExampleDay()), encode(other)};
    // Each history's screen, from a run of its own.
    std::string screens[2];
    for (int i = 0; i < 2; ++i) {
        scratch.write(kHistory, histories[i]);
        ASSERT_EQ(qxtest::run(scratch).status, 0);
        screens[i] = scratch.read(kReport);
    }
    ASSERT_NE(screens[0], screens[1]);

    std::atomic<bool> done{false};
    std::atomic<long> reads{0};
    std::atomic<long> bad{0};
    std::string firstBad;
    std::thread reader([&] {
        const std::string path = scratch.path(kReport).string();
        char buffer[4096];
        while (!done.load()) {
            std::string seen;
            const int fd = ::open(path.c_str(), O_RDONLY);
            if (fd >= 0) {
                for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
                    seen.append(buffer, static_cast<std::size_t>(n));
                }
                ::close(fd);
            } else {
                seen = std::string("open failed: ") + std::strerror(errno);
            }
            ++reads;
            if (seen != screens[0] && seen != screens[1] && bad++ == 0) {
                firstBad = seen;
            }
        }
    });
    constexpr int kRuns = 300;
    int failedRuns = 0;
    std::string firstFailure;
    for (int i = 0; i < kRuns; ++i) {
        // The history is replaced atomically too, so the run reads one whole.
        std::ofstream(scratch.path("next"), std::ios::binary) << histories[i % 2];
        fs::rename(scratch.path("next"), scratch.path(kHistory));
        const auto result = qxtest::run(scratch);
        if (result.status != 0 && failedRuns++ == 0) {
            firstFailure = "run " + std::to_string(i) + ", status " +
                           std::to_string(result.status) + ": " + result.out + result.err;
        }
    }
    done = true;
    reader.join();
    EXPECT_EQ(failedRuns, 0) << "first failed run: " << firstFailure;
    EXPECT_EQ(bad.load(), 0) << "first bad read: " << firstBad;
    EXPECT_GT(reads.load(), kRuns) << "the reader hardly ran";
    std::printf("%d runs, %ld reads, %ld incomplete\n", kRuns, reads.load(), bad.load());
}

// A history past 2 GiB, where a 32-bit file offset would overflow (an armhf
// build without large-file calls fails its first size check): read to its
// last record like any other. Sparse, so it costs no disk.
TEST(Hazards, AHistoryPast2GiBIsReadToItsLastRecord) {
    Scratch scratch;
    constexpr std::uintmax_t kRecords = (std::uintmax_t{1} << 31) / 25 + 1;
    qxtest::writeSparseHistory(scratch, kRecords);
    const auto result = qxtest::run(scratch, RunOptions().withTimeout(std::chrono::seconds(120)));
    EXPECT_EQ(result.status, 0) << result.out;
    EXPECT_EQ(scratch.read(kReport), qxtest::workedExampleScreen());
    EXPECT_EQ(scratch.entries(), kBoth);
}
