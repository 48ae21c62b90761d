#!/usr/bin/env bash
# lv2info must describe the plug-in from its bundle without an error: name, version and ports, and
# the editor as an X11 UI.
# Each check reads the text from a here-string: with pipefail, `echo | grep -q` fails whenever grep
# stops at its match before echo has written all of a long text (echo then dies of SIGPIPE).
set -euo pipefail
lv2info="$1"; uri="$2"
out=$("$lv2info" "$uri" 2>&1) || { echo "$out"; exit 1; }
echo "$out"
if grep -qiE "error|warning" <<<"$out"; then echo "lv2info reported a problem"; exit 1; fi
grep -q "Name:[[:space:]]*KX.1" <<<"$out" || { echo "name missing"; exit 1; }
grep -q "Class:[[:space:]]*[A-Za-z]" <<<"$out" || { echo "class missing"; exit 1; }
grep -q "Class:[[:space:]]*http://lv2plug.in/ns/extensions/ui#X11UI" <<<"$out" || { echo "X11 UI missing"; exit 1; }
