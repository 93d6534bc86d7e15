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
# and signals (the same on any disk); a history past 2 GiB (a sparse file
# the images are too small to hold where the file system has none); the FAT
# board's own case and the sparse scans (each picks its own directory); and
# the second-name races, which hold the machine's fs.protected_hardlinks,
# run one at a time and make 3,000 runs each (three minutes over sshfs):
# the test preset runs them.
set(QXHIST_FS_FILTER_OUT
    "ProcessState*:Hazards.AHistoryPast2GiBIsReadToItsLastRecord:Fusefat*:Races/ASecondName*:Run/ASparseHistoryIsScannedAtOnce*")

function(qxhist_fs_fixture fs)
  set(state ${QXHIST_FS_STATE}/${fs})
  add_test(NAME fs_${fs}_mount
           COMMAND ${mount_script} setup ${fs} ${state} $<TARGET_FILE:qxhist> ${PROJECT_SOURCE_DIR})
  add_test(NAME fs_${fs}_unmount COMMAND ${mount_script} cleanup ${fs} ${state})
  set_tests_properties(fs_${fs}_mount PROPERTIES FIXTURES_SETUP fs_${fs} TIMEOUT 60)
  set_tests_properties(fs_${fs}_unmount PROPERTIES FIXTURES_CLEANUP fs_${fs} TIMEOUT 60)
endfunction()

# The cases a file system cannot hold, by what it lacks: each skips there with
# the reason its group gives, and everything else runs as on any disk.
set(cases_sparse "Races.AKillDuringTheScanLeavesNoNamedTemporaryFile"
                 "Replacement.NoTemporaryFileOutlivesAKilledRun"
                 "Hazards/BadInputsGetTheirNumberAndLeaveTheReport.Case/HistoryIsHugeWithAPartialTail")
set(bad_inputs "Hazards/BadInputsGetTheirNumberAndLeaveTheReport.Case")
set(cases_special ${bad_inputs}/HistoryIsAFIFO ${bad_inputs}/HistoryIsADevice
                  ${bad_inputs}/ReportIsAFIFO ${bad_inputs}/ReportLinksToADevice "OddFiles*"
                  "NoProc/WithoutProc.Case/AFIFOAsTheHistoryItsWriterBlocked")
set(cases_links "Run.ReportThroughASymbolicLinkReplacesItsTarget" "${bad_inputs}/*Link*"
                "PlantedLinks*" "Races.*" "Replacement.RootFollowsNoForeignLinkOnTheWay"
                "Replacement/RootCannotBeTurnedAgainstOtherFiles.*" "SharedBoards*"
                "NoProc/WithoutProc.Case/AReportLinked*" "NoProc/WithoutProc.Case/AGroupsHistory*")
set(cases_modes "Run/ReportKeepsItsPermissionsOrFollowsTheUmask.*"
                "Run/PermissionsAreEnforcedForAnOrdinaryUser.*"
                "Replacement.AWritableReportInALockedDirectoryIsWrittenInPlace"
                "${bad_inputs}/ReportTheUserMayNotWriteInADirectoryItMayNotWrite"
                "Replacement/TheNewScreenKeepsWhatTheOldOneHad.*"
                "NoProc/WithoutProc.Case/AGroupsHistory*")
set(cases_owners "PlantedLinks*" "Races.ADirectory*" "Replacement.RootActsAsTheBoardsUser"
                 "Replacement.RootFollowsNoForeignLinkOnTheWay"
                 "Replacement/RootCannotBeTurnedAgainstOtherFiles.*"
                 "Replacement/RootTakesOnTheOwnersOwnGroups.*"
                 "Replacement/TheNewScreenKeepsWhatTheOldOneHad.*"
                 "Run/PermissionsAreEnforcedForAnOrdinaryUser.*" "Root/BoardAccounts.*"
                 "SharedBoards*" "BoardWriters*" "WayUp*")
# A board others may write (0777): its links are refused before anything
# else about them is looked at.
set(cases_shared "${bad_inputs}/*Link*" "NoProc/WithoutProc.Case/AReportLinked*")
# fusefat refuses chmod, which these cases' own set-up needs; its readers
# during a rename see zeros.
set(cases_nochmod ${bad_inputs}/HistoryIsADirectory ${bad_inputs}/ReportIsADirectory
                  ${bad_inputs}/TooFewFileDescriptorsForTheHistory)
set(cases_fusefat_readers "Hazards.ConcurrentReadersAlwaysSeeACompleteScreen")

