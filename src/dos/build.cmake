# The real-mode DOS program, QXHIST.COM, and its zip (configured with
# cmake/dos-i386.cmake). Included by the top-level CMakeLists.txt in place of
# everything after the compile options: no tests, install or packages here;
# the dos-dosbox preset runs this build's program under DOSBox.
set(QXHIST_DOS_DIR ${CMAKE_CURRENT_LIST_DIR})
add_executable(qxhist_dos
  src/main.cpp
  src/history_record.cpp
  src/activity_report.cpp
  src/report_stream.cpp
  src/failure.cpp
  src/files.cpp
  src/replacement.cpp
  src/dos_errors.cpp
  src/dos/start.cpp
  src/dos/abi.cpp
  src/dos/runtime.cpp
  src/dos/dos.cpp
  src/dos/console.cpp
  src/dos/files.cpp
  src/dos/replacement.cpp)
target_include_directories(qxhist_dos PRIVATE src src/dos)
set_target_properties(qxhist_dos PROPERTIES OUTPUT_NAME qxhist.elf SUFFIX ""
                      LINK_DEPENDS ${QXHIST_DOS_DIR}/com.ld)
# The runtime's loops must not become calls of the very routines they are.
set_source_files_properties(src/dos/runtime.cpp PROPERTIES
                            COMPILE_OPTIONS -fno-tree-loop-distribute-patterns)
target_link_options(qxhist_dos PRIVATE -T ${QXHIST_DOS_DIR}/com.ld
                    -Map=${CMAKE_BINARY_DIR}/qxhist.map --no-warn-rwx-segments)
add_custom_command(TARGET qxhist_dos POST_BUILD
  COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:qxhist_dos> ${CMAKE_BINARY_DIR}/QXHIST.COM
  COMMENT "QXHIST.COM"
  VERBATIM)

# qxhist-<version>-dos.zip: the program and the sysop's page, CR LF, with one
# time on both (SOURCE_DATE_EPOCH, else the last commit's), so that two
# builds of a commit give the same bytes.
set(QXHIST_DOS_ZIP ${CMAKE_BINARY_DIR}/qxhist-${PROJECT_VERSION}-dos.zip)
add_custom_command(
  OUTPUT ${QXHIST_DOS_ZIP}
  COMMAND ${CMAKE_COMMAND} -DSOURCE=${PROJECT_SOURCE_DIR} -DBINARY=${CMAKE_BINARY_DIR}
          -DVERSION=${PROJECT_VERSION} -DZIP=${QXHIST_DOS_ZIP} -P ${QXHIST_DOS_DIR}/zip.cmake
  DEPENDS qxhist_dos ${QXHIST_DOS_DIR}/zip.cmake ${PROJECT_SOURCE_DIR}/docs/QXHIST.TXT
  VERBATIM)
add_custom_target(dos_zip ALL DEPENDS ${QXHIST_DOS_ZIP})
