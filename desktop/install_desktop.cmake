# Run by `cmake --install` after the files are in place (file(INSTALL) puts DESTDIR before its
# folders itself; the other steps add it where they write): the pixbuf loader where gdk-pixbuf
# reads it, and the caches that make the file type, the menu entry, the thumbnails and the icon
# known. Set by the install rule: RIMO_LOADER (the built loader), RIMO_SYSTEM_MODULEDIR and
# RIMO_QUERY_LOADERS (gdk-pixbuf's module folder and cache tool, from pkg-config),
# RIMO_THUMBNAILER_IN (the thumbnailer's template), RIMO_DESKTOP (the menu entry), RIMO_MAGIC
# (the lines for libmagic) and RIMO_WORK (a folder of the build).
include("${CMAKE_CURRENT_LIST_DIR}/magic_block.cmake")
set(prefix "${CMAKE_INSTALL_PREFIX}")
set(staged "$ENV{DESTDIR}")
# The files made for this install's prefix, in a folder of their own: two installs of one build
# into two prefixes at once never take each other's.
string(MD5 work_key "${staged}${prefix}")
set(work "${RIMO_WORK}/install-${work_key}")
execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
set(system_prefix FALSE)
if(prefix STREQUAL "/usr" OR prefix STREQUAL "/usr/local")
  set(system_prefix TRUE)
endif()

# `word` as one word of an Exec key (menu entries and thumbnailers): in double quotes with `"`,
# `` ` ``, `$` and `\` escaped where it holds a character the key reserves, then with the key
# file's own escapes (`\` doubled, and `%` for a menu entry).
function(exec_word word out)
  if(word MATCHES "[] \t\n\"'\\><~|&;$*?#()`[]")
    string(REGEX REPLACE "([\"`$\\])" "\\\\\\1" word "${word}")
    set(word "\"${word}\"")
  endif()
  string(REPLACE "\\" "\\\\" word "${word}")
  string(REPLACE "%" "%%" word "${word}")
  set(${out} "${word}" PARENT_SCOPE)
endfunction()

# Thumbnails come from gdk-pixbuf's thumbnailer with our loader; outside the system's folder it
# is told where the loader is.
function(install_thumbnailer exec)
  set(THUMBNAILER /usr/bin/gdk-pixbuf-thumbnailer)
  set(THUMBNAILER_EXEC "${exec}")
  configure_file("${RIMO_THUMBNAILER_IN}" "${work}/rimo.thumbnailer" @ONLY)
  file(INSTALL "${work}/rimo.thumbnailer" DESTINATION "${prefix}/share/thumbnailers")
  # The install's manifest learns the file in the caller's scope.
  set(CMAKE_INSTALL_MANIFEST_FILES "${CMAKE_INSTALL_MANIFEST_FILES}" PARENT_SCOPE)
endfunction()

# The menu entry runs rimo from PATH at the system's prefixes; anywhere else by its whole path,
# which the menu's PATH need not hold.
function(install_menu_entry)
  file(READ "${RIMO_DESKTOP}" entry)
  if(NOT system_prefix)
    exec_word("${prefix}/bin/rimo" program)
    string(REPLACE "\nExec=rimo " "\nExec=${program} " entry "${entry}")
  endif()
  file(WRITE "${work}/rimo.desktop" "${entry}")
  file(INSTALL "${work}/rimo.desktop" DESTINATION "${prefix}/share/applications")
  set(CMAKE_INSTALL_MANIFEST_FILES "${CMAKE_INSTALL_MANIFEST_FILES}" PARENT_SCOPE)
endfunction()
install_menu_entry()

# Image viewers that ask libmagic for a file's type (ristretto) learn Pi pictures from Rimo's
# block in the magic file of the system (a root install to /usr or /usr/local) or of the user (any
# other install); a package leaves that to the system.
set(magic_file "")
if(NOT staged)
  if(system_prefix AND uid STREQUAL "0")
    set(magic_file /etc/magic)
  elseif(NOT "$ENV{HOME}" STREQUAL "")
    set(magic_file "$ENV{HOME}/.magic")
  endif()
endif()
if(magic_file AND IS_DIRECTORY "${magic_file}")
  message(STATUS "${magic_file} is a folder: add the lines of ${RIMO_MAGIC} to its magic file")
