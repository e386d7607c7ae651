# Every C++ source and header as the committed .clang-format (clang-format 14) has it; the first
# file that differs fails the step and shows what would change.
set -euo pipefail
source .ci/lib.sh
install_missing clang-format-14
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format-14 --dry-run -Werror
