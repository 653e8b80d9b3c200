# The Shift-JIS tables: written at build time by rimo-make-sjis-tables from the answers of the
# build machine's iconv (CP932), into the build tree; formats/sjis.cpp converts with them and
# needs no iconv at run time. rimo_sjis is the converter alone, position-independent and with no
# dependency, for whatever else needs the conversion (the codec's library, the pixbuf loader).
#
# The generator always runs on the build machine. In a native build it is an ordinary target. In
# a cross build (emcmake: CMAKE_CROSSCOMPILING, and a C library without CP932) the project's
# compiler makes programs the build machine cannot run, so either RIMO_SJIS_TABLE_GENERATOR names
# a generator built beforehand for the build machine (e.g. build/release/rimo-make-sjis-tables),
# or the custom command below compiles it with the build machine's own compiler, RIMO_HOST_CXX:
#   emcmake cmake -B build/web -DRIMO_HOST_CXX=g++
# Either way the tables hold the build machine's iconv answers, the same bytes as a native build.
set(RIMO_SJIS_TABLES_DIR ${CMAKE_BINARY_DIR}/generated)
set(RIMO_SJIS_TABLES ${RIMO_SJIS_TABLES_DIR}/formats/sjis_tables.h)
set(RIMO_SJIS_GENERATOR_SOURCE ${CMAKE_SOURCE_DIR}/tools/make_sjis_tables.cpp)

if(NOT CMAKE_CROSSCOMPILING)
  add_executable(rimo-make-sjis-tables ${RIMO_SJIS_GENERATOR_SOURCE})
  set(RIMO_SJIS_GENERATOR $<TARGET_FILE:rimo-make-sjis-tables>)
  set(RIMO_SJIS_GENERATOR_DEPENDS rimo-make-sjis-tables)
else()
  set(RIMO_SJIS_TABLE_GENERATOR "" CACHE FILEPATH
    "A rimo-make-sjis-tables built for the build machine (cross builds); empty: built with RIMO_HOST_CXX")
  set(RIMO_HOST_CXX "c++" CACHE STRING "The build machine's C++ compiler (cross builds)")
  if(RIMO_SJIS_TABLE_GENERATOR)
    set(RIMO_SJIS_GENERATOR ${RIMO_SJIS_TABLE_GENERATOR})
    set(RIMO_SJIS_GENERATOR_DEPENDS ${RIMO_SJIS_TABLE_GENERATOR})
  else()
    set(RIMO_SJIS_GENERATOR ${CMAKE_BINARY_DIR}/host/rimo-make-sjis-tables)
    add_custom_command(OUTPUT ${RIMO_SJIS_GENERATOR}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/host
      COMMAND ${RIMO_HOST_CXX} -std=c++20 -O2 -I${CMAKE_SOURCE_DIR} ${RIMO_SJIS_GENERATOR_SOURCE}
        -o ${RIMO_SJIS_GENERATOR}
      DEPENDS ${RIMO_SJIS_GENERATOR_SOURCE} ${CMAKE_SOURCE_DIR}/formats/sjis.h
        ${CMAKE_SOURCE_DIR}/formats/utf8.h ${CMAKE_SOURCE_DIR}/tools/iconv_char.h
      COMMENT "Building rimo-make-sjis-tables for the build machine" VERBATIM)
    set(RIMO_SJIS_GENERATOR_DEPENDS ${RIMO_SJIS_GENERATOR})
  endif()
endif()

add_custom_command(OUTPUT ${RIMO_SJIS_TABLES}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${RIMO_SJIS_TABLES_DIR}/formats
  COMMAND ${RIMO_SJIS_GENERATOR} ${RIMO_SJIS_TABLES}
  DEPENDS ${RIMO_SJIS_GENERATOR_DEPENDS}
  COMMENT "Writing the Shift-JIS tables from iconv" VERBATIM)

add_library(rimo_sjis STATIC ${CMAKE_SOURCE_DIR}/formats/sjis.cpp ${RIMO_SJIS_TABLES})
set_target_properties(rimo_sjis PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_include_directories(rimo_sjis PRIVATE ${RIMO_SJIS_TABLES_DIR})
