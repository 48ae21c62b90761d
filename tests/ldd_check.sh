#!/usr/bin/env bash
# A module that only resolves its symbols lazily loads fine and fails at first call: check each one
# with immediate binding.
set -euo pipefail
status=0
for module in "$@"; do
    out=$(ldd -r "$module" 2>&1)
    if grep -qE "undefined symbol|not found" <<<"$out"; then
        echo "$module:"; echo "$out" | grep -E "undefined symbol|not found"; status=1
    fi
done
exit $status
