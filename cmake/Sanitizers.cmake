# -DQV_SANITIZE=ON builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer; any undefined behaviour ends the program.
# CI runs the suite under the same sanitizers in its clang tree (QV_FUZZ,
# scripts/test, whose runtime options apply here too); this is the way to
# such a build with GCC.
option(QV_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(QV_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
