# The real-mode DOS program, QXHIST.COM, and its zip (configured with
# cmake/dos-i386.cmake). Included by the top-level CMakeLists.txt in place of
# everything after the compile options: no tests, install or packages here;
# the dos-dosbox preset runs this build's program under DOSBox.
set(QXHIST_DOS_DIR ${CMAKE_CURRENT_LIST_DIR})

# A flat .COM named NAME from the sources, with the start-up and the runtime.
function(qxhist_dos_com target name)
  add_executable(${target} ${ARGN} src/dos/start.cpp src/dos/abi.cpp src/dos/runtime.cpp)
  target_include_directories(${target} PRIVATE src)
  target_compile_definitions(${target} PRIVATE QXHIST_SYSTEM_DOS)
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${target}.elf SUFFIX ""
                        LINK_DEPENDS ${QXHIST_DOS_DIR}/com.ld)
  target_link_options(${target} PRIVATE -T ${QXHIST_DOS_DIR}/com.ld
                      -Map=${CMAKE_BINARY_DIR}/${target}.map --no-warn-rwx-segments)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:${target}> ${CMAKE_BINARY_DIR}/${name}
    COMMENT "${name}"
    VERBATIM)
endfunction()

# The runtime's loops must not become calls of the very routines they are.
set_source_files_properties(src/dos/runtime.cpp PROPERTIES
                            COMPILE_OPTIONS -fno-tree-loop-distribute-patterns)

qxhist_dos_com(qxhist_dos QXHIST.COM
  src/main.cpp
  ${QXHIST_CORE_SOURCES}
  src/dos/handlers.cpp
  src/dos/dos.cpp
  src/dos/console.cpp
  src/dos/files.cpp
  src/dos/in_place.cpp)
target_compile_definitions(qxhist_dos PRIVATE QXHIST_VERSION="${PROJECT_VERSION}")

# The DOSBox suite's helper that makes a break or a device error at a chosen
# DOS call of a run (tests/dos/fault).
option(QXHIST_DOS_TEST_HELPERS "Build QXFAULT.COM for the DOSBox suite" OFF)
if(QXHIST_DOS_TEST_HELPERS)
  qxhist_dos_com(qxfault_dos QXFAULT.COM tests/dos/fault/qxfault.cpp tests/dos/fault/hook.cpp)
endif()

# qxhist-<version>-dos.zip: the program and the sysop's page, CR LF, with one
# time on both (SOURCE_DATE_EPOCH, else the last commit's), so that two
# builds of a commit give the same bytes.
find_program(QXHIST_ZIP zip)
if(NOT QXHIST_ZIP)
  message(WARNING "zip not found (Debian: zip): no qxhist-${PROJECT_VERSION}-dos.zip")
  return()
endif()
set(QXHIST_DOS_ZIP ${CMAKE_BINARY_DIR}/qxhist-${PROJECT_VERSION}-dos.zip)
add_custom_command(
  OUTPUT ${QXHIST_DOS_ZIP}
  COMMAND ${CMAKE_COMMAND} -DSOURCE=${PROJECT_SOURCE_DIR} -DBINARY=${CMAKE_BINARY_DIR}
          -DVERSION=${PROJECT_VERSION} -DZIP=${QXHIST_DOS_ZIP} -DZIP_PROGRAM=${QXHIST_ZIP}
          -P ${QXHIST_DOS_DIR}/zip.cmake
  DEPENDS qxhist_dos ${QXHIST_DOS_DIR}/zip.cmake ${PROJECT_SOURCE_DIR}/cmake/zip-common.cmake ${PROJECT_SOURCE_DIR}/docs/QXHIST.TXT
  VERBATIM)
add_custom_target(dos_zip ALL DEPENDS ${QXHIST_DOS_ZIP})
