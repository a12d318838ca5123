# Compiler flags and helpers shared by every subsystem library, test and tool.

add_compile_options(-Wall -Wextra -Wno-unused-parameter)

if(ZARNITH_SANITIZE AND ZARNITH_TSAN)
  message(FATAL_ERROR "ZARNITH_SANITIZE and ZARNITH_TSAN need separate build trees")
endif()

if(ZARNITH_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  # Position-independent programs carry a run-time relocation for every pointer the
  # sanitizers' check records hold: a third of each test program's size.
  add_link_options(-fsanitize=address,undefined -no-pie)
  # Sanitizers must see every block, so the pools step aside.
  set(ZARNITH_SYSTEM_HEAP ON CACHE BOOL "" FORCE)
endif()

if(ZARNITH_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
  set(ZARNITH_SYSTEM_HEAP ON CACHE BOOL "" FORCE)
endif()

# The sanitizer trees are for running tests: line tables are all their reports need, and full
# debug info would make them several times larger and slower to link. The sections are
# compressed: a hundred test programs each carry most of the runtime, and CI's disk is finite.
if(ZARNITH_SANITIZE OR ZARNITH_TSAN)
  add_compile_options(-g1 -gz)
  add_link_options(-gz)
endif()

if(ZARNITH_SYSTEM_HEAP)
  add_compile_definitions(ZARNITH_SYSTEM_HEAP=1)
endif()

# The sanitizer trees build each runtime library as a shared one: a hundred test programs then
# link in a second each instead of each pulling the whole runtime through the linker with its
# sanitizer records. What users run (scripts/run.sh) and the Release tree stay static. The
# libraries land in one folder, so that a program's run-time search path has one entry.
if(ZARNITH_SANITIZE OR ZARNITH_TSAN)
  set(_zarnith_shared_default ON)
else()
  set(_zarnith_shared_default OFF)
endif()
option(ZARNITH_SHARED_LIBS "Build the runtime's libraries as shared libraries" ${_zarnith_shared_default})
if(ZARNITH_SHARED_LIBS)
  set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
endif()

# zarnith_library(<name> [FOLDERS dirs...] [DEPS libs...] [PRIVATE_DEPS libs...])
# One library per folder (static, or shared with ZARNITH_SHARED_LIBS); every .cpp in the folder (not below it) is part of it.
# The library's name is its folder's path below src/ with "_" for "/", and its public headers
# live in the folder's include/ directory as include/zarnith/<that path>/... (scripts/
# check-library-cycles.py holds every library to this). FOLDERS builds one library over several
# subfolders (each with its own include/zarnith/<subfolder>/), for code that calls itself both
# ways; without it the library is the current folder.
function(zarnith_library name)
  cmake_parse_arguments(ARG "" "" "FOLDERS;DEPS;PRIVATE_DEPS" ${ARGN})
  if(NOT ARG_FOLDERS)
    set(ARG_FOLDERS .)
  endif()
  set(_srcs)
  set(_public)
  set(_private)
  foreach(folder ${ARG_FOLDERS})
    get_filename_component(_dir ${CMAKE_CURRENT_SOURCE_DIR}/${folder} ABSOLUTE)
    file(GLOB _found CONFIGURE_DEPENDS ${_dir}/*.cpp ${_dir}/*.c)
    list(APPEND _srcs ${_found})
    list(APPEND _public ${_dir}/include)
    list(APPEND _private ${_dir})
  endforeach()
  if(ZARNITH_SHARED_LIBS)
    add_library(zarnith_${name} SHARED ${_srcs})
  else()
    add_library(zarnith_${name} STATIC ${_srcs})
  endif()
  target_include_directories(zarnith_${name} PUBLIC ${_public} PRIVATE ${_private})
  target_link_libraries(zarnith_${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  add_library(zarnith::${name} ALIAS zarnith_${name})
endfunction()

# The warnings every test is built with. g++ 12 reports false -Wrestrict/-Wstringop-overflow hits
# inside libstdc++ string and vector code when optimising test bodies (GCC bugs 105329, 105651),
# and the crash tests read out of bounds on purpose. Our libraries keep these warnings on.
function(zarnith_test_options name)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${name} PRIVATE -Wno-restrict -Wno-stringop-overflow -Wno-array-bounds)
  endif()
endfunction()

# A test program's ctest bound only turns a hang into a failure: it lies far past what a program
# needs when eight sanitizer programs share two busy cores (four to six times its time alone).
set(ZARNITH_TEST_HANG_BOUND 1200)

# zarnith_test(<name> LABEL <subsystem> SOURCES ... [DEPS ...] [ENV VAR=VALUE ...] [TIMEOUT s] [SHARDS n])
# A program of many slow tests runs as SHARDS ctest entries (<name>_1of<n>, ...), each a share of
# its tests, so that on a small busy machine no one entry holds a core for most of the run.
function(zarnith_test name)
  cmake_parse_arguments(ARG "" "LABEL;TIMEOUT;SHARDS" "SOURCES;DEPS;ENV" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  # Sprites reach the graphics core late in the link line, after a plainly listed back end was
  # scanned: a back end goes in whole, and a test that names none gets the recording one.
  list(TRANSFORM ARG_DEPS REPLACE "^zarnith::(render_backend|render_backend_recording)$"
       "$<LINK_LIBRARY:WHOLE_ARCHIVE,zarnith::\\1>")
  if(NOT "${ARG_DEPS}" MATCHES "render_backend|loader_test_support")
    list(APPEND ARG_DEPS "$<LINK_LIBRARY:WHOLE_ARCHIVE,zarnith::render_backend_recording>")
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main)
  zarnith_test_options(${name})
  # Every test parses the same test framework and standard headers: they are compiled once.
  target_precompile_headers(${name} REUSE_FROM zarnith_test_pch)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT ${ZARNITH_TEST_HANG_BOUND})
  endif()
  set(environment "SDL_VIDEODRIVER=offscreen;SDL_AUDIODRIVER=dummy;ZARNITH_TEST_DATA=${CMAKE_BINARY_DIR}/testdata;${ARG_ENV}")
  if(NOT ARG_SHARDS OR ARG_SHARDS LESS 2)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABEL}" TIMEOUT ${ARG_TIMEOUT} ENVIRONMENT "${environment}")
    return()
  endif()
  math(EXPR last "${ARG_SHARDS} - 1")
  foreach(index RANGE ${last})
    math(EXPR shown "${index} + 1")
    set(entry ${name}_${shown}of${ARG_SHARDS})
    add_test(NAME ${entry} COMMAND ${name})
    set_tests_properties(${entry} PROPERTIES LABELS "${ARG_LABEL}" TIMEOUT ${ARG_TIMEOUT}
      ENVIRONMENT "${environment};GTEST_TOTAL_SHARDS=${ARG_SHARDS};GTEST_SHARD_INDEX=${index}")
  endforeach()
endfunction()

# Adds every immediate subfolder that has a CMakeLists.txt, so new subsystems need no edit here.
function(zarnith_add_subfolders)
  file(GLOB _children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT _children)
  foreach(child ${_children})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
