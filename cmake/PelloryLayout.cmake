# One layout for the build tree and an installed copy, so the program and its system programs
# find one another from where each lies (PlatformKit/bundle/InstallLayout.h says the same):
#   bin/Pellory, libexec/pellory/<system program>, share/pellory/, lib/systemd/system/
set(PELLORY_PROGRAM_DIR bin)
set(PELLORY_SYSTEM_PROGRAM_DIR libexec/pellory)
set(PELLORY_DATA_DIR share/pellory)
set(PELLORY_UNIT_DIR lib/systemd/system)

# A privileged system program with its systemd unit: built into libexec/pellory of the build tree,
# whose unit starts it there, and installed into the same place under the prefix with a unit that
# starts it there. A socket unit given after the unit, for a program systemd starts on demand, goes
# beside it as it is.
function(pellory_system_program target unit_template)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/${PELLORY_SYSTEM_PROGRAM_DIR})
  target_compile_definitions(${target} PRIVATE PELLORY_TEAM_ID="${PELLORY_TEAM_ID}")
  install(TARGETS ${target} RUNTIME DESTINATION ${PELLORY_SYSTEM_PROGRAM_DIR})
  get_filename_component(unit ${unit_template} NAME)
  set(PELLORY_SYSTEM_PROGRAM ${CMAKE_BINARY_DIR}/${PELLORY_SYSTEM_PROGRAM_DIR}/${target})
  configure_file(${unit_template} ${CMAKE_BINARY_DIR}/${PELLORY_UNIT_DIR}/${unit} @ONLY)
  set_property(GLOBAL APPEND PROPERTY PELLORY_UNITS ${unit})
  # The prefix is the one given to the install (cmake --install --prefix, or a package's).
  pellory_install_configured(${unit_template} ${PELLORY_UNIT_DIR}
    "set(PELLORY_SYSTEM_PROGRAM \"\${CMAKE_INSTALL_PREFIX}/${PELLORY_SYSTEM_PROGRAM_DIR}/${target}\")")
  foreach(socket_unit ${ARGN})
    get_filename_component(socket_name ${socket_unit} NAME)
    configure_file(${socket_unit} ${CMAKE_BINARY_DIR}/${PELLORY_UNIT_DIR}/${socket_name} COPYONLY)
    install(FILES ${socket_unit} DESTINATION ${PELLORY_UNIT_DIR})
    set_property(GLOBAL APPEND PROPERTY PELLORY_UNITS ${socket_name})
  endforeach()
endfunction()

# The record pellory-services holds each unit to before it switches one on: units.sha256 beside it
# (sha256sum's lines), the SHA-256 of every system unit as it lies beside it, in the build tree as
# configured and in an install as installed (with the prefix filled in). Called once, after every
# system program, so that it is installed after their units.
function(pellory_unit_digests)
  get_property(units GLOBAL PROPERTY PELLORY_UNITS)
  set(record "")
  foreach(unit ${units})
    file(SHA256 ${CMAKE_BINARY_DIR}/${PELLORY_UNIT_DIR}/${unit} digest)
    string(APPEND record "${digest}  ${unit}\n")
  endforeach()
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/${PELLORY_SYSTEM_PROGRAM_DIR}/units.sha256 CONTENT "${record}")
  set(out ${CMAKE_BINARY_DIR}/installed/units.sha256)
  install(CODE "set(PELLORY_UNITS \"${units}\")
set(PELLORY_UNIT_FOLDER \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${PELLORY_UNIT_DIR}\")
set(PELLORY_UNIT_RECORD \"${out}\")
include(\"${PROJECT_SOURCE_DIR}/cmake/UnitDigests.cmake\")")
  install(FILES ${out} DESTINATION ${PELLORY_SYSTEM_PROGRAM_DIR})
endfunction()

# Installs `template` into `destination`, its @VARIABLES@ filled in at install time after `setup`
# (CMake code) has run, so that paths in it name the prefix installed to.
function(pellory_install_configured template destination setup)
  get_filename_component(name ${template} NAME)
  string(REGEX REPLACE "\\.in$" "" name ${name})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/installed/${name})
  install(CODE "${setup}\nconfigure_file(\"${template}\" \"${out}\" @ONLY)")
  install(FILES ${out} DESTINATION ${destination})
endfunction()
