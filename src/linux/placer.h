// The rule by which a name is believed by its place, for the walk
// (path_walk.cpp) and its tests: what a directory's bits and owner let
// others put there, and what that makes of a link or a second name in it.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "trust.h"

namespace platform::port {

class Placer {
  public:
    explicit Placer(uid_t runner = ::geteuid()) : runner_(runner) {}
    // The directory `info` describes, judged by its bits and owner alone.
    Place judge(const struct stat& info) const;
    // An entry named in `from`, or (`up`) the directory `from` was entered
    // from, which `info` is the parent of: the place it becomes.
    Place enter(const Place& from, const struct stat& info, bool up) const;
    // `place`, entered through a name others could have put there.
    static Place asReachedThroughOthers(const Place& place);
    // A symbolic link in `in` may be followed (0), or EACCES.
    Error mayFollow(const Place& in, const struct stat& link, bool rootRights);
    // A file whose second name in `in` may have been put there by others.
    bool planted(const Place& in, const struct stat& file);
    // Those who could have put `file` (opened as `fd`; by its bits alone
    // when fd < 0) in `in`, by a rename or (sticky, where the kernel allows
    // it) a hard link, may not read it themselves. The directory's ACL,
    // where it matters, is read by `dirFd`, or by `dirName` when dirFd < 0.
    bool hidden(const Place& in, const struct stat& file, int fd = -1, int dirFd = -1,
                const char* dirName = ".");

  private:
    bool mine(uid_t uid) const { return uid == runner_ || uid == 0; }
    bool believed(const Place& in, uid_t uid) const {
        return mine(uid) || (in.ownerVouches && uid == in.info.st_uid);
    }
    bool hardlinksProtected();

    uid_t runner_;
    int hardlinks_ = -1;  // fs.protected_hardlinks, once read
};

}  // namespace platform::port
