# Sourced by the scripts that build.
#   configure_and_build <build dir> [-Dname=value ...] [targets...]
# configures the build tree with the options and builds the targets (all
# when none is named) on QV_JOBS cores (default: every core).
#   install_and_build <build dir> [targets...]
# installs what is missing first.
configure_and_build() {
  local build=$1 arg
  shift
  local options=() targets=()
  for arg in "$@"; do
    case "$arg" in -D*) options+=("$arg") ;; *) targets+=("$arg") ;; esac
  done
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${options[@]}" >/dev/null
  ninja -C "$build" -j "${QV_JOBS:-$(nproc)}" "${targets[@]}"
}

install_and_build() {
  scripts/install-deps
  configure_and_build "$@"
}
