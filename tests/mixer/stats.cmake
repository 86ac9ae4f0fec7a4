# The statistics report: its text, and how its file is replaced.
bp_unit_test(mixer_stats_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/stats_text_test.cpp ${CMAKE_CURRENT_LIST_DIR}/stats_file_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/stats_period_test.cpp
  LIBS mixcore test_scratch_dir
  # Its reader is a child process, which qemu-user does not run: apart, so
  # only it shows as skipped on the target.
  APART FileReplace.AReaderNeverSeesAPartialFile)
# The report of the real daemon while GStreamer senders feed it.
bp_system_test(mixer_stats_report COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/stats_system.py TIMEOUT 120)
