// The Linux port's trust model, as the rest of the port asks it: a name
// resolved by handles, each component believed only as far as its place
// allows (path_walk.cpp, symbolic_links.cpp), and the places themselves
// (placement.cpp, by the rule in placer.h). A port for another Unix could
// take it whole or leave it out: the rest of this port reaches it through
// chase() and wayUpLetsOthersIn() alone.
#pragma once

#include <limits.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstring>

#include "linux.h"

namespace platform::port {

// How far the names in a directory are believed: by who besides the runner
// and root could have put an entry there (placement.cpp).
enum class Placement : unsigned char {
    own,     // only the runner and root may write it: every name is believed
    sticky,  // others may, but sticky: the kernel's rule for links
    open,    // others may, and rename anything in: no link, no second name
};

struct Place {
    Placement placement = Placement::own;
    // Reached through a directory others may write that is not sticky, on
    // the way down or on the way up from the working directory: whoever
    // could write that one could have put this one there.
    bool inherited = false;
    // A link of the owner's is believed (sticky): the directory was reached
    // by names nobody else could have put there, or is the runner's or root's.
    bool ownerVouches = true;
    struct stat info {};  // the directory's own
};

// What a walk found, and what the model makes of it: the port turns these
// into the refusals the shared layer fails on (files.cpp, locate.cpp).
struct Walked {
    File file;  // not open on failure, or when there was nothing to open
    Error error = 0;
    // The failure came on the way to the file (a link the run may not follow,
    // a walk that failed), not from the file itself.
    bool onTheWay = false;
    // The file has a second name where others could have put one: a file
    // of theirs, or one they may not read, under the run's name.
    bool planted = false;
    // Those who could have put the file under its name may not read it, so
    // that showing it would publish it (looked at only with kChaseRead).
    bool hidden = false;
    // The file as the walk looked at it before opening it (by its handle, or
    // by its name where only the runner and root may write).
    bool looked = false;
    struct stat info {};
};

// What a walk wants at its end (chase()).
enum ChaseFlags : unsigned {
    kChaseRead = 1,    // the file opened to read
    kChaseWrite = 2,   // to write
    kChaseCreate = 4,  // made, to write, when missing
    kChaseParent = 8,  // the directory and last name in `landing` as well
};

// Where a walk ended: the directory that holds the last name (its links
// followed), that name, and how far names there are believed.
struct Landing {
    File directory;  // opened with O_PATH; not open for the current directory or the root
    bool atRoot = false;
    static constexpr std::size_t kNameSize = NAME_MAX + 2;  // a slash, a name, a NUL
    char name[kNameSize] = {};  // for at(): absolute ("/name") in the root
    Place place;
    int at() const { return directory.isOpen() ? directory.get() : AT_FDCWD; }
    // The directory's own handle (-1 for the current directory or the root),
    // and the name that stands for it without one.
    int handle() const { return directory.isOpen() ? directory.get() : -1; }
    const char* self() const { return atRoot ? "/" : "."; }
    // "dir/" and "" name the directory itself; in the root, which is never
    // opened by itself, the absolute name.
    void setName(const char* component, std::size_t length) {
        const std::size_t slash = atRoot ? 1 : 0;
        name[0] = '/';
        std::memcpy(name + slash, length == 0 ? "." : component, length == 0 ? 1 : length);
        name[slash + (length == 0 ? 1 : length)] = '\0';
    }
};

// Resolves `name` one component at a time from the current directory, by
// handles, as systemd's chase() does: each directory is opened from the one
// before it, a link is followed only where the rule for its place allows,
// and the file at the end is looked at (O_PATH) before it is opened. A
// regular file is then opened as `flags` ask, through its handle, and
// confirmed to be what its name still names; anything else comes back as
// that handle alone, never opened, for the caller to refuse by its type.
// A missing file is no error with kChaseParent, which fills `landing`.
Walked chase(const Runner& runner, const char* name, unsigned flags, Landing* landing = nullptr);

// Whether the working directory may have been put where it is by others, for
// `runner`: walked up by `..` handles to the root, each step judged as the
// walk judges `..`. A step that cannot be looked at counts as such a one.
// The working directory is judged as `runner` saw it, where it was looked at.
bool wayUpLetsOthersIn(const RunnerFacts& runner);

}  // namespace platform::port
