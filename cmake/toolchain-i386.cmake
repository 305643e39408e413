# 32-bit x86 (i386), built with Debian's cross compiler (i686-linux-gnu-g++) and run under qemu-i386-static.
set(PELLUX_CROSS_TRIPLE i686-linux-gnu)
set(PELLUX_CROSS_PROCESSOR i686)
set(PELLUX_CROSS_QEMU i386)
set(PELLUX_CROSS_DEB_ARCH i386)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux.cmake)
