# Cross-builds for 64-bit ARM Linux (the phones' instruction set) with
# Debian's cross compiler, against the arm64 libraries that multiarch puts
# beside the build machine's own (dpkg --add-architecture arm64; see
# scripts/setup arm64). The programs run under qemu's user-mode emulator, so
# ctest, and the generators that run at build time, work as on the build
# machine.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(VESK_TARGET_TRIPLE aarch64-linux-gnu)

set(CMAKE_C_COMPILER ${VESK_TARGET_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${VESK_TARGET_TRIPLE}-g++)

# Headers and libraries of the target only; programs (mcs, mono, ...) of
# the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${VESK_TARGET_TRIPLE})
set(CMAKE_LIBRARY_ARCHITECTURE ${VESK_TARGET_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# pkg-config reads the arm64 .pc files only.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/${VESK_TARGET_TRIPLE}/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# The dynamic loader and libraries of the arm64 programs are the multiarch
# ones in /lib and /usr/lib/aarch64-linux-gnu, so qemu needs no prefix.
find_program(VESK_QEMU_AARCH64 qemu-aarch64 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/aarch64-run")
