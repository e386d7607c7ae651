# Helpers shared by .ci/run and its steps. Every step installs what it needs and builds what it
# runs, so that each one also runs on its own: bash .ci/steps/NAME.sh from the top of a checkout.

banner() { printf '\n==== %s (%s)\n' "$1" "$(date -u +%H:%M:%S)"; }

# Installs the Debian packages among "$@" that are not installed yet.
install_missing() { tools/install-missing "$@"; }

# What building the server takes: the compiler, CMake, Boost's headers (the web front door) and
# OpenSSL's (its TLS).
install_build_tools() { install_missing cmake g++ make libboost-dev libssl-dev; }

# What building and running the tests takes besides: GoogleTest's sources, the telnet clients
# that one test drives (each is skipped without its program), and the openssl command that makes
# the tests' certificates.
install_test_tools() {
  install_build_tools
  install_missing googletest inetutils-telnet netcat-openbsd putty-tools openssl
}

cores() { nproc; }

# Builds the targets "$@" in the README's build folder, configured as the README configures it
# when it is not there yet: the server as a newcomer builds it, and the benchmark and the soak
# beside it, which only their own steps build.
readme_build() {
  install_build_tools
  [[ -f build/CMakeCache.txt ]] || cmake -S . -B build
  cmake --build build -j"$(cores)" --target "$@"
}

# How the sanitized builds are optimised: a little, with line tables only, as the sanitizers' and
# libFuzzer's own guides advise. Their reports still name every function, file and line, and they
# build in about half the time of -O2 -g.
sanitized_build_type=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG")

# Configures build folder $1 with the sanitizers $2, for the tests and the server. With Ninja,
# which compiles the tests while the server's slowest files still build, where make would start
# them only once the whole server library is done.
configure_sanitized() {
  install_missing ninja-build
  cmake -S . -B "$1" -G Ninja -DBUILD_TESTING=ON -DCLUBHOUSE_SANITIZE="$2" "${sanitized_build_type[@]}"
}

# Builds into folder $1 with the sanitizers $2 and runs every test there.
sanitized_tests() {
  local folder=$1 sanitizers=$2
  install_test_tools
  configure_sanitized "$folder" "$sanitizers"
  cmake --build "$folder" -j"$(cores)"
  ctest --test-dir "$folder" --output-on-failure -j"$(cores)"
}

# The sanitizers' options for every program the steps run under them: the first report ends it.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
