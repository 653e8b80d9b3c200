# Run by `cmake --install`: the Qt image plug-ins where each Qt finds them. Set by the install
# rule: RIMO_QT_MAJORS (5, 6: the Qts built for) and for each RIMO_QT<major>_PLUGIN (the built
# plug-in) and RIMO_QT<major>_SYSTEM_DIR (that Qt's plug-in folder, from its qmake).
set(prefix "${CMAKE_INSTALL_PREFIX}")
set(staged "$ENV{DESTDIR}")
execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)

# A root install to a system prefix (or one staged for a package): Qt's own folders, which every
# Qt program reads.
if((prefix STREQUAL "/usr" OR prefix STREQUAL "/usr/local") AND (uid STREQUAL "0" OR staged))
  foreach(major ${RIMO_QT_MAJORS})
    file(INSTALL "${RIMO_QT${major}_PLUGIN}"
      DESTINATION "${RIMO_QT${major}_SYSTEM_DIR}/imageformats")
  endforeach()
  return()
endif()

# Any other prefix: PREFIX/lib/qt5/plugins, PREFIX/lib/qt6/plugins, and the steps.
set(paths)
set(copies)
foreach(major ${RIMO_QT_MAJORS})
  set(folder "${prefix}/lib/qt${major}/plugins")
  file(INSTALL "${RIMO_QT${major}_PLUGIN}" DESTINATION "${folder}/imageformats")
  get_filename_component(name "${RIMO_QT${major}_PLUGIN}" NAME)
  list(APPEND paths "${folder}")
  string(APPEND copies
    "  cp ${folder}/imageformats/${name} ${RIMO_QT${major}_SYSTEM_DIR}/imageformats/\n")
endforeach()
list(JOIN paths ":" joined)
list(JOIN paths "\n  " listed)
message(STATUS "
The Qt image plug-ins for Pi are in the plug-in folders
  ${listed}
Qt and KDE programs (with Dolphin's thumbnails) read Pi pictures once QT_PLUGIN_PATH names
them (each Qt loads only the plug-in built for it), in your session's or one program's
environment:
  export QT_PLUGIN_PATH=${joined}\${QT_PLUGIN_PATH:+:\$QT_PLUGIN_PATH}
or, for every program, copied into Qt's own folders as root:
${copies}")
