# WebAssembly build of the simulated board (the `wasm` preset): Debian's clang-16 for
# wasm32-wasi, wasi-libc and the wasm32 build of libc++/libc++abi, as a reactor module (no
# main; the page calls its exports). Out-of-range float-to-int conversions saturate, as the
# board's VCVT does, instead of trapping (-mnontrapping-fptoint). Exceptions are off.
set(CMAKE_SYSTEM_NAME WASI)
set(CMAKE_SYSTEM_PROCESSOR wasm32)
list(APPEND CMAKE_MODULE_PATH ${CMAKE_CURRENT_LIST_DIR})

set(CMAKE_C_COMPILER clang-16)
set(CMAKE_CXX_COMPILER clang++-16)
set(CMAKE_AR llvm-ar)
set(CMAKE_RANLIB llvm-ranlib)

set(korva_wasm_target "--target=wasm32-wasi --sysroot=/usr -mnontrapping-fptoint")
set(CMAKE_C_FLAGS_INIT "${korva_wasm_target}")
set(CMAKE_CXX_FLAGS_INIT
    "${korva_wasm_target} -nostdinc++ -isystem /usr/lib/llvm-16/include/wasm32-wasi/c++/v1 -isystem /usr/include/wasm32-wasi -fno-exceptions")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${korva_wasm_target} -mexec-model=reactor")

# The link leaves out the compile flags: given an optimisation level, clang's driver would run
# wasm-opt itself, before the asyncify pass has seen the functions' names.
set(CMAKE_C_LINK_EXECUTABLE
    "<CMAKE_C_COMPILER> <CMAKE_C_LINK_FLAGS> <LINK_FLAGS> <OBJECTS> -o <TARGET> <LINK_LIBRARIES>")
set(CMAKE_CXX_LINK_EXECUTABLE
    "<CMAKE_CXX_COMPILER> <CMAKE_CXX_LINK_FLAGS> <LINK_FLAGS> <OBJECTS> -o <TARGET> <LINK_LIBRARIES>")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
