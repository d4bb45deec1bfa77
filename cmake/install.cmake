# Installation in the GNUInstallDirs places, and the Debian package made from it.
include(GNUInstallDirs)

install(TARGETS pivlorn RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The build of the program with the NBD client, where pivlorn looks for it.
if(TARGET pivlorn_nbd)
  install(TARGETS pivlorn_nbd RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/pivlorn)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/doc/pivlorn.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/completion/pivlorn
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The Debian copyright file in the machine-readable format, with the SPDX licence name.
set(PIVLORN_COPYRIGHT ${PROJECT_BINARY_DIR}/copyright)
file(READ ${PROJECT_SOURCE_DIR}/LICENSE PIVLORN_LICENSE_TEXT)
string(REGEX REPLACE "\n\n" "\n.\n" PIVLORN_LICENSE_TEXT "${PIVLORN_LICENSE_TEXT}")
string(REGEX REPLACE "\n([^\n])" "\n \\1" PIVLORN_LICENSE_TEXT "${PIVLORN_LICENSE_TEXT}")
file(WRITE ${PIVLORN_COPYRIGHT}
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
  "Upstream-Name: pivlorn\n"
  "\n"
  "Files: *\n"
  "Copyright: The Pivlorn developers\n"
  "License: MIT\n"
  " SPDX-License-Identifier: MIT\n .\n"
  " ${PIVLORN_LICENSE_TEXT}")
install(FILES ${PIVLORN_COPYRIGHT} DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT deb EXCLUDE_FROM_ALL)

# Whoever publishes the package names themselves as its maintainer.
set(PIVLORN_PACKAGE_CONTACT "The Pivlorn developers <pivlorn@invalid>" CACHE STRING
    "The maintainer of the Debian package: name <address>")

# The Debian changelog of the package, which is its own source (a native package).
string(TIMESTAMP PIVLORN_PACKAGE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(PIVLORN_CHANGELOG ${PROJECT_BINARY_DIR}/changelog)
file(WRITE ${PIVLORN_CHANGELOG}
  "pivlorn (${PROJECT_VERSION}) unstable; urgency=medium\n\n"
  "  * Version ${PROJECT_VERSION}.\n\n"
  " -- ${PIVLORN_PACKAGE_CONTACT}  ${PIVLORN_PACKAGE_DATE}\n")
install(FILES ${PIVLORN_CHANGELOG} DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT deb EXCLUDE_FROM_ALL)

set(CPACK_PACKAGE_NAME pivlorn)
set(CPACK_PACKAGE_VENDOR "The Pivlorn developers")
set(CPACK_PACKAGE_CONTACT "${PIVLORN_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
  "A text-mode disk utility for PC disks: it surveys the BIOS drives, tells
what sector 0 of each holds, lists primary and logical partitions, and
rewrites the CHS fields of the MBR and the heads and sectors per track of
FAT and NTFS boot sectors for a chosen geometry. A DOS program by origin,
run on Linux through an emulated PC.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)

set(CPACK_DEB_COMPONENT_INSTALL OFF)
find_program(PIVLORN_SHLIBDEPS dpkg-shlibdeps)
if(PIVLORN_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  # Without dpkg-shlibdeps: nothing for the static program, else the shared libraries it uses.
  if(NOT (PIVLORN_STATIC_RUNTIME AND NOT PIVLORN_SANITIZE AND NOT LIBNBD_FOUND))
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6")
    if(NOT PIVLORN_CURSES_LIBRARIES MATCHES "\\.a(;|$)")
      string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", libgcc-s1, libstdc++6, libncursesw6, libtinfo6")
    endif()
  endif()
endif()
# The program loads libnbd for its first NBD disk, and serves emulator images with qemu-nbd;
# it runs without them otherwise.
if(LIBNBD_FOUND)
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libnbd0, qemu-utils")
endif()
# Debian keeps manual pages and the changelog gzip-compressed: done in the package's staging
# tree, so that cmake --install still puts the page as it is.
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/compress_docs.cmake)
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};pivlorn;ALL;/;${PROJECT_BINARY_DIR};pivlorn;deb;/")
include(CPack)
