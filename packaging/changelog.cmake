# Writes a package's Debian changelog from CHANGELOG.md, gzip -9n compressed
# as Debian wants it: one entry per release section, newest first.
#   cmake -DCHANGELOG=CHANGELOG.md -DPACKAGE=name -DVERSION=x.y.z -DREVISION=1
#         -DMAINTAINER="Name <mail>" -DOUTPUT=changelog.Debian.gz -P changelog.cmake
# With -DPLAIN=ON the file is only compressed (the upstream changelog).

if(PLAIN)
    execute_process(COMMAND gzip -9 -n -c INPUT_FILE ${CHANGELOG} OUTPUT_FILE ${OUTPUT}
                    RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "gzip failed on ${CHANGELOG}")
    endif()
    return()
endif()

# Semicolons would split CMake lists: carried through as a one-byte mark,
# so that line lengths stay right.
string(ASCII 31 semicolon)
file(READ ${CHANGELOG} content)
string(REPLACE ";" "${semicolon}" content "${content}")
string(REPLACE "\n" ";" lines "${content}")
set(text "")
set(version "")
set(item "")

# Wraps item to lines of at most 78 columns, "  * " then "    ".
function(flush_item)
    if(item STREQUAL "")
        return()
    endif()
    string(REGEX REPLACE "[ \t]+" ";" words "${item}")
    set(line "  *")
    set(out "")
    foreach(word IN LISTS words)
        string(LENGTH "${line} ${word}" length)
        if(length GREATER 78 AND NOT line MATCHES "^ +\\*?$")
            string(APPEND out "${line}\n")
            set(line "   ")
        endif()
        string(APPEND line " ${word}")
    endforeach()
    string(APPEND out "${line}\n")
    set(text "${text}${out}" PARENT_SCOPE)
    set(item "" PARENT_SCOPE)
endfunction()

function(close_entry)
    if(version STREQUAL "")
        return()
    endif()
    flush_item()
    # Debian's date form, with its day of the week, at noon UTC.
    execute_process(COMMAND date -u -R -d "${date} 12:00:00 UTC"
                    OUTPUT_VARIABLE stamp OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "CHANGELOG.md: no date in the section of ${version}")
    endif()
    set(text "${text}\n -- ${MAINTAINER}  ${stamp}\n" PARENT_SCOPE)
    set(version "" PARENT_SCOPE)
endfunction()

foreach(raw IN LISTS lines)
    if(raw MATCHES "^## ([^ ]+) \\(([0-9]+-[0-9]+-[0-9]+)\\)")
        close_entry()
        if(NOT text STREQUAL "")
            string(APPEND text "\n")
        endif()
        set(version ${CMAKE_MATCH_1})
        set(date ${CMAKE_MATCH_2})
        if(text STREQUAL "" AND DEFINED VERSION AND NOT version STREQUAL VERSION)
            message(FATAL_ERROR "CHANGELOG.md starts with ${version}, the project is ${VERSION}")
        endif()
        string(APPEND text "${PACKAGE} (${version}-${REVISION}) unstable; urgency=medium\n\n")
    elseif(version STREQUAL "")
        continue()
    elseif(raw MATCHES "^- (.*)")
        flush_item()
        set(item "${CMAKE_MATCH_1}")
    elseif(raw MATCHES "^  +(.*)" AND NOT item STREQUAL "")
        string(APPEND item " ${CMAKE_MATCH_1}")
    endif()
endforeach()
close_entry()
if(text STREQUAL "")
    message(FATAL_ERROR "CHANGELOG.md has no release section")
endif()

string(REPLACE "${semicolon}" ";" text "${text}")

get_filename_component(plain ${OUTPUT} NAME_WLE)
get_filename_component(dir ${OUTPUT} DIRECTORY)
file(WRITE ${dir}/${plain} "${text}")
execute_process(COMMAND gzip -9 -n -c INPUT_FILE ${dir}/${plain} OUTPUT_FILE ${OUTPUT}
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "gzip failed on ${dir}/${plain}")
endif()
