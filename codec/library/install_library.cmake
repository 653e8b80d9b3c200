# Run by `cmake --install` once librimo-pi's files are in place: the pkg-config file for the
# prefix of this install, and ldconfig after a root install to a system prefix. Set by the
# install rule: RIMO_PI_LIBDIR, RIMO_PI_INCLUDEDIR (GNUInstallDirs' folders, relative or not),
# RIMO_PI_VERSION, RIMO_PI_PC_IN (the template) and RIMO_WORK (a folder of the build).
set(prefix "${CMAKE_INSTALL_PREFIX}")
set(staged "$ENV{DESTDIR}")

foreach(folder LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${RIMO_PI_${folder}}")
    set(${folder} "${RIMO_PI_${folder}}")
  else()
    set(${folder} "${prefix}/${RIMO_PI_${folder}}")
  endif()
endforeach()
set(RIMO_PI_PREFIX "${prefix}")
set(RIMO_PI_LIBDIR "${LIBDIR}")
set(RIMO_PI_INCLUDEDIR "${INCLUDEDIR}")
string(REPLACE "${prefix}/" "\${prefix}/" RIMO_PI_LIBDIR "${RIMO_PI_LIBDIR}")
string(REPLACE "${prefix}/" "\${prefix}/" RIMO_PI_INCLUDEDIR "${RIMO_PI_INCLUDEDIR}")
configure_file("${RIMO_PI_PC_IN}" "${RIMO_WORK}/rimo-pi.pc" @ONLY)
file(INSTALL "${RIMO_WORK}/rimo-pi.pc" DESTINATION "${LIBDIR}/pkgconfig")

execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
if((prefix STREQUAL "/usr" OR prefix STREQUAL "/usr/local") AND uid STREQUAL "0" AND NOT staged)
  find_program(RIMO_LDCONFIG ldconfig PATHS /sbin /usr/sbin)
  if(RIMO_LDCONFIG)
    message(STATUS "Running ldconfig for ${LIBDIR}/librimo-pi.so.*")
    execute_process(COMMAND "${RIMO_LDCONFIG}")
  endif()
endif()
