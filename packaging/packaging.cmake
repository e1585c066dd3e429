# Installation and the Debian package: cmake --build build --target package
# gives korvane_<version>_<arch>.deb in the build folder.
include(GNUInstallDirs)

set(KORVANE_HOMEPAGE "https://github.com/korvane/korvane")
set(KORVANE_MAINTAINER "korvane maintainers <maintainers@users.noreply.c-seed-25f19658.example>")
# The release of this version; set together with the version in project().
set(KORVANE_RELEASE_DATE "2026-12-16")
set(KORVANE_CHANGELOG_DATE "Wed, 16 Dec 2026 00:00:00 +0000")

set(pkg_src ${PROJECT_SOURCE_DIR}/packaging)
set(pkg_out ${PROJECT_BINARY_DIR}/packaging)
configure_file(${pkg_src}/io.github.korvane.metainfo.xml.in
               ${pkg_out}/io.github.korvane.metainfo.xml @ONLY)
configure_file(${pkg_src}/korvane.1.in ${pkg_out}/korvane.1 @ONLY)
configure_file(${pkg_src}/changelog.in ${pkg_out}/changelog @ONLY)

# Debian wants both compressed at the highest level and without a time stamp.
foreach(doc korvane.1 changelog)
  add_custom_command(
    OUTPUT ${pkg_out}/${doc}.gz
    COMMAND sh -c "gzip -n -9 -c '${pkg_out}/${doc}' > '${pkg_out}/${doc}.gz'"
    DEPENDS ${pkg_out}/${doc}
    VERBATIM)
endforeach()
add_custom_target(korvane_docs ALL DEPENDS ${pkg_out}/korvane.1.gz ${pkg_out}/changelog.gz)

# The demo site finds its media beside its own (resolved) path, so both live in one
# private folder and the command name is a link to it.
set(demo_dir ${CMAKE_INSTALL_LIBEXECDIR}/korvane)
file(RELATIVE_PATH demo_link_target /${CMAKE_INSTALL_BINDIR} /${demo_dir}/korvane-demo-site)
file(CREATE_LINK ${demo_link_target} ${pkg_out}/korvane-demo-site SYMBOLIC)
# One manual page tells of both commands.
file(CREATE_LINK korvane.1.gz ${pkg_out}/korvane-demo-site.1.gz SYMBOLIC)

install(TARGETS korvane korvane-media RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS korvane-demo-site RUNTIME DESTINATION ${demo_dir})
install(DIRECTORY ${PROJECT_BINARY_DIR}/tools/media/ DESTINATION ${demo_dir}/media)
install(FILES ${pkg_out}/korvane-demo-site DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${pkg_src}/korvane.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/data/korvane.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps)
install(FILES ${PROJECT_SOURCE_DIR}/data/korvane.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${pkg_out}/io.github.korvane.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${pkg_out}/korvane.1.gz ${pkg_out}/korvane-demo-site.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${pkg_src}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${pkg_src}/korvane.lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME korvane)
# Without a Debian revision the package is native: its changelog is changelog.gz.
install(FILES ${pkg_out}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME korvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "korvane developers")
set(CPACK_PACKAGE_CONTACT ${KORVANE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "download the video lessons of an education course site")
set(CPACK_PACKAGE_DESCRIPTION
    "korvane is a desktop tool for pupils, parents and teachers. Pick a grade, a
school week and a subject of the course site, click the video lessons you want
into a list and start the download: each lesson's HLS stream is fetched segment
by segment and joined into one file, in a folder per grade.

The package also holds korvane-demo-site, a demo course site to try it on.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${KORVANE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION education)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${KORVANE_HOMEPAGE})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# dpkg-shlibdeps reads only the functions a binary calls, which libcurl has had since 7.16;
# the options it is told to use are younger: CURLOPT_PROTOCOLS_STR came with 7.85.0.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4 (>= 7.85.0)")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS fonts-wqy-microhei)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
