# The Windows build's package, included from the top-level CMakeLists.txt
# once the qxhist target exists: qxhist-<version>-windows.zip, the program,
# the two scripts and a page for Windows sysops, with one time on every file
# (SOURCE_DATE_EPOCH, else the last commit's), so that two builds of a commit
# give the same bytes.
find_program(QXHIST_ZIP zip)
if(NOT QXHIST_ZIP)
  message(WARNING "zip not found (Debian: zip): no qxhist-${PROJECT_VERSION}-windows.zip")
  return()
endif()
set(QXHIST_WINDOWS_ZIP ${CMAKE_BINARY_DIR}/qxhist-${PROJECT_VERSION}-windows.zip)
add_custom_command(
  OUTPUT ${QXHIST_WINDOWS_ZIP}
  COMMAND ${CMAKE_COMMAND} -DSOURCE=${PROJECT_SOURCE_DIR} -DBINARY=${CMAKE_BINARY_DIR}
          -DVERSION=${PROJECT_VERSION} -DZIP=${QXHIST_WINDOWS_ZIP} -DZIP_PROGRAM=${QXHIST_ZIP}
          -P ${PROJECT_SOURCE_DIR}/cmake/windows-zip.cmake
  DEPENDS qxhist ${PROJECT_SOURCE_DIR}/cmake/windows-zip.cmake ${PROJECT_SOURCE_DIR}/cmake/zip-common.cmake ${PROJECT_SOURCE_DIR}/docs/windows.txt
          ${PROJECT_SOURCE_DIR}/docs/examples/board-event.cmd
          ${PROJECT_SOURCE_DIR}/docs/examples/qxhist.cmd
  VERBATIM)
add_custom_target(windows_zip ALL DEPENDS ${QXHIST_WINDOWS_ZIP})
