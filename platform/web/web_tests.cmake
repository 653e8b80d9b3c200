# The codec's tests built for the web module's machine and run under node: gtest from Debian's
# sources (libgtest-dev), the file layer on node's own file system (NODERAWFS).
set(RIMO_GTEST_SOURCE /usr/src/googletest/googletest)
add_library(rimo_web_gtest STATIC ${RIMO_GTEST_SOURCE}/src/gtest-all.cc
  ${RIMO_GTEST_SOURCE}/src/gtest_main.cc)
target_include_directories(rimo_web_gtest SYSTEM PUBLIC ${RIMO_GTEST_SOURCE}/include
  PRIVATE ${RIMO_GTEST_SOURCE})
target_compile_options(rimo_web_gtest PRIVATE -w)

find_program(RIMO_NODE NAMES node nodejs REQUIRED)
enable_testing()
file(GLOB RIMO_WEB_CODEC_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/codec_*_test.cpp)
foreach(src ${RIMO_WEB_CODEC_TESTS})
  get_filename_component(name ${src} NAME_WE)
  add_executable(web_${name} ${src} ${CMAKE_SOURCE_DIR}/tools/pictures/pictures.cpp)
  target_link_libraries(web_${name} PRIVATE rimo_web_program rimo_web_gtest)
  target_compile_definitions(web_${name} PRIVATE RIMO_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    RIMO_CORPUS_DIR="${CMAKE_SOURCE_DIR}/../shared/corpus")
  target_link_options(web_${name} PRIVATE -sNODERAWFS=1 -sENVIRONMENT=node -sALLOW_MEMORY_GROWTH
    -sEXIT_RUNTIME=1 -sTOTAL_STACK=4194304)
  set_target_properties(web_${name} PROPERTIES SUFFIX ".js")
  add_test(NAME web.${name} COMMAND ${RIMO_NODE} --no-experimental-fetch
    $<TARGET_FILE:web_${name}>)
  set_tests_properties(web.${name} PROPERTIES TIMEOUT 600)
endforeach()
