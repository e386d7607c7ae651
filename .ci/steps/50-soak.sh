# The chaos soak against the AddressSanitizer+UndefinedBehaviorSanitizer server and against the
# ThreadSanitizer server (in the folders of steps 20 and 30, configured and built here when they
# are not): a failed check, a dead server or a sanitizer report in the server's standard error
# fails the step.
set -euo pipefail
source .ci/lib.sh
install_build_tools
clients=${SOAK_CLIENTS:-300}
seconds=${SOAK_SECONDS:-60}
seed=${SOAK_SEED:-20240601}
# The soak itself runs uninstrumented, so that the servers get the time; it needs no test library.
cmake -S . -B build-soak -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build-soak -j"$(cores)" --target clubhouse_soak
soak=build-soak/soak/clubhouse_soak
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
for build in build-asan:address,undefined build-tsan:thread; do
  folder=${build%%:*}
  configure_sanitized "$folder" "${build#*:}"
  cmake --build "$folder" -j"$(cores)" --target clubhouse
  banner "soak of $folder/clubhouse: $clients clients for ${seconds}s"
  if ! "$soak" --server "$folder/clubhouse" --clients "$clients" --seconds "$seconds" --seed "$seed" \
    --logs "$folder/soak-server"; then
    echo "the server's standard error ($folder/soak-server.err):"
    tail -n 200 "$folder/soak-server.err"
    exit 1
  fi
done
