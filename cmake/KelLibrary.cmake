# kel_library(<name> [EXCLUDE <files...>] DEPS <targets...>): a static library of
# every .cpp in the current folder but the excluded ones. Sources are found by glob so that adding a concept (one .h and
# one .cpp) needs no edit here; CONFIGURE_DEPENDS re-globs on every build.
function(kel_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB _sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(_x ${ARG_EXCLUDE})
    list(REMOVE_ITEM _sources ${CMAKE_CURRENT_SOURCE_DIR}/${_x})
  endforeach()
  if(_sources)
    add_library(${name} STATIC ${_sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# kel_test(<name> DIR <folder> DEPS <targets...> [LABELS <labels...>]): one GoogleTest
# binary from every .cpp in <folder>, registered with CTest test by test.
function(kel_test name)
  cmake_parse_arguments(ARG "" "DIR" "DEPS;LABELS" ${ARGN})
  file(GLOB _sources CONFIGURE_DEPENDS ${ARG_DIR}/*.cpp)
  if(NOT _sources)
    return()
  endif()
  add_executable(${name} ${_sources})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} kel_test_support GTest::gtest_main GTest::gmock)
  # Only one variable fits here: gtest_discover_tests splits a list value into
  # separate property arguments. The source and build folders reach the tests
  # as compile definitions of kel_test_support instead (Kel::Test::SourceDir).
  set(_props ENVIRONMENT "KEL_TEST_HELPER=$<TARGET_FILE:kel_test_helper>")
  if(ARG_LABELS)
    list(APPEND _props LABELS "${ARG_LABELS}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${_props})
  add_dependencies(${name} kel_test_helper)
endfunction()
