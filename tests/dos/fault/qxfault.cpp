// QXFAULT.COM, a DOS program for the DOSBox suite: runs C:\QXHIST.COM with
// one event made at an exact DOS call of its run, where DOSBox can make none
// of its own. `QXFAULT FN N EVENT [CODE]`: at the Nth INT 21h call of function
// FN (hex), EVENT is
//   B  Ctrl-Break: INT 1Bh, as the keyboard interrupt raises it;
//   C  Ctrl-C: INT 23h with the caller's registers and stack, as DOS raises
//      it when it notices ^C during a call;
//   E  a device error: INT 24h with device error CODE (hex), as DOS raises
//      it; if the handler answers Fail, the call fails with 83, as DOS's does;
//   F  a full disk: the call (a write, 40h) stores only CODE (hex) bytes,
//      and every later write to a file stores none, with no error, as DOS's
//      writes do on a full disk;
//   M  no event, but only CODE (hex) paragraphs of memory left for the run;
//   Z  no event, but INT 1Bh pointing into segment 0 (an IRET at 0000:04F0,
//      the BIOS's inter-application area) when the run starts;
//   S  no event, but standard handle CODE closed when the run starts, as a
//      parent that closed it leaves it.
// For B, three keys are typed ahead first; they must be gone afterwards.
// The run's standard error goes to ERR.TXT, so that the break mark can be
// seen. QXFAULT ends with the run's status; 252 when typed-ahead keys were
// left, 253 when DOS could not load the run, 254 when the run left INT 1Bh
// pointing into it.
#include <cstdint>

#include "qxfault.h"

extern "C" {
std::uint8_t qxfFunction = 0;
std::uint16_t qxfCount = 0;
std::uint8_t qxfEvent = 0;
std::uint16_t qxfDeviceError = 0;
std::uint8_t qxfDiskFull = 0;
std::uint16_t qxfOld21[2] = {};
char qxfProgram[] = "C:\\QXHIST.COM";
QxfExecBlock qxfExecBlock = {};
std::uint32_t qxfSavedStack = 0;
std::uint16_t qxfStatus = 0;
std::uint8_t qxfExecFailed = 0;
}

namespace {

struct Far {
    std::uint16_t offset;
    std::uint16_t segment;
};

std::uint16_t segment() {
    std::uint16_t cs;
    asm volatile("movw %%cs, %0" : "=r"(cs));
    return cs;
}

std::uint16_t offsetOf(const void* p) {
    return static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(p));
}

std::uint16_t dos(std::uint16_t ax, std::uint16_t bx = 0, std::uint16_t cx = 0,
                  std::uint16_t dx = 0) {
    asm volatile("int $0x21" : "+a"(ax), "+b"(bx), "+c"(cx), "+d"(dx) : : "memory", "cc");
    return ax;
}

Far vector(std::uint8_t number) {
    std::uint16_t seg;
    std::uint16_t off;
    auto ax = static_cast<std::uint16_t>(0x3500 | number);
    asm volatile("pushw %%es\n\tint $0x21\n\tmovw %%es, %%dx\n\tpopw %%es"
                 : "=d"(seg), "=b"(off), "+a"(ax)
                 :
                 : "memory");
    return {off, seg};
}

void setVector(std::uint8_t number, Far to) {
    asm volatile("pushw %%ds\n\tmovw %%cx, %%ds\n\tint $0x21\n\tpopw %%ds"
                 :
                 : "a"(static_cast<std::uint16_t>(0x2500 | number)), "c"(to.segment), "d"(to.offset)
                 : "memory");
}

unsigned hexDigit(char c) {
    return c >= 'a'   ? unsigned(c - 'a' + 10)
           : c >= 'A' ? unsigned(c - 'A' + 10)
                      : unsigned(c - '0');
}

// The next word of the command tail, read as hex.
const char* word(const char* p, unsigned& value, char& first) {
    while (*p == ' ') {
        ++p;
    }
    first = *p;
    value = 0;
    for (; *p > ' '; ++p) {
        value = value * 16 + hexDigit(*p);
    }
    return p;
}

}  // namespace

