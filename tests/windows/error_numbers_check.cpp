// The Windows layer's error mapping, checked where it is built: run under
// Wine by the wine preset. Exits 0 when every case holds, 1 otherwise.
#include <windows.h>

#include <cstdio>

#include "platform.h"

int main() {
    struct Case {
        DWORD error;
        int number;
    };
    const Case cases[] = {
        {ERROR_FILE_NOT_FOUND, 2},
        {ERROR_PATH_NOT_FOUND, 3},
        {ERROR_TOO_MANY_OPEN_FILES, 4},
        {ERROR_ACCESS_DENIED, 5},
        {ERROR_DISK_FULL, 101},
        {ERROR_HANDLE_DISK_FULL, 101},
        {ERROR_WRITE_PROTECT, 150},
        {ERROR_NOT_READY, 152},
        {ERROR_WRITE_FAULT, 160},
        {ERROR_READ_FAULT, 161},
        {ERROR_GEN_FAILURE, 162},
        {ERROR_SHARING_VIOLATION, 162},
        {ERROR_CANT_RESOLVE_FILENAME, 162},
        {ERROR_INVALID_HANDLE, 162},
    };
    int failures = 0;
    for (const Case& c : cases) {
        const int got = platform::errorNumber(static_cast<int>(c.error), platform::Io::write);
        if (got != c.number) {
            std::printf("Windows error %lu: got %d, want %d\n", static_cast<unsigned long>(c.error),
                        got, c.number);
            ++failures;
        }
    }
    std::printf("%d passed, %d failed\n", static_cast<int>(std::size(cases)) - failures, failures);
    return failures == 0 ? 0 : 1;
}
