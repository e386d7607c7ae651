# The chaos soak against the AddressSanitizer+UndefinedBehaviorSanitizer server (build-asan, from
# step 20) and against the ThreadSanitizer server (build-tsan, from step 30): a failed check, a
# dead server or a sanitizer report in the server's standard error fails the step.
set -euo pipefail
source .ci/lib.sh
clients=${SOAK_CLIENTS:-300}
seconds=${SOAK_SECONDS:-60}
seed=${SOAK_SEED:-20240601}
# The soak itself runs uninstrumented (from the README's build), so that the servers get the time.
soak=build/soak/clubhouse_soak
if [[ ! -x $soak ]]; then
  cmake -S . -B build
  cmake --build build -j"$(cores)" --target clubhouse_soak
fi
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
for folder in build-asan build-tsan; do
  [[ -x $folder/clubhouse ]] || cmake --build "$folder" -j"$(cores)" --target clubhouse
  banner "soak of $folder/clubhouse: $clients clients for ${seconds}s"
  if ! "$soak" --server "$folder/clubhouse" --clients "$clients" --seconds "$seconds" --seed "$seed" \
    --logs "$folder/soak-server"; then
    echo "the server's standard error ($folder/soak-server.err):"
    tail -n 200 "$folder/soak-server.err"
    exit 1
  fi
done