set(no_sparse "no sparse files: the test's history of gigabytes does not fit the image")
set(no_special "no FIFOs or device files on this file system")
set(no_links "no symbolic or hard links on this file system")
set(no_modes "no modes of its own: the mount's umask= gives every file the same")
set(one_owner "the mount gives every file one owner (uid=, gid=): another user's files and runs cannot be made")
# fs: the groups it lacks, in order (a case skips with the first that names it).
set(no_chmod "fusefat refuses chmod (ENOSYS), which the case's own set-up needs")
set(fusefat_readers "fusefat shows readers zeros during a rename: 117 of the readers' reads in one run were a screen's length of NULs (a fault of fusefat's, not the route's: the case passes on every other file system here)")
set(shared_ntfs "the board shows as 0777 (others may write it): its links are refused with 5 before their targets matter (Run.ReportThroughASymbolicLinkReplacesItsTarget checks the refusal here)")
set(lacks_fat sparse:no_sparse special:no_special links:no_links modes:no_modes owners:one_owner)
set(lacks_exfat ${lacks_fat} readers:fuse_readers)
set(lacks_vfat ${lacks_fat} nochmod:no_chmod fusefat_readers:fusefat_readers)
set(lacks_ntfs modes:ntfs_modes owners:one_owner shared:shared_ntfs readers:fuse_readers)
set(ntfs_modes "no modes without a user mapping: ntfs-3g shows every file as 0777")
set(lacks_sshfs sparse:sftp_slow special:sftp_special acls:sftp_acls owners:sftp_owner
                readers:fuse_readers)
set(cases_acls "Replacement/TheNewScreenKeepsWhatTheOldOneHad.*"
               "BoardWriters/AFileOfTheBoardsRenamedInIsNotShown.Case/*ACL*"
               "NoProc/WithoutProc.Case/*ACL*")
set(sftp_acls "sftp has no ACLs, which the case gives the report or its directory before the run (setfacl fails)")
set(cases_readers "Hazards.ConcurrentReadersAlwaysSeeACompleteScreen")
set(fuse_readers "through this FUSE file system a reader racing the rename may find no file for a moment: under the matrix's load 3 of 3,592 and 1 of 4,409 reads over sshfs, 1 of 5,004 on NTFS, found none (ENOENT); exFAT's FUSE driver renames the same way; the kernel's file systems hold the case")
set(sftp_slow "a history of gigabytes read over sftp takes minutes, beyond the suite's time")
set(sftp_special "sftp makes no FIFOs or device files")
set(sftp_owner "every file made over sftp is the server account's (root here), whoever makes it: another user's runs cannot be made")

foreach(fs ext4 xfs btrfs tmpfs vfat exfat ntfs sshfs)
  qxhist_fs_fixture(${fs})
  set(environment QXHIST_TEST_MOUNT=${QXHIST_FS_STATE}/${fs})
  set(properties TIMEOUT 300 FIXTURES_REQUIRED fs_${fs})
  set(taken "")
  foreach(lack IN LISTS lacks_${fs})
    string(REPLACE ":" ";" pair ${lack})
    list(GET pair 0 group)
    list(GET pair 1 reason)
    list(JOIN cases_${group} ":" positive)
    set(filter "${positive}-${QXHIST_FS_FILTER_OUT}")
    if(taken)
      string(APPEND filter ":${taken}")
    endif()
    foreach(suite run_tests link_tests)
      gtest_discover_tests(${suite} NO_PRETTY_VALUES TEST_PREFIX fs_${fs}. TEST_FILTER ${filter}
        DISCOVERY_MODE PRE_TEST
        PROPERTIES ${properties} ENVIRONMENT ${environment}
                   ENVIRONMENT_MODIFICATION "QXHIST_TEST_SKIP=set:${${reason}}")
    endforeach()
    string(APPEND taken ":${positive}")
  endforeach()
  foreach(suite run_tests link_tests)
    gtest_discover_tests(${suite} NO_PRETTY_VALUES TEST_PREFIX fs_${fs}.
      TEST_FILTER "-${QXHIST_FS_FILTER_OUT}${taken}" DISCOVERY_MODE PRE_TEST
      PROPERTIES ${properties} ENVIRONMENT ${environment})
  endforeach()
endforeach()

# A read-only board (squashfs): the run ends 150 and changes nothing.
qxhist_fs_fixture(squashfs)
add_test(NAME fs_squashfs.ReadOnlyBoardGives150AndChangesNothing
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/readonly_board.sh ${QXHIST_FS_STATE}/squashfs
                 ${PROJECT_SOURCE_DIR})
set_tests_properties(fs_squashfs.ReadOnlyBoardGives150AndChangesNothing PROPERTIES
                     FIXTURES_REQUIRED fs_squashfs SKIP_RETURN_CODE 77)
