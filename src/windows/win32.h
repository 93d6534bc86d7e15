// Inside the Windows port: what its files share.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "port.h"

namespace platform::port {

inline constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// GetLastError() as the port's error, never 0 for a call that failed.
Error lastError();
FileId identify(const BY_HANDLE_FILE_INFORMATION& info);
// The fixed ASCII names, widened.
bool widen(const char* text, wchar_t (&out)[MAX_PATH]);

}  // namespace platform::port
