# 32-bit ARM with hardware floating point (armhf), built with Debian's cross compiler (arm-linux-gnueabihf-g++) and run under qemu-arm-static.
set(PELLUX_CROSS_TRIPLE arm-linux-gnueabihf)
set(PELLUX_CROSS_PROCESSOR armv7l)
set(PELLUX_CROSS_QEMU arm)
set(PELLUX_CROSS_DEB_ARCH armhf)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux.cmake)
