// Who the run acts as.
#include <grp.h>
#include <pwd.h>
#include <shadow.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

#include "linux.h"
#include "trust.h"

namespace platform::port {
namespace {

// As su's account check (pam_unix) judges it: expired from the day the
// shadow entry names (-1 is none), or once the password has been out of date
// for longer than its inactive days. A locked password, one out of date or a
// nologin shell does not matter, as the run asks for no password and starts
// no shell: board accounts made with adduser --system have a locked one and
// nologin. An account with no shadow entry, or a system with no shadow
// file, has no expiry date to keep.
Error checkExpiry(const char* name, bool& expired) {
    static char shadowText[4096];  // static, as the account's text is
    struct spwd entry {};
    struct spwd* found = nullptr;
    const int looked = ::getspnam_r(name, &entry, shadowText, sizeof shadowText, &found);
    if (found == nullptr) {
        return looked == 0 || looked == ENOENT ? 0 : looked;
    }
    constexpr std::time_t kDay = 24 * 60 * 60;
    const long today = static_cast<long>(std::time(nullptr) / kDay);
    expired = entry.sp_expire >= 0 && today >= entry.sp_expire;
    // A change date of 0 asks for a new password, and one in the future has
    // not aged: neither expires the account.
    const long aged = today - entry.sp_lstchg;
    if (entry.sp_lstchg > 0 && aged >= 0 && entry.sp_max >= 0 && entry.sp_inact >= 0) {
        expired = expired || (aged > entry.sp_max && aged > entry.sp_inact &&
                              aged > entry.sp_max + entry.sp_inact);
    }
    return expired ? EACCES : 0;
}

}  // namespace

Vetted<Runner> findRunner() {
    // One result, filled as the run learns who it is. The working directory
    // is looked at once, here, and the walks judge names in it by what this
    // saw.
    Vetted<Runner> runner;
    RunnerFacts& facts = runner.value.facts;
    facts.user = ::geteuid();
    facts.directoryKnown = ::stat(".", &facts.directory) == 0;
    const struct stat& board = facts.directory;
    if (facts.user != 0) {
        // One that cannot be looked at is the walks' to report.
        runner.value.reachedThroughOthers = wayUpLetsOthersIn(facts);
        return runner;
    }
    if (!facts.directoryKnown) {
        runner.error = lastError();
        return runner;
    }
    if (board.st_uid == 0) {
        runner.value.keepsRootRights = true;
        runner.value.reachedThroughOthers = wayUpLetsOthersIn(facts);
        return runner;
    }
    // As su does: the owner's own groups from the account database, set
    // while we still may. Not the directory's group, which the owner need not
    // be in (a board chowned to its user keeps group root). An owner without
    // an account has no groups anyone can tell: such a run is refused, as su
    // refuses an unknown user.
    static char accountText[16384];  // static: the run's stack stays small
    struct passwd account {};
    struct passwd* found = nullptr;
    const int looked =
        ::getpwuid_r(board.st_uid, &account, accountText, sizeof accountText, &found);
    if (looked != 0 || found == nullptr) {
        runner.error = looked != 0 ? looked : EACCES;
        return runner;
    }
    bool expired = false;
    if (const Error unreadable = checkExpiry(account.pw_name, expired); unreadable != 0) {
        runner.error = unreadable;
        runner.denied = {Check::accountExpired,
                         errorNumber(unreadable, ioOf(Check::accountExpired))};
        return runner;
    }
    // The way up is looked at while root may still see every step of it,
    // and judged for the user the run becomes.
    facts.user = board.st_uid;
    runner.value.reachedThroughOthers = wayUpLetsOthersIn(facts);
    if (::initgroups(account.pw_name, account.pw_gid) != 0 ||
        ::setresgid(account.pw_gid, account.pw_gid, account.pw_gid) != 0 ||
        ::setresuid(board.st_uid, board.st_uid, board.st_uid) != 0) {
        runner.error = lastError();
    }
    return runner;
}

}  // namespace platform::port
