# Cross build for 32-bit ARM Linux with hardware floating point, Debian armhf
# (Debian: g++-arm-linux-gnueabihf). Debian's armhf is ARMv7 (Thumb-2,
# VFPv3-D16), and so are the start files, libc_nonshared.a and libgcc.a that
# every program links in from this toolchain: built with -march=armv6 the
# program's own code would suit a Raspberry Pi 1 or Zero, but their _start
# would not (qemu-arm -cpu arm1176 stops it at an illegal instruction). So the
# package is for ARMv7 and later, and its tests run on the oldest such core a
# Raspberry Pi has, the Pi 2's Cortex-A7.
set(QXHIST_CROSS_TRIPLET arm-linux-gnueabihf)
set(QXHIST_CROSS_PROCESSOR armv7l)
set(QXHIST_CROSS_QEMU qemu-arm -cpu cortex-a7)
set(QXHIST_DEBIAN_ARCHITECTURE armhf)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
