# Sourced by the scripts that build.
#   configure_and_build <build dir> [-Dname=value ...] [targets...]
# configures the build tree with the options and builds the targets (all
# when none is named) on QV_JOBS cores (default: every core, but no more
# jobs than there are 2 GiB of memory available: a sanitized test program
# takes nearly that much to compile).
#   install_and_build <build dir> [targets...]
# installs what is missing first.
#   build_clang_tree <clang tree dir> [targets...]
# builds the clang-16 tree (<build>/clang in scripts/test and scripts/fuzz)
# with the sanitizers, libFuzzer's coverage, the fuzz targets and the lock
# analysis.
configure_and_build() {
  local build=$1 arg
  shift
  local options=() targets=()
  for arg in "$@"; do
    case "$arg" in -D*) options+=("$arg") ;; *) targets+=("$arg") ;; esac
  done
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${options[@]}" >/dev/null
  ninja -C "$build" -j "${QV_JOBS:-$(default_jobs)}" "${targets[@]}"
}

default_jobs() {
  local cores memory_jobs
  cores=$(nproc)
  memory_jobs=$(awk '/^MemAvailable:/ { print int($2 / (2 * 1024 * 1024)) }' /proc/meminfo)
  [ "${memory_jobs:-0}" -lt 1 ] && memory_jobs=1
  echo $((memory_jobs < cores ? memory_jobs : cores))
}

install_and_build() {
  scripts/install-deps
  configure_and_build "$@"
}

build_clang_tree() {
  configure_and_build "$1" -DCMAKE_CXX_COMPILER=clang++-16 -DCMAKE_C_COMPILER=clang-16 \
    -DQV_FUZZ=ON -DQV_THREAD_SAFETY=ON "${@:2}"
}
