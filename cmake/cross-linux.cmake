# The common part of the cross toolchain files: a Linux target whose compilers, libraries
# and headers are Debian's cross packages for PELLUX_CROSS_TRIPLE, and whose programs run
# under qemu-user (CMAKE_CROSSCOMPILING_EMULATOR). Set PELLUX_CROSS_COMPILER=clang in the
# environment to compile with clang for the same target instead of the cross g++.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${PELLUX_CROSS_PROCESSOR})
if("$ENV{PELLUX_CROSS_COMPILER}" STREQUAL "clang")
  set(CMAKE_C_COMPILER clang)
  set(CMAKE_C_COMPILER_TARGET ${PELLUX_CROSS_TRIPLE})
  set(CMAKE_CXX_COMPILER clang++)
  set(CMAKE_CXX_COMPILER_TARGET ${PELLUX_CROSS_TRIPLE})
else()
  set(CMAKE_C_COMPILER ${PELLUX_CROSS_TRIPLE}-gcc)  # GoogleTest's build asks for C too
  set(CMAKE_CXX_COMPILER ${PELLUX_CROSS_TRIPLE}-g++)
endif()
set(CMAKE_FIND_ROOT_PATH /usr/${PELLUX_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Dynamically linked programs (the tests) find the target's libraries where Debian's cross
# packages put them.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-${PELLUX_CROSS_QEMU}-static -L /usr/${PELLUX_CROSS_TRIPLE})
# The Architecture field of the Debian package.
set(PELLUX_DEB_ARCHITECTURE ${PELLUX_CROSS_DEB_ARCH})
