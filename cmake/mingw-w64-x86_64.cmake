# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 (posix thread
# model: the win32 one lacks std::thread and std::mutex).
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
#         -DCMAKE_PREFIX_PATH=<folder holding Qt, hidapi and GoogleTest for MinGW>
# Programs are linked statically, so they run anywhere without the MinGW
# runtime DLLs; tests run under Wine when it is installed.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VELM_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VELM_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VELM_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VELM_MINGW_TRIPLE}-windres)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Libraries, headers and packages only from the target's folders; programs
# (moc, rcc) from the build machine.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${VELM_MINGW_TRIPLE} ${CMAKE_PREFIX_PATH})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(VELM_WINE wine)
if(VELM_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${VELM_WINE})
endif()
