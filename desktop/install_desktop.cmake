# Run by `cmake --install` after the files are in place (file(INSTALL) puts DESTDIR before its
# folders itself; the other steps add it where they write): the pixbuf loader where gdk-pixbuf
# reads it, and the caches that make the file type, the menu entry, the thumbnails and the icon
# known. Set by the install rule: RIMO_LOADER (the built loader), RIMO_SYSTEM_MODULEDIR and
# RIMO_QUERY_LOADERS (gdk-pixbuf's module folder and cache tool, from pkg-config),
# RIMO_THUMBNAILER_IN (the thumbnailer's template) and RIMO_WORK (a folder of the build).
set(prefix "${CMAKE_INSTALL_PREFIX}")
set(staged "$ENV{DESTDIR}")
execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
set(system_prefix FALSE)
if(prefix STREQUAL "/usr" OR prefix STREQUAL "/usr/local")
  set(system_prefix TRUE)
endif()

# Thumbnails come from gdk-pixbuf's thumbnailer with our loader; outside the system's folder it
# is told where the loader is.
function(install_thumbnailer exec)
  set(THUMBNAILER /usr/bin/gdk-pixbuf-thumbnailer)
  set(THUMBNAILER_EXEC "${exec}")
  configure_file("${RIMO_THUMBNAILER_IN}" "${RIMO_WORK}/rimo.thumbnailer" @ONLY)
  file(INSTALL "${RIMO_WORK}/rimo.thumbnailer" DESTINATION "${prefix}/share/thumbnailers")
endfunction()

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
install_thumbnailer("env GDK_PIXBUF_MODULE_FILE=${cache} /usr/bin/gdk-pixbuf-thumbnailer")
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
For the file type, the menu entry and the icon, ${prefix}/share must be in XDG_DATA_DIRS
(or be ~/.local/share); then run:
  update-mime-database ${prefix}/share/mime
  update-desktop-database ${prefix}/share/applications
The manual pages: MANPATH=${prefix}/share/man:\$MANPATH man rimo
")
