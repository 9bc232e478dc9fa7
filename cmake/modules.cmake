# tv_module(<name> SOURCES <files...> [DEPS <targets...>])
# Declares the static library `tv_<name>` with the project's include root, so headers are
# included as "utils/json/json.hpp".
function(tv_module name)
  cmake_parse_arguments(M "" "" "SOURCES;DEPS" ${ARGN})
  add_library(tv_${name} STATIC ${M_SOURCES})
  target_include_directories(tv_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(tv_${name} PUBLIC ${M_DEPS})
endfunction()

# tv_test(<name> SOURCES <files...> [DEPS <targets...>] [LABELS <labels...>])
# One GoogleTest binary per test folder; every TEST becomes its own ctest entry so the suite
# runs in parallel and counts each case. The label `netns` marks tests that need a private
# network namespace (scripts/run-tests runs them apart, under `unshare -rn`).
function(tv_test name)
  cmake_parse_arguments(T "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(test_${name} ${T_SOURCES})
  target_include_directories(test_${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(test_${name} PRIVATE ${T_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  set(extra)
  if(T_LABELS)
    set(extra LABELS ${T_LABELS})
  endif()
  gtest_discover_tests(test_${name} DISCOVERY_TIMEOUT 60
    # One variable per property: a list here would be split by the discovery script.
    PROPERTIES ENVIRONMENT "TV_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
               ENVIRONMENT_MODIFICATION "TV_BINARY_DIR=set:${CMAKE_BINARY_DIR}"
               ${extra})
endfunction()
