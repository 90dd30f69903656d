# Precompiled headers. Reading the standard library, nlohmann-json, fmt and
# GoogleTest is over a third of the time of compiling one of our files, so they
# are compiled once per build into two precompiled headers that every target of
# src/ and tests/ reuses:
#   tovrel_pch      the libraries and programs;
#   tovrel_testpch  the test binaries and the test support (the same plus GoogleTest).
# A precompiled header is used only with the flags it was built with; the owners
# link what their users link (fmt's FMT_SHARED, GoogleTest), so that holds.
# Configure with -DTOVREL_PCH=OFF to build without them, which also shows a file
# that leans on a header it does not include.
option(TOVREL_PCH "Build with precompiled headers" ON)

set(TOVREL_PCH_HEADERS
  <algorithm> <any> <array> <atomic> <charconv> <chrono> <condition_variable> <cstdint>
  <cstdio> <cstring> <deque> <filesystem> <functional> <map> <memory> <mutex> <optional>
  <set> <stdexcept> <string> <string_view> <thread> <unordered_map> <utility> <vector>
  <fmt/format.h> <nlohmann/json.hpp>)
set(TOVREL_TESTPCH_HEADERS ${TOVREL_PCH_HEADERS} <fstream> <future> <sstream> <gtest/gtest.h>)

function(tovrel_pch_owner name)
  set(stub ${CMAKE_BINARY_DIR}/${name}.cpp)
  file(CONFIGURE OUTPUT ${stub} CONTENT "// Owner of a precompiled header; no code.\n")
  add_library(${name} OBJECT ${stub})
  target_link_libraries(${name} PRIVATE ${ARGN})
endfunction()

# Targets of dir and of the folders below it, benchmarks aside.
function(tovrel_targets_below dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    if(NOT sub STREQUAL "${CMAKE_SOURCE_DIR}/bench")
      tovrel_targets_below(${sub} more)
      list(APPEND targets ${more})
    endif()
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Call after every target is added.
function(tovrel_precompiled_headers)
  if(NOT TOVREL_PCH)
    return()
  endif()
  tovrel_pch_owner(tovrel_pch fmt::fmt nlohmann_json::nlohmann_json)
  target_precompile_headers(tovrel_pch PRIVATE ${TOVREL_PCH_HEADERS})
  tovrel_pch_owner(tovrel_testpch fmt::fmt nlohmann_json::nlohmann_json GTest::gtest)
  target_precompile_headers(tovrel_testpch PRIVATE ${TOVREL_TESTPCH_HEADERS})

  tovrel_targets_below(${CMAKE_SOURCE_DIR} targets)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$" OR t MATCHES "^tovrel_(test)?pch$")
      continue()
    endif()
    get_target_property(libs ${t} LINK_LIBRARIES)
    if("GTest::gtest" IN_LIST libs)
      target_precompile_headers(${t} REUSE_FROM tovrel_testpch)
    else()
      target_precompile_headers(${t} REUSE_FROM tovrel_pch)
    endif()
  endforeach()
endfunction()
