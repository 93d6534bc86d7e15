// Console, keyboard break, critical errors and the process on DOS.
#include "dos.h"
#include "handler_state.h"
#include "port.h"

extern "C" {
volatile std::uint8_t qxBreakNoted = 0;
volatile std::uint8_t qxTerminationHeld = 0;
volatile std::uint8_t qxDeviceErrorNoted = 0;
volatile std::uint16_t qxDeviceError = 0;
std::uint16_t qxOldBreakVector[2] = {};
std::uint16_t qxOldCriticalVector[2] = {};
}

namespace {
// Set once the vectors below were taken: from then on every exit puts them
// back, whatever segment they came from (0 included).
bool vectorsTaken = false;
std::uint16_t oldControlCVector[2] = {};
}  // namespace

namespace platform::port {
namespace {

constexpr std::uint8_t kBreakVector = 0x1B;
constexpr std::uint8_t kControlCVector = 0x23;
constexpr std::uint8_t kCriticalVector = 0x24;
// Handles 0 to 4 are the standard devices; a program segment prefix's table
// has 20.
constexpr std::uint16_t kFirstFileHandle = 5;
constexpr std::uint16_t kHandleTableSize = 20;

void getVector(std::uint8_t number, std::uint16_t (&vector)[2]) {
    std::uint16_t segment;
    std::uint16_t offset;
    auto ax = static_cast<std::uint16_t>(0x3500 | number);
    asm volatile("pushw %%es\n\tint $0x21\n\tmov %%es, %%dx\n\tpopw %%es"
                 : "=d"(segment), "=b"(offset), "+a"(ax)
                 :
                 : "memory");
    vector[0] = offset;
    vector[1] = segment;
}

// Points a vector at this program (DS is its segment) or back where it was.
void setVector(std::uint8_t number, std::uint16_t offset) {
    dos::Registers r{.ax = static_cast<std::uint16_t>(0x2500 | number), .dx = offset};
    dos::call(r);
}

void restoreVector(std::uint8_t number, const std::uint16_t (&vector)[2]) {
    asm volatile("pushw %%ds\n\tmov %%cx, %%ds\n\tint $0x21\n\tpopw %%ds"
                 :
                 : "a"(static_cast<std::uint16_t>(0x2500 | number)), "c"(vector[1]), "d"(vector[0])
                 : "memory");
}

// Whether DOS failed the call (the carry flag). Enough before
// installHandlers(): no device error of the run's can be noted yet, so
// dos::call() would hand back DOS's own error, and a caller here only asks
// whether there was one.
bool dosFails(std::uint16_t ax, std::uint16_t bx, std::uint16_t cx = 0) {
    bool failed;
    asm volatile("int $0x21" : "+a"(ax), "+b"(bx), "+c"(cx), "=@ccc"(failed) : : "dx", "memory");
    return failed;
}

std::uint16_t handlerOffset(void (*handler)()) {
    return static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(handler));
}

}  // namespace

void openMissingStandardHandles() {
    // A parent may have closed a standard handle: it is opened on NUL, so
    // that the report never takes its number.
    for (std::uint16_t handle = 0; handle <= 2; ++handle) {
        if (dosFails(0x4400, handle)) {  // the device's information
            std::uint16_t nul = 0;
            if (dos::open("NUL", dos::kReadWrite, nul) == 0 && nul != handle) {
                dosFails(0x4600, nul, handle);  // NUL under the handle's number too
                dos::closeHandle(nul);
            }
        }
    }
}

void installHandlers() {
    // Before the run's first file operation: a device failure fails the call
    // instead of asking Abort, Retry, Fail at a keyboard nobody watches.
    getVector(kCriticalVector, qxOldCriticalVector);
    getVector(kBreakVector, qxOldBreakVector);
    getVector(kControlCVector, oldControlCVector);
    vectorsTaken = true;
    setVector(kCriticalVector, handlerOffset(qxCriticalErrorHandler));
    setVector(kControlCVector, handlerOffset(qxControlCHandler));
    setVector(kBreakVector, handlerOffset(qxBreakHandler));
}

Vetted<Runner> findRunner() {
    return {Runner{}, 0};  // DOS has no users
}

NativeHandle standardOutput() {
    return NativeHandle{1, nullptr};
}

// The console itself: COMMAND.COM redirects standard output only.
NativeHandle standardError() {
    return NativeHandle{2, nullptr};
}

void discardTypeAhead() {
    // From the BIOS keyboard buffer, whatever standard input is; Ctrl-Break
    // left a zero word there too.
    for (;;) {
        bool empty;
        std::uint16_t key = 0x0100;  // AH 1: is a key waiting? AH 0: take it
        asm volatile("int $0x16" : "=@ccz"(empty), "+a"(key) : : "memory");
        if (empty) {
            return;
        }
        key = 0x0000;
        asm volatile("int $0x16" : "+a"(key) : : "memory");
    }
}

void holdTermination() {
    qxTerminationHeld = 1;
}

bool breakNoted() {
    return qxBreakNoted != 0;
}

void discardTemp() {}  // the DOS port makes no temporary file

void exitProcess(std::uint8_t status) {
    // Every file is closed while the critical-error handler is still in
    // place: a handle left for DOS to close at termination has its directory
    // entry written there, and a disk that refuses it (write-protected) then
    // meets the shell's handler in the middle of the termination, where
    // FreeDOS hangs the machine.
    for (std::uint16_t handle = kFirstFileHandle; handle < kHandleTableSize; ++handle) {
        dos::closeHandle(handle);
    }
    // DOS gives INT 22h to 24h back from the program segment prefix, but
    // not INT 1Bh, which must not point into freed memory: all three are put
    // back here, so that none depends on DOS's bookkeeping.
    if (vectorsTaken) {
        restoreVector(kBreakVector, qxOldBreakVector);
        restoreVector(kControlCVector, oldControlCVector);
        restoreVector(kCriticalVector, qxOldCriticalVector);
    }
    asm volatile("int $0x21" : : "a"(static_cast<std::uint16_t>(0x4C00 | status)) : "memory");
    __builtin_unreachable();
}

}  // namespace platform::port

extern "C" void qxOnControlC() {
    platform::port::exitProcess(255);
}

extern "C" void qxExit(std::uint8_t status) {
    platform::port::exitProcess(status);
}
