# Copies Inter and JetBrains Mono (regular, medium, semi-bold, bold) and their
# licence texts into the "fonts" folder beside the launcher, so it looks the
# same on a machine that lacks them. Does nothing when the Debian packages
# fonts-inter and fonts-jetbrains-mono are not installed. The copies are
# listed in the global properties ORVEL_BUNDLED_FONTS and
# ORVEL_BUNDLED_FONT_LICENSES for the install rules.

set(ORVEL_FONT_SOURCES)
set(ORVEL_FONT_OUTPUTS)
set(ORVEL_FONTS_DIR ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/fonts)

function(orvel_bundle_font_file source target_name)
    set(output ${ORVEL_FONTS_DIR}/${target_name})
    add_custom_command(
        OUTPUT ${output}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${ORVEL_FONTS_DIR}
        COMMAND ${CMAKE_COMMAND} -E copy_if_different ${source} ${output}
        DEPENDS ${source}
        VERBATIM)
    set(ORVEL_FONT_OUTPUTS ${ORVEL_FONT_OUTPUTS} ${output} PARENT_SCOPE)
    if(target_name MATCHES "\\.(otf|ttf)$")
        set_property(GLOBAL APPEND PROPERTY ORVEL_BUNDLED_FONTS ${output})
    else()
        set_property(GLOBAL APPEND PROPERTY ORVEL_BUNDLED_FONT_LICENSES ${output})
    endif()
endfunction()

set(ORVEL_INTER_DIR /usr/share/fonts/opentype/inter)
set(ORVEL_JBMONO_DIR /usr/share/fonts/truetype/jetbrains-mono)
set(ORVEL_FONT_WEIGHTS Regular Medium SemiBold Bold)

set(ORVEL_INTER_FOUND TRUE)
foreach(weight IN LISTS ORVEL_FONT_WEIGHTS)
    if(NOT EXISTS ${ORVEL_INTER_DIR}/Inter-${weight}.otf)
        set(ORVEL_INTER_FOUND FALSE)
    endif()
endforeach()
if(ORVEL_INTER_FOUND)
    foreach(weight IN LISTS ORVEL_FONT_WEIGHTS)
        orvel_bundle_font_file(${ORVEL_INTER_DIR}/Inter-${weight}.otf Inter-${weight}.otf)
    endforeach()
    # Debian's copyright file carries the full SIL Open Font License text.
    if(EXISTS /usr/share/doc/fonts-inter/copyright)
        orvel_bundle_font_file(/usr/share/doc/fonts-inter/copyright Inter-LICENSE.txt)
    endif()
endif()

set(ORVEL_JBMONO_FOUND TRUE)
foreach(weight IN LISTS ORVEL_FONT_WEIGHTS)
    if(NOT EXISTS ${ORVEL_JBMONO_DIR}/JetBrainsMono-${weight}.ttf)
        set(ORVEL_JBMONO_FOUND FALSE)
    endif()
endforeach()
if(ORVEL_JBMONO_FOUND)
    foreach(weight IN LISTS ORVEL_FONT_WEIGHTS)
        orvel_bundle_font_file(${ORVEL_JBMONO_DIR}/JetBrainsMono-${weight}.ttf
                               JetBrainsMono-${weight}.ttf)
    endforeach()
    # Debian ships these files under the licence its copyright file names.
    if(EXISTS /usr/share/doc/fonts-jetbrains-mono/copyright)
        orvel_bundle_font_file(/usr/share/doc/fonts-jetbrains-mono/copyright
                               JetBrainsMono-LICENSE.txt)
    endif()
endif()

# Both families name the Apache License 2.0, whose full text Debian keeps
# once for all packages.
if((ORVEL_INTER_FOUND OR ORVEL_JBMONO_FOUND) AND EXISTS /usr/share/common-licenses/Apache-2.0)
    orvel_bundle_font_file(/usr/share/common-licenses/Apache-2.0 Apache-2.0.txt)
endif()

if(ORVEL_FONT_OUTPUTS)
    add_custom_target(orvel_fonts ALL DEPENDS ${ORVEL_FONT_OUTPUTS})
    if(TARGET OrvelLauncher)
        add_dependencies(OrvelLauncher orvel_fonts)
    endif()
    if(TARGET orvel_ui)
        add_dependencies(orvel_ui orvel_fonts)
    endif()
endif()
