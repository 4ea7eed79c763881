# Install rules and the Debian package.
#
# A player installs VORN Client from a .deb and starts it from the desktop's menu, so the package
# carries the programs, a desktop entry, the icon in every size a menu or launcher asks for, the
# AppStream metainfo that software centres read, and the documents Debian expects of every package.
# Name and version come from the version record at the top of the project; nothing here repeats them.
#
# Build the package with scripts/package, which also checks it.

include(GNUInstallDirs)

set(VORN_PACKAGE_NAME vorn-client)
set(VORN_APPSTREAM_ID org.vornclient.VornClient)
# The day the version in project() was released; the metainfo's release entry needs one.
set(VORN_RELEASE_DATE 2026-12-15)
set(VORN_PACKAGE_MAINTAINER "The VORN Client developers <packages@vornclient.org>"
    CACHE STRING "Maintainer of the Debian package, as Name <address>")

set(VORN_PACKAGING_SOURCE_DIR ${PROJECT_SOURCE_DIR}/packaging)
set(VORN_PACKAGING_BINARY_DIR ${PROJECT_BINARY_DIR}/generated/packaging)
# Debian looks for a package's documents under its own name, not under the CMake project's.
set(VORN_PACKAGE_DOCDIR ${CMAKE_INSTALL_DATADIR}/doc/${VORN_PACKAGE_NAME})

# Everything the package holds is built by this target, so a packaging build needs nothing else
# (no tests, no benchmarks): cmake --build <dir> --target vorn_package_files && cpack.
add_custom_target(vorn_package_files)

# --- Programs ---------------------------------------------------------------------------------
# A build without Qt has no window, so each program is installed only where it is built.
set(VORN_INSTALLED_PROGRAMS "")
foreach(program vorn-client vorn-pipe vorn-demo-server)
    if(TARGET ${program})
        install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT vorn)
        add_dependencies(vorn_package_files ${program})
        list(APPEND VORN_INSTALLED_PROGRAMS ${program})
    endif()
endforeach()

