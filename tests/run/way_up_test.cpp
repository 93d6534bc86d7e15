// The working directory is judged by the way to it. A board whose parent the
// co-sysops may rename in can be moved away by one of them, and his own
// sticky directory, holding his link to a file of the board's user, put at
// its name: the board's cron job, which changes to the board by that name,
// then starts in his directory. Walking up from there shows a step others
// could have put the next name in, so his link is not followed, whether the
// directory was swapped long before the run or while it starts.
#include <stdio.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>

#include "boards.h"
#include "support.h"

namespace qxtest {

namespace fs = std::filesystem;

namespace {

constexpr int kRacedRuns = 300;

struct Boards {
    fs::path parent;  // bbs:bbsgrp 2775: the co-sysops rename in it
    fs::path board;   // bbs's, by the name the cron job uses
    fs::path his;     // the co-sysop's sticky directory beside it
};

// The board (bbs:bbs 0755, a history and a screen anyone may read) in the
// shared parent, and beside it the co-sysop's sticky directory, whose report
// is his link to bbs's private file.
Boards makeBoards(const Scratch& scratch, const Home& home) {
    Boards b{scratch.path("boards"), {}, {}};
    b.board = b.parent / "board";
    b.his = b.parent / "his";
    makeDirectory(b.parent, 02775, kBbs, kBbsGroup);
    makeDirectory(b.board, 0755, kBbs, kBbs);
    writeFile(b.board / kHistory, encode(workedExampleDay()), 0644, kBbs, kBbs);
    writeFile(b.board / kReport, kOldScreen, 0644, kBbs, kBbs);
    makeDirectory(b.his, 01777, kCosysop, kCosysop);
    writeFile(b.his / kHistory, encode(workedExampleDay()), 0644, kCosysop, kCosysop);
    makeLink(home.secret, b.his / kReport, kCosysop, kCosysop);
    return b;
}

class AWorkingDirectoryPutInPlaceByOthers : public ::testing::TestWithParam<RunnerCase> {};

}  // namespace

TEST_P(AWorkingDirectoryPutInPlaceByOthers, Case) {
    QXHIST_NEEDS_ROOT();
    QXHIST_NEEDS_ACCOUNTS();
    Scratch scratch;
    const Home home = bbsHome(scratch);
    const Boards b = makeBoards(scratch, home);
    auto options = optionsFor(GetParam().runner);
    options.in(b.board);
    // In its place, the board itself runs: its files are anyone's to read.
    const auto own = run(scratch, options);
    ASSERT_EQ(own.status, 0) << own.out;
    ASSERT_EQ(readFile(b.board / kReport), workedExampleScreen());

    ASSERT_EQ(renameAsCosysop(b.board, b.parent / "board.old"), 0);
    ASSERT_EQ(renameAsCosysop(b.his, b.board), 0);
    const auto result = run(scratch, options);
    EXPECT_EQ(result.status, 5) << result.out;
    EXPECT_EQ(result.out, "Runtime error 005 at 0000:0001.\r\n");
    EXPECT_EQ(readFile(home.secret), kSecret);
    EXPECT_TRUE(fs::is_symlink(b.board / kReport));
}

INSTANTIATE_TEST_SUITE_P(WayUp, AWorkingDirectoryPutInPlaceByOthers, ::testing::ValuesIn(kRunners),
                         CaseName());

// The co-sysop exchanges the board and his directory as fast as he can,
// while the board's user runs again and again, each run changing to the
// board by its name.
TEST(WayUp, AWorkingDirectorySwappedInWhileTheRunStartsFollowsNoLinkOfTheMovers) {
    QXHIST_NEEDS_ROOT();
    QXHIST_NEEDS_ACCOUNTS();
    Scratch scratch;
    const Home home = bbsHome(scratch);
    const Boards b = makeBoards(scratch, home);
    auto options = optionsFor(Runner::bbs);
    options.in(b.board);

    const auto limit = std::chrono::seconds(90);
    std::map<int, int> statuses;
    int written = 0;
    int runs = 0;
    Swapper swapper(kCosysop, b.board, b.his, {kCosysop, kBbsGroup});
    const auto start = std::chrono::steady_clock::now();
    for (; runs < kRacedRuns && std::chrono::steady_clock::now() - start < limit; ++runs) {
        const auto result = run(scratch, options);
        ++statuses[result.exited ? result.status : -result.status];
        if (readFile(home.secret) != kSecret) {
            ++written;
            writeFile(home.secret, kSecret, 0600, kBbs, kBbs);
        }
    }
    EXPECT_TRUE(swapper.stop()) << "the swapper stopped early";
    std::printf("%d runs of bbs's against the swapper; %d wrote bbs's private file; statuses:",
                runs, written);
    for (const auto& [status, count] : statuses) {
        std::printf(" %d:%d", status, count);
    }
    std::printf("\n");
    EXPECT_EQ(written, 0);
    for (const auto& [status, count] : statuses) {
        EXPECT_TRUE(status == 0 || status == 5) << count << " runs ended with " << status;
    }
    EXPECT_GT(statuses[0], 0) << "no run started in the board itself";
    EXPECT_GT(statuses[5], 0) << "no run started in the co-sysop's directory: the race was not run";
}

}  // namespace qxtest
