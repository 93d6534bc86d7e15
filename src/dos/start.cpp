// The start of the .COM and the interrupt handlers, which must be exact
// 16-bit code; everything else is compiled C++.
//
// DOS loads a .COM at offset 100h of its segment, with the program segment
// prefix below it, CS = DS = ES = SS, and all the memory it could give. The
// start-up checks that this covers the program, its zeroed data and its stack
// (else it ends with status 8, DOS's "insufficient memory"), moves the stack
// under 64 KiB with the top half of ESP clear (the compiled code addresses
// through ESP), zeroes the data and runs the C++.
#include <cstdint>

#include "handler_state.h"

// main itself, which C++ lets nobody call or name.
int runMain() asm("main");

asm(R"(
    .pushsection .text.start, "ax"
    .code16
    .globl _start
_start:
    cld
    movw %cs, %ax
    movw 2, %bx
    subw %ax, %bx
    cmpw $__paragraphs_needed, %bx
    jb 1f
    movl $__stack_top, %esp
    movw $__bss_start, %di
    movw $__bss_end, %cx
    subw %di, %cx
    xorb %al, %al
    rep stosb
    calll qxStart
1:  movw $0x4c08, %ax
    int $0x21

# INT 1Bh, Ctrl-Break, from the keyboard interrupt: only noted.
    .globl qxBreakHandler
qxBreakHandler:
    movb $1, %cs:qxBreakNoted
    iret

# INT 23h, Ctrl-C noticed by DOS during a call, with the registers and the
# stack of that call: the run ends at once, unless termination is held, when
# it is only noted and DOS goes on with the call.
    .globl qxControlCHandler
qxControlCHandler:
    cmpb $0, %cs:qxTerminationHeld
    jne 2f
    cld
    movw %cs, %ax
    movw %ax, %ds
    movw %ax, %es
    movzwl %sp, %esp
    calll qxOnControlC
2:  movb $1, %cs:qxBreakNoted
    iret

# INT 24h, a critical error: the device error code is noted and the call
# fails, where DOS would ask Abort, Retry, Fail of a keyboard nobody is at.
# Where DOS allows no Fail it takes the answer as Abort and ends the run
# itself, restoring INT 22h to 24h but not 1Bh: that one is put back here,
# straight into the vector table, as no DOS call is allowed in this handler.
    .globl qxCriticalErrorHandler
qxCriticalErrorHandler:
    movw %di, %cs:qxDeviceError
    movb $1, %cs:qxDeviceErrorNoted
    testb $0x08, %ah
    jnz 3f
    pushw %ds
    pushw %ax
    xorw %ax, %ax
    movw %ax, %ds
    cli
    movw %cs:qxOldBreakVector, %ax
    movw %ax, 0x6c
    movw %cs:qxOldBreakVector+2, %ax
    movw %ax, 0x6e
    popw %ax
    popw %ds
3:  movb $3, %al
    iret

    .code16gcc
    .popsection
)");

namespace {

using Constructor = void (*)();
extern "C" const Constructor __init_array_start[];
extern "C" const Constructor __init_array_end[];

}  // namespace

extern "C" [[noreturn]] void qxStart() {
    for (const Constructor* c = __init_array_start; c != __init_array_end; ++c) {
        (*c)();
    }
    runMain();
    // main ends every run through the port's exit; this only guards it.
    asm volatile("movw $0x4cff, %%ax\n\tint $0x21" ::: "ax");
    __builtin_unreachable();
}
