// The start of a .COM, which must be exact 16-bit code.
//
// DOS loads a .COM at offset 100h of its segment, with the program segment
// prefix below it, CS = DS = ES = SS, and all the memory it could give. The
// start-up, in 8086 code until it knows better, checks for DOS 3.30 or later
// (else it says so and ends with status 90, a number no DOS call gives), for
// a 386 (else it says so and ends with status 1) and that the memory covers
// the program, its zeroed data and its stack (else it says so and ends with
// 8, DOS's "insufficient memory"). It then moves the stack under 64 KiB with the top
// half of ESP clear (the compiled code addresses through ESP), zeroes the
// data and runs the C++.

#include "runtime.h"

// main itself, which C++ lets nobody call or name.
int runMain() asm("main");

asm(R"(
    .pushsection .text.start, "ax"
    .code16
    .globl _start
_start:
    cld
# DOS 3.30 or later (function 30h: AL major, AH minor), the oldest the
# program is tested on: it needs DOS 3.0's 5Bh and 60h, and uses 3.30's 68h
# where there is one.
    movw $0x3000, %ax
    int $0x21
    xchgb %al, %ah
    cmpw $0x031e, %ax
    jae 6f
    movw $5f, %dx
    movb $0x09, %ah
    int $0x21
    movw $0x4c5a, %ax
    int $0x21
6:
# FLAGS bits 12 to 15 stay set on an 8086 and clear on a 286 in real mode.
    pushf
    popw %cx
    movw %cx, %ax
    andw $0x0fff, %ax
    pushw %ax
    popf
    pushf
    popw %ax
    andw $0xf000, %ax
    cmpw $0xf000, %ax
    je 2f
    orw $0xf000, %cx
    pushw %cx
    popf
    pushf
    popw %ax
    testw $0xf000, %ax
    jz 2f
    andw $0x0fff, %cx
    pushw %cx
    popf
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
1:  movw $3f, %dx
    movb $0x09, %ah
    int $0x21
    movw $0x4c08, %ax
    int $0x21
2:  movw $4f, %dx
    movb $0x09, %ah
    int $0x21
    movw $0x4c01, %ax
    int $0x21
3:  .ascii "Not enough memory for QXHIST.\r\n$"
4:  .ascii "QXHIST needs a 386 or better.\r\n$"
5:  .ascii "QXHIST needs DOS 3.30 or later.\r\n$"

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
    qxExit(255);
}
