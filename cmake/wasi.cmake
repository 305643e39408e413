# CMake toolchain for the web build: the interpreter as a WebAssembly module for WASI, with
# Debian's clang, lld, llvm-ar, wasi-libc and libc++ for wasm32 (scripts/deps.sh web installs
# them).
#   cmake -S . -B build-web/cmake -DCMAKE_TOOLCHAIN_FILE=cmake/wasi.cmake -DPELLUX_TESTS=OFF
# scripts/web.sh build runs it and copies the module to build-web/pellux.wasm.
set(CMAKE_SYSTEM_NAME Generic)  # CMake knows no WASI platform; clang knows the target
set(CMAKE_SYSTEM_VERSION 1)
set(CMAKE_SYSTEM_PROCESSOR wasm32)
set(triple wasm32-wasi)

find_program(PELLUX_WASI_CXX NAMES clang++-14 clang++ REQUIRED)
set(CMAKE_CXX_COMPILER ${PELLUX_WASI_CXX})
set(CMAKE_CXX_COMPILER_TARGET ${triple})
# The archiver must be LLVM's: GNU ar, CMake's fallback, cannot index WebAssembly objects,
# and wasm-ld then refuses the core library ("archive has no index"). Debian's llvm-14
# gives both tools; without them the configure stops here and names the one it lacks.
find_program(PELLUX_WASI_AR NAMES llvm-ar-14 llvm-ar REQUIRED)
find_program(PELLUX_WASI_RANLIB NAMES llvm-ranlib-14 llvm-ranlib REQUIRED)
set(CMAKE_AR ${PELLUX_WASI_AR})
set(CMAKE_RANLIB ${PELLUX_WASI_RANLIB})
# Debian puts the C library and libc++ for this target under /usr/include/wasm32-wasi and
# /usr/lib/wasm32-wasi, which clang searches for this triple without a sysroot.
set(CMAKE_SYSROOT "")
# WebAssembly's 128-bit vectors (SIMD), which every browser of the last years and Node.js 18
# run: the store's quote search gathers sixteen comparisons at once with them
# (platform_byte_mask in src/platform.h), three times as fast as byte by byte.
set(CMAKE_CXX_FLAGS_INIT "-msimd128")
# wasm-ld links, without the names section (which only a debugger reads); the module runs
# _start once, as a command.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-fuse-ld=lld -Wl,--strip-all")
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(PELLUX_STATIC OFF CACHE BOOL "wasm-ld links statically anyway")
