# GoogleTest's header, precompiled once per build and used by every test
# program (tests/CMakeLists.txt, tests/windows/CMakeLists.txt).
#
# <gtest/gtest.h> pulls in most of the standard library; parsing it took
# more of a test source's compile time than the test itself. The header is
# compiled once, with the test programs' own definitions, and each test
# source starts from it (REUSE_FROM). GCC takes a precompiled header only
# where the macros it looked at, and VEXLO_SOURCE_DIR / VEXLO_BINARY_DIR,
# have the values it was made with; where they do not, it reads the header
# as text and says so (-Winvalid-pch, which CMake turns on): a test program
# with definitions of its own for GoogleTest would show that warning.

# vexlo_use_gtest_pch(target gtest_library): `target`'s sources start from
# the shared precompiled GoogleTest header, made with `gtest_library`'s
# include folders the first time it is asked for.
function(vexlo_use_gtest_pch target gtest_library)
  if(NOT TARGET vexlo_gtest_pch)
    add_library(vexlo_gtest_pch OBJECT ${PROJECT_SOURCE_DIR}/tests/gtest_pch.cpp)
    target_link_libraries(vexlo_gtest_pch PRIVATE ${gtest_library})
    # The definitions every test program has (tests/CMakeLists.txt).
    target_compile_definitions(vexlo_gtest_pch PRIVATE
      VEXLO_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
      VEXLO_BINARY_DIR="${PROJECT_BINARY_DIR}")
    target_precompile_headers(vexlo_gtest_pch PRIVATE <gtest/gtest.h>)
  endif()
  target_precompile_headers(${target} REUSE_FROM vexlo_gtest_pch)
endfunction()
