# The benchmark once at a tiny size, so that it keeps building and running. No figure is judged:
# it fails only when the benchmark cannot run or one of its checks fails.
set -euo pipefail
source .ci/lib.sh
install_build_tools
cmake -S . -B build-bench -DBUILD_TESTING=OFF
cmake --build build-bench -j"$(cores)" --target clubhouse_bench
./build-bench/bench/clubhouse_bench --smoke
