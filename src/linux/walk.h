// The walk behind chase() (trust.h), shared by its two files: the way down
// (path_walk.cpp) and the file at its end (walk_end.cpp).
#pragma once

#include <limits.h>
#include <sys/stat.h>

#include <cstddef>

#include "linux.h"
#include "placer.h"

namespace platform::port {

inline constexpr int kMaxLinks = 40;  // as the kernel: more is a loop
// Not an errno: the name no longer names what was judged.
inline constexpr Error kChanged = -1;

inline bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_nlink == b.st_nlink;
}

class Walk {
  public:
    Walk(const Runner& runner, unsigned flags, Landing& landing)
        : runner_(runner), flags_(flags), at_(landing), placer_(runner.facts.user) {}
    Walked run(const char* name);

  private:
    Error here();
    Error enter(File directory, const struct stat& info, bool up);
    Error follow(const File& link, const struct stat& info);
    Walked openFound(File found, const struct stat& info);
    bool openDirect(Walked& out);
    bool confirmed(const struct stat& checked) const;
    bool again(std::size_t from);

    const Runner& runner_;
    unsigned flags_;
    Landing& at_;  // the directory walked from, and the name in it
    Placer placer_;
    bool placeKnown_ = false;
    char rest_[PATH_MAX] = {};  // what is still to walk
    std::size_t next_ = 0;
    int links_ = 0;
};

}  // namespace platform::port
