// The Windows layer's error mapping, checked where it is built: run under
// Wine by the wine preset. Exits 0 when every case holds, 1 otherwise.
#include <windows.h>

#include <cstdio>

#include "port.h"

int main() {
    struct Case {
        DWORD error;
        int number;
    };
    // DOS's own numbers pass through; its critical errors sit at 150 and on;
    // a full disk is the run's 101; a file mapped by another, sharing
    // refused; anything else is a general failure.
    const Case cases[] = {
        {ERROR_SUCCESS, 162},  // never a failure's cause: no number of its own
        {ERROR_INVALID_FUNCTION, 1},
        {ERROR_FILE_NOT_FOUND, 2},
        {ERROR_PATH_NOT_FOUND, 3},
        {ERROR_TOO_MANY_OPEN_FILES, 4},
        {ERROR_ACCESS_DENIED, 5},
        {ERROR_INVALID_HANDLE, 6},
        {ERROR_NOT_SAME_DEVICE, 17},
        {ERROR_NO_MORE_FILES, 18},
        {ERROR_WRITE_PROTECT, 150},
        {ERROR_BAD_UNIT, 151},
        {ERROR_NOT_READY, 152},
        {ERROR_WRITE_FAULT, 160},
        {ERROR_READ_FAULT, 161},
        {ERROR_GEN_FAILURE, 162},
        {ERROR_SHARING_VIOLATION, 32},
        {ERROR_LOCK_VIOLATION, 33},
        {ERROR_HANDLE_EOF, 38},
        {ERROR_HANDLE_DISK_FULL, 101},
        {ERROR_NOT_SUPPORTED, 50},
        {ERROR_FILE_EXISTS, 80},
        {ERROR_INVALID_PASSWORD, 86},
        {ERROR_INVALID_PARAMETER, 87},
        {ERROR_NET_WRITE_FAULT, 88},
        {89, 162},  // ERROR_NO_PROC_SLOTS: past DOS's numbers
        {ERROR_DISK_FULL, 101},
        {ERROR_CANT_RESOLVE_FILENAME, 162},
        {ERROR_USER_MAPPED_FILE, 32},  // a cut refused under a mapped view
        {256, 162},                    // would wrap to 0 in a byte
        {0xFFFFFFFF, 162},
    };
    int failures = 0;
    for (const Case& c : cases) {
        const int got = platform::port::errorNumber(static_cast<int>(c.error), platform::Io::write);
        if (got != c.number) {
            std::printf("Windows error %lu: got %d, want %d\n", static_cast<unsigned long>(c.error),
                        got, c.number);
            ++failures;
        }
    }
    std::printf("%d passed, %d failed\n", static_cast<int>(std::size(cases)) - failures, failures);
    return failures == 0 ? 0 : 1;
}
