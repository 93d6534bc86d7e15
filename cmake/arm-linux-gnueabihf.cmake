# Cross build for 32-bit ARM Linux with hardware floating point, Debian armhf
# (Debian: g++-arm-linux-gnueabihf).
set(QXHIST_CROSS_TRIPLET arm-linux-gnueabihf)
set(QXHIST_CROSS_PROCESSOR armv7l)
set(QXHIST_CROSS_QEMU qemu-arm)
set(QXHIST_DEBIAN_ARCHITECTURE armhf)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
