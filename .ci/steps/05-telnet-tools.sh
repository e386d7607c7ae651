# The telnet client and expect, for the test that drives a real telnet client.
set -euo pipefail
source .ci/lib.sh
install_missing inetutils-telnet expect
