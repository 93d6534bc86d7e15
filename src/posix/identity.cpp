// Who the run acts as, and the links a root run that keeps its rights may
// follow.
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

// Root in its own directory follows a symbolic link only when root owns it,
// so that nobody can point a root run at another file: every link on the way
// to `name`, in its directories too, is checked, and the name returned has
// no link left in it. The open that follows refuses a link that appears at
// its end meanwhile.
Error followRootsLinks(const Runner& runner, const char* name, char (&out)[PATH_MAX],
                       const char*& resolved) {
    resolved = name;
    if (!runner.keepsRootRights) {
        return 0;
    }
    // `out` is what has been resolved; `rest` what is still to walk.
    char rest[PATH_MAX];
    char next[PATH_MAX];
    PathBuilder todo(rest);
    PathBuilder done(out);
    if (!todo.add(name)) {
        return ENAMETOOLONG;
    }
    if (name[0] == '/') {
        done.add("/");
    }
    std::size_t at = 0;
    for (int links = 0;;) {
        while (rest[at] == '/') {
            ++at;
        }
        if (rest[at] == '\0') {
            resolved = out;
            return 0;
        }
        const std::size_t length = std::strcspn(rest + at, "/");
        const char* component = rest + at;
        at += length;
        if (length == 1 && component[0] == '.') {
            continue;
        }
        const std::size_t before = std::strlen(out);
        const bool needsSlash = before > 0 && out[before - 1] != '/';
        if ((needsSlash && !done.add("/")) || !done.add(component, length)) {
            return ENAMETOOLONG;
        }
        struct stat info {};
        if (::lstat(out, &info) != 0) {
            if (errno != ENOENT) {
                return lastError();
            }
            continue;  // missing: the open says what that means
        }
        if (!S_ISLNK(info.st_mode)) {
            continue;
        }
        if (info.st_uid != 0) {
            return EACCES;
        }
        if (++links > 40) {
            return ELOOP;
        }
        char target[PATH_MAX];
        const ssize_t n = ::readlink(out, target, sizeof target - 1);
        if (n < 0) {
            return lastError();
        }
        target[n] = '\0';
        // The link's target goes in its place, ahead of what was still to walk.
        PathBuilder joined(next);
        if (!joined.add(target) || !joined.add("/") || !joined.add(rest + at)) {
            return ENAMETOOLONG;
        }
        std::memcpy(rest, next, sizeof rest);
        at = 0;
        done.truncate(target[0] == '/' ? 0 : before);
        if (target[0] == '/') {
            done.add("/");
        }
    }
}

}  // namespace platform::port
