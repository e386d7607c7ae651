# Every test again under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
source .ci/lib.sh
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
sanitized_tests build-asan address,undefined
