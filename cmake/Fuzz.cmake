# -DQV_FUZZ=ON (clang only) builds everything with AddressSanitizer,
# UndefinedBehaviorSanitizer and libFuzzer's coverage instrumentation, and
# adds the fuzz targets of fuzz/ (scripts/fuzz runs them).
option(QV_FUZZ "Build the fuzz targets (clang only)" OFF)
if(QV_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "QV_FUZZ needs clang (-DCMAKE_CXX_COMPILER=clang++-16 -DCMAKE_C_COMPILER=clang-16)")
  endif()
  if(QV_SANITIZE)
    message(FATAL_ERROR "QV_FUZZ already builds with the sanitizers: leave QV_SANITIZE off")
  endif()
  # The sanitizers themselves come with those of every sanitized tree (CMakeLists.txt).
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
