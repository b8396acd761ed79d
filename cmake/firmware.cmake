# The firmware's own sources (src/ and ra_gen/), the same files for every board.
set(KORVA_FIRMWARE_DIRS
    ${CMAKE_SOURCE_DIR}/src/hal_entry
    ${CMAKE_SOURCE_DIR}/src/korva
    ${CMAKE_SOURCE_DIR}/src/sci
    ${CMAKE_SOURCE_DIR}/src/sound_effect
    ${CMAKE_SOURCE_DIR}/src/callback
    ${CMAKE_SOURCE_DIR}/ra_gen)
set(KORVA_FIRMWARE_INCLUDES ${KORVA_FIRMWARE_DIRS} ${CMAKE_SOURCE_DIR}/platform/include)

# The sound effects are compiled apart from the rest, seeing only their own folder and the
# firmware's shared state (src/korva/korva_shared.h): no driver interface, no configuration
# records, no board header. An effect that includes a driver header, or korva.h (which does),
# does not compile ("No such file or directory").
set(KORVA_EFFECT_DIR ${CMAKE_SOURCE_DIR}/src/sound_effect)
set(KORVA_EFFECT_INCLUDES ${KORVA_EFFECT_DIR} ${CMAKE_SOURCE_DIR}/src/korva)
file(GLOB KORVA_EFFECT_SOURCES CONFIGURE_DEPENDS ${KORVA_EFFECT_DIR}/*.cpp)

set(KORVA_FIRMWARE_SOURCES)
foreach(dir ${KORVA_FIRMWARE_DIRS})
  if(dir STREQUAL KORVA_EFFECT_DIR)
    continue()
  endif()
  file(GLOB dir_sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  list(APPEND KORVA_FIRMWARE_SOURCES ${dir_sources})
endforeach()

# korva_add_firmware(TARGET BOARD_INCLUDE_DIR): a static library of the firmware for one
# board. BOARD_INCLUDE_DIR holds the board's part of the driver interface (board_sram.h,
# board_ports.h). On a host board the generated entry point `main` is renamed, since the
# board's own program owns `main` and calls it after its start-up sequence.
function(korva_add_firmware target board_include_dir)
  # The effects with the firmware's compile options (also those a caller adds later), but
  # their own include path.
  add_library(${target}_effects OBJECT ${KORVA_EFFECT_SOURCES})
  target_include_directories(${target}_effects PRIVATE ${KORVA_EFFECT_INCLUDES})
  target_compile_options(${target}_effects PRIVATE $<TARGET_PROPERTY:${target},COMPILE_OPTIONS>)
  # Linked directly, the effects' objects are archived into the library.
  add_library(${target} STATIC ${KORVA_FIRMWARE_SOURCES})
  target_link_libraries(${target} PRIVATE ${target}_effects)
  target_include_directories(${target} PUBLIC ${KORVA_FIRMWARE_INCLUDES} ${board_include_dir})
  target_compile_options(${target} PRIVATE ${KORVA_WARNINGS})
  if(NOT CMAKE_SYSTEM_NAME STREQUAL "Generic")
    set_source_files_properties(${CMAKE_SOURCE_DIR}/ra_gen/main.cpp TARGET_DIRECTORY ${target}
                                PROPERTIES COMPILE_DEFINITIONS main=korva_firmware_main)
  endif()
endfunction()

# The Cortex-M33 start-up shared by the cross images (board_common/startup.cpp, sections.ld).
set(KORVA_M33_STARTUP ${CMAKE_SOURCE_DIR}/board_common/startup.cpp)

# korva_add_m33_image(TARGET SCRIPT): links a Cortex-M33 image with the linker script SCRIPT of
# the current folder, which includes board_common/sections.ld; prints the size per memory
# region and writes a map file beside the image.
function(korva_add_m33_image target script)
  target_compile_options(${target} PRIVATE ${KORVA_WARNINGS})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/board_common)
  target_link_options(${target} PRIVATE -L${CMAKE_CURRENT_SOURCE_DIR}
                      -L${CMAKE_SOURCE_DIR}/board_common -Wl,--print-memory-usage
                      -Wl,--fatal-warnings -Wl,--no-warn-rwx-segments -T${script}
                      -Wl,-Map=$<TARGET_FILE_DIR:${target}>/${target}.map)
  set_target_properties(${target} PROPERTIES LINK_DEPENDS
                        "${CMAKE_CURRENT_SOURCE_DIR}/${script};${CMAKE_SOURCE_DIR}/board_common/sections.ld")
  target_link_libraries(${target} PRIVATE m)
endfunction()