// QXFAULT's own end: INT 21h is put back before any exit of the run's.
extern "C" [[noreturn]] void qxExit(std::uint8_t status) {
    if (qxfOld21[1] != 0) {
        setVector(0x21, {qxfOld21[0], qxfOld21[1]});
    }
    dos(static_cast<std::uint16_t>(0x4C00 | status));
    __builtin_unreachable();
}

namespace {

[[noreturn]] void quit(std::uint8_t status) {
    dos(static_cast<std::uint16_t>(0x4C00 | status));
    __builtin_unreachable();
}

}  // namespace

int main() {
    // The command tail at 81h, ended by CR.
    char tailCopy[128] = {};
    for (std::uint16_t i = 0; i < 126; ++i) {
        char c;
        asm volatile("movb (%%bx), %0" : "=q"(c) : "b"(static_cast<std::uint16_t>(0x81 + i)));
        if (c == '\r') {
            break;
        }
        tailCopy[i] = c;
    }
    unsigned value = 0;
    char first = 0;
    const char* p = word(tailCopy, value, first);
    qxfFunction = static_cast<std::uint8_t>(value);
    p = word(p, value, first);
    qxfCount = static_cast<std::uint16_t>(value);
    p = word(p, value, first);
    qxfEvent = static_cast<std::uint8_t>(first);
    word(p, value, first);
    qxfDeviceError = static_cast<std::uint16_t>(value);

    // Give back the memory beyond this program, for the run to load into.
    extern char __stack_top[];
    const auto paragraphs = static_cast<std::uint16_t>((offsetOf(__stack_top) + 15) / 16);
    dos(0x4A00, paragraphs);

    // Standard error to ERR.TXT (the old one kept in a duplicate).
    const std::uint16_t err = dos(0x3C00, 0, 0, offsetOf("ERR.TXT"));
    const std::uint16_t savedError = dos(0x4500, 2);
    dos(0x4600, err, 2);
    dos(0x3E00, err);

    const Far old21 = vector(0x21);
    qxfOld21[0] = old21.offset;
    qxfOld21[1] = old21.segment;
    const Far original1B = vector(0x1B);
    if (qxfEvent == 'Z') {
        asm volatile(
            "pushw %%ds\n\txorw %%ax, %%ax\n\tmovw %%ax, %%ds\n\tmovb $0xCF, 0x4F0\n\t"
            "popw %%ds"
            :
            :
            : "ax", "memory");
        setVector(0x1B, {0x4F0, 0});
    }
    const Far break1B = vector(0x1B);
    setVector(0x21, {static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(&qxfHook21)),
                     segment()});

    if (qxfEvent == 'M') {
        // Everything but CODE paragraphs taken, for the run to load into what is left.
        std::uint16_t ax = 0x4800;
        std::uint16_t largest = 0xFFFF;  // too much: DOS answers with the largest block
        asm volatile("int $0x21" : "+a"(ax), "+b"(largest) : : "memory");
        if (largest > qxfDeviceError) {
            dos(0x4800, static_cast<std::uint16_t>(largest - qxfDeviceError));
        }
    }
    if (qxfEvent == 'B') {
        static constexpr std::uint16_t kKeys[] = {0x2D78, 0x1579, 0x2C7A};  // x, y, z
        for (const std::uint16_t key : kKeys) {
            std::uint16_t ax = 0x0500;
            asm volatile("int $0x16" : "+a"(ax) : "c"(key) : "memory");
        }
    }

    if (qxfEvent == 'S') {
        dos(0x3E00, qxfDeviceError);
    }

    static const char kTail[] = "\0\r";
    const std::uint16_t cs = segment();
    qxfExecBlock = {0, {offsetOf(kTail), cs}, {0x5C, cs}, {0x6C, cs}};
    qxfExec();

    setVector(0x21, old21);
    dos(0x4600, savedError, 2);
    if (qxfExecFailed != 0) {
        quit(253);
    }
    if (qxfEvent == 'B') {
        bool empty;
        std::uint16_t ax = 0x0100;
        asm volatile("int $0x16" : "=@ccz"(empty), "+a"(ax) : : "memory");
        if (!empty) {
            quit(252);
        }
    }
    const Far after = vector(0x1B);
    setVector(0x1B, original1B);
    if (after.offset != break1B.offset || after.segment != break1B.segment) {
        quit(254);
    }
    quit(static_cast<std::uint8_t>(qxfStatus));
}
