# -DQV_SANITIZE=ON builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer; any undefined behaviour ends the program.
# scripts/test runs the suite so built, with its runtime options.
option(QV_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(QV_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
