// The fake port keeps its files in the test's FakeSystem; the location only
// shows that the policy hands the same object to every step.
#pragma once

namespace platform::port {

struct Location {
    int located = 0;
};

}  // namespace platform::port
