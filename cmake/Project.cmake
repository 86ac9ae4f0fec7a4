# Compiler settings and the small helpers every folder uses to declare its
# programs, tests, benchmarks and fuzzers.

# -ffp-contract=off keeps float expressions rounded as written (no fused
# multiply-add), so results match bit for bit on every machine.
add_compile_options(-Wall -Wextra -Werror -ffp-contract=off)

if(CMAKE_SYSTEM_PROCESSOR MATCHES "^arm")
  add_compile_options(-mcpu=cortex-a9 -mfpu=neon -mfloat-abi=hard)
endif()

if(SANITIZE OR FUZZ)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
if(FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

set(BP_SOURCE_DIR ${CMAKE_SOURCE_DIR})

# The exit status of a test that could not run (or skipped some of its cases):
# CTest then reports it as skipped, not passed. The unit tests' main and the
# test scripts (tests/support/testrun.py) end with it.
set(BP_SKIP_RETURN_CODE 77)

# bp_program(NAME SOURCES... [LIBS ...]): one of the shipped programs, built into build/bin.
function(bp_program name)
  cmake_parse_arguments(P "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${P_SOURCES})
  target_link_libraries(${name} PRIVATE ${P_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
endfunction()

# bp_unit_test(NAME SOURCES... [LIBS ...] [APART CASE...]): a GoogleTest program,
# one CTest test, labelled "unit" (these also run on the target under
# emulation). A run with skipped cases (GTEST_SKIP) shows as skipped. Each
# APART case (Suite.Case) runs as a CTest test of its own, NAME.Case, so a case
# that must skip somewhere shows alone as skipped while the rest pass.
function(bp_unit_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;APART" ${ARGN})
  find_package(GTest REQUIRED)
  if(NOT TARGET bp_gtest_main)
    add_library(bp_gtest_main STATIC ${BP_SOURCE_DIR}/tests/support/gtest_main.cpp)
    target_compile_definitions(bp_gtest_main PRIVATE BP_SKIP_RETURN_CODE=${BP_SKIP_RETURN_CODE})
    target_link_libraries(bp_gtest_main PUBLIC GTest::gtest)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock bp_gtest_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  set(tests ${name})
  if(T_APART)
    list(JOIN T_APART ":" apart)
    add_test(NAME ${name} COMMAND ${name} --gtest_filter=-${apart})
    foreach(case ${T_APART})
      string(REGEX REPLACE "^.*[.]" "" short ${case})
      add_test(NAME ${name}.${short} COMMAND ${name} --gtest_filter=${case})
      list(APPEND tests ${name}.${short})
    endforeach()
  else()
    add_test(NAME ${name} COMMAND ${name})
  endif()
  set_tests_properties(${tests} PROPERTIES LABELS unit TIMEOUT 300
    SKIP_RETURN_CODE ${BP_SKIP_RETURN_CODE}
    ENVIRONMENT "SOURCE_DIR=${CMAKE_SOURCE_DIR};BUILD_DIR=${CMAKE_BINARY_DIR}")
endfunction()

# bp_system_test(NAME COMMAND ... [TIMEOUT s] [NETNS] [RUN_SERIAL]): a test
# that runs the real programs as processes (labelled "system"; host only).
# Scripts find the programs through BUILD_DIR/bin and their fixtures through
# SOURCE_DIR, and exit with BP_SKIP_RETURN_CODE when they cannot run. NETNS
# runs the command in a network namespace of its own (tests/support/netns-run),
# so tests that use the network never meet another test's or another run's
# packets. RUN_SERIAL runs it with no other test beside it (a measurement of
# timing that other tests' load would disturb).
function(bp_system_test name)
  cmake_parse_arguments(T "NETNS;RUN_SERIAL" "TIMEOUT" "COMMAND;DEPENDS" ${ARGN})
  if(CMAKE_CROSSCOMPILING)
    return()
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  if(T_NETNS)
    list(PREPEND T_COMMAND ${BP_SOURCE_DIR}/tests/support/netns-run)
  endif()
  add_test(NAME ${name} COMMAND ${T_COMMAND})
  set_tests_properties(${name} PROPERTIES LABELS system TIMEOUT ${T_TIMEOUT}
    SKIP_RETURN_CODE ${BP_SKIP_RETURN_CODE}
    ENVIRONMENT "SOURCE_DIR=${CMAKE_SOURCE_DIR};BUILD_DIR=${CMAKE_BINARY_DIR};PYTHONDONTWRITEBYTECODE=1")
  if(T_RUN_SERIAL)
    set_tests_properties(${name} PROPERTIES RUN_SERIAL TRUE)
  endif()
endfunction()

# bp_benchmark(NAME SOURCES... [LIBS ...]): a Google Benchmark program run by `make bench`.
function(bp_benchmark name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  set_property(GLOBAL APPEND PROPERTY BP_BENCHMARKS ${name})
endfunction()

# bp_fuzzer(NAME SOURCES... [LIBS ...]): a libFuzzer target, built by `make fuzz`.
function(bp_fuzzer name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT FUZZ)
    return()
  endif()
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  set_property(GLOBAL APPEND PROPERTY BP_FUZZERS ${name})
endfunction()

# bp_library(NAME [SOURCES ...] [LIBS ...]): a static library of one folder's
# modules; its folder is on the include path of whoever links it.
function(bp_library name)
  cmake_parse_arguments(L "" "" "SOURCES;LIBS" ${ARGN})
  if(L_SOURCES)
    add_library(${name} STATIC ${L_SOURCES})
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${L_LIBS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${L_LIBS})
  endif()
endfunction()

# bp_group_target(TARGET PROPERTY): a target that builds every target
# registered in the global PROPERTY (nothing when none is).
function(bp_group_target target property)
  get_property(members GLOBAL PROPERTY ${property})
  add_custom_target(${target})
  if(members)
    add_dependencies(${target} ${members})
  endif()
endfunction()
