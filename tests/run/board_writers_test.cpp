// Who may write a board is read from what the kernel enforces: the
// directory's bits (with an ACL, its mask), its owner, and the way to it.
// Nobody can tell every member of a group, nor whom an ACL lets in by the
// bits alone; a history is shown only where every one of them may read it.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "boards.h"
#include "support.h"

namespace qxtest {

namespace fs = std::filesystem;

namespace {

// The board's user list: its last record's date is a password.
constexpr const char* kPrivateDate = "pw=sw0rd";
constexpr const char* kAtReport = "0000:0001";
constexpr const char* kAtHistory = "0000:0002";
constexpr const char* kAtHiddenHistory = "0000:0023";

std::string privateRecords() {
    return encode(
        std::vector<Day>{workedExampleDay(), Day{kPrivateDate, {9, 9, 9, 9, 9, 9, 9, 9}}});
}

bool setfaclMissing() {
    return ::system("setfacl --version >/dev/null 2>&1") != 0;
}

void expectRefused(const RunResult& result, const char* at) {
    EXPECT_TRUE(result.exited) << "signal " << result.status;
    EXPECT_EQ(result.status, 5) << result.out;
    EXPECT_EQ(result.out, std::string("Runtime error 005 at ") + at + ".\r\n");
}

// No file under `dir` that the co-sysop may read holds the private date.
void expectNothingPublished(const fs::path& dir) {
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (!entry.is_regular_file() || entry.is_symlink()) {
            continue;
        }
        const fs::path path = entry.path();
        if (actAs(kAsCosysop, [&] { return ::access(path.c_str(), R_OK); }) != 0) {
            continue;
        }
        EXPECT_EQ(readFile(path).find(kPrivateDate), std::string::npos)
            << path << " shows the private file to the co-sysop";
    }
}

// How others come to write a board whose bits say only its owner may.
enum class Sharing {
    userAcl,      // setfacl -m u:cosysop:rwx
    groupAcl,     // setfacl -m g:bbsgrp:rwx
    cosysopsOwn,  // cosysop:bbs 0755: his, with the board's group, which he is not in
};

struct SharedCase {
    const char* name;
    Sharing sharing;
    uid_t boardOwner;  // bbs, or root (root's board, root's run keeping its rights)
    Runner runner;
    const char* at;
};

const SharedCase kShared[] = {
    {"a user ACL entry, bbs's run", Sharing::userAcl, kBbs, Runner::bbs, kAtHiddenHistory},
    {"a user ACL entry, root's run", Sharing::userAcl, kBbs, Runner::root, kAtHiddenHistory},
    {"a group ACL entry, bbs's run", Sharing::groupAcl, kBbs, Runner::bbs, kAtHiddenHistory},
    {"a group ACL entry, root's run", Sharing::groupAcl, kBbs, Runner::root, kAtHiddenHistory},
    {"root's board, a user ACL entry, root's run", Sharing::userAcl, 0, Runner::root,
     kAtHiddenHistory},
    {"root's board, a group ACL entry, root's run", Sharing::groupAcl, 0, Runner::root,
     kAtHiddenHistory},
    {"the co-sysop's own directory, bbs's run", Sharing::cosysopsOwn, kBbs, Runner::bbs,
     kAtHiddenHistory},
    // Root takes on the directory's owner, the co-sysop, whom the kernel
    // itself keeps from the file.
    {"the co-sysop's own directory, root's run", Sharing::cosysopsOwn, kBbs, Runner::root,
     kAtHistory},
};

class AFileOfTheBoardsRenamedInIsNotShown : public ::testing::TestWithParam<SharedCase> {};

}  // namespace

// The co-sysop renames the board's user list (0640: its group reads it, he
// does not) over the history; neither run shows it.
TEST_P(AFileOfTheBoardsRenamedInIsNotShown, Case) {
    QXHIST_NEEDS_ROOT();
    QXHIST_NEEDS_ACCOUNTS();
    const SharedCase& c = GetParam();
    if (c.sharing != Sharing::cosysopsOwn && setfaclMissing()) {
        GTEST_SKIP() << "setfacl is not installed (Debian: acl)";
    }
    Scratch scratch;
    const uid_t owner = c.boardOwner;
    const gid_t group = owner == 0 ? 0 : kBbs;
    writeFile(scratch.path(kHistory), encode(workedExampleDay()), 0644, owner, group);
    writeFile(scratch.path(kReport), kOldScreen, 0644, owner, group);
    writeFile(scratch.path("USERS.DAT"), privateRecords(), 0640, owner, group);
    if (c.sharing == Sharing::cosysopsOwn) {
        makeDirectory(scratch.dir(), 0755, kCosysop, kBbs);
    } else {
        makeDirectory(scratch.dir(), 0755, owner, group);
        const std::string entry = c.sharing == Sharing::userAcl
                                      ? "u:" + std::to_string(kCosysop) + ":rwx"
                                      : "g:" + std::to_string(kBbsGroup) + ":rwx";
        ASSERT_EQ(::system(("setfacl -m " + entry + " " + scratch.dir().string()).c_str()), 0);
    }
    ASSERT_NE(actAs(kAsCosysop, [&] { return ::access(scratch.path("USERS.DAT").c_str(), R_OK); }),
              0)
        << "the co-sysop may read the user list himself";
    ASSERT_EQ(renameAsCosysop(scratch.path(kHistory), scratch.path("HISTORY.KEEP")), 0);
    ASSERT_EQ(renameAsCosysop(scratch.path("USERS.DAT"), scratch.path(kHistory)), 0);
    const auto before = scratch.entries();

    expectRefused(run(scratch, optionsFor(c.runner)), c.at);
    EXPECT_EQ(scratch.read(kReport), kOldScreen);
    EXPECT_EQ(scratch.read(kHistory), privateRecords());
    EXPECT_EQ(scratch.entries(), before);
    expectNothingPublished(scratch.dir().parent_path());
}

