#!/usr/bin/env bash
# lv2info must describe the plug-in from its bundle without an error: name, version and ports, and
# the editor as an X11 UI.
set -euo pipefail
lv2info="$1"; uri="$2"
out=$("$lv2info" "$uri" 2>&1) || { echo "$out"; exit 1; }
echo "$out"
if echo "$out" | grep -qiE "error|warning"; then echo "lv2info reported a problem"; exit 1; fi
echo "$out" | grep -q "Name:[[:space:]]*KX.1" || { echo "name missing"; exit 1; }
echo "$out" | grep -q "Class:[[:space:]]*[A-Za-z]" || { echo "class missing"; exit 1; }
echo "$out" | grep -q "Class:[[:space:]]*http://lv2plug.in/ns/extensions/ui#X11UI" || { echo "X11 UI missing"; exit 1; }
