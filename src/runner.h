// Who the run acts as, found once at the start and passed to every step that
// depends on it.
#pragma once

#include "system.h"  // RunnerFacts

namespace platform {

struct Runner {
    // Root in a directory of root's own: it keeps its rights, so it follows
    // no link that root does not own, and never writes a screen in place,
    // where a link another user made could point it.
    bool keepsRootRights = false;
    // The working directory sits, or sits below, where others could have put
    // its name (the way up from it, judged at the start): its owner vouches
    // for nothing, and it is judged as a directory others may rename in.
    bool reachedThroughOthers = false;
    // What the system learned finding the runner, for the steps after.
    [[no_unique_address]] RunnerFacts facts{};
};

}  // namespace platform
