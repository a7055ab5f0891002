# Linux on 32-bit ARM, hard float: cmake -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabihf.cmake
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(MC_TRIPLET arm-linux-gnueabihf)
set(MC_QEMU_ARCH arm)
set(MC_DEB_ARCH armhf)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux.cmake)
# the notes that GCC 7.1 changed how some arguments pass on this ABI
# concern only code mixing compilers older than that
set(CMAKE_CXX_FLAGS_INIT "-Wno-psabi")
