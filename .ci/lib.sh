# Helpers shared by .ci/run and its steps.

banner() { printf '\n==== %s (%s)\n' "$1" "$(date -u +%H:%M:%S)"; }

# Installs the Debian packages among "$@" that are not installed yet.
install_missing() {
  local missing=()
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
  done
  if ((${#missing[@]})); then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
  fi
}

# The one-line test command that README.md gives a newcomer.
readme_test_command() { grep -m1 -E '^cmake .*ctest ' README.md; }

cores() { nproc; }

# Builds into folder $1 with the sanitizers $2 and runs every test there.
sanitized_tests() {
  local folder=$1 sanitizers=$2
  cmake -S . -B "$folder" -DCLUBHOUSE_SANITIZE="$sanitizers" -DCMAKE_BUILD_TYPE=RelWithDebInfo
  cmake --build "$folder" -j"$(cores)"
  ctest --test-dir "$folder" --output-on-failure -j"$(cores)"
}
