#!/usr/bin/env bash
# Large-input benchmark: (a) narv popups with a 1 MB and a 10 MB message, spawn -> popup
# interactive, against a 1 KB message in the same run; (b) the RSS of an idle Tervane after ten
# 50 MB requests, against its idle RSS at start.
set -euo pipefail
cd "$(dirname "$0")/.."
export TV_BUILD_DIR="$(cd "${TV_BUILD_DIR:-build/default}" && pwd)"
exec node bench/hostile-bench.mjs
