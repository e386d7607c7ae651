# Helpers shared by .ci/run and its steps.

banner() { printf '\n==== %s (%s)\n' "$1" "$(date -u +%H:%M:%S)"; }

# Installs the Debian packages among "$@" that are not installed yet.
install_missing() { tools/install-missing "$@"; }

# The one-line test command that README.md gives a newcomer.
readme_test_command() { awk '/^```sh/{f=1;next} /^```/{f=0} f' README.md | grep -m1 -E 'ctest'; }

cores() { nproc; }

# Builds into folder $1 with the sanitizers $2 and runs every test there.
sanitized_tests() {
  local folder=$1 sanitizers=$2
  install_missing inetutils-telnet
  cmake -S . -B "$folder" -DCLUBHOUSE_SANITIZE="$sanitizers" -DCMAKE_BUILD_TYPE=RelWithDebInfo
  cmake --build "$folder" -j"$(cores)"
  ctest --test-dir "$folder" --output-on-failure -j"$(cores)"
}
