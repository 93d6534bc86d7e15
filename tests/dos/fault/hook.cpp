// QXFAULT's INT 21h hook and its EXEC of QXHIST.COM, which must be exact
// 16-bit code.
#include "qxfault.h"

// Counts down the program's matching INT 21h calls, raises one event when the count reaches zero,
// and passes calls it does not answer itself on to the old vector. With qxfCount 3, two matching
// calls leave 2 and 1, the third fires, and later ones find 0 and go straight through. Data is
// reached through CS because DS is still the caller's. The far jump leaves the caller's interrupt
// frame in place, so DOS returns directly to the caller. Where the hook answers itself, iret
// reloads the flags from that frame, so carry must be changed there: after pushing BP, IP is at 2,
// CS at 4 and flags at 6.
asm(R"(
    .pushsection .text.hook, "ax"
    .code16
    .globl qxfHook21
qxfHook21:
# Once the disk is full, a write to a file stores nothing, with no error, as
# DOS's does; standard output and error are not on that disk.
    cmpb $0, %cs:qxfDiskFull
    je 0f
    cmpb $0x40, %ah
    jne 0f
    cmpw $5, %bx
    jb 0f
    xorw %ax, %ax
    pushw %bp
    movw %sp, %bp
    andw $0xfffe, 6(%bp) # the carry flag of the caller's frame, cleared
    popw %bp
    iret
0:  cmpb %cs:qxfFunction, %ah
    jne 9f
    cmpw $0, %cs:qxfCount
    je 9f
    decw %cs:qxfCount
    jnz 9f
    cmpb $'F', %cs:qxfEvent
    jne 5f
    movb $1, %cs:qxfDiskFull
    cmpw %cs:qxfDeviceError, %cx
    jbe 9f
    movw %cs:qxfDeviceError, %cx   # only so much still fits
    jmp 9f
5:  cmpb $'B', %cs:qxfEvent
    jne 1f
    int $0x1b
    jmp 9f
1:  cmpb $'C', %cs:qxfEvent
    jne 2f
    int $0x23
    jmp 9f
2:  pushw %ax
    pushw %di
    movw %cs:qxfDeviceError, %di
    movw $0x3902, %ax    # a write to the data area of C:, Fail, Retry and Ignore allowed
    int $0x24
    cmpb $3, %al
    popw %di
    popw %ax
    jne 9f
    movw $83, %ax
    pushw %bp
    movw %sp, %bp
    orw $1, 6(%bp)       # the carry flag of the caller's frame
    popw %bp
    iret
9:  ljmp *%cs:qxfOld21

# EXEC (4B00h) of qxfProgram, with every register kept and the stack put
# back: DOS 2 and some others return from EXEC with SS:SP destroyed.
    .globl qxfExec
qxfExec:
    pushal
    pushw %ds
    pushw %es
    movl %esp, %cs:qxfSavedStack
    movw %cs, %ax
    movw %ax, %es
    movw $qxfExecBlock, %bx
    movw $qxfProgram, %dx
    movw $0x4b00, %ax
    int $0x21
    movw %cs, %bx
    cli
    movw %bx, %ss
    movl %cs:qxfSavedStack, %esp
    sti
    movw %bx, %ds
    movb $1, %cs:qxfExecFailed
    jc 1f
    movb $0, %cs:qxfExecFailed
    movw $0x4d00, %ax
    int $0x21
    movw %ax, %cs:qxfStatus
1:  popw %es
    popw %ds
    popal
    cld
    retl
    .code16gcc
    .popsection
)");
