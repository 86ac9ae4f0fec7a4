bp_unit_test(mixer_alsa_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/alsa_test.cpp LIBS mixcore)
target_include_directories(mixer_alsa_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/alsa)
target_compile_definitions(mixer_alsa_test PRIVATE
  BP_CODEC_PLUGIN="$<TARGET_FILE:asound_module_pcm_bpcodec>")
add_dependencies(mixer_alsa_test asound_module_pcm_bpcodec)
