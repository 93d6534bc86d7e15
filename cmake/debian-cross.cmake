# What both Debian cross toolchains share. The file that includes this sets
# QXHIST_CROSS_TRIPLET (the GNU triplet of Debian's cross compiler),
# QXHIST_CROSS_PROCESSOR, QXHIST_CROSS_QEMU (the qemu-user program and its CPU) and
# QXHIST_DEBIAN_ARCHITECTURE. Programs built here run on this machine under
# qemu-user (Debian: qemu-user), with the cross libc as their root.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${QXHIST_CROSS_PROCESSOR})
set(CMAKE_C_COMPILER ${QXHIST_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${QXHIST_CROSS_TRIPLET}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${QXHIST_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Cached, so that the test tree of the matching -qemu preset can read it.
set(CMAKE_CROSSCOMPILING_EMULATOR ${QXHIST_CROSS_QEMU} -L /usr/${QXHIST_CROSS_TRIPLET}
    CACHE STRING "Runs the built programs on the build machine")
