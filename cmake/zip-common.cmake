# What the DOS and Windows zips' scripts (cmake -P) share, so that both are
# made the same reproducible way. Each script sets SOURCE, BINARY, ZIP and
# ZIP_PROGRAM, and may set STAGE.

# The time every file in the zip carries: SOURCE_DATE_EPOCH, else the last
# commit's.
function(zip_epoch out)
  if(DEFINED ENV{SOURCE_DATE_EPOCH})
    set(${out} $ENV{SOURCE_DATE_EPOCH} PARENT_SCOPE)
    return()
  endif()
  execute_process(COMMAND git -C ${SOURCE} log -1 --format=%ct
                  OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT epoch MATCHES "^[0-9]+$")
    message(FATAL_ERROR "no time for the zip: set SOURCE_DATE_EPOCH")
  endif()
  set(${out} ${epoch} PARENT_SCOPE)
endfunction()

# An empty staging folder: STAGE when given, else BINARY/NAME.
function(zip_stage name out)
  if(STAGE)
    set(stage ${STAGE})
  else()
    set(stage ${BINARY}/${name})
  endif()
  file(REMOVE_RECURSE ${stage})
  file(MAKE_DIRECTORY ${stage})
  set(${out} ${stage} PARENT_SCOPE)
endfunction()

# A text kept with LF line ends, configured and written with CR LF, as DOS's
# and Windows' editors and TYPE want it.
function(zip_text from to)
  file(READ ${from} text)
  string(CONFIGURE "${text}" text @ONLY)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE ${to} "${text}")
endfunction()

# ZIP made of FILES in STAGE, with no Unix extra fields (-X: owner, access
# times), fixed modes and order, and DOS's local time written as UTC whatever
# the build machine's zone; ZIP.time records the time, for the test that
# makes the zip again.
function(zip_files stage epoch)
  set(files ${ARGN})
  file(REMOVE ${ZIP})
  find_program(TOUCH touch REQUIRED)
  list(TRANSFORM files PREPEND ${stage}/ OUTPUT_VARIABLE staged)
  file(CHMOD ${staged} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  execute_process(COMMAND ${TOUCH} -d @${epoch} ${files} WORKING_DIRECTORY ${stage})
  execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC ${ZIP_PROGRAM} -X -D -q ${ZIP} ${files}
                  WORKING_DIRECTORY ${stage} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "could not make ${ZIP}")
  endif()
  file(WRITE ${ZIP}.time "${epoch}\n")
endfunction()
