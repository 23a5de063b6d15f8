# Run by cpack after it made the packages (CPACK_POST_BUILD_SCRIPTS). CPack's dbgsym package names
# its files in md5sums by their staging paths, makes its debug files executable and has no
# documentation folder; it is made again as Debian makes one: md5sums of the installed paths,
# debug files read-only data, and its documentation folder a link to the package's own, which it
# depends on at the same version.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "-dbgsym_[^/]*\\.ddeb$")
    continue()
  endif()
  set(work ${package}.parts)
  file(REMOVE_RECURSE ${work})
  execute_process(COMMAND dpkg-deb --raw-extract ${package} ${work} COMMAND_ERROR_IS_FATAL ANY)
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${work} ${work}/usr/*)
  set(sums "")
  foreach(file IN LISTS files)
    file(CHMOD ${work}/${file} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    file(MD5 ${work}/${file} sum)
    string(APPEND sums "${sum}  ${file}\n")
  endforeach()
  file(WRITE ${work}/DEBIAN/md5sums "${sums}")
  string(TOLOWER ${CPACK_PACKAGE_NAME} name)
  file(MAKE_DIRECTORY ${work}/usr/share/doc)
  file(CREATE_LINK ${name} ${work}/usr/share/doc/${name}-dbgsym SYMBOLIC)
  execute_process(COMMAND dpkg-deb --root-owner-group -Z${CPACK_DEBIAN_COMPRESSION_TYPE} --build ${work} ${package}
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${work})
endforeach()
