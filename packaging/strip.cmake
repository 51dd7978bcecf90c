# Run by CPack on the staged packages before they are wrapped: strips the
# shipped programs as Debian's own packaging does, so that neither the
# compiler's .comment nor its notes are shipped.
file(GLOB_RECURSE ORVEL_STAGED LIST_DIRECTORIES false "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
list(FILTER ORVEL_STAGED INCLUDE REGEX "/bin/[^/]+$")
if(NOT ORVEL_STAGED)
    message(FATAL_ERROR "No program staged below ${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
endif()
foreach(program IN LISTS ORVEL_STAGED)
    execute_process(COMMAND strip --remove-section=.comment --remove-section=.note
                            --strip-unneeded ${program}
                    RESULT_VARIABLE result ERROR_VARIABLE error)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "strip ${program}: ${error}")
    endif()
endforeach()
