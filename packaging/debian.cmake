# The Debian package, made by `cpack -G DEB` in the build folder:
# pellux_<version>-<revision>_<arch>.deb with /usr/bin/pellux and /usr/bin/pellux-check, their
# gzipped manual pages, and copyright and changelog.Debian.gz in /usr/share/doc/pellux.
#
# Debian wants its manual pages and changelogs gzipped, which a plain `cmake --install`
# should not do, so the package takes its files from components of its own: "runtime" (the
# interpreter and the checker, shared with `cmake --install`) and "deb" (left out of
# `cmake --install`).

# The maintainer is "Pellux developers" at the address that a release sets, through the
# environment variable PELLUX_MAINTAINER or -DPELLUX_MAINTAINER=ADDRESS; a build of one's
# own names a placeholder address.
if(DEFINED ENV{PELLUX_MAINTAINER} AND NOT "$ENV{PELLUX_MAINTAINER}" STREQUAL "")
  set(pellux_maintainer_default "$ENV{PELLUX_MAINTAINER}")
else()
  set(pellux_maintainer_default "developers@pellux.example")
endif()
set(PELLUX_MAINTAINER "${pellux_maintainer_default}"
    CACHE STRING "Address of the Pellux developers, named in the Debian package")
# A whole "Name <address>" given instead lends its address.
string(REGEX REPLACE "^.*<(.*)>.*$" "\\1" pellux_maintainer_address "${PELLUX_MAINTAINER}")
set(PELLUX_MAINTAINER_FIELD "Pellux developers <${pellux_maintainer_address}>")
set(PELLUX_DEB_REVISION 1)
set(PELLUX_DEB_VERSION "${PROJECT_VERSION}-${PELLUX_DEB_REVISION}")

set(deb_dir "${PROJECT_BINARY_DIR}/deb")
configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.Debian.in ${deb_dir}/changelog.Debian @ONLY)
# gzip -n leaves out the file name and time, so the same sources give the same package.
add_custom_command(
  OUTPUT ${deb_dir}/pellux.1.gz ${deb_dir}/pellux-check.1.gz ${deb_dir}/changelog.Debian.gz
  COMMAND gzip -9n -c ${PROJECT_SOURCE_DIR}/doc/pellux.1 > ${deb_dir}/pellux.1.gz
  COMMAND gzip -9n -c ${PROJECT_SOURCE_DIR}/doc/pellux-check.1 > ${deb_dir}/pellux-check.1.gz
  COMMAND gzip -9n -c ${deb_dir}/changelog.Debian > ${deb_dir}/changelog.Debian.gz
  DEPENDS ${PROJECT_SOURCE_DIR}/doc/pellux.1 ${PROJECT_SOURCE_DIR}/doc/pellux-check.1
          ${deb_dir}/changelog.Debian
  VERBATIM)
add_custom_target(pellux_deb_files ALL
  DEPENDS ${deb_dir}/pellux.1.gz ${deb_dir}/pellux-check.1.gz ${deb_dir}/changelog.Debian.gz)

install(FILES ${deb_dir}/pellux.1.gz ${deb_dir}/pellux-check.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright ${deb_dir}/changelog.Debian.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT deb EXCLUDE_FROM_ALL)
# The interpreter and the checker are linked statically on purpose (see PELLUX_STATIC);
# lintian is told so.
install(FILES ${CMAKE_CURRENT_LIST_DIR}/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME pellux
        COMPONENT deb EXCLUDE_FROM_ALL)

set(CPACK_PACKAGE_NAME pellux)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${PELLUX_MAINTAINER_FIELD}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
# The long description as it shows in the package: lines within 80 columns.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "Pellux runs one program file from top to bottom, one line at a time: it\n"
       "prints values, keeps them in variables, reads, writes, copies and renames\n"
       "files, and remembers values from one run to the next in a small store file\n"
       "beside the program. The interpreter is a single executable with no options\n"
       "and no configuration. pellux-check finds, before a program runs, every line\n"
       "that the run will certainly stop on.")
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL runtime deb)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_DEBIAN_PACKAGE_NAME pellux)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${PELLUX_DEB_REVISION})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${PELLUX_MAINTAINER_FIELD}")
# A cross build names its target's architecture (set by the toolchain files of cmake/);
# otherwise cpack asks dpkg for this machine's.
if(PELLUX_DEB_ARCHITECTURE)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${PELLUX_DEB_ARCHITECTURE})
endif()
set(CPACK_DEBIAN_PACKAGE_SECTION interpreters)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# A dynamically linked build (PELLUX_STATIC=OFF) then depends on the libraries it links.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
