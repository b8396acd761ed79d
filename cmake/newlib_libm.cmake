# The board's math library: the single-precision functions the firmware calls (sinf, tanf and
# what they call), built from the sources of the very newlib release the cross toolchain links
# (Debian's newlib-source package), so that the simulated board computes every sample as the
# board does.
#
# The board's libm was compiled by GCC at -O2 with the compiler's default contraction, so its
# polynomial kernels contain fused multiply-adds. cmake/newlib-fmaf.patch writes each of them out
# as an explicit fmaf call, and the patched files are compiled with -ffp-contract=off by the
# compiler that builds the rest, for any target: each fmaf rounds once (glibc's and wasi-libc's
# fmaf round correctly, with or without FMA instructions), every other operation on its own, as
# on the board. tools/test_emulated.sh checks the result against the cross library run on the
# emulated board, and libm_exhaustive (tests/libm) against the unpatched files compiled by GCC
# with contraction and the host's FMA instructions (x86-64 only) at every float; docs/arm.md
# says how.
#
# KORVA_HOST_LIBM=ON keeps the host's own libm instead (for comparison only: the simulator then
# differs from the board wherever the two libraries round differently).
#
# Defines the target korva_libm (an INTERFACE library that the firmware links); on an x86-64
# host its two builds korva_newlib_m and korva_newlib_fma with korva_newlib_paths, which chooses
# between them; and where the host can run it, korva_newlib_fused (the unpatched files fused by
# GCC, every symbol prefixed korva_fused_, for libm_exhaustive and the effects' benchmark).
#
# With KORVA_NEWLIB_SOURCES_ONLY (the cross build) it only extracts the sources and sets
# korva_newlib_files, korva_newlib_patched, korva_newlib_dir and korva_newlib_root.
option(KORVA_HOST_LIBM "Take sinf and tanf from the host's own libm instead of the board's newlib"
       OFF)

add_library(korva_libm INTERFACE)
if(KORVA_HOST_LIBM)
  target_link_libraries(korva_libm INTERFACE m)
  message(STATUS "libm: the host's own (KORVA_HOST_LIBM=ON); results differ from the board's")
  return()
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

find_program(KORVA_PATCH NAMES patch)
if(NOT KORVA_PATCH)
  message(FATAL_ERROR "libm: no patch program (install the Debian package patch, see "
                      "tools/setup-debian.sh)")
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

# The files the patch changes: fmaf for each multiply-add that the board's library fuses.
set(korva_newlib_patched
    libm/math/kf_sin.c libm/math/kf_cos.c libm/math/kf_tan.c
    libm/math/ef_rem_pio2.c libm/math/kf_rem_pio2.c)
set(korva_newlib_patch ${CMAKE_SOURCE_DIR}/cmake/newlib-fmaf.patch)

# Extracted once per archive, file list and patch: src/ holds the patched tree, unpatched/ the
# patched files as released (for korva_newlib_fused).
set(korva_newlib_dir ${CMAKE_BINARY_DIR}/newlib)
set(korva_newlib_stamp ${korva_newlib_dir}/extracted-from)
set(korva_newlib_patterns */newlib/libc/include/* */newlib/libm/common/*.h)
foreach(f ${korva_newlib_files})
  list(APPEND korva_newlib_patterns */newlib/${f})
endforeach()
file(SHA256 ${korva_newlib_patch} korva_newlib_patch_hash)
set(korva_newlib_have "")
if(EXISTS ${korva_newlib_stamp})
  file(READ ${korva_newlib_stamp} korva_newlib_have)
