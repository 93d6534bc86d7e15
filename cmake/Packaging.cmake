# Installation and the Debian package, included from the top-level
# CMakeLists.txt once the qxhist target exists.

# Installation: the program, its manual page, the scheduling examples, and
# the licence and changelog as Debian keeps them. Compressed with -n, so that
# no file name or time goes into the .gz and the package is reproducible.
include(GNUInstallDirs)
find_program(GZIP gzip REQUIRED)
configure_file(${PROJECT_SOURCE_DIR}/docs/qxhist.1.in ${CMAKE_BINARY_DIR}/qxhist.1 @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog ${CMAKE_BINARY_DIR}/changelog COPYONLY)
file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/changelog QXHIST_CHANGELOG_TOP LIMIT_COUNT 1)
if(NOT QXHIST_CHANGELOG_TOP MATCHES "^qxhist \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog begins \"${QXHIST_CHANGELOG_TOP}\": "
                      "give version ${PROJECT_VERSION} its entry")
endif()
# The copyright file in Debian's machine-readable format, from LICENSE: its
# copyright line, and the permission text indented, blank lines as " .".
file(READ ${PROJECT_SOURCE_DIR}/LICENSE QXHIST_LICENSE)
string(REGEX MATCH "^Copyright \\(c\\) ([^\n]+)\n\n(.*[^\n])\n*$" QXHIST_LICENSE_PARTS "${QXHIST_LICENSE}")
if(NOT QXHIST_LICENSE_PARTS)
  message(FATAL_ERROR "LICENSE does not begin with its \"Copyright (c) \" line")
endif()
set(QXHIST_COPYRIGHT "${CMAKE_MATCH_1}")
string(REPLACE "\n\n" "\n.\n" QXHIST_LICENSE_TEXT "${CMAKE_MATCH_2}")
string(REPLACE "\n" "\n " QXHIST_LICENSE_TEXT " ${QXHIST_LICENSE_TEXT}")
configure_file(${PROJECT_SOURCE_DIR}/packaging/copyright.in ${CMAKE_BINARY_DIR}/copyright @ONLY)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/qxhist.1.gz ${CMAKE_BINARY_DIR}/changelog.gz
  COMMAND ${GZIP} -9nkf qxhist.1 changelog
  DEPENDS ${CMAKE_BINARY_DIR}/qxhist.1 ${CMAKE_BINARY_DIR}/changelog
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
  VERBATIM)
add_custom_target(compressed_docs ALL DEPENDS ${CMAKE_BINARY_DIR}/qxhist.1.gz
                                              ${CMAKE_BINARY_DIR}/changelog.gz)
install(TARGETS qxhist RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_BINARY_DIR}/qxhist.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_BINARY_DIR}/copyright ${CMAKE_BINARY_DIR}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
# A sample history to try the screen on: the one the demo and the tests use.
install(FILES ${PROJECT_SOURCE_DIR}/tests/data/HISTORY.DAT
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
# The scheduling examples, naming the program where this installation puts
# it (/usr/bin in the package, /usr/local/bin after a plain cmake --install).
# The package is staged through DESTDIR, so that the prefix it sees is /usr.
set(QXHIST_EXAMPLES qxhist.service qxhist.timer qxhist@.service qxhist@.timer crontab-line)
foreach(example IN LISTS QXHIST_EXAMPLES)
  install(CODE "
    file(READ [[${PROJECT_SOURCE_DIR}/docs/examples/${example}]] text)
    string(REPLACE /usr/bin/qxhist \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/qxhist\"
           text \"\${text}\")
    set(file \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DOCDIR}/examples/${example}\")
    message(STATUS \"Installing: \$ENV{DESTDIR}\${file}\")
    file(WRITE \"\$ENV{DESTDIR}\${file}\" \"\${text}\")
    file(CHMOD \"\$ENV{DESTDIR}\${file}\" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${file}\")")
endforeach()

# `cpack -G DEB` in the build tree: qxhist_<version>_<arch>.deb, for the
# architecture the build is for (a cross toolchain file names it).
set(CPACK_PACKAGE_NAME qxhist)
set(CPACK_PACKAGE_VENDOR "qxhist developers")
# The Maintainer field: a placeholder, for whoever builds packages to replace.
set(CPACK_PACKAGE_CONTACT "qxhist developers <maintainers@qxhist.example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "writes a BBS screen of today's activity from HISTORY.DAT")
set(CPACK_PACKAGE_DESCRIPTION
    "qxhist reads a bulletin-board system's daily statistics (HISTORY.DAT, one\n25-byte record per day) and writes QX-HIST.ANS, a nine-line ANSI colour\nscreen of the last day's calls, users, posts, mail and transfers, for the\nboard to show its callers. The screen is replaced whole or not at all.")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
if(CMAKE_CROSSCOMPILING AND QXHIST_DEBIAN_ARCHITECTURE)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${QXHIST_DEBIAN_ARCHITECTURE})
endif()
# Depends and the package's times come from cmake/DebianPackage.cmake, which
# cpack runs once it has staged the files: CPack's own dpkg-shlibdeps call
# finds no libc for another architecture.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/DebianPackage.cmake)
set(CPACK_QXHIST_SOURCE_DIR ${CMAKE_SOURCE_DIR})
set(CPACK_QXHIST_OBJCOPY ${CMAKE_OBJCOPY})
set(CPACK_QXHIST_LIBRARY_DIRS "")
if(CMAKE_CROSSCOMPILING)
  foreach(root IN LISTS CMAKE_FIND_ROOT_PATH)
    list(APPEND CPACK_QXHIST_LIBRARY_DIRS ${root}/lib)
  endforeach()
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
include(CPack)
