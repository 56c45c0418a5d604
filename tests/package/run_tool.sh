#!/bin/sh
# run_tool.sh TOOL ARGS...: runs TOOL, or skips (exit 77) when it is not installed.
if [ -z "$(command -v "$1")" ]; then
    echo "SKIPPED: $1 is not installed (scripts/install-deps package)"
    exit 77
fi
exec "$@"
