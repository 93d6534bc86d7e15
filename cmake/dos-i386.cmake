# Real-mode DOS (3.3 or later, on a 386 or better), built with Debian's i686
# cross compiler (g++-i686-linux-gnu): GCC's -m16 emits real-mode code with
# 32-bit operand prefixes, ld links it for offset 0x100 and objcopy makes the
# flat QXHIST.COM (src/dos/build.cmake). No C library: src/dos has the
# start-up and the little runtime the compiler calls.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i386)
set(CMAKE_CXX_COMPILER i686-linux-gnu-g++)
set(CMAKE_LINKER i686-linux-gnu-ld)
set(CMAKE_OBJCOPY i686-linux-gnu-objcopy)
set(CMAKE_SIZE i686-linux-gnu-size)
set(QXHIST_DOS ON CACHE BOOL "Build the real-mode DOS program" FORCE)

# The compiler checks cannot link a program without the start-up.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# -mregparm=3 passes arguments in registers, as the Linux kernel's real-mode
# code does: a tenth smaller, and every object here is built with it.
set(CMAKE_CXX_FLAGS_INIT
    "-m16 -march=i386 -mno-sse -mno-mmx -ffreestanding -fno-exceptions -fno-rtti -fno-pic \
-fno-asynchronous-unwind-tables -fno-threadsafe-statics -fno-stack-protector \
-ffunction-sections -fdata-sections -mregparm=3")
set(CMAKE_CXX_LINK_EXECUTABLE
    "<CMAKE_LINKER> -m elf_i386 --gc-sections <LINK_FLAGS> <OBJECTS> -o <TARGET> <LINK_LIBRARIES>")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
