# Sourced by scripts/test, scripts/run-local, scripts/crash-test and
# scripts/bench: starts and stops the throw-away MariaDB and S3-compatible
# servers under a folder and exports the variables they print (NAME=value
# or export NAME=value).

# stop_test_services <dir>
stop_test_services() {
  scripts/s3-test-server stop "$1/s3" || true
  scripts/mariadb-test-server stop "$1/mariadb" || true
}

_export_printed() {
  local out line
  out=$("$@")
  while IFS= read -r line; do
    line=${line#export }
    case "$line" in [A-Z_]*=*) export "${line?}" ;; esac
  done <<< "$out"
}

# start_test_services <dir>: whatever an interrupted earlier run left there is stopped first.
start_test_services() {
  mkdir -p "$1"
  stop_test_services "$1"
  _export_printed scripts/mariadb-test-server start "$1/mariadb"
  _export_printed scripts/s3-test-server start "$1/s3"
}

# start_test_services_until_exit <dir>: starts them now and stops them when
# the script exits.
start_test_services_until_exit() {
  # shellcheck disable=SC2064  # the folder is fixed now
  trap "stop_test_services '$1'" EXIT
  start_test_services "$1"
}
