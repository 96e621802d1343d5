# -DQV_SANITIZE=ON builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer; any undefined behaviour ends the program.
# CI runs the suite under the same sanitizers in its clang tree (QV_FUZZ,
# scripts/test, whose runtime options apply here too); this is the way to
# such a build with GCC.
# The flags are set with those of every sanitized tree (CMakeLists.txt).
option(QV_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
