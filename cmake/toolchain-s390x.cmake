# 64-bit IBM Z, big-endian (s390x), built with Debian's cross compiler (s390x-linux-gnu-g++) and run under qemu-s390x-static.
set(PELLUX_CROSS_TRIPLE s390x-linux-gnu)
set(PELLUX_CROSS_PROCESSOR s390x)
set(PELLUX_CROSS_QEMU s390x)
set(PELLUX_CROSS_DEB_ARCH s390x)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux.cmake)
