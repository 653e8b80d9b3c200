# The web build (emcmake, preset "web"): the viewer, saver and converter as one WebAssembly module
# for a page, and the page itself. Nothing here needs SDL, libspng or libdeflate: the screen is
# kept by the page (platform/web/screen_store.cpp), the window is a canvas (platform/web/), and
# the PNG chunks are read and written by our own code with the browser's deflate streams.
#
# RIMO_WEB_SITE is the folder of the finished site: index.html, its script and style, rimo.js,
# rimo.wasm and the font, and nothing else (the CMake tree lives in the binary folder).
set(RIMO_WEB_SITE "${CMAKE_BINARY_DIR}/site" CACHE PATH "Where the web build puts the site")

add_compile_options(-msimd128 -mbulk-memory -fexceptions
  "SHELL:-include ${CMAKE_SOURCE_DIR}/platform/web/posix_compat.h")
add_link_options(-fexceptions -mbulk-memory)

include(formats/sjis_tables.cmake)

rimo_sources(RIMO_WEB_FORMATS formats/*.cpp)
# The PNG reader and writer are the native ones, over platform/web/png_shim.cpp (shim/): the
# browser's deflate streams in place of the two libraries. The screen file's quick reader is not
# needed: the page keeps the screen in a form of its own.
list(FILTER RIMO_WEB_FORMATS EXCLUDE REGEX ".*/formats/(sjis|palette_png)\\.cpp$")
rimo_sources(RIMO_WEB_PLATFORM platform/*.cpp platform/dos/*.cpp platform/posix/*.cpp
  platform/machine/*.cpp platform/headless/*.cpp)
list(FILTER RIMO_WEB_PLATFORM EXCLUDE REGEX ".*/platform/(screen_file|window_module)\\.cpp$")
rimo_sources(RIMO_WEB_CODEC codec/*.cpp)
rimo_sources(RIMO_WEB_REST display/*.cpp display/pi/*.cpp driver/*.cpp)
rimo_sources(RIMO_WEB_HOST platform/web/*.cpp)

# Everything of the program but its host and entry points: what the module and its tests share.
add_library(rimo_web_program STATIC ${RIMO_WEB_FORMATS} ${RIMO_WEB_PLATFORM} ${RIMO_WEB_CODEC}
  ${RIMO_WEB_REST} ${RIMO_WEB_HOST} platform/sdl/text_pixels.cpp platform/sdl/screen_pixels.cpp
  tools/convert/conversion.cpp)
target_link_libraries(rimo_web_program PUBLIC rimo_sjis)
target_include_directories(rimo_web_program PRIVATE ${CMAKE_SOURCE_DIR}/platform/web/shim
  PUBLIC ${CMAKE_SOURCE_DIR}/codec/include)

# The font: of GNU Unifont, only the glyphs the text plane can show (the single-byte characters
# and those of the double-byte pairs), made by a generator built for the build machine.
set(RIMO_UNIFONT_DIR "/usr/share/unifont" CACHE PATH "The folder of unifont.hex and unifont_jp.hex")
set(RIMO_WEB_FONT_TOOL ${CMAKE_BINARY_DIR}/host/rimo-make-web-font)
add_custom_command(OUTPUT ${RIMO_WEB_FONT_TOOL}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/host
  COMMAND ${RIMO_HOST_CXX} -std=c++20 -O2 -I${CMAKE_SOURCE_DIR} -I${RIMO_SJIS_TABLES_DIR}
    ${CMAKE_SOURCE_DIR}/tools/make_web_font.cpp ${CMAKE_SOURCE_DIR}/formats/sjis.cpp
    -o ${RIMO_WEB_FONT_TOOL}
  DEPENDS ${CMAKE_SOURCE_DIR}/tools/make_web_font.cpp ${CMAKE_SOURCE_DIR}/formats/sjis.cpp
    ${CMAKE_SOURCE_DIR}/formats/sjis.h ${CMAKE_SOURCE_DIR}/formats/utf8.h
  COMMENT "Building rimo-make-web-font for the build machine" VERBATIM)
set(RIMO_WEB_FONT_DIR ${CMAKE_BINARY_DIR}/font)
add_custom_command(OUTPUT ${RIMO_WEB_FONT_DIR}/unifont.hex ${RIMO_WEB_FONT_DIR}/unifont_jp.hex
  COMMAND ${CMAKE_COMMAND} -E make_directory ${RIMO_WEB_FONT_DIR}
  COMMAND ${RIMO_WEB_FONT_TOOL} ${RIMO_UNIFONT_DIR} ${RIMO_WEB_FONT_DIR}
  DEPENDS ${RIMO_WEB_FONT_TOOL} ${RIMO_UNIFONT_DIR}/unifont.hex ${RIMO_UNIFONT_DIR}/unifont_jp.hex
  COMMENT "Writing the web font" VERBATIM)
add_custom_target(rimo_web_font DEPENDS ${RIMO_WEB_FONT_DIR}/unifont.hex
  ${RIMO_WEB_FONT_DIR}/unifont_jp.hex)
# The tables are rimo_sjis's: made once, by that target.
add_dependencies(rimo_web_font rimo_sjis)

# The module: rimo.js and rimo.wasm. Asyncify lets the program's waits (the retrace, a key, the
# prompt's line) give the page its turn; the font is packed into rimo.data at /font.
set(RIMO_WEB_EXPORTS "['_rimo_web_run','_rimo_web_key','_rimo_web_break','_rimo_web_pi_problem','_rimo_web_convert','_malloc','_free']")
add_executable(rimo-web platform/web/entry/web_main.cpp platform/web/entry/pi_check.cpp
  platform/web/entry/convert.cpp)
target_link_libraries(rimo-web PRIVATE rimo_web_program)
add_dependencies(rimo-web rimo_web_font)
set_target_properties(rimo-web PROPERTIES OUTPUT_NAME rimo SUFFIX ".js"
  RUNTIME_OUTPUT_DIRECTORY ${RIMO_WEB_SITE})
target_link_options(rimo-web PRIVATE -sASYNCIFY -sASYNCIFY_STACK_SIZE=65536
  -sALLOW_MEMORY_GROWTH -sINITIAL_MEMORY=33554432 -sTOTAL_STACK=1048576
  -sMODULARIZE -sEXPORT_NAME=RimoModule -sENVIRONMENT=web -sINVOKE_RUN=0 -sEXIT_RUNTIME=0
  -sFILESYSTEM=1 -sEXPORTED_FUNCTIONS=${RIMO_WEB_EXPORTS}
  "-sEXPORTED_RUNTIME_METHODS=['ccall','FS','UTF8ToString','stringToUTF8','lengthBytesUTF8','HEAPU8']"
  --preload-file ${RIMO_WEB_FONT_DIR}@/font)

# The page's own files beside the module.
file(GLOB RIMO_WEB_PAGE CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/web/*.html ${CMAKE_SOURCE_DIR}/web/*.css
  ${CMAKE_SOURCE_DIR}/web/*.js)
list(FILTER RIMO_WEB_PAGE EXCLUDE REGEX ".*/web/test[^/]*$")
add_custom_target(rimo_web_page ALL
  COMMAND ${CMAKE_COMMAND} -E make_directory ${RIMO_WEB_SITE}
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${RIMO_WEB_PAGE} ${RIMO_WEB_SITE}
  DEPENDS ${RIMO_WEB_PAGE} COMMENT "Copying the page" VERBATIM)

if(RIMO_BUILD_TESTS)
  include(platform/web/web_tests.cmake)
endif()

# The decode benchmark for the web module's machine (bench/web_decode.sh): as the page's codec
# (-msimd128), once as it is and once with Asyncify as in the page's module.
foreach(variant plain asyncify)
  add_executable(rimo-web-decode-bench-${variant} bench/web_decode.cpp)
  target_link_libraries(rimo-web-decode-bench-${variant} PRIVATE rimo_web_program)
  target_link_options(rimo-web-decode-bench-${variant} PRIVATE -sNODERAWFS=1 -sENVIRONMENT=node
    -sALLOW_MEMORY_GROWTH -sEXIT_RUNTIME=1)
  set_target_properties(rimo-web-decode-bench-${variant} PROPERTIES SUFFIX ".js")
endforeach()
target_link_options(rimo-web-decode-bench-asyncify PRIVATE -sASYNCIFY)
