# Run by cpack (CPACK_PRE_BUILD_SCRIPTS) once it has staged and stripped the
# files, before it makes the .deb: finishes the stripping, and sets the
# package's Depends and its time.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()

# Every file in the package gets this time, so that two builds of one commit
# give the same bytes: SOURCE_DATE_EPOCH when the caller sets it, else the
# last commit's time, else (a tree without git) the changelog's.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(COMMAND git -C ${CPACK_QXHIST_SOURCE_DIR} log -1 --format=%ct
                  OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT epoch MATCHES "^[0-9]+$")
    execute_process(COMMAND dpkg-parsechangelog -l ${CPACK_QXHIST_SOURCE_DIR}/packaging/changelog
                            -STimestamp
                    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE)
  endif()
  if(NOT epoch MATCHES "^[0-9]+$")
    message(FATAL_ERROR "no time for the package: set SOURCE_DATE_EPOCH")
  endif()
  set(ENV{SOURCE_DATE_EPOCH} ${epoch})
endif()

# Depends, from the libraries the staged programs need. dpkg-shlibdeps only
# looks where this machine's own libraries are, so a cross build passes the
# cross libc's directory (CPACK_QXHIST_LIBRARY_DIRS). The cross libc's shlibs
# name libc6:<arch>; in a package of that architecture the qualifier only
# says the default, and Debian allows none there, so it is dropped.
if(CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
  set(arch ${CPACK_DEBIAN_PACKAGE_ARCHITECTURE})
else()
  execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE arch
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
endif()
set(staged ${CPACK_TEMPORARY_DIRECTORY})
file(GLOB programs ${staged}${CPACK_PACKAGING_INSTALL_PREFIX}/bin/*)
if(NOT programs)
  message(FATAL_ERROR "no programs staged in ${staged}${CPACK_PACKAGING_INSTALL_PREFIX}/bin")
endif()
# As Debian's dh_strip does: the compiler's version string is of no use in
# the installed program.
foreach(program IN LISTS programs)
  execute_process(COMMAND ${CPACK_QXHIST_OBJCOPY} --remove-section=.comment ${program}
                  COMMAND_ERROR_IS_FATAL ANY)
endforeach()
set(search "")
foreach(dir IN LISTS CPACK_QXHIST_LIBRARY_DIRS)
  list(APPEND search -l${dir})
endforeach()
# dpkg-shlibdeps wants to run in a source tree (debian/control) beside the
# package's files (DEBIAN); neither may stay in the package.
file(WRITE ${staged}/debian/control "")
file(MAKE_DIRECTORY ${staged}/DEBIAN)
execute_process(COMMAND dpkg-shlibdeps ${search} -O ${programs}
                WORKING_DIRECTORY ${staged}
                OUTPUT_VARIABLE substvars ERROR_VARIABLE errors RESULT_VARIABLE failed)
file(REMOVE_RECURSE ${staged}/debian ${staged}/DEBIAN)
if(failed OR NOT substvars MATCHES "shlibs:Depends=([^\n]+)")
  message(FATAL_ERROR "dpkg-shlibdeps ${search} -O ${programs}:\n${errors}${substvars}")
endif()
string(REGEX REPLACE ":${arch}( |,|$)" "\\1" depends "${CMAKE_MATCH_1}")
# A library dpkg-shlibdeps found in this machine's cross toolchain (armhf's
# libgcc_s.so.1, from libgcc-s1-armhf-cross) is the target's own package on
# the board: the cross package carries the same library and versions under
# a name only a build machine has.
string(REGEX REPLACE "-${arch}-cross( |,|$)" "\\1" depends "${depends}")
if(depends MATCHES "-cross( |,|$)")
  message(FATAL_ERROR "Depends names a cross-toolchain package: ${depends}")
endif()
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${depends}")
message(STATUS "qxhist ${arch}: Depends: ${depends}, time $ENV{SOURCE_DATE_EPOCH}")
