// Who the run acts as.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "posix.h"

namespace platform::port {

Got<Runner> takeOnBoard() {
    if (::geteuid() != 0) {
        return {};
    }
    struct stat board {};
    if (::stat(".", &board) != 0) {
        return {{}, lastError()};
    }
    if (board.st_uid == 0) {
        return {.value = {.keepsRootRights = true}};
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
    if (looked != 0) {
        return {{}, looked};
    }
    if (found == nullptr) {
        return {{}, EACCES};
    }
    if (::initgroups(account.pw_name, account.pw_gid) != 0 ||
        ::setresgid(account.pw_gid, account.pw_gid, account.pw_gid) != 0 ||
        ::setresuid(board.st_uid, board.st_uid, board.st_uid) != 0) {
        return {{}, lastError()};
    }
    return {};
}

}  // namespace platform::port
