# cmake -P: makes qxhist-<version>-windows.zip from qxhist.exe, the two
# Windows scripts and docs/windows.txt (as README.TXT, CR LF) with
# ZIP_PROGRAM (Info-ZIP's zip). STAGE, when given, is the staging folder.
cmake_minimum_required(VERSION 3.25)
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(COMMAND git -C ${SOURCE} log -1 --format=%ct
                  OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT epoch MATCHES "^[0-9]+$")
    message(FATAL_ERROR "no time for the zip: set SOURCE_DATE_EPOCH")
  endif()
else()
  set(epoch $ENV{SOURCE_DATE_EPOCH})
endif()
if(NOT STAGE)
  set(stage ${BINARY}/windows-zip)
else()
  set(stage ${STAGE})
endif()
file(REMOVE_RECURSE ${stage})
file(MAKE_DIRECTORY ${stage})
set(files qxhist.exe board-event.cmd qxhist.cmd README.TXT)
file(COPY_FILE ${BINARY}/qxhist.exe ${stage}/qxhist.exe)
# The scripts are kept with CR LF already; the text with LF, for Notepad and
# TYPE turned into CR LF.
file(COPY_FILE ${SOURCE}/docs/examples/board-event.cmd ${stage}/board-event.cmd)
file(COPY_FILE ${SOURCE}/docs/examples/qxhist.cmd ${stage}/qxhist.cmd)
file(READ ${SOURCE}/docs/windows.txt text)
string(CONFIGURE "${text}" text @ONLY)
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${stage}/README.TXT "${text}")
file(REMOVE ${ZIP})
# No Unix extra fields (-X: owner, access times), fixed modes and order, and
# DOS's local time written as UTC whatever the build machine's zone.
find_program(TOUCH touch REQUIRED)
list(TRANSFORM files PREPEND ${stage}/ OUTPUT_VARIABLE staged)
file(CHMOD ${staged} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
execute_process(COMMAND ${TOUCH} -d @${epoch} ${files} WORKING_DIRECTORY ${stage})
execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC ${ZIP_PROGRAM} -X -D -q ${ZIP} ${files}
                WORKING_DIRECTORY ${stage} RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "could not make ${ZIP}")
endif()
# The time used, for the test that makes the zip again.
file(WRITE ${ZIP}.time "${epoch}\n")
