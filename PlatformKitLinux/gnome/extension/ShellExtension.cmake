# Builds both forms of the GNOME Shell extension from the one service.js: the script form shells
# before 45 load, and the module form 45 and later load (neither loads the other). The package
# installs one, chosen here; the tests check both. Beside each lies `program`, the one program
# file the extension answers: the build tree's program here, the installed one once installed.
set(PELLORY_GNOME_SHELL_FORMAT auto CACHE STRING
    "The GNOME Shell extension form to install: auto (from this machine's gnome-shell), legacy (43, 44) or module (45 and later).")
set_property(CACHE PELLORY_GNOME_SHELL_FORMAT PROPERTY STRINGS auto legacy module)

# The form this machine's shell takes: module where there is no shell, since current shells take it.
set(PELLORY_GNOME_SHELL_FORMAT_HERE module)
find_program(PELLORY_GNOME_SHELL gnome-shell)
if(PELLORY_GNOME_SHELL)
  execute_process(COMMAND ${PELLORY_GNOME_SHELL} --version OUTPUT_VARIABLE pellory_shell_version ERROR_QUIET
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(pellory_shell_version MATCHES "([0-9]+)\\.[0-9]+" AND CMAKE_MATCH_1 LESS 45)
    set(PELLORY_GNOME_SHELL_FORMAT_HERE legacy)
  endif()
endif()
if(PELLORY_GNOME_SHELL_FORMAT STREQUAL "auto")
  set(PELLORY_GNOME_SHELL_FORMAT_USED ${PELLORY_GNOME_SHELL_FORMAT_HERE})
elseif(PELLORY_GNOME_SHELL_FORMAT MATCHES "^(legacy|module)$")
  set(PELLORY_GNOME_SHELL_FORMAT_USED ${PELLORY_GNOME_SHELL_FORMAT})
else()
  message(FATAL_ERROR "PELLORY_GNOME_SHELL_FORMAT is \"${PELLORY_GNOME_SHELL_FORMAT}\"; it takes auto, legacy or module.")
endif()
message(STATUS "GNOME Shell extension: the ${PELLORY_GNOME_SHELL_FORMAT_USED} form")

set(pellory_extension_source ${CMAKE_CURRENT_LIST_DIR})
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${pellory_extension_source}/service.js)
file(READ ${pellory_extension_source}/service.js PELLORY_EXTENSION_SERVICE)
foreach(pellory_extension_form legacy module)
  if(pellory_extension_form STREQUAL "legacy")
    set(PELLORY_SHELL_VERSIONS "\"43\", \"44\"")
  else()
    set(PELLORY_SHELL_VERSIONS "\"45\", \"46\", \"47\", \"48\"")
  endif()
  set(pellory_extension_folders ${CMAKE_BINARY_DIR}/gnome-shell-extension/${pellory_extension_form}/pellory@veskor.com)
  # The form installed lies in the build tree's share/ as it will under the prefix.
  if(pellory_extension_form STREQUAL PELLORY_GNOME_SHELL_FORMAT_USED)
    list(APPEND pellory_extension_folders ${CMAKE_BINARY_DIR}/share/gnome-shell/extensions/pellory@veskor.com)
  endif()
  set(PELLORY_PROGRAM ${CMAKE_BINARY_DIR}/${PELLORY_PROGRAM_DIR}/Pellory)
  foreach(pellory_extension_folder ${pellory_extension_folders})
    configure_file(${pellory_extension_source}/${pellory_extension_form}.js.in ${pellory_extension_folder}/extension.js @ONLY)
    configure_file(${pellory_extension_source}/metadata.json.in ${pellory_extension_folder}/metadata.json @ONLY)
    configure_file(${pellory_extension_source}/com.veskor.pellory.GnomeShell.xml ${pellory_extension_folder}/com.veskor.pellory.GnomeShell.xml COPYONLY)
    configure_file(${pellory_extension_source}/program.in ${pellory_extension_folder}/program @ONLY)
  endforeach()
  list(GET pellory_extension_folders 0 pellory_extension_folder)
  set(pellory_gnome_extension_${pellory_extension_form} ${pellory_extension_folder})
endforeach()
unset(PELLORY_EXTENSION_SERVICE)
unset(PELLORY_PROGRAM)
