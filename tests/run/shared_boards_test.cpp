// Who could have put a name where the run finds it. In a board that others
// may write and that is not sticky, the co-sysop may rename, remove and add
// any entry, and a rename keeps its owner: the board's own links, root's
// links and the board's private files are his to move into the two names.
// In a sticky board he cannot, and the board's own links keep working.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "boards.h"
#include "support.h"

namespace qxtest {

namespace fs = std::filesystem;

namespace {

constexpr const char* kLogon = "the sysop's logon screen\r\n";
constexpr const char* kCosysopsScreen = "the co-sysop's own screen\r\n";

// The board's whole history: 400 days.
std::string longHistory() {
    std::vector<Day> days;
    for (std::uint16_t day = 0; day < 400; ++day) {
        const auto date = std::to_string(10000 + day);
        days.push_back({"01/" + date.substr(2), {day, 1, 2, 3, 4, 5, 6, 7}});
    }
    return encode(days);
}

// The shared board (2775), but `owner`'s.
void sharedBoardOf(const Scratch& scratch, uid_t owner) {
    sharedBoard(scratch);
    for (const std::string& file : kBoth) {
        own(scratch.path(file), owner, kBbsGroup);
    }
    makeDirectory(scratch.dir(), 02775, owner, kBbsGroup);
}

// The refusal: status 5, printed at `at`.
void expectRefused(const RunResult& result, const char* at) {
    EXPECT_TRUE(result.exited) << "signal " << result.status;
    EXPECT_EQ(result.status, 5) << result.out;
    EXPECT_EQ(result.out, std::string("Runtime error 005 at ") + at + ".\r\n");
}

std::size_t countEntries(const fs::path& dir) {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

// What the co-sysop renames into the board's two names.
enum class Rename {
    // LOGON.ANS, the owner's link to a screen of the owner's, moved over the
    // report (which he first moves away).
    linkAsReport,
    // NODES.KEY, the owner's link to a private file, moved over the history,
    // beside a report of his own.
    linkAsHistory,
    // The history's own link moved over the report (whose link he moves
    // away), and a history of his own written in its place.
    historyLinkAsReport,
    // NODES.KEY, a plain private file of the owner's in the board, moved over
    // the history.
    privateFileAsHistory,
    // The same file, bbs:bbsgrp 0640, whose ACL takes the group's read away
    // and gives it to one user: its group bits (the ACL's mask) still say
    // the group may read it.
    groupDeniedByAclAsHistory,
    // The same file, 0644, whose ACL denies the co-sysop alone.
    cosysopDeniedByAclAsHistory,
};

struct RenameCase {
    const char* name;
    Rename rename;
    uid_t boardOwner;  // root: root's board, which the co-sysops may write
    Runner runner;
    const char* at;  // where it is refused
};

// Where each is refused: the report's first open, the history's open, or
// the history's check that nobody else may have put it under its name.
constexpr const char* kAtReport = "0000:0001";
constexpr const char* kAtHistory = "0000:0002";
constexpr const char* kAtPlantedHistory = "0000:001E";
// A history its renamers may not read, which showing would publish.
constexpr const char* kAtHiddenHistory = "0000:0023";
// A report with a second name that another may have given it.
constexpr const char* kAtLinkedReport = "0000:0021";

const RenameCase kRenames[] = {
    {"root's screen link over the report, root's run", Rename::linkAsReport, 0, Runner::root,
     kAtReport},
    {"the board's screen link over the report, bbs's run", Rename::linkAsReport, kBbs, Runner::bbs,
     kAtReport},
    {"the board's screen link over the report, root's run", Rename::linkAsReport, kBbs,
     Runner::root, kAtReport},
    {"root's private-file link over the history, root's run", Rename::linkAsHistory, 0,
     Runner::root, kAtHistory},
    {"the board's private-file link over the history, bbs's run", Rename::linkAsHistory, kBbs,
     Runner::bbs, kAtHistory},
    {"the board's private-file link over the history, root's run", Rename::linkAsHistory, kBbs,
     Runner::root, kAtHistory},
    {"the history's link over the report, bbs's run", Rename::historyLinkAsReport, kBbs,
     Runner::bbs, kAtReport},
    {"the history's link over the report, root's run", Rename::historyLinkAsReport, kBbs,
     Runner::root, kAtReport},
    {"root's private file over the history, root's run", Rename::privateFileAsHistory, 0,
     Runner::root, kAtHiddenHistory},
    {"the board's private file over the history, bbs's run", Rename::privateFileAsHistory, kBbs,
     Runner::bbs, kAtHiddenHistory},
    {"the board's private file over the history, root's run", Rename::privateFileAsHistory, kBbs,
     Runner::root, kAtHiddenHistory},
    {"a file the group may not read by its ACL over the history, bbs's run",
     Rename::groupDeniedByAclAsHistory, kBbs, Runner::bbs, kAtHiddenHistory},
    {"a file the group may not read by its ACL over the history, root's run",
     Rename::groupDeniedByAclAsHistory, kBbs, Runner::root, kAtHiddenHistory},
    {"a file its ACL keeps from the co-sysop over the history, bbs's run",
     Rename::cosysopDeniedByAclAsHistory, kBbs, Runner::bbs, kAtHiddenHistory},
    {"a file its ACL keeps from the co-sysop over the history, root's run",
     Rename::cosysopDeniedByAclAsHistory, kBbs, Runner::root, kAtHiddenHistory},
};

class ARenameInASharedBoardTurnsNoLinkAgainstItsOwner
    : public ::testing::TestWithParam<RenameCase> {};

}  // namespace

// The board (bbs:bbsgrp or root:bbsgrp, 2775) keeps its owner's links and
// files; the owner's private directory beside it holds what they lead to.
// The co-sysop renames, as himself; the run, bbs's or root's, refuses, and
// the file behind the name is as it was.
TEST_P(ARenameInASharedBoardTurnsNoLinkAgainstItsOwner, Case) {
    QXHIST_NEEDS_ROOT();
    QXHIST_NEEDS_ACCOUNTS();
    const RenameCase& c = GetParam();
    Scratch scratch;
    const uid_t owner = c.boardOwner;
    const gid_t ownersGroup = owner == 0 ? 0 : kBbs;
    const fs::path privateDir = scratch.dir().parent_path() / "private";
    makeDirectory(privateDir, 0700, owner, ownersGroup);
    sharedBoardOf(scratch, owner);
    const std::string history = readFile(scratch.path(kHistory));
    const auto board = [&](const std::string& name) { return scratch.path(name); };
    const auto rename = [](const fs::path& from, const fs::path& to) {
        ASSERT_EQ(renameAsCosysop(from, to), 0) << from << " -> " << to;
    };
    fs::path guarded;  // the file the link leads to, which must stay as it is
    std::string guardedBytes;
    switch (c.rename) {
        case Rename::linkAsReport:
            guarded = privateDir / "LOGON.ANS";
            guardedBytes = kLogon;
            writeFile(guarded, guardedBytes, 0600, owner, ownersGroup);
            makeLink(guarded, board("LOGON.ANS"), owner, kBbsGroup);
            rename(board(kReport), board("QX-HIST.KEEP"));
            rename(board("LOGON.ANS"), board(kReport));
            break;
        case Rename::linkAsHistory:
        case Rename::privateFileAsHistory:
        case Rename::groupDeniedByAclAsHistory:
        case Rename::cosysopDeniedByAclAsHistory:
            if (c.rename == Rename::linkAsHistory) {
                guarded = privateDir / "NODES.KEY";
                makeLink(guarded, board("NODES.KEY"), owner, kBbsGroup);
            } else {
                guarded = board("NODES.KEY");
            }
            guardedBytes = kSecret;
            writeFile(guarded, guardedBytes, 0600, owner, ownersGroup);
            if (c.rename == Rename::groupDeniedByAclAsHistory ||
                c.rename == Rename::cosysopDeniedByAclAsHistory) {
                const bool group = c.rename == Rename::groupDeniedByAclAsHistory;
                writeFile(guarded, guardedBytes, group ? 0640 : 0644, owner, kBbsGroup);
                const std::string acl =
                    group ? "g::-,u:3000:r " : "u:" + std::to_string(kCosysop) + ":- ";
                if (::system("setfacl --version >/dev/null 2>&1") != 0) {
                    GTEST_SKIP() << "setfacl is not installed (Debian: acl)";
                }
                ASSERT_EQ(::system(("setfacl -m " + acl + guarded.string()).c_str()), 0);
                ASSERT_NE(actAs(kAsCosysop, [&] { return ::access(guarded.c_str(), R_OK); }), 0)
                    << "the co-sysop may read the file";
            }
            rename(board(kHistory), board("HISTORY.KEEP"));
            rename(board("NODES.KEY"), board(kHistory));
            if (c.rename != Rename::linkAsHistory) {
                guarded = board(kHistory);
            }
            if (c.rename == Rename::linkAsHistory) {
                rename(board(kReport), board("QX-HIST.KEEP"));
                writeFile(board(kReport), kCosysopsScreen, 0664, kCosysop, kBbsGroup);
            }
            break;
        case Rename::historyLinkAsReport:
            guarded = privateDir / kHistory;
            guardedBytes = longHistory();
            writeFile(guarded, guardedBytes, 0600, owner, ownersGroup);
            writeFile(privateDir / kReport, kOldScreen, 0644, owner, ownersGroup);
            fs::remove(board(kHistory));
            fs::remove(board(kReport));
            makeLink(guarded, board(kHistory), owner, kBbsGroup);
            makeLink(privateDir / kReport, board(kReport), owner, kBbsGroup);
            rename(board(kReport), board("QX-HIST.OLD"));
            rename(board(kHistory), board(kReport));
            writeFile(board(kHistory), encode(workedExampleDay()), 0664, kCosysop, kBbsGroup);
            break;
    }
    ASSERT_FALSE(HasFatalFailure());
    const std::string report = scratch.read(kReport);
    const auto before = scratch.entries();
    const auto privateEntries = countEntries(privateDir);

    expectRefused(run(scratch, optionsFor(c.runner)), c.at);
    EXPECT_EQ(readFile(guarded), guardedBytes);
    EXPECT_EQ(countEntries(privateDir), privateEntries) << "a file was left beside the target";
    EXPECT_EQ(scratch.entries(), before);
    if (c.rename != Rename::linkAsReport && c.rename != Rename::historyLinkAsReport) {
        EXPECT_EQ(scratch.read(kReport), report) << "the private file was shown";
        EXPECT_EQ(scratch.read("HISTORY.KEEP"), history);
    } else if (c.rename == Rename::linkAsReport) {
        EXPECT_EQ(scratch.read(kHistory), history);
    }
}

INSTANTIATE_TEST_SUITE_P(SharedBoards, ARenameInASharedBoardTurnsNoLinkAgainstItsOwner,
                         ::testing::ValuesIn(kRenames), CaseName());

namespace {

class AMovedBoardLeadsUpToNoLinkOfTheMovers : public ::testing::TestWithParam<RunnerCase> {};
class ASharedStickyBoardKeepsItsOwnLinks : public ::testing::TestWithParam<RunnerCase> {};

}  // namespace

// board2, a sticky board of bbs's in the boards' directory (bbs:bbsgrp 2775,
// which the co-sysops may write), shows its screen through its own link
// ../www/QX-HIST.ANS. Where the co-sysops may rename in that directory, they
// may have put board2 itself there: its own link is refused, and works only
// once the boards' directory is sticky too. The co-sysop then moves board2
// into a directory of his own, whose www/QX-HIST.ANS is his link to bbs's
// .profile, and leaves a link at its old name: a run that changes to the
// board's usual name goes up from the moved board into his directory, and
// follows none of his links there.
TEST_P(AMovedBoardLeadsUpToNoLinkOfTheMovers, Case) {
    QXHIST_NEEDS_ROOT();
    QXHIST_NEEDS_ACCOUNTS();
    Scratch scratch;
    const Home home = bbsHome(scratch);
    const fs::path boards = scratch.dir();
    const fs::path theirs = boards.parent_path() / "cosysop";
    makeDirectory(boards, 03775, kBbs, kBbsGroup);
    makeDirectory(boards / "www", 0755, kBbs, kBbs);
    writeFile(boards / "www" / kReport, kOldScreen, 0644, kBbs, kBbs);
    makeDirectory(boards / "board2", 03775, kBbs, kBbsGroup);
    writeFile(boards / "board2" / kHistory, encode(workedExampleDay()), 0664, kBbs, kBbsGroup);
    makeLink("../www/QX-HIST.ANS", boards / "board2" / kReport, kBbs, kBbsGroup);
    makeDirectory(theirs, 0755, kCosysop, kCosysop);
    makeDirectory(theirs / "www", 0755, kCosysop, kCosysop);
    makeLink(home.profile, theirs / "www" / kReport, kCosysop, kCosysop);
    auto options = optionsFor(GetParam().runner);
    options.in(boards / "board2");
    // Below a sticky boards' directory, the board's own link works.
    const auto own = run(scratch, options);
    ASSERT_EQ(own.status, 0) << own.out;
    ASSERT_EQ(readFile(boards / "www" / kReport), workedExampleScreen());
    // Below one the co-sysops rename in, it is refused.
    writeFile(boards / "www" / kReport, kOldScreen, 0644, kBbs, kBbs);
    ASSERT_EQ(::chmod(boards.c_str(), 02775), 0);
    expectRefused(run(scratch, options), kAtReport);
    EXPECT_EQ(readFile(boards / "www" / kReport), kOldScreen);

    ASSERT_EQ(renameAsCosysop(boards / "board2", theirs / "board2"), 0);
    ASSERT_EQ(
        actAs(kAsCosysop,
              [&] { return ::symlink((theirs / "board2").c_str(), (boards / "board2").c_str()); }),
        0);
    expectRefused(run(scratch, options), kAtReport);
    EXPECT_EQ(readFile(home.profile), kProfile);
    EXPECT_TRUE(fs::is_symlink(theirs / "www" / kReport));
    EXPECT_EQ(countEntries(theirs / "www"), 1u);
    EXPECT_EQ(countEntries(home.dir), 2u);
}

INSTANTIATE_TEST_SUITE_P(SharedBoards, AMovedBoardLeadsUpToNoLinkOfTheMovers,
                         ::testing::ValuesIn(kRunners), CaseName());

// A shared board made sticky (bbs:bbsgrp 3775): the co-sysop can no longer
// rename bbs's links, and bbs's own links to its history and screen work for
// bbs's run and root's.
TEST_P(ASharedStickyBoardKeepsItsOwnLinks, Case) {
    QXHIST_NEEDS_ROOT();
    QXHIST_NEEDS_ACCOUNTS();
    Scratch scratch;
    const fs::path data = scratch.dir().parent_path() / "bbsdata";
    makeDirectory(data, 0700, kBbs, kBbs);
    writeFile(data / kHistory, encode(workedExampleDay()), 0600, kBbs, kBbs);
    writeFile(data / kReport, kOldScreen, 0644, kBbs, kBbs);
    sharedBoard(scratch, true);
    fs::remove(scratch.path(kHistory));
    fs::remove(scratch.path(kReport));
    makeLink(data / kHistory, scratch.path(kHistory), kBbs, kBbsGroup);
    makeLink(data / kReport, scratch.path(kReport), kBbs, kBbsGroup);
    EXPECT_EQ(renameAsCosysop(scratch.path(kReport), scratch.path("QX-HIST.KEEP")), EPERM)
        << "the board is not sticky: the co-sysop could rename its links";
    const auto before = scratch.entries();

    const auto result = run(scratch, optionsFor(GetParam().runner));
    EXPECT_EQ(result.status, 0) << result.out;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(readFile(data / kReport), workedExampleScreen());
    EXPECT_EQ(scratch.entries(), before);
    EXPECT_TRUE(fs::is_symlink(scratch.path(kReport)));
    EXPECT_EQ(countEntries(data), 2u);
}

INSTANTIATE_TEST_SUITE_P(SharedBoards, ASharedStickyBoardKeepsItsOwnLinks,
                         ::testing::ValuesIn(kRunners), CaseName());

namespace {

// What the co-sysop hard-links into the board's shared directory, where the
// kernel lets him link what he may not read (fs.protected_hardlinks=0).
enum class Planted { profileAsReport, privateFileAsHistory };

struct PlantedCase {
    const char* name;
    Planted planted;
    Runner runner;
    bool sticky;     // he cannot remove bbs's file: the name is one the board lacks
    const char* at;  // the report's own location for a second name; the history's for one
};

const PlantedCase kPlanted[] = {
    {"bbs's .profile as the report, bbs's run", Planted::profileAsReport, Runner::bbs, false,
     kAtLinkedReport},
    {"bbs's .profile as the report, root's run", Planted::profileAsReport, Runner::root, false,
     kAtLinkedReport},
    {"bbs's private file as the history, bbs's run", Planted::privateFileAsHistory, Runner::bbs,
     false, kAtPlantedHistory},
    {"bbs's private file as the history, root's run", Planted::privateFileAsHistory, Runner::root,
     false, kAtPlantedHistory},
    {"bbs's .profile as the report of a sticky board, bbs's run", Planted::profileAsReport,
     Runner::bbs, true, kAtLinkedReport},
    {"bbs's .profile as the report of a sticky board, root's run", Planted::profileAsReport,
     Runner::root, true, kAtLinkedReport},
    {"bbs's private file as the history of a sticky board, bbs's run",
     Planted::privateFileAsHistory, Runner::bbs, true, kAtPlantedHistory},
    {"bbs's private file as the history of a sticky board, root's run",
     Planted::privateFileAsHistory, Runner::root, true, kAtPlantedHistory},
};

class AHardLinkPlantedInASharedBoardIsNeitherWrittenNorShown
    : public ::testing::TestWithParam<PlantedCase> {};

}  // namespace

// He puts a second name of bbs's file in place of the board's own (removed,
// where the board is not sticky; where it is, a name the board does not
// have yet); for the report, he writes a date into the board's history
// that would be a line of shell in .profile. Neither run writes the file or
// shows it.
TEST_P(AHardLinkPlantedInASharedBoardIsNeitherWrittenNorShown, Case) {
    QXHIST_NEEDS_ROOT();
    QXHIST_NEEDS_ACCOUNTS();
    const PlantedCase& c = GetParam();
    Scratch scratch;
    const Home home = bbsHome(scratch);
    sharedBoard(scratch, c.sticky);
    const bool report = c.planted == Planted::profileAsReport;
    const fs::path planted = scratch.path(report ? kReport : kHistory);
    const fs::path file = report ? home.profile : home.secret;
    if (c.sticky) {
        fs::remove(planted);
    }
    const ProtectedHardlinks unprotected("0");
    if (!unprotected.unavailable().empty()) {
        GTEST_SKIP() << unprotected.unavailable();
    }
    ASSERT_EQ(actAs(kAsCosysop,
                    [&] {
                        return (c.sticky || ::unlink(planted.c_str()) == 0)
                                   ? ::link(file.c_str(), planted.c_str())
                                   : -1;
                    }),
              0)
        << "the co-sysop could not plant the link";
    if (report) {
        writeFile(scratch.path(kHistory), encode(Day{"\n/srv/a;", {1, 2, 3, 4, 5, 6, 7, 8}}), 0664,
                  kBbs, kBbsGroup);
    }
    const auto before = scratch.entries();

    expectRefused(run(scratch, optionsFor(c.runner)), c.at);
    EXPECT_EQ(readFile(home.profile), kProfile);
    EXPECT_EQ(readFile(home.secret), kSecret);
    EXPECT_EQ(fs::hard_link_count(file), 2u);
    if (!report) {
        EXPECT_EQ(scratch.read(kReport), kOldScreen) << "the private file was shown";
    }
    EXPECT_EQ(scratch.entries(), before);
    EXPECT_EQ(countEntries(home.dir), 2u);
}

INSTANTIATE_TEST_SUITE_P(SharedBoards, AHardLinkPlantedInASharedBoardIsNeitherWrittenNorShown,
                         ::testing::ValuesIn(kPlanted), CaseName());

}  // namespace qxtest