# --- Desktop integration ----------------------------------------------------------------------
# The menu entry, icon and metainfo describe the window program; without it they would point at
# nothing. The entry also registers the program for telnet:// and telnets:// links (MimeType
# x-scheme-handler/...), so a link in a MUD listing opens it; the desktop's database of handlers
# is brought up to date by desktop-file-utils' trigger on the applications folder.
if(TARGET vorn-client)
    install(FILES ${VORN_PACKAGING_SOURCE_DIR}/vorn-client.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT vorn)

    install(FILES ${VORN_PACKAGING_SOURCE_DIR}/vorn-client.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT vorn)

    # Menus and panels that cannot draw SVG pick one of these; rendering them from the one drawing
    # keeps every size in step with it.
    find_program(VORN_RSVG_CONVERT rsvg-convert)
    if(VORN_RSVG_CONVERT)
        set(icons "")
        foreach(size 16 32 48 64 128 256)
            set(dir ${VORN_PACKAGING_BINARY_DIR}/icons/${size}x${size})
            add_custom_command(OUTPUT ${dir}/vorn-client.png
                COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
                COMMAND ${VORN_RSVG_CONVERT} -w ${size} -h ${size} -o ${dir}/vorn-client.png
                        ${VORN_PACKAGING_SOURCE_DIR}/vorn-client.svg
                DEPENDS ${VORN_PACKAGING_SOURCE_DIR}/vorn-client.svg
                COMMENT "Rendering the ${size}x${size} icon"
                VERBATIM)
            list(APPEND icons ${dir}/vorn-client.png)
            install(FILES ${dir}/vorn-client.png
                DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps COMPONENT vorn)
        endforeach()
        add_custom_target(vorn_icons ALL DEPENDS ${icons})
        add_dependencies(vorn_package_files vorn_icons)
    else()
        message(WARNING "rsvg-convert (Debian: librsvg2-bin) not found: only the scalable icon is installed")
    endif()

    set(VORN_METAINFO_BINARIES "")
    foreach(program ${VORN_INSTALLED_PROGRAMS})
        string(APPEND VORN_METAINFO_BINARIES "    <binary>${program}</binary>\n")
    endforeach()
    string(STRIP "${VORN_METAINFO_BINARIES}" VORN_METAINFO_BINARIES)
    set(VORN_METAINFO_BINARIES "    ${VORN_METAINFO_BINARIES}")
    configure_file(${VORN_PACKAGING_SOURCE_DIR}/${VORN_APPSTREAM_ID}.metainfo.xml.in
        ${VORN_PACKAGING_BINARY_DIR}/${VORN_APPSTREAM_ID}.metainfo.xml @ONLY)
    install(FILES ${VORN_PACKAGING_BINARY_DIR}/${VORN_APPSTREAM_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT vorn)
endif()

# --- Documents ---------------------------------------------------------------------------------
# Debian wants changelogs and manual pages compressed, and without a time stamp so that rebuilds
# match byte for byte.
find_program(VORN_GZIP gzip REQUIRED)
add_custom_target(vorn_documents ALL)
add_dependencies(vorn_package_files vorn_documents)
function(vorn_install_compressed source destination)
    get_filename_component(name ${source} NAME)
    set(copy ${VORN_PACKAGING_BINARY_DIR}/docs/${name})
    add_custom_command(OUTPUT ${copy}.gz
        COMMAND ${CMAKE_COMMAND} -E copy ${source} ${copy}
        COMMAND ${VORN_GZIP} -9nf ${copy}
        DEPENDS ${source}
        COMMENT "Compressing ${name}"
        VERBATIM)
    string(MAKE_C_IDENTIFIER "vorn_gz_${name}" target)
    add_custom_target(${target} DEPENDS ${copy}.gz)
    add_dependencies(vorn_documents ${target})
    install(FILES ${copy}.gz DESTINATION ${destination} COMPONENT vorn)
endfunction()

install(FILES ${VORN_PACKAGING_SOURCE_DIR}/copyright
    DESTINATION ${VORN_PACKAGE_DOCDIR} COMPONENT vorn)
vorn_install_compressed(${VORN_PACKAGING_SOURCE_DIR}/changelog ${VORN_PACKAGE_DOCDIR})
# One manual page per program, in the section its file name ends with.
foreach(page vorn-client.6 vorn-pipe.1 vorn-demo-server.6)
    string(REGEX REPLACE "\\.[0-9]$" "" program ${page})
    string(REGEX REPLACE "^.*\\." "" section ${page})
    if(TARGET ${program})
        vorn_install_compressed(${VORN_PACKAGING_SOURCE_DIR}/${page} ${CMAKE_INSTALL_MANDIR}/man${section})
    endif()
endforeach()

# The programs sit in bin/ rather than games/, which lintian reports for a package in section
# games; the override file says why.
install(FILES ${VORN_PACKAGING_SOURCE_DIR}/lintian-overrides
    DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME ${VORN_PACKAGE_NAME} COMPONENT vorn)

# --- Debian package -----------------------------------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${VORN_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The VORN Client developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "telnet client for text-game (MUD) servers")
set(CPACK_PACKAGE_CONTACT "${VORN_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Only what the rules above install (component vorn), whatever else a folder of the project may
# install for itself.
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};vorn;/")
set(CPACK_STRIP_FILES ON)
# The packaged tree must not depend on the umask of whoever builds it.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VORN_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Library dependencies are read off the programs themselves, so they match what was linked.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The pane asks for "Courier New", which resolves to Liberation Mono; without it another monospace
# face of other widths stands in.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-liberation")
# TLS servers' certificates are checked against the system's trusted authorities.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "ca-certificates")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "${VORN_PRODUCT_NAME} is a small desktop client for text games played over telnet.
Type a server and a port, press Connect and play: the server's output appears
in a black terminal pane in the ANSI colours and styles the game asks for, and
commands go out from a one-line command box. The client answers the server's
telnet option negotiation by itself, speaks TLS to servers that offer it
(telnets:// links), and connects over IPv4 or IPv6.
.
The package also holds vorn-demo-server, a small game server for trying the
client on the local machine, and vorn-pipe, which drives a telnet session from
a shell pipe.")

include(CPack)
