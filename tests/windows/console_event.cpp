// Sends a console control event to a running program, as a second program on
// its console would: finds the process by its image's path, attaches to its
// console and generates the event for every process there.
//   console_event PATH break|c
// Prints what each step answered ("sent" when the event went out) and exits
// 0 when it did, 1 when a step failed.
#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <initializer_list>

namespace {

// The other program's handler must not end us too.
BOOL WINAPI ignoreEvent(DWORD) {
    return TRUE;
}

DWORD findProcess(const wchar_t* path) {
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return 0;
    }
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    DWORD found = 0;
    for (BOOL more = Process32FirstW(snapshot, &entry); more && found == 0;
         more = Process32NextW(snapshot, &entry)) {
        const HANDLE process =
            OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
        if (process == nullptr) {
            continue;
        }
        wchar_t image[MAX_PATH];
        DWORD size = MAX_PATH;
        if (QueryFullProcessImageNameW(process, 0, image, &size) != 0 &&
            _wcsicmp(image, path) == 0) {
            found = entry.th32ProcessID;
        }
        CloseHandle(process);
    }
    CloseHandle(snapshot);
    return found;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || (std::strcmp(argv[2], "break") != 0 && std::strcmp(argv[2], "c") != 0)) {
        std::fprintf(stderr, "usage: console_event PATH break|c\n");
        return 2;
    }
    wchar_t path[MAX_PATH];
    if (MultiByteToWideChar(CP_ACP, 0, argv[1], -1, path, MAX_PATH) == 0) {
        return 2;
    }
    const DWORD event = std::strcmp(argv[2], "break") == 0 ? CTRL_BREAK_EVENT : CTRL_C_EVENT;
    DWORD pid = 0;
    for (int tries = 0; tries < 100 && pid == 0; ++tries) {
        pid = findProcess(path);
        if (pid == 0) {
            Sleep(50);
        }
    }
    if (pid == 0) {
        std::printf("no process runs %s\n", argv[1]);
        return 1;
    }
    FreeConsole();
    if (AttachConsole(pid) == 0) {
        std::printf("AttachConsole(%lu) failed with error %lu\n", static_cast<unsigned long>(pid),
                    static_cast<unsigned long>(GetLastError()));
        return 1;
    }
    SetConsoleCtrlHandler(ignoreEvent, TRUE);
    // To every process on the console, then to the program's own group.
    for (const DWORD group : {DWORD{0}, pid}) {
        if (GenerateConsoleCtrlEvent(event, group) != 0) {
            FreeConsole();
            std::printf("sent\n");
            return 0;
        }
        std::printf("GenerateConsoleCtrlEvent(%s, %lu) failed with error %lu\n", argv[2],
                    static_cast<unsigned long>(group), static_cast<unsigned long>(GetLastError()));
    }
    FreeConsole();
    return 1;
}
