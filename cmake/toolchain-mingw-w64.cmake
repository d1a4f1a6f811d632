# Windows x86-64 with Debian's MinGW-w64 cross compiler; the tests run under
# Wine. Use: cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-w64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KVR_MINGW_TRIPLE x86_64-w64-mingw32)
# The posix thread model is the one whose libstdc++ has std::thread and
# std::mutex; the test framework is happier with it. Fall back to the
# default compiler name when only that is installed.
find_program(KVR_MINGW_CXX NAMES ${KVR_MINGW_TRIPLE}-g++-posix ${KVR_MINGW_TRIPLE}-g++ REQUIRED)
set(CMAKE_CXX_COMPILER ${KVR_MINGW_CXX})
# The test framework's project also enables C.
find_program(KVR_MINGW_CC NAMES ${KVR_MINGW_TRIPLE}-gcc-posix ${KVR_MINGW_TRIPLE}-gcc)
set(CMAKE_C_COMPILER ${KVR_MINGW_CC})
find_program(CMAKE_RC_COMPILER NAMES ${KVR_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${KVR_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Everything static: the executables need no MinGW DLL beside them, so Wine
# (or a Windows machine) runs them from wherever they are built.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# ctest and gtest_discover_tests run every test executable through Wine,
# by a wrapper that keeps Wine quiet and gives it a prefix of its own.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run)
