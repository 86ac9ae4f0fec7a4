# pllsteer: cost of the control law per event, and the lock report program
# (bench/clocktools_lock.sh turns its output into docs/pllsteer-lock.*).
bp_benchmark(clocktools_bench SOURCES clocktools_bench.cpp LIBS clocktools_board)
target_link_libraries(clocktools_bench PRIVATE benchmark::benchmark_main)

add_executable(clocktools_lock clocktools_lock.cpp)
target_link_libraries(clocktools_lock PRIVATE clocktools_board)
set_target_properties(clocktools_lock PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
set_property(GLOBAL APPEND PROPERTY BP_BENCHMARKS clocktools_lock)
