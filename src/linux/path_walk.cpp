// Names resolved one component at a time by handles, as systemd's chase()
// does: each directory is opened from the one before it, never by its whole
// path again, so a directory swapped after it was opened redirects nothing;
// every name is judged by its place (placement.cpp) before it is used, and
// confirmed afterwards to be what the check saw. A link's text is read and
// spliced in by symbolic_links.cpp.
#include <sys/stat.h>
#include <unistd.h>

#include "walk.h"

namespace platform::port {

// The place of the directory walked from, looked at once: the current
// directory and the root by their names, any other by its handle.
Error Walk::here() {
    if (placeKnown_) {
        return 0;
    }
    // The working directory as finding the runner saw it, not asked again.
    const bool working = !at_.directory.isOpen() && !at_.atRoot;
    struct stat looked {};
    const struct stat* info = &runner_.facts.directory;
    if (!working || !runner_.facts.directoryKnown) {
        const int failed = at_.directory.isOpen()
                               ? ::fstatat(at_.directory.get(), "", &looked, AT_EMPTY_PATH)
                               : ::fstatat(AT_FDCWD, at_.self(), &looked, 0);
        if (failed != 0) {
            return lastError();
        }
        info = &looked;
    }
    at_.place = placer_.judge(*info);
    if (!at_.atRoot && !at_.directory.isOpen() && runner_.reachedThroughOthers) {
        at_.place = Placer::asReachedThroughOthers(at_.place);
    }
    placeKnown_ = true;
    return 0;
}

Error Walk::enter(File directory, const struct stat& info, bool up) {
    if (const Error error = here(); error != 0) {
        return error;
    }
    at_.place = placer_.enter(at_.place, info, up);
    at_.directory = std::move(directory);
    at_.atRoot = false;
    return 0;
}

// The entry at `from` changed between its check and its use: it is walked
// again from there, a bounded number of times, since someone swaps it.
bool Walk::again(std::size_t from) {
    if (++links_ > kMaxLinks) {
        return false;
    }
    next_ = from;
    return true;
}

Error Walk::follow(const File& link, const struct stat& info) {
    if (const Error error = here(); error != 0) {
        return error;
    }
    if (const Error error = placer_.mayFollow(at_.place, info, runner_.keepsRootRights);
        error != 0) {
        return error;
    }
    if (++links_ > kMaxLinks) {
        return ELOOP;
    }
    char target[PATH_MAX];
    if (const Error error = readLink(link.get(), target); error != 0) {
        return error;
    }
    if (!confirmed(info)) {
        return kChanged;
    }
    if (!putAhead(target, rest_, next_)) {
        return ENAMETOOLONG;
    }
    if (target[0] == '/') {
        // Entries of the root are opened by their absolute names (which no
        // swap can redirect either): an emulator given a system root of its
        // own (qemu-user's -L) would show its own for "/" alone.
        at_.directory = File();
        at_.atRoot = true;
        placeKnown_ = false;
    }
    return 0;
}

Walked Walk::run(const char* name) {
    PathBuilder rest(rest_);
    at_.atRoot = name[0] == '/';
    if (!rest.add(name)) {
        return {File(), ENAMETOOLONG, true};
    }
    for (;;) {
        while (rest_[next_] == '/') {
            ++next_;
        }
        const std::size_t from = next_;
        const char* component = rest_ + from;
        const std::size_t length = std::strcspn(component, "/");
        std::size_t after = from + length;
        while (rest_[after] == '/') {
            ++after;
        }
        if (length > NAME_MAX) {
            return {File(), ENAMETOOLONG, true};
        }
        const bool last = rest_[after] == '\0';
        next_ = after;
        if (!last && length == 1 && component[0] == '.') {
            continue;
        }
        at_.setName(component, length);
        if (Walked direct; last && openDirect(direct)) {
            return direct;
        }
        File found(retrying(
            [&] { return ::openat(at_.at(), at_.name, O_PATH | O_NOFOLLOW | O_CLOEXEC); }));
        struct stat info {};
        if (!found.isOpen()) {
            if (!last) {
                // A missing directory on the way is the file's to report, as
                // a path that is not there.
                return {File(), lastError(), errno != ENOENT};
            }
            const Error error = lastError();
            if (error == ENOENT && (flags_ & kChaseParent) != 0) {
                return {};
            }
            if (error != ENOENT || (flags_ & kChaseCreate) == 0) {
                return {File(), error};
            }
            const int fd = createNew(at_.at(), at_.name);
            if (fd >= 0) {
                return {File(fd), 0};
            }
            if (errno == EEXIST && again(from)) {
                continue;  // made by someone meanwhile: looked at again
            }
            return {File(), lastError()};
        }
        if (::fstat(found.get(), &info) != 0) {
            return {File(), lastError(), true};  // what it is cannot be told
        }
        if (S_ISLNK(info.st_mode)) {
            const Error error = follow(found, info);
            if (error == 0 || (error == kChanged && again(from))) {
                continue;
            }
            return {File(), error == kChanged ? EACCES : error, error != ENOENT};
        }
        if (!last) {
            if (!S_ISDIR(info.st_mode)) {
                return {File(), ENOTDIR, true};  // a file on the way
            }
            const bool up = length == 2 && component[0] == '.' && component[1] == '.';
            if (const Error error = enter(std::move(found), info, up); error != 0) {
                return {File(), error, true};
            }
            continue;
        }
        Walked opened = openFound(std::move(found), info);
        if (opened.error != kChanged) {
            return opened;
        }
        if (!again(from)) {
            return {File(), EACCES};
        }
    }
}

Walked chase(const Runner& runner, const char* name, unsigned flags, Landing* landing) {
    Landing own;
    Walk walk(runner, flags, landing != nullptr ? *landing : own);
    return walk.run(name);
}

}  // namespace platform::port
