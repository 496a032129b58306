# The Debian package: `cmake --build <build> --target package` writes
# velmo_<version>_<arch>.deb into the build folder. It carries the installed
# form under /usr (bundle in /usr/lib/velmo, /usr/bin/velmo, desktop entry,
# metainfo, icons, manual page) plus the files only Debian wants, which the
# install component "debian" adds and a plain `cmake --install` leaves out.
set(VELMO_PACKAGE_MAINTAINER "Velmo Packaging <packaging@velmo.example>")

execute_process(
  COMMAND date -u -R -d "${VELMO_RELEASE_DATE}"
  OUTPUT_VARIABLE VELMO_RELEASE_DATE_RFC2822
  OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE date_rc)
if(NOT date_rc EQUAL 0)
  message(FATAL_ERROR "VELMO_RELEASE_DATE is not a date: ${VELMO_RELEASE_DATE}")
endif()

set(debian_dir "${CMAKE_BINARY_DIR}/debian")
# The version carries no Debian revision (one version number everywhere), so
# this is a native package, whose Debian changelog is changelog.gz.
configure_file(linux/debian/changelog.in "${debian_dir}/changelog" @ONLY)
velmo_gzip("${debian_dir}/changelog")
install(FILES linux/debian/copyright "${debian_dir}/changelog.gz"
        DESTINATION share/doc/velmo COMPONENT debian EXCLUDE_FROM_ALL)
install(FILES linux/debian/lintian-overrides DESTINATION share/lintian/overrides
        RENAME velmo COMPONENT debian EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velmo)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR Velmo)
set(CPACK_PACKAGE_CONTACT "${VELMO_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY "${CMAKE_BINARY_DIR}")
# Everything a plain install puts down, then the Debian-only files.
set(CPACK_INSTALL_CMAKE_PROJECTS
    "${CMAKE_BINARY_DIR};velmo;ALL;/"
    "${CMAKE_BINARY_DIR};velmo;debian;/")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VELMO_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "end-to-end encrypted messenger for the desktop
Velmo Messenger keeps conversations private: every message is encrypted on
the sender's device and can be read only by the people in the conversation.
.
On the desktop it opens velmo: links, shows unread messages on the launcher
and in the tray, and keeps running in the background when its window is
closed.")
# Depends from the libraries the binaries need; our own ones are found in the
# private lib/ folder, which is not on the loader's path.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "usr/${VELMO_INSTALL_LIB_DIR}")
# These packages' file triggers bring the scheme handler (mimeinfo.cache)
# and the icon cache up to date as soon as files land in their folders.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "desktop-file-utils, hicolor-icon-theme")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
