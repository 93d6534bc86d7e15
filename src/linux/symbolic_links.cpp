// A symbolic link's text as the walk takes it in (path_walk.cpp): read by
// the link's own handle, so that it is the link the walk judged, and put
// where the link stood in the path still to walk.
#include <unistd.h>

#include "linux.h"

namespace platform::port {

Error readLink(int link, char (&target)[PATH_MAX]) {
    const ssize_t n = ::readlinkat(link, "", target, sizeof target - 1);
    if (n < 0) {
        return lastError();
    }
    if (n == 0) {
        return ENOENT;
    }
    target[n] = '\0';
    return 0;
}

bool putAhead(const char* target, char (&rest)[PATH_MAX], std::size_t& next) {
    char joined[PATH_MAX];
    PathBuilder path(joined);
    if (!path.add(target) || (rest[next] != '\0' && (!path.add("/") || !path.add(rest + next)))) {
        return false;
    }
    std::memcpy(rest, joined, sizeof rest);
    next = 0;
    return true;
}

}  // namespace platform::port
