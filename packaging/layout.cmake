# Where an installed launcher keeps its files, and the identity that the
# desktop, the package and the running program share. Included before src/,
# because the launcher finds its run-time files relative to its own folder.

if(WIN32)
    # One folder, as Windows programs are laid out; Qt's deployment script
    # puts the Qt libraries beside the executable from this too.
    set(CMAKE_INSTALL_BINDIR . CACHE PATH "Executables, relative to the prefix")
endif()
include(GNUInstallDirs)

# Reverse-domain id of the studio's domain (orvelgames.example): the name of
# the desktop entry, the icon and the metainfo, and the Wayland app id.
set(ORVEL_APP_ID example.orvelgames.Launcher)
set(ORVEL_APP_NAME "Orvel Games Launcher")
set(ORVEL_PACKAGE_NAME orvel-launcher)
# The studio's publishing tool, packaged apart: players do not need it.
set(ORVEL_PUBLISH_PACKAGE_NAME orvel-publish)
# The packaging revision: the Debian version is <project version>-<revision>.
set(ORVEL_DEBIAN_REVISION 1)
# The date of the release that project(VERSION) names; goes into the metainfo.
set(ORVEL_RELEASE_DATE 2026-12-18)

if(WIN32)
    # The fonts folder beside the executable is the first place the
    # launcher looks.
    set(ORVEL_INSTALL_BINDIR .)
    set(ORVEL_INSTALL_DATADIR .)
    set(ORVEL_INSTALL_DOCDIR licenses)
    set(ORVEL_DATADIR_FROM_BINDIR "")
else()
    set(ORVEL_INSTALL_BINDIR ${CMAKE_INSTALL_BINDIR})
    set(ORVEL_INSTALL_DATADIR ${CMAKE_INSTALL_DATADIR}/${ORVEL_PACKAGE_NAME})
    # Debian wants the package's name here, not the project's.
    set(ORVEL_INSTALL_DOCDIR ${CMAKE_INSTALL_DATADIR}/doc/${ORVEL_PACKAGE_NAME})
    # Relative, so the tree works under any prefix (and unpacked anywhere).
    file(RELATIVE_PATH ORVEL_DATADIR_FROM_BINDIR
        ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_DATADIR}/${ORVEL_PACKAGE_NAME})
endif()

# Hardening of every program we build, with the flags Debian builds its own
# packages with (stack protector, fortified functions, format checks,
# read-only relocations bound at start). Taken from dpkg-buildflags, so a
# distribution's policy changes them in one place; only the hardening flags
# are kept, the build type still picks optimisation and debug information.
# Sanitizer and fuzzing builds instrument instead.
if(NOT WIN32 AND NOT ORVEL_SANITIZE AND NOT ORVEL_FUZZ)
    find_program(ORVEL_DPKG_BUILDFLAGS dpkg-buildflags)
    option(ORVEL_HARDENING "Build with the hardening flags of dpkg-buildflags" ON)
    if(ORVEL_HARDENING AND ORVEL_DPKG_BUILDFLAGS)
        set(ORVEL_HARDENING_COMPILE)
        set(ORVEL_HARDENING_LINK)
        foreach(kind IN ITEMS CPPFLAGS CXXFLAGS LDFLAGS)
            execute_process(
                COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                        ${ORVEL_DPKG_BUILDFLAGS} --get ${kind}
                OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE result)
            if(NOT result EQUAL 0)
                continue()
            endif()
            separate_arguments(flags UNIX_COMMAND "${flags}")
            foreach(flag IN LISTS flags)
                if(kind STREQUAL "LDFLAGS")
                    if(flag MATCHES "^-Wl,-z,")
                        list(APPEND ORVEL_HARDENING_LINK ${flag})
                    endif()
                elseif(flag MATCHES "^(-D_FORTIFY_SOURCE=|-fstack-protector|-fstack-clash-protection|-fcf-protection|-Wformat|-Werror=format-security)")
                    list(APPEND ORVEL_HARDENING_COMPILE ${flag})
                endif()
            endforeach()
        endforeach()
        list(REMOVE_DUPLICATES ORVEL_HARDENING_COMPILE)
        list(REMOVE_DUPLICATES ORVEL_HARDENING_LINK)
        # _FORTIFY_SOURCE does nothing without optimisation and warns about it.
        add_compile_options("$<$<NOT:$<CONFIG:Debug>>:${ORVEL_HARDENING_COMPILE}>")
        add_link_options(${ORVEL_HARDENING_LINK})
        message(STATUS "Hardening: ${ORVEL_HARDENING_COMPILE} ${ORVEL_HARDENING_LINK}")
    endif()
endif()
