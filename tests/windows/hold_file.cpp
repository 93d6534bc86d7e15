// A board node showing the screen: holds a file open for reading with the
// given sharing until its standard input ends (or a minute passes), so that
// the tests can run qxhist.exe meanwhile.
//   hold_file NAME rw   shares reading and writing, as fopen does
//   hold_file NAME r    shares reading only
//   hold_file NAME map  shares reading and writing, and maps the file into
//                       memory, as a node that shows it from a view does
// Prints "ready" once the file is open, or "error N" if it cannot be.
#include <windows.h>

#include <cstdio>
#include <cstring>

namespace {

DWORD WINAPI waitForInputEnd(void*) {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    char buffer[64];
    DWORD got = 0;
    while (ReadFile(input, buffer, sizeof buffer, &got, nullptr) != 0 && got > 0) {
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const bool mapped = argc == 3 && std::strcmp(argv[2], "map") == 0;
    if (argc != 3 ||
        (std::strcmp(argv[2], "rw") != 0 && std::strcmp(argv[2], "r") != 0 && !mapped)) {
        std::fprintf(stderr, "usage: hold_file NAME rw|r|map\n");
        return 2;
    }
    const DWORD share =
        std::strcmp(argv[2], "r") == 0 ? FILE_SHARE_READ : FILE_SHARE_READ | FILE_SHARE_WRITE;
    const HANDLE file = CreateFileA(argv[1], GENERIC_READ, share, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        std::printf("error %lu\n", static_cast<unsigned long>(GetLastError()));
        std::fflush(stdout);
        return 1;
    }
    HANDLE mapping = nullptr;
    const void* view = nullptr;
    if (mapped) {
        mapping = CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
        view = mapping != nullptr ? MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0) : nullptr;
        if (view == nullptr) {
            std::printf("error %lu\n", static_cast<unsigned long>(GetLastError()));
            std::fflush(stdout);
            return 1;
        }
    }
    std::printf("ready\n");
    std::fflush(stdout);
    const HANDLE waiter = CreateThread(nullptr, 0, waitForInputEnd, nullptr, 0, nullptr);
    if (waiter != nullptr) {
        WaitForSingleObject(waiter, 60000);
    }
    if (view != nullptr) {
        UnmapViewOfFile(view);
        CloseHandle(mapping);
    }
    CloseHandle(file);
    return 0;
}
