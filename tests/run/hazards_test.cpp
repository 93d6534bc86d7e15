// What a board's system can throw at a run: its working directory removed, a
// full disk, readers racing the replacement, a history past 2 GiB. Each gets
// its documented number, never a hang, and the report as it was. (Odd files
// in the board's place: bad_input_test.cpp.)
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

#include "listing.h"
#include "support.h"

namespace qxtest {

namespace fs = std::filesystem;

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

    const auto result =
        run(scratch, RunOptions().inRemovedDirectory().withTimeout(std::chrono::seconds(20)));
    EXPECT_FALSE(result.timedOut);
    EXPECT_TRUE(result.exited) << "signal " << result.status;
    EXPECT_EQ(result.status, 3) << result.out << result.err;
    EXPECT_TRUE(isFailureMessage(result.out, 3)) << result.out;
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

    scratch.write(kHistory, encode(workedExampleDay()));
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
    const auto result = run(scratch);
    EXPECT_EQ(result.status, 101) << result.out;
    EXPECT_TRUE(isFailureMessage(result.out, 101)) << result.out;
    EXPECT_EQ(scratch.read(kReport), kOldScreen);
    EXPECT_EQ(scratch.entries(), (std::set<std::string>{kHistory, kReport, "filler"}));

    // With room again, the same directory gets the new screen.
    fs::remove(scratch.path("filler"));
    EXPECT_EQ(run(scratch).status, 0);
    EXPECT_EQ(scratch.read(kReport), workedExampleScreen());
}

// Readers see one complete screen at every moment: the old or the new, never
// part of one and never none, while runs replace it over and over.
TEST(Hazards, ConcurrentReadersAlwaysSeeACompleteScreen) {
    Scratch scratch;
    const Day other{"12/25/96", {10000, 9, 999, 99, 9999, 65535, 100, 10}};
    const std::string histories[] = {encode(workedExampleDay()), encode(other)};
    // Each history's screen, from a run of its own.
    std::string screens[2];
    for (int i = 0; i < 2; ++i) {
        scratch.write(kHistory, histories[i]);
        ASSERT_EQ(run(scratch).status, 0);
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
        const auto result = run(scratch);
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
    writeSparseHistory(scratch, kRecords);
    const auto result = run(scratch, RunOptions().withTimeout(std::chrono::seconds(120)));
    EXPECT_EQ(result.status, 0) << result.out;
    EXPECT_EQ(scratch.read(kReport), workedExampleScreen());
    EXPECT_EQ(scratch.entries(), kBoth);
}

}  // namespace qxtest
