#!/usr/bin/env bash
# Prompt enhancement in the real window under a private X server: an answer of 2,000 pieces of 10
# bytes from the chat service's loopback fake, timed from the fake's last byte to the dialog
# showing the finished text, with the bytes the "enhance-stream" events carry; anchor: the same
# stream read by the bare HTTP client (bench_enhance --anchor) in the same run.
set -euo pipefail
cd "$(dirname "$0")/.."
export TV_BUILD_DIR="$(cd "${TV_BUILD_DIR:-build/default}" && pwd)"
exec node bench/enhance-bench.mjs
