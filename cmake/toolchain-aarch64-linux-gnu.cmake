# Linux aarch64 with Debian's cross g++; the tests run under qemu-user.
# Use: cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-aarch64-linux-gnu.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(KVR_CROSS_TRIPLE aarch64-linux-gnu)
find_program(KVR_CROSS_CXX NAMES ${KVR_CROSS_TRIPLE}-g++ REQUIRED)
set(CMAKE_CXX_COMPILER ${KVR_CROSS_CXX})
# The test framework's project also enables C.
find_program(KVR_CROSS_CC NAMES ${KVR_CROSS_TRIPLE}-gcc)
set(CMAKE_C_COMPILER ${KVR_CROSS_CC})

set(CMAKE_FIND_ROOT_PATH /usr/${KVR_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# ctest and gtest_discover_tests run every test executable through
# qemu-user, with the target's C library taken from the cross sysroot.
find_program(KVR_QEMU NAMES qemu-aarch64 qemu-aarch64-static NO_CMAKE_FIND_ROOT_PATH)
if(KVR_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KVR_QEMU} -L /usr/${KVR_CROSS_TRIPLE})
endif()
