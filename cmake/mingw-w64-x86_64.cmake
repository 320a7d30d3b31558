# Cross-builds the Windows programs (64-bit, Windows 10 and later) on Debian
# with MinGW-w64, posix thread model (std::thread and std::mutex need it):
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
#   cmake --build build-win -j2
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_SYSTEM_VERSION 10.0)

set(VEXLO_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VEXLO_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VEXLO_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VEXLO_MINGW_TRIPLE}-windres)
set(CMAKE_OBJDUMP ${VEXLO_MINGW_TRIPLE}-objdump)

# Libraries and headers of the target only; programs (python3, srec_cat)
# from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${VEXLO_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Windows 10 APIs (CancelIoEx, SetFileInformationByHandle, CM_Register_Notification).
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 WIN32_LEAN_AND_MEAN NOMINMAX)

# Self-contained programs: libgcc, libstdc++ and winpthread linked in, so
# an .exe needs only the DLLs that come with Windows. No link time in the
# PE header (0): a program built again is the same file. The stripped
# copies that are shipped carry the build's one time instead
# (packaging/windows/release.py).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++ -Wl,--no-insert-timestamp")

# Tests run under Wine (tests/windows).
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
