# Run by cpack after it has staged the package's files and before it packs them: moves the debug
# information of every ELF file into grellnor-dbgsym_<version>_<arch>.ddeb beside the package,
# filed by build id under /usr/lib/debug/.build-id as debuggers look for it, and strips the staged
# copies the way Debian's dh_strip does. (CPack's own debug package lists build paths in its
# md5sums and makes the main package call ldconfig for a private folder.)

set(stage "${CPACK_TEMPORARY_DIRECTORY}")
set(package "${CPACK_PACKAGE_NAME}-dbgsym")
set(root "${CPACK_TOPLEVEL_DIRECTORY}/${package}-root")
file(REMOVE_RECURSE "${root}")

find_program(OBJCOPY objcopy REQUIRED)
find_program(READELF readelf REQUIRED)
find_program(DPKG_DEB dpkg-deb REQUIRED)

file(GLOB_RECURSE candidates LIST_DIRECTORIES false "${stage}/*")
list(SORT candidates)
set(build_ids "")
foreach(file IN LISTS candidates)
  if(IS_SYMLINK "${file}")
    continue()
  endif()
  file(READ "${file}" magic LIMIT 4 HEX)
  if(NOT magic STREQUAL "7f454c46")
    continue()
  endif()
  execute_process(COMMAND "${READELF}" -n "${file}" OUTPUT_VARIABLE notes COMMAND_ERROR_IS_FATAL ANY)
  if(NOT notes MATCHES "Build ID: ([0-9a-f][0-9a-f])([0-9a-f]+)")
    message(FATAL_ERROR "${file} has no build id")
  endif()
  set(debug_dir "${root}/usr/lib/debug/.build-id/${CMAKE_MATCH_1}")
  set(debug_file "${debug_dir}/${CMAKE_MATCH_2}.debug")
  list(APPEND build_ids "${CMAKE_MATCH_1}${CMAKE_MATCH_2}")
  file(MAKE_DIRECTORY "${debug_dir}")
  execute_process(COMMAND "${OBJCOPY}" --only-keep-debug --compress-debug-sections "${file}" "${debug_file}"
    COMMAND_ERROR_IS_FATAL ANY)
  file(CHMOD "${debug_file}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  # A shared object keeps the symbols other objects link against; a program needs none.
  if(file MATCHES "\\.so$")
    set(strip --strip-unneeded)
  else()
    set(strip --strip-all)
  endif()
  execute_process(COMMAND "${OBJCOPY}" ${strip} --remove-section=.comment --remove-section=.note
                          "--add-gnu-debuglink=${debug_file}" "${file}"
    COMMAND_ERROR_IS_FATAL ANY)
endforeach()
if(build_ids STREQUAL "")
  message(FATAL_ERROR "no binaries to take debug symbols from in ${stage}")
endif()

# As dh_strip does: the documentation folder is that of the package the symbols belong to.
file(MAKE_DIRECTORY "${root}/usr/share/doc")
file(CREATE_LINK "${CPACK_PACKAGE_NAME}" "${root}/usr/share/doc/${package}" SYMBOLIC)

execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE architecture
  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
file(GLOB_RECURSE debug_files LIST_DIRECTORIES false RELATIVE "${root}" "${root}/usr/lib/debug/*")
list(SORT debug_files)
set(md5sums "")
foreach(file IN LISTS debug_files)
  file(MD5 "${root}/${file}" sum)
  string(APPEND md5sums "${sum}  ${file}\n")
endforeach()
execute_process(COMMAND du -sk --apparent-size "${root}/usr" OUTPUT_VARIABLE size COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCH "^[0-9]+" size "${size}")
list(JOIN build_ids " " build_ids)
file(MAKE_DIRECTORY "${root}/DEBIAN")
file(WRITE "${root}/DEBIAN/md5sums" "${md5sums}")
file(WRITE "${root}/DEBIAN/control"
  "Package: ${package}\n"
  "Source: ${CPACK_PACKAGE_NAME}\n"
  "Version: ${CPACK_PACKAGE_VERSION}\n"
  "Auto-Built-Package: debug-symbols\n"
  "Architecture: ${architecture}\n"
  "Maintainer: ${CPACK_PACKAGE_CONTACT}\n"
  "Installed-Size: ${size}\n"
  "Depends: ${CPACK_PACKAGE_NAME} (= ${CPACK_PACKAGE_VERSION})\n"
  "Section: debug\n"
  "Priority: optional\n"
  "Description: debug symbols for ${CPACK_PACKAGE_NAME}\n"
  "Build-Ids: ${build_ids}\n")

# Same permissions and, from SOURCE_DATE_EPOCH, the same dates whatever the build folder or umask.
execute_process(COMMAND chmod -R u=rwX,go=rX "${root}" COMMAND_ERROR_IS_FATAL ANY)
set(output "${CPACK_PACKAGE_DIRECTORY}/${package}_${CPACK_PACKAGE_VERSION}_${architecture}.ddeb")
execute_process(COMMAND "${DPKG_DEB}" --root-owner-group -Zxz --build "${root}" "${output}"
  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
message(STATUS "Debug symbols: ${output}")
