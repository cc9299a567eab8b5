# Cross build for 32-bit Windows with the mingw-w64 toolchain:
#   cmake -S . -B build-win32 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake
# leaves xmlsift.dll, qorut.dll and qorfut.dll in build-win32/. When wine is
# installed, the tests are listed and run through it (WINEDEBUG=-all keeps its
# own diagnostics out of the test output).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(XMLSIFT_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_C_COMPILER ${XMLSIFT_MINGW_PREFIX}-gcc)
set(CMAKE_CXX_COMPILER ${XMLSIFT_MINGW_PREFIX}-g++)
set(CMAKE_RC_COMPILER ${XMLSIFT_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${XMLSIFT_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(XMLSIFT_WINE wine)
if(XMLSIFT_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR env WINEDEBUG=-all ${XMLSIFT_WINE})
endif()
