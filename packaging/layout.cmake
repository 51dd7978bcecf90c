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
