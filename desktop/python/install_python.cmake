# Run by `cmake --install`: the Python module where Debian's python3 finds it, naming the library
# installed with it. Set by the install rule: RIMO_PYTHON_MODULE (the module's source),
# RIMO_PI_LIBDIR (the library's folder, relative to the prefix or not), RIMO_PI_SONAME and
# RIMO_WORK (a folder of the build).
set(prefix "${CMAKE_INSTALL_PREFIX}")
set(python /usr/bin/python3)
set(version 3.11)
if(EXISTS ${python})
  execute_process(COMMAND ${python} -c "import sys; print('%d.%d' % sys.version_info[:2])"
    OUTPUT_VARIABLE version OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()

set(shown TRUE)  # python3 reads the folder without being told
if(prefix STREQUAL "/usr")
  set(folder /usr/lib/python3/dist-packages)
elseif(prefix STREQUAL "/usr/local")
  set(folder /usr/local/lib/python${version}/dist-packages)
elseif(DEFINED ENV{HOME} AND prefix STREQUAL "$ENV{HOME}/.local")
  set(folder "$ENV{HOME}/.local/lib/python${version}/site-packages")
  if(EXISTS ${python})
    execute_process(COMMAND ${python} -m site --user-site
      OUTPUT_VARIABLE folder OUTPUT_STRIP_TRAILING_WHITESPACE)
  endif()
else()
  set(folder "${prefix}/lib/python3/dist-packages")
  set(shown FALSE)
endif()

if(IS_ABSOLUTE "${RIMO_PI_LIBDIR}")
  set(library "${RIMO_PI_LIBDIR}/${RIMO_PI_SONAME}")
else()
  set(library "${prefix}/${RIMO_PI_LIBDIR}/${RIMO_PI_SONAME}")
endif()
set(RIMO_PI_LIBRARY "${library}")
# A folder of this install's own: installs to other prefixes may run at the same time.
string(MD5 key "$ENV{DESTDIR}${prefix}")
configure_file("${RIMO_PYTHON_MODULE}" "${RIMO_WORK}/install-${key}/rimo_pi.py" @ONLY)
file(INSTALL "${RIMO_WORK}/install-${key}/rimo_pi.py" DESTINATION "${folder}")
if(NOT shown)
  message(STATUS "
The Python module rimo_pi is in
  ${folder}
Python finds it once PYTHONPATH names that folder:
  export PYTHONPATH=${folder}\${PYTHONPATH:+:\$PYTHONPATH}
")
endif()
