// The start of a .COM, which must be exact 16-bit code.
//
// DOS loads a .COM at offset 100h of its segment, with the program segment
// prefix below it, CS = DS = ES = SS, and all the memory it could give. The
// start-up checks that this covers the program, its zeroed data and its stack
// (else it ends with status 8, DOS's "insufficient memory"), moves the stack
// under 64 KiB with the top half of ESP clear (the compiled code addresses
// through ESP), zeroes the data and runs the C++.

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
