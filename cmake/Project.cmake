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

# bp_program(NAME SOURCES... [LIBS ...]): one of the shipped programs, built into build/bin.
function(bp_program name)
  cmake_parse_arguments(P "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${P_SOURCES})
  target_link_libraries(${name} PRIVATE ${P_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
endfunction()

# bp_unit_test(NAME SOURCES... [LIBS ...]): a GoogleTest program, one CTest test,
# labelled "unit" (these also run on the target under emulation).
function(bp_unit_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  find_package(GTest REQUIRED)
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS unit TIMEOUT 300
    ENVIRONMENT "SOURCE_DIR=${CMAKE_SOURCE_DIR};BUILD_DIR=${CMAKE_BINARY_DIR}")
endfunction()

# bp_system_test(NAME COMMAND ... [DEPENDS targets] [TIMEOUT s] [SKIP_RETURN_CODE n]):
# a test that runs the real programs as processes (labelled "system"; host
# only). Scripts find the programs through BUILD_DIR/bin and their fixtures
# through SOURCE_DIR; one that cannot run here exits with SKIP_RETURN_CODE.
function(bp_system_test name)
  cmake_parse_arguments(T "" "TIMEOUT;SKIP_RETURN_CODE" "COMMAND;DEPENDS" ${ARGN})
  if(CMAKE_CROSSCOMPILING)
    return()
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_test(NAME ${name} COMMAND ${T_COMMAND})
  set_tests_properties(${name} PROPERTIES LABELS system TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "SOURCE_DIR=${CMAKE_SOURCE_DIR};BUILD_DIR=${CMAKE_BINARY_DIR};PYTHONDONTWRITEBYTECODE=1")
  if(T_SKIP_RETURN_CODE)
    set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE ${T_SKIP_RETURN_CODE})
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

# bp_include_fragments(NAME...): include NAME.cmake of the current folder for
# each name, so each concern declares its own tests, benchmarks or fuzzers in a
# file of its own and the folder's CMakeLists.txt names them all.
macro(bp_include_fragments)
  foreach(_bp_f ${ARGN})
    include(${CMAKE_CURRENT_SOURCE_DIR}/${_bp_f}.cmake)
  endforeach()
endmacro()

# bp_group_target(TARGET PROPERTY): a target that builds every target
# registered in the global PROPERTY (nothing when none is).
function(bp_group_target target property)
  get_property(members GLOBAL PROPERTY ${property})
  add_custom_target(${target})
  if(members)
    add_dependencies(${target} ${members})
  endif()
endfunction()
