# cmake -P: makes qxhist-<version>-dos.zip from QXHIST.COM and docs/QXHIST.TXT
# with ZIP_PROGRAM (Info-ZIP's zip).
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
  set(stage ${BINARY}/dos-zip)
else()
  set(stage ${STAGE})
endif()
file(REMOVE_RECURSE ${stage})
file(MAKE_DIRECTORY ${stage})
file(COPY_FILE ${BINARY}/QXHIST.COM ${stage}/QXHIST.COM)
# The page is kept with LF line ends; DOS's editors and TYPE want CR LF.
file(READ ${SOURCE}/docs/QXHIST.TXT page)
string(CONFIGURE "${page}" page @ONLY)
string(REPLACE "\r\n" "\n" page "${page}")
string(REPLACE "\n" "\r\n" page "${page}")
file(WRITE ${stage}/QXHIST.TXT "${page}")
file(REMOVE ${ZIP})
# No Unix extra fields (-X: owner, access times), fixed modes and order, and
# DOS's local time written as UTC whatever the build machine's zone.
find_program(TOUCH touch REQUIRED)
file(CHMOD ${stage}/QXHIST.COM ${stage}/QXHIST.TXT
     PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
execute_process(COMMAND ${TOUCH} -d @${epoch} QXHIST.COM QXHIST.TXT WORKING_DIRECTORY ${stage})
execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC ${ZIP_PROGRAM} -X -D -q ${ZIP}
                        QXHIST.COM QXHIST.TXT
                WORKING_DIRECTORY ${stage} RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "could not make ${ZIP}")
endif()
# The time used, for the test that makes the zip again.
file(WRITE ${ZIP}.time "${epoch}\n")