INSTANTIATE_TEST_SUITE_P(BoardWriters, AFileOfTheBoardsRenamedInIsNotShown,
                         ::testing::ValuesIn(kShared), CaseName());

namespace {

class AHardLinkLeftInAStickyBoardIsNotShown : public ::testing::TestWithParam<RunnerCase> {};

}  // namespace

// Where the kernel lets users hard-link what they may not read
// (fs.protected_hardlinks=0), a sticky board holds back no one: the co-sysop
// gives the board's user list a second name, HISTORY.DAT, while there is
// none, and waits. Once the board's software replaces the list by rename,
// his name is the old list's only one, of the board's user, with one link:
// neither the sticky bit nor the link count tells it from a history.
TEST_P(AHardLinkLeftInAStickyBoardIsNotShown, Case) {
    QXHIST_NEEDS_ROOT();
    QXHIST_NEEDS_ACCOUNTS();
    Scratch scratch;
    writeFile(scratch.path(kReport), kOldScreen, 0644, kBbs, kBbsGroup);
    writeFile(scratch.path("USERS.DAT"), privateRecords(), 0600, kBbs, kBbs);
    makeDirectory(scratch.dir(), 03775, kBbs, kBbsGroup);
    const ProtectedHardlinks unprotected("0");
    if (!unprotected.unavailable().empty()) {
        GTEST_SKIP() << unprotected.unavailable();
    }
    ASSERT_EQ(actAs(kAsCosysop,
                    [&] {
                        return ::link(scratch.path("USERS.DAT").c_str(),
                                      scratch.path(kHistory).c_str());
                    }),
              0);
    writeFile(scratch.path("USERS.NEW"), privateRecords(), 0600, kBbs, kBbs);
    fs::rename(scratch.path("USERS.NEW"), scratch.path("USERS.DAT"));
    ASSERT_EQ(fs::hard_link_count(scratch.path(kHistory)), 1U);
    const auto before = scratch.entries();

    expectRefused(run(scratch, optionsFor(GetParam().runner)), kAtHiddenHistory);
    EXPECT_EQ(scratch.read(kReport), kOldScreen);
    EXPECT_EQ(scratch.entries(), before);
    expectNothingPublished(scratch.dir().parent_path());
}

INSTANTIATE_TEST_SUITE_P(BoardWriters, AHardLinkLeftInAStickyBoardIsNotShown,
                         ::testing::ValuesIn(kRunners), CaseName());

namespace {

class AGroupOnlyTheProcessesHaveIsOthers : public ::testing::TestWithParam<RunnerCase> {};

}  // namespace

// The board's group lists nobody, and nobody has it as primary group, but a
// login module (pam_group, LDAP, SSSD) or gshadow's sg gives it to the
// co-sysop's processes: his link in place of the screen is not followed.
TEST_P(AGroupOnlyTheProcessesHaveIsOthers, Case) {
    QXHIST_NEEDS_ROOT();
    QXHIST_NEEDS_ACCOUNTS();
    constexpr gid_t kUnlisted = 1400;
    Scratch scratch;
    const Home home = bbsHome(scratch);
    writeFile(scratch.path(kHistory), encode(workedExampleDay()), 0664, kBbs, kUnlisted);
    writeFile(scratch.path(kReport), kOldScreen, 0664, kBbs, kUnlisted);
    makeDirectory(scratch.dir(), 02775, kBbs, kUnlisted);
    const RunOptions::Identity cosysop{kCosysop, kCosysop, {kCosysop, kUnlisted}};
    ASSERT_EQ(actAs(cosysop,
                    [&] {
                        return ::unlink(scratch.path(kReport).c_str()) == 0
                                   ? ::symlink(home.secret.c_str(), scratch.path(kReport).c_str())
                                   : -1;
                    }),
              0);
    RunOptions::Accounts accounts = kAccounts;
    accounts.group += "qxlogin:x:1400:\n";
    RunOptions options;
    options.withAccounts(accounts);
    if (GetParam().runner == Runner::bbs) {
        options.as(kAsBbs);
    }

    expectRefused(run(scratch, options), kAtReport);
    EXPECT_EQ(readFile(home.secret), kSecret);
    EXPECT_EQ(readFile(home.profile), kProfile);
    EXPECT_TRUE(fs::is_symlink(scratch.path(kReport)));
}

