# The README's own test command, exactly as a newcomer runs it: it installs what it needs itself.
set -euo pipefail
source .ci/lib.sh
command=$(readme_test_command)
echo "$command"
eval "$command"
