# Installation layout of a desktop application, and a Debian package built with CPack.
include(GNUInstallDirs)

set(QUILLON_APP_ID "org.quillon.Quillon")

# The project version is the package's only version: the metadata and the manual page take it
# from there, and the changelog's latest entry must name it.
configure_file(${PROJECT_SOURCE_DIR}/packaging/${QUILLON_APP_ID}.metainfo.xml.in
               ${CMAKE_CURRENT_BINARY_DIR}/${QUILLON_APP_ID}.metainfo.xml @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/quillon.1.in ${CMAKE_CURRENT_BINARY_DIR}/quillon.1
               @ONLY)
file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/changelog latest_release LIMIT_COUNT 1)
if(NOT latest_release MATCHES "^quillon \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "packaging/changelog: the latest entry is not ${PROJECT_VERSION}")
endif()

install(TARGETS quillon RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# A stripped install (cmake --install --strip, and the package) is stripped as Debian strips:
# strip leaves the .comment section, which only names the compilers.
install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
        execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
                        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/quillon\"
                        COMMAND_ERROR_IS_FATAL ANY)
    endif()")
install(FILES ${PROJECT_SOURCE_DIR}/packaging/${QUILLON_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${QUILLON_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${PROJECT_SOURCE_DIR}/resources/quillon-32.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/32x32/apps RENAME ${QUILLON_APP_ID}.png)
install(FILES ${PROJECT_SOURCE_DIR}/resources/quillon.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps RENAME ${QUILLON_APP_ID}.svg)

# Debian wants the copyright file, and the changelog and manual page compressed reproducibly.
set(changelog ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
set(manual ${CMAKE_CURRENT_BINARY_DIR}/quillon.1.gz)
foreach(pair "${PROJECT_SOURCE_DIR}/packaging/changelog;${changelog}"
             "${CMAKE_CURRENT_BINARY_DIR}/quillon.1;${manual}")
    list(GET pair 0 source)
    list(GET pair 1 output)
    add_custom_command(OUTPUT ${output}
        COMMAND gzip -9 -n -c ${source} > ${output}
        DEPENDS ${source} VERBATIM)
endforeach()
add_custom_target(quillon_compressed_docs ALL DEPENDS ${changelog} ${manual})
install(FILES ${manual} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME quillon)
install(FILES ${changelog} ${PROJECT_SOURCE_DIR}/packaging/copyright
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "quillon")
set(CPACK_PACKAGE_VENDOR "The Quillon developers")
set(CPACK_PACKAGE_CONTACT "The Quillon developers <maintainers@quillon.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "check a file's digests against a published checksum")
set(CPACK_PACKAGE_DESCRIPTION
    "Quillon shows the size, MD5, SHA-1 and SHA-256 digests, a byte-entropy\n\
estimate and a hex dump of the first bytes of a file dropped on its window.\n\
The MD5 and SHA-1 fields turn green when the clipboard holds that digest.")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://quillon.org/")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# A package is built for the Debian release it is built on: its version says which, and its
# relations are that release's. The connectivity check falls back to the system's ping program;
# on Debian 13 ping carries no capability and, like the check's own first way, needs the ICMP
# datagram sockets that the release's sysctl defaults grant every user. libcurl is opened at the
# first lookup rather than linked, so the library scan cannot see it (Debian 13's libcurl4t64
# provides libcurl4). Qt's SVG icon engine draws the icon sharp at every size; without it the
# window still has its icon, scaled from the 32 x 32 image, so it is recommended rather than
# required. Debian 13 moved that engine out of the SVG library into a package of its own.
# DejaVu's condensed face lets the fields show a whole SHA-256 digest at a larger size than the
# regular face would; without it they take the smaller size, so it is recommended too.
# Debian's testing release (forky, to be Debian 14) names no VERSION_ID; its packages take 13's
# relations and a version below 14's and above 13's.
file(STRINGS /etc/os-release os_release REGEX "^(ID|VERSION_ID|VERSION_CODENAME)=")
string(REGEX REPLACE "[\"]" "" os_release "${os_release}")
list(FILTER os_release EXCLUDE REGEX "^VERSION_CODENAME=(bookworm|trixie)$")
list(SORT os_release)
list(JOIN os_release " " os_release)
set(QUILLON_PACKAGE_DEPENDS "iputils-ping, libcurl4 (>= 7.88)")
if(os_release STREQUAL "ID=debian VERSION_ID=12")
    set(QUILLON_PACKAGE_VERSION ${PROJECT_VERSION}+deb12)
    set(QUILLON_PACKAGE_RECOMMENDS "libqt6svg6, fonts-dejavu-extra")
elseif(os_release STREQUAL "ID=debian VERSION_ID=13" OR
       os_release STREQUAL "ID=debian VERSION_CODENAME=forky")
    if(os_release MATCHES "forky")
        set(QUILLON_PACKAGE_VERSION ${PROJECT_VERSION}+deb14~forky)
    else()
        set(QUILLON_PACKAGE_VERSION ${PROJECT_VERSION}+deb13)
    endif()
    string(APPEND QUILLON_PACKAGE_DEPENDS ", linux-sysctl-defaults")
    set(QUILLON_PACKAGE_RECOMMENDS "qt6-svg-plugins, fonts-dejavu-extra")
else()
    message(STATUS "Packaging: not Debian 12, 13 or forky (${os_release}); the package takes "
                   "Debian 12's relations and the plain version")
    set(QUILLON_PACKAGE_VERSION ${PROJECT_VERSION})
    set(QUILLON_PACKAGE_RECOMMENDS "libqt6svg6, fonts-dejavu-extra")
endif()
set(CPACK_DEBIAN_PACKAGE_VERSION ${QUILLON_PACKAGE_VERSION})
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${QUILLON_PACKAGE_DEPENDS}")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "${QUILLON_PACKAGE_RECOMMENDS}")
include(CPack)
