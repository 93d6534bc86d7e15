// A new file's name beside the report, made unique by an attempt number: a
// name another run holds, or one a killed run left behind, is passed over
// for the next, up to a limit, so that a directory full of them ends the
// search instead of the run hanging. The one loop every port uses.
#pragma once

namespace platform {

inline constexpr unsigned long kLastNameAttempt = 100;

// Calls tryName(0), tryName(1), ... until taken() says the name it tried was
// free (or failed for another reason), or the limit is reached; the last
// outcome.
template <class Try, class Taken>
auto firstFreeName(Try tryName, Taken taken) {
    for (unsigned long attempt = 0;; ++attempt) {
        auto outcome = tryName(attempt);
        if (!taken(outcome) || attempt >= kLastNameAttempt) {
            return outcome;
        }
    }
}

}  // namespace platform
