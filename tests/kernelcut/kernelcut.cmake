# Power cuts on the kernel's own file systems, at the block level
# (kernelcut/kernelcut.py): Debian's kernel in qemu under TCG, each write the
# guest sends logged by qemu's blklogwrites, crash states replayed from the
# log and checked by the same kernel in a second guest. The kernelcut preset
# runs a sample of each flush epoch's write subsets, kernelcut-full
# (QXHIST_KERNELCUT_FULL) the full set up to its bound.
option(QXHIST_KERNELCUT_FULL "Try every crash state the kernelcut bounds allow" OFF)
find_package(Python3 COMPONENTS Interpreter)
if(NOT Python3_Interpreter_FOUND)
  qxhist_missing_tool("python3 not found: no kernelcut tests")
  return()
endif()

# The guest's own tool, static so that the initramfs needs nothing for it.
add_executable(kc_guest kernelcut/kc_guest.cpp)
target_compile_options(kc_guest PRIVATE -fno-sanitize=all)
target_link_options(kc_guest PRIVATE -static -fno-sanitize=all)

set(kernelcut_state ${CMAKE_CURRENT_BINARY_DIR}/kernelcut)
set(kernelcut ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/kernelcut/kernelcut.py)
add_test(NAME kernelcut_setup
         COMMAND ${kernelcut} setup ${kernelcut_state} $<TARGET_FILE:qxhist>
                 $<TARGET_FILE:kc_guest> ${CMAKE_CURRENT_SOURCE_DIR}/data)
set_tests_properties(kernelcut_setup PROPERTIES FIXTURES_SETUP kernelcut LABELS kernelcut
                     SKIP_RETURN_CODE 77 TIMEOUT 300)

set(kernelcut_full "")
if(QXHIST_KERNELCUT_FULL)
  set(kernelcut_full --full)
endif()
# NAME FS ROUTE PROGRAM EXPECT: clean (no bad state), bad (an unsafe
# replacer: the harness must find bad states), record (FAT's, which keeps no
# power-cut promise: counted, not judged), report (says whether the file
# system loses the screen).
function(kernelcut_case name fs route program expect)
  add_test(NAME kernelcut.${name}
           COMMAND ${kernelcut} case ${kernelcut_state} ${fs} ${route} ${program} ${expect}
                   ${kernelcut_full})
  set_tests_properties(kernelcut.${name} PROPERTIES FIXTURES_REQUIRED kernelcut
                       LABELS kernelcut SKIP_RETURN_CODE 77 TIMEOUT 1800)
endfunction()

foreach(fs ext4 xfs btrfs vfat)
  set(expect clean)
  if(fs STREQUAL "vfat")
    set(expect record)
  endif()
  foreach(route root user inplace first)
    kernelcut_case(${fs}.${route} ${fs} ${route} qxhist ${expect})
  endforeach()
endforeach()
# The harness catches what it exists for.
foreach(fs ext4-noauto xfs)
  kernelcut_case(sanity.${fs}.in_place_unflushed ${fs} root in-place-noflush bad)
  kernelcut_case(sanity.${fs}.rename_unflushed ${fs} root rename-noflush bad)
endforeach()
foreach(fs ext4 xfs btrfs)
  kernelcut_case(sanity.${fs}.careful ${fs} root careful clean)
endforeach()
kernelcut_case(sanity.vfat.careful vfat root careful record)
kernelcut_case(sanity.btrfs.tmpfile_flushed_before_naming btrfs root tmpfile-once report)

# The judgement of one crash state, on states made up by the test itself: no
# qemu, no kernel.
execute_process(COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/kernelcut/judge_test.py
                OUTPUT_VARIABLE judge_cases OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE judge_listed)
if(NOT judge_listed EQUAL 0)
  message(FATAL_ERROR "kernelcut/judge_test.py could not list its cases")
endif()
string(REPLACE "\n" ";" judge_cases "${judge_cases}")
foreach(judged ${judge_cases})
  add_test(NAME kernelcut_judge.${judged}
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/kernelcut/judge_test.py
                   ${judged})
  set_tests_properties(kernelcut_judge.${judged} PROPERTIES LABELS kernelcut TIMEOUT 30)
endforeach()