endif()
set(korva_newlib_want "${KORVA_NEWLIB_SOURCE};${korva_newlib_files};${korva_newlib_patch_hash}")
if(NOT korva_newlib_have STREQUAL "${korva_newlib_want}")
  message(STATUS "libm: extracting the board's math library from ${KORVA_NEWLIB_SOURCE}")
  file(REMOVE_RECURSE ${korva_newlib_dir})
  file(ARCHIVE_EXTRACT INPUT ${KORVA_NEWLIB_SOURCE} DESTINATION ${korva_newlib_dir}/src
       PATTERNS ${korva_newlib_patterns})
  file(GLOB korva_newlib_top LIST_DIRECTORIES true ${korva_newlib_dir}/src/*)
  file(MAKE_DIRECTORY ${korva_newlib_dir}/unpatched)
  foreach(f ${korva_newlib_patched})
    get_filename_component(name ${f} NAME)
    file(COPY_FILE ${korva_newlib_top}/newlib/${f} ${korva_newlib_dir}/unpatched/${name})
  endforeach()
  execute_process(COMMAND ${KORVA_PATCH} -p1 --quiet --forward --no-backup-if-mismatch
                          -i ${korva_newlib_patch}
                  WORKING_DIRECTORY ${korva_newlib_top}
                  RESULT_VARIABLE korva_newlib_patch_result)
  if(NOT korva_newlib_patch_result EQUAL 0)
    file(REMOVE_RECURSE ${korva_newlib_dir})
    message(FATAL_ERROR "libm: ${korva_newlib_patch} does not apply to ${KORVA_NEWLIB_SOURCE}")
  endif()
  file(WRITE ${korva_newlib_stamp} "${korva_newlib_want}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${KORVA_NEWLIB_SOURCE}
                                                                ${korva_newlib_patch})
file(GLOB korva_newlib_top LIST_DIRECTORIES true ${korva_newlib_dir}/src/*)
set(korva_newlib_root ${korva_newlib_top}/newlib)
# korva_newlib_unpatched_source(FILE OUT): the source of member FILE as newlib has it, without
# the patch's explicit multiply-adds, for the builds that are the board's library itself.
function(korva_newlib_unpatched_source f out)
  get_filename_component(file ${f} NAME)
  set(source ${korva_newlib_root}/${f})
  if(f IN_LIST korva_newlib_patched)
    set(source ${korva_newlib_dir}/unpatched/${file})
  endif()
  set(${out} ${source} PARENT_SCOPE)
endfunction()

# The cross build takes the extracted sources only (cmake/stack_bound.cmake).
if(KORVA_NEWLIB_SOURCES_ONLY)
  return()
endif()

# newlib's own headers, as when newlib is built, and the compiler's own (stddef.h, float.h),
# given by -I so that they come before any -isystem in the toolchain's flags (a C library's).
# The byte order is given for targets that newlib's headers do not know (wasm32); that skips the
# rest of machine/ieeefp.h, so __OBSOLETE_MATH is given too, as it chooses for the board's core
# (no double-precision FPU: the classic code of libm/math).
execute_process(COMMAND ${CMAKE_C_COMPILER} -print-file-name=include
                OUTPUT_VARIABLE korva_newlib_cc_include OUTPUT_STRIP_TRAILING_WHITESPACE)
if(CMAKE_C_BYTE_ORDER STREQUAL "BIG_ENDIAN")
  set(korva_newlib_byte_order -D__IEEE_BIG_ENDIAN=)
else()
  set(korva_newlib_byte_order -D__IEEE_LITTLE_ENDIAN=)
endif()
set(korva_newlib_includes
    -nostdinc -I${korva_newlib_root}/libc/include -I${korva_newlib_cc_include}
    -I${korva_newlib_root}/libm/common ${korva_newlib_byte_order} -D__OBSOLETE_MATH=1)

# The portable build. Its compile options replace the directory's (no sanitizers: newlib's
# code is the board's, not under test), and it is left out of link-time optimisation.
# Freestanding, as the board's was built (-fno-builtin): calls stay calls, and no header of the
# target's own C library is reached through the compiler's limits.h. Symbols hidden, so that
# only this program's code binds to them and the host's shared libraries keep their own libm;
# and only sinf and tanf keep their names: the functions they call are renamed korva_newlib_...,
# so that they never meet a C library's own in a static link (wasi-libc's libc.a defines fabsf
# and floorf in a member that copysignf pulls in).
#
# On an x86-64 host the same files are built twice: the portable build, whose fmaf calls go to
# the C library, and the FMA build (-mfma, each fmaf of the patch the builtin, so one FMA
# instruction; still no contraction anywhere else; and fabsf the builtin, which clears the sign
# bit as newlib's sf_fabs.c does, so that file is left out). board_sim/libm/paths.c then gives sinf and
# tanf through the FMA build where the CPU has the instructions, else through the portable one
# (board_sim/libm/include/board_sim/libm/paths.h). Elsewhere (other hosts, WebAssembly) the
# portable build is sinf and tanf itself.
set(korva_newlib_paths OFF)
if(NOT CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(korva_newlib_paths ON)
endif()
set(korva_newlib_sources)
foreach(f ${korva_newlib_files})
  list(APPEND korva_newlib_sources ${korva_newlib_root}/${f})
endforeach()
set(korva_newlib_internal fabsf floorf scalbnf __kernel_sinf __kernel_cosf __kernel_tanf
                          __ieee754_rem_pio2f __kernel_rem_pio2f)
# korva_newlib_build(TARGET PREFIX PUBLIC_PREFIX BUILTIN_FABSF FLAGS...): the files as a static
# library, the internal functions renamed PREFIX<name>, sinf and tanf PUBLIC_PREFIX<name> (none:
# kept); with BUILTIN_FABSF, fabsf the compiler's builtin and sf_fabs.c left out.
function(korva_newlib_build target prefix public_prefix builtin_fabsf)
  set(renames)
  set(internal ${korva_newlib_internal})
  set(sources ${korva_newlib_sources})
  if(builtin_fabsf)
    list(REMOVE_ITEM internal fabsf)
    list(REMOVE_ITEM sources ${korva_newlib_root}/libm/math/sf_fabs.c)
    list(APPEND renames -Dfabsf=__builtin_fabsf)
  endif()
  foreach(name ${internal})
    list(APPEND renames -D${name}=${prefix}${name})
  endforeach()
  if(public_prefix)
    list(APPEND renames -Dsinf=${public_prefix}sinf -Dtanf=${public_prefix}tanf)
  endif()
  add_library(${target} STATIC ${sources})
  set(flags -O2 -ffreestanding -ffp-contract=off -fno-fast-math ${korva_newlib_includes}
            ${renames} ${ARGN} -w)
  set_target_properties(${target} PROPERTIES
                        COMPILE_OPTIONS "${flags}"
                        C_VISIBILITY_PRESET hidden
                        INTERPROCEDURAL_OPTIMIZATION OFF)
endfunction()
if(korva_newlib_paths)
  korva_newlib_build(korva_newlib_m korva_newlib_ korva_newlib_portable_ OFF)
  korva_newlib_build(korva_newlib_fma korva_newlib_fma_ korva_newlib_fma_ ON -mfma
                     -Dfmaf=__builtin_fmaf)
  add_library(korva_newlib_paths STATIC ${CMAKE_SOURCE_DIR}/board_sim/libm/paths.c)
  target_include_directories(korva_newlib_paths PUBLIC ${CMAKE_SOURCE_DIR}/board_sim/libm/include)
  target_compile_options(korva_newlib_paths PRIVATE ${KORVA_WARNINGS})
  set_target_properties(korva_newlib_paths PROPERTIES C_VISIBILITY_PRESET hidden)
  target_link_libraries(korva_newlib_paths PRIVATE korva_newlib_m korva_newlib_fma)
  target_link_libraries(korva_libm INTERFACE korva_newlib_paths korva_newlib_m korva_newlib_fma m)
  message(STATUS "libm: the board's newlib, from ${KORVA_NEWLIB_SOURCE}, with explicit fmaf, "
                 "compiled by ${CMAKE_C_COMPILER}, portable and with FMA instructions")
else()
  korva_newlib_build(korva_newlib_m korva_newlib_ "" OFF)
  target_link_libraries(korva_libm INTERFACE korva_newlib_m m)
  message(STATUS "libm: the board's newlib, from ${KORVA_NEWLIB_SOURCE}, with explicit fmaf, "
                 "compiled by ${CMAKE_C_COMPILER}")
endif()

# The fused build, as the host built the board's library before the patch: the unpatched files,
# by GCC with contraction and the FMA instructions, which fuses exactly where the board's
# library does (x86-64 hosts with GCC only; libm_exhaustive runs it where the CPU has FMA).
find_program(KORVA_NEWLIB_GCC NAMES gcc)
if(CMAKE_CROSSCOMPILING OR NOT CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$"
   OR NOT KORVA_NEWLIB_GCC OR NOT CMAKE_OBJCOPY)
  message(STATUS "libm: no fused build to compare with (x86-64 host with gcc only)")
  return()
endif()
execute_process(COMMAND ${KORVA_NEWLIB_GCC} -print-file-name=include
                OUTPUT_VARIABLE korva_newlib_gcc_include OUTPUT_STRIP_TRAILING_WHITESPACE)
set(korva_newlib_fused_flags
    -O2 -mfma -ffp-contract=fast -nostdinc -fvisibility=hidden -fPIC
    -isystem ${korva_newlib_root}/libc/include -isystem ${korva_newlib_gcc_include}
    -I${korva_newlib_root}/libm/common -w)
set(korva_newlib_fused_objects)
foreach(f ${korva_newlib_files})
  get_filename_component(name ${f} NAME_WE)
  korva_newlib_unpatched_source(${f} source)
  set(obj ${korva_newlib_dir}/fused/${name}.o)
  add_custom_command(OUTPUT ${obj}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${korva_newlib_dir}/fused
                     COMMAND ${KORVA_NEWLIB_GCC} ${korva_newlib_fused_flags} -c ${source}
                             -o ${obj}.tmp
                     COMMAND ${CMAKE_OBJCOPY} --prefix-symbols=korva_fused_ ${obj}.tmp ${obj}
                     COMMAND ${CMAKE_COMMAND} -E remove ${obj}.tmp
                     DEPENDS ${source}
                     COMMENT "libm: compiling newlib's ${f} fused, for the comparison"
                     VERBATIM)
  list(APPEND korva_newlib_fused_objects ${obj})
endforeach()
add_library(korva_newlib_fused STATIC EXCLUDE_FROM_ALL ${korva_newlib_fused_objects})
set_target_properties(korva_newlib_fused PROPERTIES LINKER_LANGUAGE C)
