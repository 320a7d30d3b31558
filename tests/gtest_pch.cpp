// The carrier of GoogleTest's precompiled header (cmake/gtest-pch.cmake):
// the build makes the header from this target, the test programs reuse it.
