include(GoogleTest)

# Adds AREA: its own CMakeLists.txt when it has one, else each of its sub-folders by the same rule
# (so tests/installer/common/http/ is found without a file in tests/installer/common/).
function(corvane_add_modules area)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${area}/CMakeLists.txt)
    add_subdirectory(${area})
    return()
  endif()
  file(GLOB children LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/${area}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${child})
      file(RELATIVE_PATH rel ${CMAKE_CURRENT_SOURCE_DIR} ${child})
      corvane_add_modules(${rel})
    endif()
  endforeach()
endfunction()

# For a folder whose CMakeLists.txt builds its own files: adds its sub-folders as above.
function(corvane_add_subfolders)
  file(GLOB children LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${child})
      file(RELATIVE_PATH rel ${CMAKE_CURRENT_SOURCE_DIR} ${child})
      corvane_add_modules(${rel})
    endif()
  endforeach()
endfunction()

# A test's time limit catches a hang; sanitized builds run several times slower, so theirs is longer.
if(CMAKE_CXX_FLAGS MATCHES "-fsanitize=")
  set(CORVANE_TEST_TIMEOUT 600)
else()
  set(CORVANE_TEST_TIMEOUT 120)
endif()

# corvane_add_test(NAME SOURCES a.cpp b.cpp LIBS lib1 lib2)
# One GoogleTest executable per module; each test case becomes one CTest test.
function(corvane_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${CORVANE_TEST_TIMEOUT} ENVIRONMENT "CORVANE_BUILD_DIR=${CMAKE_BINARY_DIR}")
endfunction()

# corvane_add_bench(NAME SOURCES ... LIBS ...): Google Benchmark executable, built but not run by ctest.
function(corvane_add_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
endfunction()

# corvane_embed_resource(TARGET TYPE ID FILE [DEPENDS ...])
# Embeds FILE in TARGET (an executable) as resource (TYPE, ID), found by FindResourceW.
function(corvane_embed_resource target type id file)
  cmake_parse_arguments(R "" "" "DEPENDS" ${ARGN})
  set(symbol "corvane_resource_${type}_${id}")
  set(source ${CMAKE_CURRENT_BINARY_DIR}/${target}_${type}_${id}.cpp)
  file(WRITE ${source}.in
"// Generated: embeds @file@ as resource (@type@, @id@).
#include \"win32/resources_embed.h\"
extern \"C\" const unsigned char @symbol@[];
extern \"C\" const unsigned char @symbol@_end[];
__asm__(\".section .rodata\\n.balign 16\\n.global @symbol@\\n@symbol@:\\n.incbin \\\"@file@\\\"\\n.global @symbol@_end\\n@symbol@_end:\\n.byte 0\\n.previous\\n\");
namespace {
const bool registered = [] {
  platform::resources::Register(L\"@type@\", @id@, @symbol@, static_cast<std::size_t>(@symbol@_end - @symbol@));
  return true;
}();
}
")
  configure_file(${source}.in ${source} @ONLY)
  set_source_files_properties(${source} PROPERTIES OBJECT_DEPENDS "${file};${R_DEPENDS}")
  target_sources(${target} PRIVATE ${source})
endfunction()
