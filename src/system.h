// The types of the system the build is for, from that system's folder: the
// build names the system (QXHIST_SYSTEM_*) as it picks the folder's sources.
// What each must provide is stated, and checked, in port.h.
#pragma once

#if defined(QXHIST_SYSTEM_LINUX)
#include "linux/system.h"
#elif defined(QXHIST_SYSTEM_WINDOWS)
#include "windows/system.h"
#elif defined(QXHIST_SYSTEM_DOS)
#include "dos/system.h"
#elif defined(QXHIST_SYSTEM_FAKE)
#include "fake_system.h"  // the policy tests' port, in tests/unit/fake_port
#else
#error "No system named: the build defines QXHIST_SYSTEM_LINUX, _WINDOWS, _DOS or _FAKE"
#endif

namespace platform {

// The system's traits (system_traits.h) by the names the shared layer uses.
inline constexpr std::size_t kScanBlock = kSystem.scanBlock;
inline constexpr bool kFindsHoles = kSystem.findsHoles;
inline constexpr bool kRenameRoute = kSystem.renameRoute;
inline constexpr bool kTempMayBeDeferred = kSystem.tempMayBeDeferred;
inline constexpr bool kOpensDescribed = kSystem.opensDescribed;
inline constexpr bool kCutMayBeRefused = kSystem.cutMayBeRefused;

}  // namespace platform
