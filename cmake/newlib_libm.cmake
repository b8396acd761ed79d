# The board's math library for the host build: the single-precision functions the firmware
# calls (sinf, tanf and what they call), compiled for the host from the sources of the very
# newlib release the cross toolchain links (Debian's newlib-source package), so that the
# simulator computes every sample as the board does.
#
# The board's libm was compiled by GCC at -O2 with the compiler's default contraction, so its
# polynomial kernels contain fused multiply-adds. These files alone are compiled the same way
# for the host (-O2 -mfma -ffp-contract=fast, always by GCC, whatever compiler builds the rest):
# the host build fuses exactly where the board's library does. Everything else keeps
# -ffp-contract=off. tools/test_emulated.sh checks the result against the cross library run on
# the emulated board; docs/arm.md says how.
#
# KORVA_HOST_LIBM=ON keeps the host's own libm instead (for comparison only: the simulator then
# differs from the board wherever the two libraries round differently).
#
# Defines the target korva_libm (an INTERFACE library that the firmware links).
option(KORVA_HOST_LIBM "Take sinf and tanf from the host's own libm instead of the board's newlib"
       OFF)

add_library(korva_libm INTERFACE)
if(KORVA_HOST_LIBM)
  target_link_libraries(korva_libm INTERFACE m)
  message(STATUS "libm: the host's own (KORVA_HOST_LIBM=ON); results differ from the board's")
  return()
endif()

if(NOT CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  message(FATAL_ERROR
          "libm: the board's math library is built and checked for x86-64 hosts only "
          "(this is ${CMAKE_SYSTEM_PROCESSOR}); configure with -DKORVA_HOST_LIBM=ON to use the "
          "host's own libm, whose results differ from the board's")
endif()

file(GLOB korva_newlib_archives /usr/src/newlib/newlib-*.tar.xz)
list(SORT korva_newlib_archives)
list(POP_BACK korva_newlib_archives korva_newlib_default)
set(KORVA_NEWLIB_SOURCE "${korva_newlib_default}" CACHE FILEPATH
    "newlib source archive (Debian package newlib-source) for the board's libm")
if(NOT EXISTS "${KORVA_NEWLIB_SOURCE}")
  message(FATAL_ERROR
          "libm: no newlib source archive in /usr/src/newlib (install the Debian package "
          "newlib-source, see tools/setup-debian.sh, or set KORVA_NEWLIB_SOURCE)")
endif()

find_program(KORVA_NEWLIB_CC NAMES gcc)
if(NOT KORVA_NEWLIB_CC)
  message(FATAL_ERROR "libm: the board's math library is compiled by GCC, and no gcc was found")
endif()

# The files that define sinf and tanf and everything they call, as the cross libm.a holds them
# (libm/math for the classic single-precision code that newlib builds for a core without a
# double-precision FPU; libm/common for scalbnf): the members of libm.a that the cross image
# links (see its map file).
set(korva_newlib_files
    libm/math/sf_sin.c libm/math/kf_sin.c libm/math/kf_cos.c
    libm/math/sf_tan.c libm/math/kf_tan.c
    libm/math/ef_rem_pio2.c libm/math/kf_rem_pio2.c
    libm/math/sf_floor.c libm/math/sf_fabs.c
       libm/common/sf_scalbn.c)

set(korva_newlib_dir ${CMAKE_BINARY_DIR}/newlib)
set(korva_newlib_stamp ${korva_newlib_dir}/extracted-from)
set(korva_newlib_patterns */newlib/libc/include/* */newlib/libm/common/*.h)
foreach(f ${korva_newlib_files})
  list(APPEND korva_newlib_patterns */newlib/${f})
endforeach()
set(korva_newlib_have "")
if(EXISTS ${korva_newlib_stamp})
  file(READ ${korva_newlib_stamp} korva_newlib_have)
endif()
set(korva_newlib_want "${KORVA_NEWLIB_SOURCE};${korva_newlib_files}")
if(NOT korva_newlib_have STREQUAL "${korva_newlib_want}")
  message(STATUS "libm: extracting the board's math library from ${KORVA_NEWLIB_SOURCE}")
  file(REMOVE_RECURSE ${korva_newlib_dir})
  file(ARCHIVE_EXTRACT INPUT ${KORVA_NEWLIB_SOURCE} DESTINATION ${korva_newlib_dir}/src
       PATTERNS ${korva_newlib_patterns})
  file(WRITE ${korva_newlib_stamp} "${korva_newlib_want}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${KORVA_NEWLIB_SOURCE})
file(GLOB korva_newlib_top LIST_DIRECTORIES true ${korva_newlib_dir}/src/*)
set(korva_newlib_root ${korva_newlib_top}/newlib)

# newlib's own headers, as when newlib is built; symbols hidden, so that only this program's
# code binds to them and the host's shared libraries keep their own libm.
execute_process(COMMAND ${KORVA_NEWLIB_CC} -print-file-name=include
                OUTPUT_VARIABLE korva_newlib_cc_include OUTPUT_STRIP_TRAILING_WHITESPACE)
set(korva_newlib_flags
    -O2 -mfma -ffp-contract=fast -nostdinc -fvisibility=hidden
    -fPIC -isystem ${korva_newlib_root}/libc/include -isystem ${korva_newlib_cc_include}
    -I${korva_newlib_root}/libm/common -w)

set(korva_newlib_objects)
foreach(f ${korva_newlib_files})
  get_filename_component(name ${f} NAME_WE)
  set(obj ${korva_newlib_dir}/obj/${name}.o)
  add_custom_command(OUTPUT ${obj}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${korva_newlib_dir}/obj
                     COMMAND ${KORVA_NEWLIB_CC} ${korva_newlib_flags} -c ${korva_newlib_root}/${f}
                             -o ${obj}
                     DEPENDS ${korva_newlib_root}/${f}
                     COMMENT "libm: compiling newlib's ${f} for the host"
                     VERBATIM)
  list(APPEND korva_newlib_objects ${obj})
endforeach()

# The library's code needs the FMA instructions: a host CPU without them stops the program
# with one line at start (the CPU check below) instead of computing other bits.
add_library(korva_newlib_m STATIC ${korva_newlib_objects}
                                  ${CMAKE_SOURCE_DIR}/board_sim/libm_cpu_check.cpp)
target_compile_options(korva_newlib_m PRIVATE ${KORVA_WARNINGS})
target_link_options(korva_newlib_m INTERFACE LINKER:-u,korva_libm_cpu_check)
target_link_libraries(korva_libm INTERFACE korva_newlib_m m)
set(KORVA_NEWLIB_OBJECT_DIR ${korva_newlib_dir}/obj)
message(STATUS "libm: the board's newlib, from ${KORVA_NEWLIB_SOURCE}, compiled by "
               "${KORVA_NEWLIB_CC}")
