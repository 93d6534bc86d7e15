// A board node showing the screen to one caller after another: opens it,
// reads it whole and closes it again, as fast as it can, until its standard
// input ends, with the sharing of the mode given:
//   r        CreateFile for reading, sharing reading
//   rw       sharing reading and writing
//   rwd      sharing reading, writing and deleting
//   fopen-r  fopen "rb" (the C runtime shares reading and writing)
//   fopen-r+ fopen "r+b": asks for writing too, as an editor or a door might
//   map      sharing reading and writing, and read through a view of it
//            mapped into memory, unmapped before the close
// Every read is compared with the two screens the runs alternate between
// (the files OLD and NEW); one that is neither is torn.
//   reopen_screen NAME MODE OLD NEW
// Prints "ready" once it has shown the screen once, then at the end
//   "opens N refused N failed N error E torn N"
// (refused: ERROR_SHARING_VIOLATION; failed: any other error, the last E).
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

volatile LONG g_done = 0;

DWORD WINAPI waitForInputEnd(void*) {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    char buffer[64];
    DWORD got = 0;
    while (ReadFile(input, buffer, sizeof buffer, &got, nullptr) != 0 && got > 0) {
    }
    InterlockedExchange(&g_done, 1);
    return 0;
}

bool readAll(const char* name, std::string& out) {
    std::FILE* file = std::fopen(name, "rb");
    if (file == nullptr) {
        return false;
    }
    char buffer[4096];
    out.clear();
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) {
        out.append(buffer, got);
    }
    std::fclose(file);
    return true;
}

// The whole file through a view: 0, or the error mapping it failed with.
DWORD showMapped(HANDLE file, std::string& seen) {
    LARGE_INTEGER size{};
    if (GetFileSizeEx(file, &size) == 0) {
        return GetLastError();
    }
    if (size.QuadPart == 0) {
        return 0;  // an empty file cannot be mapped
    }
    const HANDLE section = CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (section == nullptr) {
        return GetLastError();
    }
    const void* view = MapViewOfFile(section, FILE_MAP_READ, 0, 0, 0);
    DWORD error = 0;
    if (view == nullptr) {
        error = GetLastError();
    } else {
        seen.assign(static_cast<const char*>(view), static_cast<std::size_t>(size.QuadPart));
        UnmapViewOfFile(view);
    }
    CloseHandle(section);
    return error;
}

// One showing: 0, or the error the open failed with.
DWORD show(const char* name, const char* mode, std::string& seen) {
    seen.clear();
    char buffer[4096];
    if (std::strncmp(mode, "fopen-", 6) == 0) {
        std::FILE* file = std::fopen(name, std::strcmp(mode, "fopen-r") == 0 ? "rb" : "r+b");
        if (file == nullptr) {
            return GetLastError();
        }
        for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) {
            seen.append(buffer, got);
        }
        std::fclose(file);
        return 0;
    }
    DWORD share = FILE_SHARE_READ;
    if (std::strcmp(mode, "rw") == 0 || std::strcmp(mode, "map") == 0) {
        share |= FILE_SHARE_WRITE;
    } else if (std::strcmp(mode, "rwd") == 0) {
        share |= FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    }
    const HANDLE file = CreateFileA(name, GENERIC_READ, share, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return GetLastError();
    }
    if (std::strcmp(mode, "map") == 0) {
        const DWORD error = showMapped(file, seen);
        CloseHandle(file);
        return error;
    }
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) != 0 && got > 0) {
        seen.append(buffer, got);
    }
    CloseHandle(file);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const char* modes[] = {"r", "rw", "rwd", "fopen-r", "fopen-r+", "map"};
    bool known = false;
    for (const char* mode : modes) {
        known = known || (argc == 5 && std::strcmp(argv[2], mode) == 0);
    }
    std::string old;
    std::string fresh;
    if (!known || !readAll(argv[3], old) || !readAll(argv[4], fresh)) {
        std::fprintf(stderr, "usage: reopen_screen NAME r|rw|rwd|fopen-r|fopen-r+|map OLD NEW\n");
        return 2;
    }
    const HANDLE waiter = CreateThread(nullptr, 0, waitForInputEnd, nullptr, 0, nullptr);
    if (waiter == nullptr) {
        return 1;
    }
    unsigned long opens = 0, refused = 0, failed = 0, torn = 0;
    DWORD lastError = 0;
    bool ready = false;
    std::string seen;
    while (InterlockedCompareExchange(&g_done, 0, 0) == 0) {
        const DWORD error = show(argv[1], argv[2], seen);
        if (error == ERROR_SHARING_VIOLATION) {
            ++refused;
        } else if (error != 0) {
            ++failed;
            lastError = error;
        } else {
            ++opens;
            torn += seen != old && seen != fresh ? 1 : 0;
            if (!ready) {
                std::printf("ready\n");
                std::fflush(stdout);
                ready = true;
            }
        }
    }
    std::printf("opens %lu refused %lu failed %lu error %lu torn %lu\n", opens, refused, failed,
                static_cast<unsigned long>(lastError), torn);
    std::fflush(stdout);
    return 0;
}
