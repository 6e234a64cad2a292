# What a workstation gets (make install, and the Debian package through it):
#   bin/watchkeep, bin/watchkeep-install-site-programs, and the support tools in bin/ as
#   links to lib/watchkeep/; the site programs (scan program, converters) and the support
#   tools in lib/watchkeep/; the menu entry and the autostart entry (/etc/xdg/autostart);
#   the icon; the udev rules for the dictation devices; a man page for every program.
include(GNUInstallDirs)

set(WATCHKEEP_PROGRAM_DIR "lib/watchkeep")
set(wk_site_programs vazuvurid wav2wma wma2wav)
set(wk_support_tools ostrel-side wk-paradox wk-recover-recordings)

install(TARGETS watchkeep RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS ${wk_site_programs} ${wk_support_tools}
        RUNTIME DESTINATION ${WATCHKEEP_PROGRAM_DIR})
file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/packaging/links)
foreach(tool IN LISTS wk_support_tools)
    file(CREATE_LINK ../${WATCHKEEP_PROGRAM_DIR}/${tool}
         ${CMAKE_CURRENT_BINARY_DIR}/packaging/links/${tool} SYMBOLIC)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/packaging/links/${tool}
            DESTINATION ${CMAKE_INSTALL_BINDIR})
endforeach()

# The Windows launcher that starts the site's Windows programs under Wine, where mingw-w64
# built it. Wine reads it as a file: it is no program of this system's own to run.
if(TARGET wk_winlaunch)
    get_target_property(wk_winlaunch_file wk_winlaunch OUTPUT_FILE)
    install(FILES ${wk_winlaunch_file} DESTINATION ${WATCHKEEP_PROGRAM_DIR})
endif()

# The drop folder's programs come from the installed program folder.
set(WATCHKEEP_SITE_PROGRAMS "${CMAKE_INSTALL_PREFIX}/${WATCHKEEP_PROGRAM_DIR}")
configure_file(packaging/install-site-programs.sh
               packaging/watchkeep-install-site-programs @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                WORLD_READ WORLD_EXECUTE)
install(PROGRAMS ${CMAKE_CURRENT_BINARY_DIR}/packaging/watchkeep-install-site-programs
        DESTINATION ${CMAKE_INSTALL_BINDIR})

install(FILES packaging/watchkeep.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES packaging/watchkeep-autostart.desktop
        DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/xdg/autostart RENAME watchkeep.desktop)
install(FILES packaging/watchkeep.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# The dictation devices' and foot switches' access rights, where the rules exist.
if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/packaging/udev/70-watchkeep-devices.rules)
    pkg_get_variable(wk_udev_dir udev udevdir)
    if(NOT wk_udev_dir)
        set(wk_udev_dir /lib/udev)
    endif()
    install(FILES packaging/udev/70-watchkeep-devices.rules DESTINATION ${wk_udev_dir}/rules.d)
endif()

# Man pages made from each program's own --help, so they never drift from it.
find_program(WATCHKEEP_HELP2MAN help2man)
if(WATCHKEEP_HELP2MAN)
    set(wk_man_pages)
    set(wk_man_names
        "watchkeep|drives a medical practice's devices for the practice system Ostrel"
        "watchkeep-install-site-programs|puts Watchkeep's scan program and converters in the drop folder"
        "vazuvurid|Watchkeep's scan program for Linux workstations (VAZUVURID.EXE)"
        "wav2wma|converts a dictation to Windows Media Audio (WAV2WMA.exe)"
        "wma2wav|converts a recording to WAV for transcription (WMA2WAV.EXE)"
        "ostrel-side|plays the practice system's side of Watchkeep's drop folder"
        "wk-paradox|shows or makes Paradox tables for Watchkeep"
        "wk-recover-recordings|saves the recordings a crashed Watchkeep left behind")
    foreach(entry IN LISTS wk_man_names)
        string(REPLACE "|" ";" parts "${entry}")
        list(GET parts 0 program)
        list(GET parts 1 summary)
        if(program STREQUAL "watchkeep-install-site-programs")
            set(command ${CMAKE_CURRENT_BINARY_DIR}/packaging/${program})
            set(depends ${CMAKE_CURRENT_BINARY_DIR}/packaging/${program})
        else()
            set(command $<TARGET_FILE:${program}>)
            set(depends ${program})
        endif()
        set(page ${CMAKE_CURRENT_BINARY_DIR}/packaging/man/${program}.1)
        add_custom_command(
            OUTPUT ${page}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/packaging/man
            COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen
                    ${WATCHKEEP_HELP2MAN} --no-info --no-discard-stderr --section=1
                    --name=${summary} --version-string=${PROJECT_VERSION}
                    --output=${page} "--help-option=--help"
                    --include=${CMAKE_CURRENT_SOURCE_DIR}/packaging/man/common.h2m
                    ${command}
            DEPENDS ${depends} ${CMAKE_CURRENT_SOURCE_DIR}/packaging/man/common.h2m
            VERBATIM)
        list(APPEND wk_man_pages ${page})
    endforeach()
    add_custom_target(watchkeep_man_pages ALL DEPENDS ${wk_man_pages})
    install(FILES ${wk_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
    message(STATUS "help2man not found: no man pages")
endif()
