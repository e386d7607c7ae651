# The README's own test command, exactly as a newcomer runs it.
set -euo pipefail
source .ci/lib.sh
install_test_tools
command=$(readme_test_command)
echo "$command"
eval "$command"