elseif(magic_file)
  rimo_magic_add("${magic_file}" "${RIMO_MAGIC}")
  message(STATUS "Pi pictures for libmagic: Rimo's lines in ${magic_file}")
  if(EXISTS "${magic_file}.mgc")
    message(STATUS "${magic_file}.mgc exists, and libmagic reads it instead of ${magic_file}")
  endif()
endif()

if(system_prefix AND (uid STREQUAL "0" OR staged))
  install_thumbnailer(/usr/bin/gdk-pixbuf-thumbnailer)
  # gdk-pixbuf reads its own module folder only: the loader goes there, whatever the prefix.
  file(INSTALL "${RIMO_LOADER}" DESTINATION "${RIMO_SYSTEM_MODULEDIR}")
  if(NOT staged)
    message(STATUS "Refreshing the caches of gdk-pixbuf, the file types, the menu and the icons")
    execute_process(COMMAND "${RIMO_QUERY_LOADERS}" --update-cache)
    foreach(step
        "update-mime-database;${prefix}/share/mime"
        "update-desktop-database;-q;${prefix}/share/applications"
        "gtk-update-icon-cache;-q;-t;-f;${prefix}/share/icons/hicolor")
      list(GET step 0 tool)
      find_program(found_${tool} ${tool})
      if(found_${tool})
        list(SUBLIST step 1 -1 arguments)
        execute_process(COMMAND ${found_${tool}} ${arguments})
      endif()
    endforeach()
  endif()
  return()
endif()

# Any other prefix: everything under it, gdk-pixbuf's part in a folder of our own, with a loader
# cache that names the system's loaders and ours (for GDK_PIXBUF_MODULE_FILE).
set(moduledir "${prefix}/lib/rimo/gdk-pixbuf/loaders")
file(INSTALL "${RIMO_LOADER}" DESTINATION "${moduledir}")
get_filename_component(loader_name "${RIMO_LOADER}" NAME)
set(cache "${prefix}/lib/rimo/gdk-pixbuf/loaders.cache")
file(GLOB system_loaders "${RIMO_SYSTEM_MODULEDIR}/*.so")
list(FILTER system_loaders EXCLUDE REGEX "/${loader_name}$")
execute_process(COMMAND "${RIMO_QUERY_LOADERS}" ${system_loaders} "${staged}${moduledir}/${loader_name}"
  OUTPUT_FILE "${staged}${cache}" RESULT_VARIABLE query_result ERROR_QUIET)
if(NOT query_result EQUAL 0)
  message(WARNING "gdk-pixbuf-query-loaders failed; ${cache} is not made")
endif()
# Made here, not copied: the manifest names it too, for the uninstall.
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${cache}")
exec_word("GDK_PIXBUF_MODULE_FILE=${cache}" module_file)
install_thumbnailer("/usr/bin/env ${module_file} /usr/bin/gdk-pixbuf-thumbnailer")
if(staged)
  # The cache names the staged path; a package puts the loader in the system's folder instead.
  file(READ "${staged}${cache}" text)
  string(REPLACE "${staged}${moduledir}" "${moduledir}" text "${text}")
  file(WRITE "${staged}${cache}" "${text}")
endif()
message(STATUS "
Rimo is installed under ${prefix}. gdk-pixbuf reads loaders only from its own folder, so GTK
programs and thumbnails do not see Pi pictures yet. To give them the loader, as root:
  cp ${moduledir}/${loader_name} ${RIMO_SYSTEM_MODULEDIR}/
  ${RIMO_QUERY_LOADERS} --update-cache
(or, for one program: GDK_PIXBUF_MODULE_FILE=${cache} PROGRAM).
That cache names the system's loaders as they are now; after loaders are added or removed, make
it again with
  ${RIMO_QUERY_LOADERS} ${RIMO_SYSTEM_MODULEDIR}/*.so ${moduledir}/${loader_name} > ${cache}
For the file type, the menu entry and the icon, ${prefix}/share must be in XDG_DATA_DIRS
(or be ~/.local/share); then run:
  update-mime-database ${prefix}/share/mime
  update-desktop-database ${prefix}/share/applications
The manual pages: MANPATH=${prefix}/share/man:\$MANPATH man rimo
")
