// What a run leaves when someone races it: a directory swapped for a link
// while root's run walks through it, and a SIGKILL while the history is
// scanned on a file system that has no unnamed temporary files.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <thread>

#include "boards.h"
#include "support.h"

namespace qxtest {

namespace fs = std::filesystem;

namespace {

std::size_t countEntries(const fs::path& dir) {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

}  // namespace

// Root's own link QX-HIST.ANS -> bbsdata/screens/QX.ANS passes through
// bbsdata, which the board's user owns. That user swaps `screens` for a link
// into a root-only directory, over and over, while root runs again and
// again: no run writes there, and none leaves a file behind.
TEST(Races, ADirectorySwappedOnTheWayRedirectsNoRootRun) {
    QXHIST_NEEDS_ROOT();
    QXHIST_NEEDS_ACCOUNTS();
    Scratch scratch;  // the board: root's own
    fs::permissions(scratch.dir(), fs::perms(0755));
    const fs::path data = scratch.dir().parent_path() / "bbsdata";
    const fs::path rootOnly = scratch.dir().parent_path() / "root-only";
    makeDirectory(data, 0755, kBbs, kBbs);
    makeDirectory(data / "screens", 0755, kBbs, kBbs);
    makeDirectory(rootOnly, 0700, 0, 0);
    writeFile(data / "screens" / "QX.ANS", kOldScreen, 0644, kBbs, kBbs);
    makeLink(rootOnly, data / "swap", kBbs, kBbs);
    writeFile(scratch.path(kHistory), encode(workedExampleDay()), 0644, 0, 0);
    fs::create_symlink(data / "screens" / "QX.ANS", scratch.path(kReport));
    // Without the swapper, root's own link through the user's directory works.
    ASSERT_EQ(run(scratch).status, 0);
    ASSERT_EQ(readFile(data / "screens" / "QX.ANS"), workedExampleScreen());

    constexpr int kMaxRuns = 3000;
    const auto limit = std::chrono::seconds(60);
    std::map<int, int> statuses;
    int redirected = 0;
    int runs = 0;
    Swapper swapper(kBbs, data / "screens", data / "swap");
    const auto start = std::chrono::steady_clock::now();
    for (; runs < kMaxRuns && std::chrono::steady_clock::now() - start < limit; ++runs) {
        const auto result = run(scratch);
        ++statuses[result.exited ? result.status : -result.status];
        if (countEntries(rootOnly) != 0) {
            ++redirected;
            for (const auto& entry : fs::directory_iterator(rootOnly)) {
                fs::remove(entry.path());
            }
        }
    }
    EXPECT_TRUE(swapper.stop()) << "the swapper stopped early";
    const fs::path screens =
        fs::is_symlink(data / "screens") ? data / "swap" : data / "screens";  // the real one
    std::printf("%d root runs against the swapper; %d wrote in the root-only directory; statuses:",
                runs, redirected);
    for (const auto& [status, count] : statuses) {
        std::printf(" %d:%d", status, count);
    }
    std::printf("\n");
    EXPECT_EQ(redirected, 0);
    EXPECT_EQ(countEntries(screens), 1u) << "a temporary file was left beside the screen";
    for (const auto& [status, count] : statuses) {
        EXPECT_TRUE(status == 0 || status == 5) << count << " runs ended with " << status;
    }
    EXPECT_GT(statuses[0], 0) << "no run went through the real directory";
    EXPECT_GT(statuses[5], 0) << "no run met the swapped link: the race was not run";
}

namespace {

// How far the run has read `history`, if it has it open: its position.
std::optional<std::uint64_t> scanPosition(pid_t pid) {
    const fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(fds, error)) {
        std::error_code unreadable;
        if (fs::read_symlink(entry.path(), unreadable).filename() != kHistory) {
            continue;
        }
        std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/" +
                           entry.path().filename().string());
        std::string label;
        std::uint64_t position = 0;
        if (info >> label >> position && label == "pos:") {
            return position;
        }
    }
    return std::nullopt;
}

}  // namespace

// Where the file system has no unnamed temporary files, the named one exists
// only once the screen is complete: a run killed while it scans leaves none.
TEST(Races, AKillDuringTheScanLeavesNoNamedTemporaryFile) {
    QXHIST_SKIP_UNDER_WINE("SIGKILL and O_TMPFILE are the POSIX layer's");
    QXHIST_SKIP_UNDER_QEMU(
        "the helper that refuses unnamed files is a library of this machine's architecture, "
        "which the emulated program cannot preload");
    Scratch scratch;
    // A sparse history whose scan takes long enough to be killed in, read
    // whole on a file system that cannot tell its holes.
    const RunOptions named = RunOptions().withEnvironment(
        {preloading(scratch.reachable(QXHIST_NO_UNNAMED_FILES_PRELOAD) + " " +
                    scratch.reachable(QXHIST_HOLES_UNKNOWN_PRELOAD))});
    constexpr std::uint64_t kSize = 25ull * (64u << 20);
    std::ofstream(scratch.path(kHistory), std::ios::binary).close();
    fs::resize_file(scratch.path(kHistory), kSize);
    std::ofstream(scratch.path(kHistory), std::ios::binary | std::ios::app)
        << encode(workedExampleDay());
    // The named route works, and leaves nothing beside the report.
    ASSERT_EQ(run(scratch, named).status, 0);
    const auto length = typicalRunLength(scratch, named);
    ASSERT_GT(length.count(), 0);
    ASSERT_EQ(scratch.entries(), kBoth);

    std::mt19937 random(20261224);
    constexpr int kRuns = 60;
    constexpr std::uint64_t kMargin = 256u << 20;  // far from the scan's end when killed
    int duringScan = 0;
    int otherwise = 0;
    for (int i = 0; i < kRuns; ++i) {
        SCOPED_TRACE("run " + std::to_string(i));
        scratch.write(kReport, kOldScreen);
        const auto delay = std::chrono::microseconds(random() % (length.count() + 1));
        bool scanning = false;
        RunOptions options = named;
        const auto result = run(scratch, options.whileItRuns([&](pid_t pid) {
            std::this_thread::sleep_for(delay);
            const auto at = scanPosition(pid);
            scanning = at && *at + kMargin < kSize;
            ::kill(pid, SIGKILL);
        }));
        const std::string report = scratch.read(kReport);
        EXPECT_TRUE(report == kOldScreen || report == workedExampleScreen()) << report;
        if (scanning && !result.exited) {
            ++duringScan;
            EXPECT_EQ(scratch.entries(), kBoth) << "killed during the scan";
        } else {
            ++otherwise;
        }
        for (const std::string& name : scratch.entries()) {
            if (kBoth.count(name) == 0) {
                fs::remove(scratch.path(name));
            }
        }
    }
    std::printf("%d runs killed during the scan, %d before or after it\n", duringScan, otherwise);
    EXPECT_GT(duringScan, kRuns / 4) << "too few kills came during the scan to show anything";
}

}  // namespace qxtest
