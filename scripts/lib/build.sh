# Sourced by the scripts that build: install_and_build <build dir> [targets...]
# installs what is missing, configures the build tree and builds the targets
# (all when none is named) on every core.
install_and_build() {
  local build=$1
  shift
  scripts/install-deps
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  ninja -C "$build" -j "$(nproc)" "$@"
}
