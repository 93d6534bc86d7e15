// The port's state about the report being replaced (port::Target), from the
// folder of the system the build is for, as system.h picks it.
#pragma once

#if defined(QXHIST_SYSTEM_LINUX)
#include "linux/target.h"
#elif defined(QXHIST_SYSTEM_WINDOWS)
#include "windows/target.h"
#elif defined(QXHIST_SYSTEM_DOS)
#include "dos/target.h"
#elif defined(QXHIST_SYSTEM_FAKE)
#include "fake_target.h"  // the policy tests' port, in tests/unit/fake_port
#endif
