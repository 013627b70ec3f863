# The Debian package: /usr/bin/vostrel, the desktop entry, the icon in the
# hicolor theme and the AppStream metadata. `make package` runs CPack on the
# optimised build (RelWithDebInfo) and strips the executable on the way.
include(GNUInstallDirs)

set(VOSTREL_APP_ID "com.vostrel.app")
set(VOSTREL_ICON_SIZES 32 64 128 256)

# The launcher's icon is the window's icon: the interface's favicon, which the
# asset generator also turns into the window icon.
add_executable(make_icons packaging/make_icons.cpp)
target_link_libraries(make_icons PRIVATE PkgConfig::GTK)
set(VOSTREL_ICON_SOURCE "${CMAKE_SOURCE_DIR}/ui/static/favicon.png")
set(VOSTREL_HICOLOR_DIR "${CMAKE_BINARY_DIR}/packaging/hicolor")
set(VOSTREL_ICON_FILES)
foreach(size ${VOSTREL_ICON_SIZES})
  list(APPEND VOSTREL_ICON_FILES "${VOSTREL_HICOLOR_DIR}/${size}x${size}/apps/${VOSTREL_APP_ID}.png")
endforeach()
add_custom_command(
  OUTPUT ${VOSTREL_ICON_FILES}
  COMMAND make_icons "${VOSTREL_ICON_SOURCE}" "${VOSTREL_HICOLOR_DIR}" "${VOSTREL_APP_ID}" ${VOSTREL_ICON_SIZES}
  DEPENDS make_icons "${VOSTREL_ICON_SOURCE}"
  COMMENT "Scaling the application icon to ${VOSTREL_ICON_SIZES} pixels")
add_custom_target(vostrel_icons ALL DEPENDS ${VOSTREL_ICON_FILES})

# The release date in the metadata: the last commit's day, so that the same
# sources give the same package.
if(NOT VOSTREL_RELEASE_DATE)
  execute_process(COMMAND git log -1 --format=%cs
    WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}"
    OUTPUT_VARIABLE VOSTREL_RELEASE_DATE OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT VOSTREL_RELEASE_DATE MATCHES "^[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]$")
    string(TIMESTAMP VOSTREL_RELEASE_DATE "%Y-%m-%d" UTC)
  endif()
endif()
configure_file(packaging/${VOSTREL_APP_ID}.metainfo.xml.in
  "${CMAKE_BINARY_DIR}/packaging/${VOSTREL_APP_ID}.metainfo.xml" @ONLY)

# Who answers for the package: the control file's Maintainer and the
# changelog's signature. Set it to the address that takes the reports.
set(VOSTREL_MAINTAINER "Vostrel developers <maintainers@vostrel.invalid>" CACHE STRING
  "Package maintainer, \"Name <address>\"")

# The changelog's entry carries the same day as the metadata's release, as
# Debian's date format wants it (the commit's time, so the package repeats).
if(NOT VOSTREL_RELEASE_TIME)
  execute_process(COMMAND git log -1 --format=%cD
    WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}"
    OUTPUT_VARIABLE VOSTREL_RELEASE_TIME OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT VOSTREL_RELEASE_TIME)
    string(TIMESTAMP VOSTREL_RELEASE_TIME "%a, %d %b %Y %H:%M:%S +0000" UTC)
  endif()
endif()
configure_file(packaging/changelog.in "${CMAKE_BINARY_DIR}/packaging/changelog" @ONLY)
# Compressed without a name or time stamp in the header, so the same
# changelog gives the same bytes.
set(VOSTREL_CHANGELOG_GZ "${CMAKE_BINARY_DIR}/packaging/changelog.gz")
add_custom_command(
  OUTPUT "${VOSTREL_CHANGELOG_GZ}"
  COMMAND gzip -9 -n -c "${CMAKE_BINARY_DIR}/packaging/changelog" > "${VOSTREL_CHANGELOG_GZ}"
  DEPENDS "${CMAKE_BINARY_DIR}/packaging/changelog"
  COMMENT "Compressing the package changelog")
add_custom_target(vostrel_changelog ALL DEPENDS "${VOSTREL_CHANGELOG_GZ}")

# These rules describe the package; the executable is the copy that knows
# it came from one.
install(TARGETS vostrel_deb RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(FILES "packaging/${VOSTREL_APP_ID}.desktop" DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
install(FILES "${CMAKE_BINARY_DIR}/packaging/${VOSTREL_APP_ID}.metainfo.xml"
  DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")
install(DIRECTORY "${VOSTREL_HICOLOR_DIR}" DESTINATION "${CMAKE_INSTALL_DATADIR}/icons")
install(FILES packaging/copyright "${VOSTREL_CHANGELOG_GZ}" DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/vostrel")

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "vostrel")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "Vostrel")
set(CPACK_PACKAGE_CONTACT "${VOSTREL_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VOSTREL_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Design-focused lightweight text editor")
set(CPACK_PACKAGE_DESCRIPTION
  "A desktop text editor with tabs, syntax highlighting, colour themes and a\n"
  "theme editor. Unsaved text is kept as drafts and comes back at the next\n"
  "start. A loopback MCP server lets AI assistants read and edit the open\n"
  "document.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_PACKAGE_DIRECTORY "${CMAKE_BINARY_DIR}")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME "DEB-DEFAULT")  # vostrel_<version>_<arch>.deb
set(CPACK_DEBIAN_PACKAGE_SECTION "editors")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
# Dependencies come from the libraries the executable links (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The interface speaks Japanese, Chinese and Korean: without a font for them
# their labels, in the page and in the native lists, are empty boxes.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-cjk")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
