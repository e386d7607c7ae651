# The benchmark once at a tiny size, so that it keeps building and running. No figure is judged:
# it fails only when the benchmark cannot run or one of its delivery checks fails.
set -euo pipefail
source .ci/lib.sh
cmake -S . -B build
cmake --build build -j"$(cores)" --target clubhouse_bench
./build/bench/clubhouse_bench --smoke
