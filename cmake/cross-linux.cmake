# The common part of the ARM toolchain files: Debian's cross g++ for
# MC_TRIPLET, the libraries from Debian's multiarch packages
# (libpng-dev:arm64 ...), and every program the tests run started
# under qemu-user. qemu gets no -L: the multiarch C library is then
# the one loaded (/lib/ld-linux-aarch64.so.1 ...), as on the board; with
# -L /usr/${MC_TRIPLET} the cross package's loader meets the multiarch
# libc that libpng brings, and a program's first thread hangs (arm64)
# or faults (armhf).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${MC_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${MC_TRIPLET}-g++)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${MC_QEMU_ARCH})
# find_library looks in /usr/lib/${MC_TRIPLET} by itself; pkg-config
# must not answer with the build machine's own libraries.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${MC_TRIPLET}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
