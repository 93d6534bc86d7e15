// The fake port keeps its files in the test's FakeSystem; the target only
// shows that the policy hands the same object to every step.
#pragma once

namespace platform::port {

struct Target {
    int located = 0;
};

}  // namespace platform::port