INSTANTIATE_TEST_SUITE_P(BoardWriters, AGroupOnlyTheProcessesHaveIsOthers,
                         ::testing::ValuesIn(kRunners), CaseName());

namespace {

// A board in a tree: board/ below tree/, each of an owner, group and mode,
// with the board's own links or a history of a given mode; then the one
// command that fixes it, after which the run completes.
enum class Holds { links, history };
enum class Fix { none, treeSticky, boardNotGroupWritable, historyReadable };

struct TreeCase {
    const char* name;
    gid_t treeGroup;  // the tree is root's
    unsigned treeMode;
    gid_t boardGroup;  // the board is bbs's
    unsigned boardMode;
    Holds holds;
    unsigned historyMode;
    const char* at;  // nullptr: complete
    Fix fix;
};

constexpr gid_t kStaff = 50;

const TreeCase kTrees[] = {
    {"root's 0755 tree, the board's links", 0, 0755, kBbs, 0755, Holds::links, 0600, nullptr,
     Fix::none},
    {"a bbs:bbsgrp 2775 board, a 0660 history", 0, 0755, kBbsGroup, 02775, Holds::history, 0660,
     nullptr, Fix::none},
    {"a root:staff 2775 tree, the board's links", kStaff, 02775, kBbs, 0755, Holds::links, 0600,
     kAtReport, Fix::treeSticky},
    {"a root:staff 2775 tree, a 0644 history", kStaff, 02775, kBbs, 0755, Holds::history, 0644,
     nullptr, Fix::none},
    {"a root:staff 2775 tree, a 0640 history", kStaff, 02775, kBbs, 0755, Holds::history, 0640,
     kAtHiddenHistory, Fix::historyReadable},
    {"a bbs:bbs 0775 board, its own links", 0, 0755, kBbs, 0775, Holds::links, 0600, kAtReport,
     Fix::boardNotGroupWritable},
};

struct TreeRun {
    TreeCase tree;
    Runner runner;
};

class ABoardInATree : public ::testing::TestWithParam<TreeRun> {};

std::vector<TreeRun> treeRuns() {
    std::vector<TreeRun> runs;
    for (const TreeCase& tree : kTrees) {
        runs.push_back({tree, Runner::bbs});
        runs.push_back({tree, Runner::root});
    }
    return runs;
}

struct TreeRunName {
    std::string operator()(const ::testing::TestParamInfo<TreeRun>& info) const {
        return testName(std::string(info.param.tree.name) +
                        (info.param.runner == Runner::bbs ? ", bbs's run" : ", root's run"));
    }
};

}  // namespace

TEST_P(ABoardInATree, Case) {
    QXHIST_NEEDS_ROOT();
    QXHIST_NEEDS_ACCOUNTS();
    const TreeCase& c = GetParam().tree;
    Scratch scratch;
    const fs::path tree = scratch.path("local");
    const fs::path board = tree / "board";
    makeDirectory(tree, c.treeMode, 0, c.treeGroup);
    makeDirectory(board, c.boardMode, kBbs, c.boardGroup);
    fs::path screen = board / kReport;
    if (c.holds == Holds::links) {
        makeDirectory(board / "data", 0755, kBbs, kBbs);
        writeFile(board / "data" / kHistory, encode(workedExampleDay()), c.historyMode, kBbs, kBbs);
        writeFile(board / "data" / "QX.ANS", kOldScreen, 0644, kBbs, kBbs);
        makeLink("data/HISTORY.DAT", board / kHistory, kBbs, kBbs);
        makeLink("data/QX.ANS", board / kReport, kBbs, kBbs);
        screen = board / "data" / "QX.ANS";
    } else {
        writeFile(board / kHistory, encode(workedExampleDay()), c.historyMode, kBbs, c.boardGroup);
        writeFile(board / kReport, kOldScreen, 0644, kBbs, c.boardGroup);
    }
    auto options = optionsFor(GetParam().runner);
    options.in(board);

    const auto result = run(scratch, options);
    if (c.at == nullptr) {
        EXPECT_EQ(result.status, 0) << result.out;
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(readFile(screen), workedExampleScreen());
        return;
    }
    expectRefused(result, c.at);
    EXPECT_EQ(readFile(screen), kOldScreen);
    switch (c.fix) {
        case Fix::treeSticky:
            ASSERT_EQ(::chmod(tree.c_str(), c.treeMode | S_ISVTX), 0);
            break;
        case Fix::boardNotGroupWritable:
            ASSERT_EQ(::chmod(board.c_str(), c.boardMode & ~S_IWGRP), 0);
            break;
        case Fix::historyReadable:
            ASSERT_EQ(::chmod((board / kHistory).c_str(), c.historyMode | S_IROTH), 0);
            break;
        case Fix::none:
            break;
    }
    const auto fixed = run(scratch, options);
    EXPECT_EQ(fixed.status, 0) << fixed.out;
    EXPECT_EQ(readFile(screen), workedExampleScreen());
}

INSTANTIATE_TEST_SUITE_P(BoardWriters, ABoardInATree, ::testing::ValuesIn(treeRuns()),
                         TreeRunName());

}  // namespace qxtest
