# The simulator's audio files: input reading, output writing and the demo input, as a host
# library of its own so that it can be tested without the board; with the scope that keeps
# the audio libraries' own diagnostics off standard error.
add_library(korva_sim_audio STATIC ${CMAKE_CURRENT_LIST_DIR}/audio_io.cpp
                                   ${CMAKE_CURRENT_LIST_DIR}/codes.cpp
                                   ${CMAKE_CURRENT_LIST_DIR}/demo_signal.cpp
                                   ${CMAKE_CURRENT_LIST_DIR}/quiet_stderr.cpp)
target_include_directories(korva_sim_audio PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_compile_options(korva_sim_audio PRIVATE ${KORVA_WARNINGS})
target_link_libraries(korva_sim_audio PUBLIC korva_sim_output PRIVATE PkgConfig::SNDFILE PkgConfig::SOXR)
