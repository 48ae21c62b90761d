#!/usr/bin/env bash
# Each built module exports its format's entry points and nothing else of its own (template instances the
# C++ runtime shares, weak symbols, aside): anything more can clash with a host's or another plug-in's
# symbols, and validators report it.
set -euo pipefail
entryPoints="^(lv2_descriptor|lv2ui_descriptor|GetPluginFactory|ModuleEntry|ModuleExit|clap_entry)$"
status=0
for module in "$@"; do
    extra=$(nm -D --defined-only "$module" | awk '$2 !~ /^[WVuw]$/ { print $3 }' | grep -vE "$entryPoints" || true)
    if [ -n "$extra" ]; then
        echo "$module exports:"; echo "$extra" | c++filt; status=1
    fi
done
exit $status
