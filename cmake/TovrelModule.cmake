# Test code is compiled without optimisation and with line tables only: it
# drives the program's libraries (which keep the build type's flags) and spends
# its time waiting on them, and for test code most of a compiler's time would
# otherwise go to optimising and describing GoogleTest's templates.
# TOVREL_TEST_CXX_FLAGS overrides the flags (empty keeps the build type's).
set(TOVREL_TEST_CXX_FLAGS "-O0;-g1" CACHE STRING "Compiler flags for test code, after the build type's")
# Test files are compiled one by one: each may keep its own helpers and
# fixtures under names another test file uses too.
function(tovrel_test_code target)
  if(TOVREL_TEST_CXX_FLAGS)
    target_compile_options(${target} PRIVATE ${TOVREL_TEST_CXX_FLAGS})
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD OFF)
endfunction()

# tovrel_module(NAME <name> [DEPS ...] [TEST_DEPS ...])
# Builds src/<name>/*.cpp (without *_test.cpp) into tovrel_<name>, and the
# *_test.cpp files beside them (sub-folders too with RECURSE) into one GoogleTest binary test_<name>.
function(tovrel_module)
  cmake_parse_arguments(M "RECURSE" "NAME" "DEPS;TEST_DEPS;SOURCES" ${ARGN})
  # Sub-folders are part of the module only with RECURSE; otherwise they are
  # modules of their own (added with add_subdirectory).
  if(M_RECURSE)
    set(glob GLOB_RECURSE)
  else()
    set(glob GLOB)
  endif()
  if(M_SOURCES)
    set(srcs ${M_SOURCES})
  else()
    file(${glob} srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  file(${glob} tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  list(FILTER srcs EXCLUDE REGEX "_test\\.cpp$")
  list(FILTER srcs EXCLUDE REGEX "_main\\.cpp$")
  set_property(GLOBAL APPEND PROPERTY TOVREL_MODULES ${M_NAME})
  file(RELATIVE_PATH dir ${CMAKE_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR})
  set_property(GLOBAL PROPERTY TOVREL_MODULE_DIR_${M_NAME} ${dir})
  if(srcs)
    add_library(tovrel_${M_NAME} STATIC ${srcs})
    target_include_directories(tovrel_${M_NAME} PUBLIC ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(tovrel_${M_NAME} PUBLIC ${M_DEPS})
  else()
    add_library(tovrel_${M_NAME} INTERFACE)
    target_include_directories(tovrel_${M_NAME} INTERFACE ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(tovrel_${M_NAME} INTERFACE ${M_DEPS})
  endif()
  if(tests)
    add_executable(test_${M_NAME} ${tests})
    target_link_libraries(test_${M_NAME} PRIVATE tovrel_${M_NAME} ${M_TEST_DEPS} GTest::gtest GTest::gmock tovrel_testmain)
    tovrel_test_code(test_${M_NAME})
    gtest_discover_tests(test_${M_NAME} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS ${M_NAME})
  endif()
endfunction()
