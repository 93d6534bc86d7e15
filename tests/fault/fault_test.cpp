// Fault injection: every checked operation made to fail in turn by the
// preloaded helper (nth_call.cpp), one test per operation.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "checks.h"
#include "long_history.h"
#include "support.h"

namespace qxtest {

using platform::Check;

namespace {

// The environment that fails the nth `call` on `file` (0: every one) through
// the preloaded `helper`, logging each call it sees to `log`.
std::vector<std::string> injecting(const std::string& helper, const std::string& call,
                                   const std::string& file, int nth, int error,
                                   const std::filesystem::path& log) {
    return {
        preloading(helper),
        "QXFAULT_CALL=" + call,
        "QXFAULT_FILE=" + file,
        "QXFAULT_NTH=" + std::to_string(nth),
        "QXFAULT_ERRNO=" + std::to_string(error),
        "QXFAULT_LOG=" + log.string(),
    };
}

// How the board looks before the run, and who runs it. Root in its own
// directory never writes in place; the board's user, with a hard-linked
// report, always does. A linked report is a link to screens/QX-HIST.ANS,
// which the run follows. The user's report is the board's user's own, so
// that the new file needs no other owner; another's report, in root's
// board, is that user's, so that root's new file needs one.
enum class Board { report, noReport, hardLinkedForUser, linkedReport, usersReport, othersReport };
// What the report holds afterwards.
enum class After { old, fresh, empty, missing };

struct OperationCase {
    const char* name;
    const char* call;
    const char* file;  // HISTORY.DAT, QX-HIST.ANS, temporary, directory or parent
    // Counted per call and file, so a row depends on how often the program makes that call before
    // the point it tests. One more fstat of QX-HIST.ANS early in a run would shift each later row
    // that counts them. The value 100 is reserved for a call that never comes: the test then does
    // not ask for a logged hit.
    int nth;           // 0: every call
    // Also selects the word the log line must end with: "short" for 0, "failed" for an errno
    // value.
    int error;         // 0 with read or write: short calls
    Board board;
    // A non-zero value is checked as the exit status and, narrowed to eight bits, as the number in
    // the printed message, so it has to lie between 1 and 255.
    int status;   // 0: a complete run
    // Read only when status is not 0. It separates failures that share a number: status 162 is
    // expected from the identity check, the report lookup and the scan's size check alike.
    Check where;  // for a failed run
    // Independent of status: a run that fails late, such as at the directory sync after the
    // rename, has already put the new screen in place and is expected to leave it fresh.
    After after;
    bool rootOnly = false;   // a call only a root run makes
    bool noUnnamed = false;  // a file system without unnamed files: the named route
};

// The where field needs some value even in a row that never reads it. Use this only with status 0;
// in a failing row it would demand the location of probeCreate.
constexpr Check none = Check::probeCreate;  // unused for complete runs

// The fixture holds no state. Whatever a case needs is a local of the test body, so the cases
// share nothing through it and can run alone or in any order.
class EachCheckedOperationFailsWithItsNumberAndLocation
    : public ::testing::TestWithParam<OperationCase> {};

}  // namespace

TEST_P(EachCheckedOperationFailsWithItsNumberAndLocation, Case) {
    const OperationCase& c = GetParam();
    if (c.rootOnly && ::geteuid() != 0) {
        GTEST_SKIP() << "only a root run makes this call, and the suite is not root";
    }
    const std::string history = longHistory();
    Scratch scratch;
    scratch.write(kHistory, history);
    std::set<std::string> entries = kBoth;
    RunOptions options;
    if (c.board != Board::noReport) {
        scratch.write(kReport, kOldScreen, 0666);
    }
    if (c.board == Board::linkedReport) {
        std::filesystem::create_directory(scratch.path("screens"));
        std::filesystem::permissions(scratch.path("screens"), std::filesystem::perms(0777));
        std::filesystem::rename(scratch.path(kReport), scratch.path("screens/QX-HIST.ANS"));
        std::filesystem::create_symlink("screens/QX-HIST.ANS", scratch.path(kReport));
        entries.insert("screens");
    }
    if (c.board == Board::hardLinkedForUser) {
        std::filesystem::create_hard_link(scratch.path(kReport), scratch.path("TODAY.ANS"));
        entries.insert("TODAY.ANS");
        options.asUnprivileged();
    }
    if (c.board == Board::othersReport) {
        ASSERT_EQ(::chown(scratch.path(kReport).c_str(), 65534, 65534), 0);
    }
    if (c.board == Board::usersReport) {
        if (::geteuid() == 0) {
            ASSERT_EQ(::chown(scratch.path(kReport).c_str(), 65534, 65534), 0);
        }
        options.asUnprivileged();
    }
    // Made beforehand, so that a run as another user can append to it.
    const auto log = scratch.dir().parent_path() / "calls";
    std::ofstream(log).close();
    std::filesystem::permissions(log, std::filesystem::perms(0666));
    options.withEnvironment(
        injecting(scratch.reachable(QXHIST_NTH_CALL_PRELOAD), c.call, c.file, c.nth, c.error, log));
    if (c.noUnnamed) {
        options.withEnvironmentEntry("QXFAULT_NO_UNNAMED=1");
    }
    const auto result = run(scratch, options);
    ASSERT_TRUE(result.exited) << "signal " << result.status;
    EXPECT_EQ(result.status, c.status) << result.out << result.err;
    EXPECT_EQ(result.err, "");

    // The fault reached the program: a case whose call the run no longer
    // makes must not pass as a complete run. (The complete in-place run
    // names a call that never comes, to show the route alone.)
    std::ifstream calls(log);
    const std::string injected = std::string(c.call) + " " + c.file + " ";
    const std::string mark = c.error == 0 ? " short" : " failed";
    int hits = 0;
    for (std::string line; std::getline(calls, line);) {
        if (line.starts_with(injected) && line.ends_with(mark) &&
            (c.nth == 0 || line == injected + std::to_string(c.nth) + mark)) {
            ++hits;
        }
    }
    if (c.nth != 100) {
        EXPECT_GE(hits, 1) << "no " << c.call << " on " << c.file << " failed";
    }

    if (c.status == 0) {
        EXPECT_EQ(result.out, "");
    } else {
        char buffer[platform::kFailureMessageSize];
        const auto message = platform::formatFailure(static_cast<std::uint8_t>(c.status),
                                                     platform::locationOf(c.where), buffer);
        EXPECT_EQ(result.out, std::string(message.data(), message.size()));
    }
    if (c.after == After::missing) {
        EXPECT_EQ(scratch.entries(), std::set<std::string>{kHistory});
        return;
    }
    const std::string expected = c.after == After::old     ? kOldScreen
                                 : c.after == After::fresh ? workedExampleScreen()
                                                           : "";
    EXPECT_EQ(scratch.read(kReport), expected);
    if (c.board == Board::hardLinkedForUser) {
        EXPECT_EQ(scratch.read("TODAY.ANS"), expected);
    }
    EXPECT_EQ(scratch.entries(), entries);
}

namespace {

// One row per failure point, grouped by the part of the run that reaches it.
// clang-format off
const OperationCase kOperations[] = {
    // Start-up and the probe. The report is opened first by the probe,
    // then (when it existed) for writing, or (when not) to be created.
    OperationCase{.name = "board's owner unknown", .call = "stat", .file = "directory",
                  .nth = 1, .error = EIO, .board = Board::report, .status = 162,
                  .where = Check::runner, .after = After::old, .rootOnly = true},
    OperationCase{.name = "probe open refused: run goes on", .call = "open",
                  .file = "QX-HIST.ANS", .nth = 1, .error = EACCES, .board = Board::report,
                  .status = 0, .where = none, .after = After::fresh},
    OperationCase{.name = "probe creation refused", .call = "open", .file = "QX-HIST.ANS",
                  .nth = 2, .error = EACCES, .board = Board::noReport, .status = 5,
                  .where = Check::probeCreate, .after = After::missing},
    OperationCase{.name = "probe creation: directory gone", .call = "open",
                  .file = "QX-HIST.ANS", .nth = 2, .error = ENOENT, .board = Board::noReport,
                  .status = 3, .where = Check::probeCreate, .after = After::missing},
    OperationCase{.name = "probe's link check: I/O error", .call = "fstat",
                  .file = "QX-HIST.ANS", .nth = 1, .error = EIO, .board = Board::linkedReport,
                  .status = 162, .where = Check::probeCreate, .after = After::old},
    OperationCase{.name = "probe's link unreadable: I/O error", .call = "readlink",
                  .file = "QX-HIST.ANS", .nth = 1, .error = EIO, .board = Board::linkedReport,
                  .status = 162, .where = Check::probeCreate, .after = After::old},
    OperationCase{.name = "probe's way: too many files", .call = "open", .file = "directory",
                  .nth = 1, .error = EMFILE, .board = Board::linkedReport, .status = 4,
                  .where = Check::probeCreate, .after = After::old},
    // The way up from the board, looked at by `..` handles: a step that
    // cannot be looked at counts as a directory others rename in, which
    // still shows a history all may read, and follows no link.
    OperationCase{.name = "way up unknown: a plain board still runs", .call = "open",
                  .file = "parent", .nth = 1, .error = EMFILE, .board = Board::report,
                  .status = 0, .where = none, .after = After::fresh},
    OperationCase{.name = "way up unknown: no link followed", .call = "open", .file = "parent",
                  .nth = 1, .error = EMFILE, .board = Board::linkedReport, .status = 5,
                  .where = Check::probeCreate, .after = After::old},
    OperationCase{.name = "way up unlooked at: no link followed", .call = "fstat",
                  .file = "parent", .nth = 1, .error = EIO, .board = Board::linkedReport,
                  .status = 5, .where = Check::probeCreate, .after = After::old},
    // The history.
    OperationCase{.name = "history open: too many files", .call = "open", .file = "HISTORY.DAT",
                  .nth = 1, .error = EMFILE, .board = Board::report, .status = 4,
                  .where = Check::historyOpen, .after = After::old},
    OperationCase{.name = "history open: I/O error", .call = "open", .file = "HISTORY.DAT",
                  .nth = 1, .error = EIO, .board = Board::report, .status = 162,
                  .where = Check::historyOpen, .after = After::old},
    // In a board only its user and root may write, a file is looked at by
    // its name before it is opened, and its type is what that look saw.
    OperationCase{.name = "history's look: I/O error", .call = "lstat", .file = "HISTORY.DAT",
                  .nth = 1, .error = EIO, .board = Board::report, .status = 162,
                  .where = Check::historyOpen, .after = After::old},
    OperationCase{.name = "probe close: I/O error", .call = "close", .file = "QX-HIST.ANS",
                  .nth = 1, .error = EIO, .board = Board::report, .status = 160,
                  .where = Check::probeClose, .after = After::old},
    // Choosing the route.
    OperationCase{.name = "report lookup: I/O error", .call = "lstat", .file = "QX-HIST.ANS",
                  .nth = 2, .error = EIO, .board = Board::report, .status = 162,
                  .where = Check::reportLookup, .after = After::old},
    OperationCase{.name = "report lookup, the link's target: I/O error", .call = "fstat",
                  .file = "QX-HIST.ANS", .nth = 4, .error = EIO, .board = Board::linkedReport,
                  .status = 162, .where = Check::reportLookup, .after = After::old},
    OperationCase{.name = "directory: too many files", .call = "open", .file = "directory",
                  .nth = 1, .error = EMFILE, .board = Board::report, .status = 4,
                  .where = Check::reportLookup, .after = After::old},
    OperationCase{.name = "directory unreadable: not synced, run goes on", .call = "open",
                  .file = "directory", .nth = 1, .error = EACCES, .board = Board::report,
                  .status = 0, .where = none, .after = After::fresh},
    OperationCase{.name = "report open for writing refused", .call = "open",
                  .file = "QX-HIST.ANS", .nth = 2, .error = EACCES, .board = Board::report,
                  .status = 5, .where = Check::reportOpen, .after = After::old},
    OperationCase{.name = "probe's look: I/O error", .call = "lstat", .file = "QX-HIST.ANS",
                  .nth = 1, .error = EIO, .board = Board::report, .status = 162,
                  .where = Check::probeCreate, .after = After::old},
    OperationCase{.name = "temporary file: disk full", .call = "open", .file = "temporary",
                  .nth = 1, .error = ENOSPC, .board = Board::report, .status = 101,
                  .where = Check::tempCreate, .after = After::old},
    OperationCase{.name = "temporary file: too many files", .call = "open", .file = "temporary",
                  .nth = 1, .error = EMFILE, .board = Board::report, .status = 4,
                  .where = Check::tempCreate, .after = After::old},
    OperationCase{.name = "no unnamed files here: a named one, run goes on", .call = "open",
                  .file = "temporary", .nth = 1, .error = EOPNOTSUPP, .board = Board::report,
                  .status = 0, .where = none, .after = After::fresh},
    OperationCase{.name = "no temporary file allowed, root may not write in place",
                  .call = "open", .file = "temporary", .nth = 1, .error = EACCES,
                  .board = Board::report, .status = 5, .where = Check::noRoute,
                  .after = After::old, .rootOnly = true},
    // The old report's owner and mode are its type check's; the new file's
    // own are looked at.
    OperationCase{.name = "temporary file's owner unknown: I/O error", .call = "fstat",
                  .file = "temporary", .nth = 1, .error = EIO, .board = Board::report,
                  .status = 162, .where = Check::tempOwner, .after = After::old},
    OperationCase{.name = "temporary file's mode: I/O error", .call = "fchmod",
                  .file = "temporary", .nth = 1, .error = EIO, .board = Board::report,
                  .status = 162, .where = Check::tempOwner, .after = After::old},
    // A file system that keeps no modes (FAT) refuses them: written in place.
    OperationCase{.name = "temporary file's mode refused: written in place", .call = "fchmod",
                  .file = "temporary", .nth = 1, .error = EPERM, .board = Board::usersReport,
                  .status = 0, .where = none, .after = After::fresh},
    OperationCase{.name = "temporary file's owner: no owners here, root may not write in place",
                  .call = "fchown", .file = "temporary", .nth = 1, .error = ENOSYS,
                  .board = Board::othersReport, .status = 5, .where = Check::noRoute,
                  .after = After::old, .rootOnly = true},
    OperationCase{.name = "temporary file's owner: I/O error", .call = "fchown",
                  .file = "temporary", .nth = 1, .error = EIO, .board = Board::othersReport,
                  .status = 162, .where = Check::tempOwner, .after = After::old, .rootOnly = true},
    OperationCase{.name = "temporary file's mode not supported: written in place",
                  .call = "fchmod", .file = "temporary", .nth = 1, .error = EOPNOTSUPP,
                  .board = Board::usersReport, .status = 0, .where = none, .after = After::fresh},
    OperationCase{.name = "temporary file's mode refused, root may not write in place",
                  .call = "fchmod", .file = "temporary", .nth = 1, .error = EPERM,
                  .board = Board::report, .status = 5, .where = Check::noRoute,
                  .after = After::old, .rootOnly = true},
    OperationCase{.name = "attributes: I/O error", .call = "listxattr", .file = "QX-HIST.ANS",
                  .nth = 1, .error = EIO, .board = Board::report, .status = 162,
                  .where = Check::tempOwner, .after = After::old},
    OperationCase{.name = "attributes too many to copy, root may not write in place",
                  .call = "listxattr", .file = "QX-HIST.ANS", .nth = 1, .error = ERANGE,
                  .board = Board::report, .status = 5, .where = Check::noRoute,
                  .after = After::old, .rootOnly = true},
    // Without unnamed files, the named temporary file is made at the end.
    OperationCase{.name = "named at the end: I/O error", .call = "open", .file = "temporary",
                  .nth = 1, .error = EIO, .board = Board::report, .status = 162,
                  .where = Check::tempCreateLate, .after = After::old, .noUnnamed = true},
    OperationCase{.name = "named at the end: refused, root may not write in place",
                  .call = "open", .file = "temporary", .nth = 1, .error = EACCES,
                  .board = Board::report, .status = 5, .where = Check::noRoute,
                  .after = After::old, .rootOnly = true, .noUnnamed = true},
    OperationCase{.name = "named at the end: no modes here, written in place", .call = "fchmod",
                  .file = "temporary", .nth = 1, .error = ENOSYS, .board = Board::usersReport,
                  .status = 0, .where = none, .after = After::fresh, .noUnnamed = true},
    // After the scan the old report's owner is looked at again.
    OperationCase{.name = "named at the end: old report's owner: I/O error", .call = "fstat",
                  .file = "QX-HIST.ANS", .nth = 1, .error = EIO, .board = Board::report,
                  .status = 162, .where = Check::tempOwner, .after = After::old,
                  .noUnnamed = true},
    OperationCase{.name = "named at the end: its mode fails", .call = "fchmod",
                  .file = "temporary", .nth = 1, .error = EIO, .board = Board::report,
                  .status = 162, .where = Check::tempOwner, .after = After::old, .noUnnamed = true},
    OperationCase{.name = "named at the end: disk full", .call = "write", .file = "temporary",
                  .nth = 1, .error = ENOSPC, .board = Board::report, .status = 101,
                  .where = Check::tempWrite, .after = After::old, .noUnnamed = true},
    OperationCase{.name = "named at the end: every write short", .call = "write",
                  .file = "temporary", .nth = 0, .error = 0, .board = Board::report,
                  .status = 0, .where = none, .after = After::fresh, .noUnnamed = true},
    OperationCase{.name = "named at the end: fsync fails", .call = "fsync", .file = "temporary",
                  .nth = 1, .error = EIO, .board = Board::report, .status = 160,
                  .where = Check::tempSync, .after = After::old, .noUnnamed = true},
    OperationCase{.name = "named at the end: rename fails", .call = "rename",
                  .file = "QX-HIST.ANS", .nth = 1, .error = EIO, .board = Board::report,
                  .status = 160, .where = Check::replace, .after = After::old, .noUnnamed = true},
    // The scan and the writes.
    // The size before the first block is the type check's; full blocks need
    // none: the next comes after the short last block.
    OperationCase{.name = "size after the last block", .call = "fstat", .file = "HISTORY.DAT",
                  .nth = 1, .error = EOVERFLOW, .board = Board::report, .status = 162,
                  .where = Check::scanSize, .after = After::old},
    // Where the data is, asked before the first block: a failure is the
    // read's; a file system that cannot tell has its history read whole.
    OperationCase{.name = "finding the data: I/O error", .call = "lseek", .file = "HISTORY.DAT",
                  .nth = 1, .error = EIO, .board = Board::report, .status = 161,
                  .where = Check::scanRead, .after = After::old},
    OperationCase{.name = "holes unknown: read whole", .call = "lseek", .file = "HISTORY.DAT",
                  .nth = 1, .error = EINVAL, .board = Board::report, .status = 0,
                  .where = none, .after = After::fresh},
    OperationCase{.name = "first read: I/O error", .call = "read", .file = "HISTORY.DAT",
                  .nth = 1, .error = EIO, .board = Board::report, .status = 161,
                  .where = Check::scanRead, .after = After::old},
    OperationCase{.name = "later read: I/O error", .call = "read", .file = "HISTORY.DAT",
                  .nth = 3, .error = EIO, .board = Board::report, .status = 161,
                  .where = Check::scanRead, .after = After::old},
    OperationCase{.name = "every read short", .call = "read", .file = "HISTORY.DAT", .nth = 0,
                  .error = 0, .board = Board::report, .status = 0, .where = none,
                  .after = After::fresh},
    // The full blocks go in one write, the last block in another.
    OperationCase{.name = "first block: disk full", .call = "write", .file = "temporary",
                  .nth = 1, .error = ENOSPC, .board = Board::report, .status = 101,
                  .where = Check::reportWrite, .after = After::old},
    OperationCase{.name = "first block: quota", .call = "write", .file = "temporary", .nth = 1,
                  .error = EDQUOT, .board = Board::report, .status = 101,
                  .where = Check::reportWrite, .after = After::old},
    OperationCase{.name = "every write short", .call = "write", .file = "temporary", .nth = 0,
                  .error = 0, .board = Board::report, .status = 0, .where = none,
                  .after = After::fresh},
    OperationCase{.name = "history close: I/O error", .call = "close", .file = "HISTORY.DAT",
                  .nth = 1, .error = EIO, .board = Board::report, .status = 160,
                  .where = Check::historyClose, .after = After::old},
    OperationCase{.name = "last block: I/O error", .call = "write", .file = "temporary",
                  .nth = 2, .error = EIO, .board = Board::report, .status = 160,
                  .where = Check::streamFlush, .after = After::old},
    // Putting the screen in place by rename.
    OperationCase{.name = "fsync: I/O error", .call = "fsync", .file = "temporary", .nth = 1,
                  .error = EIO, .board = Board::report, .status = 160, .where = Check::tempSync,
                  .after = After::old},
    OperationCase{.name = "fsync: disk full, no report before", .call = "fsync",
                  .file = "temporary", .nth = 1, .error = ENOSPC, .board = Board::noReport,
                  .status = 101, .where = Check::tempSync, .after = After::empty},
    // Flushed again once named (Btrfs in Linux 6.1 keeps nothing of the
    // first flush): the old screen stays, the named file goes.
    OperationCase{.name = "flushed again once named: I/O error", .call = "fsync",
                  .file = "temporary", .nth = 2, .error = EIO, .board = Board::report,
                  .status = 160, .where = Check::tempSyncNamed, .after = After::old},
    OperationCase{.name = "flushed again once named: disk full, no report before",
                  .call = "fsync", .file = "temporary", .nth = 2, .error = ENOSPC,
                  .board = Board::noReport, .status = 101, .where = Check::tempSyncNamed,
                  .after = After::empty},
    OperationCase{.name = "naming the temporary file: I/O error", .call = "link",
                  .file = "temporary", .nth = 1, .error = EIO, .board = Board::report,
                  .status = 160, .where = Check::tempName, .after = After::old},
    OperationCase{.name = "naming refused, root may not write in place", .call = "link",
                  .file = "temporary", .nth = 1, .error = EPERM, .board = Board::report,
                  .status = 5, .where = Check::replaceBarred, .after = After::old, .rootOnly = true},
    OperationCase{.name = "temporary file close: disk full", .call = "close",
                  .file = "temporary", .nth = 1, .error = ENOSPC, .board = Board::report,
                  .status = 101, .where = Check::tempClose, .after = After::old},
    OperationCase{.name = "rename refused, root may not write in place", .call = "rename",
                  .file = "QX-HIST.ANS", .nth = 1, .error = EBUSY, .board = Board::report,
                  .status = 5, .where = Check::replaceBarred, .after = After::old, .rootOnly = true},
    OperationCase{.name = "rename: I/O error", .call = "rename", .file = "QX-HIST.ANS",
                  .nth = 1, .error = EIO, .board = Board::report, .status = 160,
                  .where = Check::replace, .after = After::old},
    OperationCase{.name = "directory sync: I/O error after the rename", .call = "fsync",
                  .file = "directory", .nth = 1, .error = EIO, .board = Board::report,
                  .status = 160, .where = Check::directorySync, .after = After::fresh},
    // Writing in place: the user's hard-linked report.
    OperationCase{.name = "in place: complete", .call = "fstat", .file = "HISTORY.DAT",
                  .nth = 100, .error = EIO, .board = Board::hardLinkedForUser, .status = 0,
                  .where = none, .after = After::fresh},
    OperationCase{.name = "in place: disk full", .call = "write", .file = "QX-HIST.ANS",
                  .nth = 1, .error = ENOSPC, .board = Board::hardLinkedForUser, .status = 101,
                  .where = Check::inPlaceWrite, .after = After::old},
    OperationCase{.name = "in place: every write short", .call = "write", .file = "QX-HIST.ANS",
                  .nth = 0, .error = 0, .board = Board::hardLinkedForUser, .status = 0,
                  .where = none, .after = After::fresh},
    OperationCase{.name = "in place: trimming fails", .call = "ftruncate",
                  .file = "QX-HIST.ANS", .nth = 1, .error = EIO,
                  .board = Board::hardLinkedForUser, .status = 160, .where = Check::inPlaceTrim,
                  .after = After::fresh},
    OperationCase{.name = "in place: fsync fails", .call = "fsync", .file = "QX-HIST.ANS",
                  .nth = 1, .error = EIO, .board = Board::hardLinkedForUser, .status = 160,
                  .where = Check::inPlaceSync, .after = After::fresh},
    OperationCase{.name = "in place: close fails", .call = "close", .file = "QX-HIST.ANS",
                  .nth = 2, .error = EIO, .board = Board::hardLinkedForUser, .status = 160,
                  .where = Check::inPlaceClose, .after = After::fresh}
};
// clang-format on

}  // namespace

INSTANTIATE_TEST_SUITE_P(Faults, EachCheckedOperationFailsWithItsNumberAndLocation,
                         ::testing::ValuesIn(kOperations), CaseName());

}  // namespace qxtest
