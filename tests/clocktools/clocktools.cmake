# The board model and the lock runs (also used by the lock report under bench/),
# driving pllsteer's functions against the model in simulated time.
add_library(clocktools_board STATIC board_model.cpp lock_sim.cpp)
target_include_directories(clocktools_board PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(clocktools_board PUBLIC pllsteer_core)

bp_unit_test(clocktools_pllhw_test SOURCES pllhw_test.cpp LIBS clocktools_board)
bp_unit_test(clocktools_pllsteer_test SOURCES pllsteer_test.cpp LIBS clocktools_board)
bp_unit_test(clocktools_pllset_test SOURCES pllset_test.cpp LIBS clocktools_board pllset_core)
bp_unit_test(clocktools_lock_test SOURCES lock_test.cpp LIBS clocktools_board)

# The real programs against the register stand-in, in a private mount and IPC namespace (root).
bp_system_test(clocktools_system COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/clocktools_system.py
               TIMEOUT 120)
