# Every test again under ThreadSanitizer; any report fails the test that caused it.
set -euo pipefail
source .ci/lib.sh
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
sanitized_tests build-tsan thread
