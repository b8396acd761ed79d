# The firmware's own sources (src/ and ra_gen/), the same files for every board.
set(KORVA_FIRMWARE_DIRS
    ${CMAKE_SOURCE_DIR}/src/hal_entry
    ${CMAKE_SOURCE_DIR}/src/korva
    ${CMAKE_SOURCE_DIR}/src/sci
    ${CMAKE_SOURCE_DIR}/src/sound_effect
    ${CMAKE_SOURCE_DIR}/src/callback
    ${CMAKE_SOURCE_DIR}/ra_gen)
set(KORVA_FIRMWARE_INCLUDES ${KORVA_FIRMWARE_DIRS} ${CMAKE_SOURCE_DIR}/platform/include)

set(KORVA_FIRMWARE_SOURCES)
foreach(dir ${KORVA_FIRMWARE_DIRS})
  file(GLOB dir_sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  list(APPEND KORVA_FIRMWARE_SOURCES ${dir_sources})
endforeach()

# korva_add_firmware(TARGET PLATFORM_DEFINE): a static library of the firmware for one
# board. On a host board the generated entry point `main` is renamed, since the board's own
# program owns `main` and calls it after its start-up sequence.
function(korva_add_firmware target platform)
  add_library(${target} STATIC ${KORVA_FIRMWARE_SOURCES})
  target_include_directories(${target} PUBLIC ${KORVA_FIRMWARE_INCLUDES})
  if(platform)
    target_compile_definitions(${target} PUBLIC ${platform})
  endif()
  target_compile_options(${target} PRIVATE ${KORVA_WARNINGS})
  if(NOT CMAKE_SYSTEM_NAME STREQUAL "Generic")
    set_source_files_properties(${CMAKE_SOURCE_DIR}/ra_gen/main.cpp TARGET_DIRECTORY ${target}
                                PROPERTIES COMPILE_DEFINITIONS main=korva_firmware_main)
  endif()
endfunction()
