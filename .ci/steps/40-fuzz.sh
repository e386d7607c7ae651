# Each fuzz target for a minute under AddressSanitizer and UndefinedBehaviorSanitizer, from the
# seed corpus in fuzz/corpus; a crash, a sanitizer report or a failed check fails the step.
set -euo pipefail
source .ci/lib.sh
install_missing cmake make clang libclang-rt-14-dev libboost-dev
folder=build-fuzz
seconds=${FUZZ_SECONDS:-60}
CXX=clang++ cmake -S . -B "$folder" -DCLUBHOUSE_FUZZ=ON -DCLUBHOUSE_SANITIZE=address,undefined \
  -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$folder" -j"$(cores)" --target fuzz_line_reader fuzz_lobby_command fuzz_move
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
for target in line_reader lobby_command move; do
  banner "fuzz_$target for ${seconds}s"
  longest=4096
  [[ $target == move ]] && longest=1024  # a move line is 1 to 1024 bytes
  # New inputs go to a scratch corpus; the committed seeds are only read. An input that fails
  # lands there as crash-*: replay it with "$folder/fuzz/fuzz_$target <file>".
  work="$folder/fuzz-work/$target"
  mkdir -p "$work"
  "$folder/fuzz/fuzz_$target" -max_total_time="$seconds" -max_len="$longest" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$work/" "$work" "fuzz/corpus/$target"
done
