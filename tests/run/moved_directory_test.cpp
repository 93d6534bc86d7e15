// A directory of the board's that the co-sysop may write is moved, during
// the walk, into a directory of his: the way back up (..) would then lead
// into his directory, whose links are his. Neither the board's link in that
// directory nor his is followed.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>

#include "board_users.h"
#include "support.h"

namespace fs = std::filesystem;
using boardusers::kBbs;
using boardusers::kBbsGroup;
using boardusers::kCosysop;
using qxtest::kHistory;
using qxtest::kOldScreen;
using qxtest::kReport;
using qxtest::Scratch;

namespace {

constexpr const char* kProfile = "PATH=/usr/bin:/bin\nexport PATH\n";

}  // namespace

// The board's screen is screens/QX.ANS, itself bbs's link to ../pub/QX.ANS;
// screens is group-writable, as the board is. The co-sysop exchanges it, over
// and over, with a directory of his own, beside which his pub holds his link
// to bbs's .profile. No run of bbs's writes the .profile.
TEST(Races, ADirectoryMovedDuringTheWalkLeadsBackUpToNoLinkOfOthers) {
    BOARDUSERS_NEED_ROOT();
    Scratch scratch;
    const fs::path home = scratch.dir().parent_path() / "home-bbs";
    const fs::path theirs = scratch.dir().parent_path() / "cosysop";
    boardusers::makeDirectory(home, 0755, kBbs, kBbs);
    boardusers::writeFile(home / ".profile", kProfile, 0644, kBbs, kBbs);
    boardusers::sharedBoard(scratch);
    fs::remove(scratch.path(kReport));
    boardusers::makeDirectory(scratch.path("screens"), 02775, kBbs, kBbsGroup);
    boardusers::makeDirectory(scratch.path("pub"), 02755, kBbs, kBbsGroup);
    boardusers::writeFile(scratch.path("pub") / "QX.ANS", kOldScreen, 0644, kBbs, kBbsGroup);
    boardusers::makeLink("../pub/QX.ANS", scratch.path("screens") / "QX.ANS", kBbs, kBbsGroup);
    boardusers::makeLink("screens/QX.ANS", scratch.path(kReport), kBbs, kBbsGroup);
    boardusers::makeDirectory(theirs, 0755, kCosysop, kCosysop);
    boardusers::makeDirectory(theirs / "screens", 0755, kCosysop, kCosysop);
    boardusers::makeDirectory(theirs / "pub", 0755, kCosysop, kCosysop);
    boardusers::makeLink(home / ".profile", theirs / "pub" / "QX.ANS", kCosysop, kCosysop);
    const auto asBbs = boardusers::optionsFor(boardusers::Runner::bbs);
    // Where the co-sysop may move `screens`, he may have put anything under
    // its name: even without him, no link in it is followed.
    ASSERT_EQ(qxtest::run(scratch, asBbs).status, 5);
    ASSERT_EQ(boardusers::readFile(scratch.path("pub") / "QX.ANS"), kOldScreen);

    constexpr int kMaxRuns = 1000;
    const auto limit = std::chrono::seconds(60);
    std::map<int, int> statuses;
    int redirected = 0;
    int runs = 0;
    boardusers::Swapper swapper(kCosysop, scratch.path("screens"), theirs / "screens",
                                {kCosysop, kBbsGroup});
    const auto start = std::chrono::steady_clock::now();
    for (; runs < kMaxRuns && std::chrono::steady_clock::now() - start < limit; ++runs) {
        const auto result = qxtest::run(scratch, asBbs);
        ++statuses[result.exited ? result.status : -result.status];
        if (boardusers::readFile(home / ".profile") != kProfile) {
            ++redirected;
            boardusers::writeFile(home / ".profile", kProfile, 0644, kBbs, kBbs);
        }
    }
    EXPECT_TRUE(swapper.stop()) << "the swapper stopped early";
    std::printf("%d runs of bbs's against the mover; %d wrote the .profile; statuses:", runs,
                redirected);
    for (const auto& [status, count] : statuses) {
        std::printf(" %d:%d", status, count);
    }
    std::printf("\n");
    EXPECT_EQ(redirected, 0);
    for (const auto& [status, count] : statuses) {
        EXPECT_TRUE(status == 0 || status == 5) << count << " runs ended with " << status;
    }
    EXPECT_GT(statuses[5], 0) << "no run met the moved directory: the race was not run";
}
