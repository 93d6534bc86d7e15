# Cross build for 64-bit ARM Linux, Debian arm64 (Debian: g++-aarch64-linux-gnu).
# Its tests run on the oldest 64-bit core a Raspberry Pi has, the Pi 3's
# Cortex-A53.
set(QXHIST_CROSS_TRIPLET aarch64-linux-gnu)
set(QXHIST_CROSS_PROCESSOR aarch64)
set(QXHIST_CROSS_QEMU qemu-aarch64 -cpu cortex-a53)
set(QXHIST_DEBIAN_ARCHITECTURE arm64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
