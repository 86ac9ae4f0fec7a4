# The sound-card stand-in: an ALSA PCM plugin that paces like the beltpack's
# codec and plays into / captures from WAV files. Tests point ALSA_CONFIG_PATH
# at a configuration that makes "hw:0,0" this plugin (alsa/codec.py,
# alsa/codec_conf.h write one).
add_library(asound_module_pcm_bpcodec MODULE ${CMAKE_CURRENT_SOURCE_DIR}/alsa/codec_pcm.cpp)
target_link_libraries(asound_module_pcm_bpcodec PRIVATE PkgConfig::ALSA)
# PIC selects the shared-object form of the plugin version symbol.
target_compile_definitions(asound_module_pcm_bpcodec PRIVATE PIC)
set_target_properties(asound_module_pcm_bpcodec PROPERTIES
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/support)
