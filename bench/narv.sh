#!/usr/bin/env bash
# narv round-trip benchmark: (a) a 3 x 5 MB image answer, time from pendra's exit to the
# tools/call answer and Tervane's peak RSS; (b) tools/list p99 while 64 narv calls wait.
set -euo pipefail
cd "$(dirname "$0")/.."
export TV_BUILD_DIR="$(cd "${TV_BUILD_DIR:-build/default}" && pwd)"
exec node bench/narv-bench.mjs
