# The black-box suites again with their boards on each file system a board
# may live on, mounted for the run as a sysop would mount it
# (tests/fs/mount.sh): one CTest entry per case and file system,
# fs_<file system>.<case>. A file system this machine cannot mount (not
# root, no /dev/fuse, a tool missing) skips every case on it, saying why.
# The mounts live under /tmp, where the suites' other users can reach them.
set(QXHIST_FS_STATE "/tmp/qxhist-fs-matrix-${QXHIST_FS_TREE_ID}")
set(mount_script ${CMAKE_CURRENT_LIST_DIR}/mount.sh)

foreach(tool mkfs.xfs:xfsprogs mkfs.btrfs:btrfs-progs mksquashfs:squashfs-tools
             fusefat:fusefat mkfs.vfat:dosfstools mount.exfat-fuse:exfat-fuse
             mkfs.exfat:exfatprogs ntfs-3g:ntfs-3g sshfs:sshfs fusermount3:fuse3)
  string(REPLACE ":" ";" pair ${tool})
  list(GET pair 0 program)
  list(GET pair 1 package)
  find_program(QXHIST_FS_${program} ${program} PATHS /usr/sbin /sbin)
  if(NOT QXHIST_FS_${program})
    qxhist_missing_tool("${program} not found (Debian: ${package}): its file system's cases skip")
  endif()
endforeach()
if(NOT EXISTS /usr/sbin/sshd)
  qxhist_missing_tool("sshd not found (Debian: openssh-server): the sshfs cases skip")
endif()

# What the suites on a mounted board leave out: the caller's process state
# and signals (the same on any disk), and a history past 2 GiB (a sparse
# file the images are too small to hold where the file system has none).
set(QXHIST_FS_FILTER "-ProcessState*:Hazards.AHistoryPast2GiBIsReadToItsLastRecord")

function(qxhist_fs_fixture fs)
  set(state ${QXHIST_FS_STATE}/${fs})
  add_test(NAME fs_${fs}_mount
           COMMAND ${mount_script} setup ${fs} ${state} $<TARGET_FILE:qxhist> ${PROJECT_SOURCE_DIR})
  add_test(NAME fs_${fs}_unmount COMMAND ${mount_script} cleanup ${fs} ${state})
  set_tests_properties(fs_${fs}_mount PROPERTIES FIXTURES_SETUP fs_${fs} TIMEOUT 60)
  set_tests_properties(fs_${fs}_unmount PROPERTIES FIXTURES_CLEANUP fs_${fs} TIMEOUT 60)
endfunction()

foreach(fs ext4 xfs btrfs tmpfs vfat exfat ntfs sshfs)
  qxhist_fs_fixture(${fs})
  foreach(suite run_tests link_tests)
    gtest_discover_tests(${suite} NO_PRETTY_VALUES TEST_PREFIX fs_${fs}.
      TEST_FILTER ${QXHIST_FS_FILTER}
      PROPERTIES TIMEOUT 300 FIXTURES_REQUIRED fs_${fs}
                 ENVIRONMENT QXHIST_TEST_MOUNT=${QXHIST_FS_STATE}/${fs})
  endforeach()
endforeach()

# A read-only board (squashfs): the run ends 150 and changes nothing.
qxhist_fs_fixture(squashfs)
add_test(NAME fs_squashfs.ReadOnlyBoardGives150AndChangesNothing
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/readonly_board.sh ${QXHIST_FS_STATE}/squashfs
                 ${PROJECT_SOURCE_DIR})
set_tests_properties(fs_squashfs.ReadOnlyBoardGives150AndChangesNothing PROPERTIES
                     FIXTURES_REQUIRED fs_squashfs SKIP_RETURN_CODE 77)
