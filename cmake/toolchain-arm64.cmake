# 64-bit ARM (arm64), built with Debian's cross compiler (aarch64-linux-gnu-g++) and run under qemu-aarch64-static.
set(PELLUX_CROSS_TRIPLE aarch64-linux-gnu)
set(PELLUX_CROSS_PROCESSOR aarch64)
set(PELLUX_CROSS_QEMU aarch64)
set(PELLUX_CROSS_DEB_ARCH arm64)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux.cmake)
