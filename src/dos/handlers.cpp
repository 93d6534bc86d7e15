// The interrupt handlers, which must be exact 16-bit code: they run with
// whatever DS the interrupted code had, and reach the run's state through CS.
#include "handler_state.h"

// These handlers answer interrupts by setting flags that the code elsewhere reads, and only a
// Ctrl-C that is neither held nor already noted leaves for C++ instead of returning. A noted
// Ctrl-Break therefore also makes later Ctrl-Cs return. The returning paths restore or leave alone
// the registers they use, and iret brings back the interrupted flags, including the interrupt flag
// that cli clears while the two halves of a vector change. Before qxOnControlC, compiled code
// needs the direction flag clear, DS and ES equal to CS, and no stray upper half in ESP. The
// closing .code16gcc returns the assembler to the mode the compiler's own output expects.
asm(R"(
    .pushsection .text.handlers, "ax"
    .code16

# INT 1Bh, Ctrl-Break, from the keyboard interrupt: only noted. The keys
# typed ahead go (head = tail, at 0040:001A and 001C), as they would at the
# run's end.
    .globl qxBreakHandler
qxBreakHandler:
    movb $1, %cs:qxBreakNoted
    pushw %ds
    pushw %ax
    movw $0x40, %ax
    movw %ax, %ds
    movw 0x1c, %ax
    movw %ax, 0x1a
    popw %ax
    popw %ds
    iret

# INT 23h, Ctrl-C noticed by DOS during a call, with the registers and the
# stack of that call: the run ends at once, unless termination is held or a
# Ctrl-Break was noted, when it is only noted and DOS goes on with the call.
# A Ctrl-Break at the keyboard comes here too, after INT 1Bh: the BIOS
# leaves DOS a zero word, which DOS takes for ^C.
    .globl qxControlCHandler
qxControlCHandler:
    cmpb $0, %cs:qxTerminationHeld
    jne 2f
    cmpb $0, %cs:qxBreakNoted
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
