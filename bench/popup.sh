#!/usr/bin/env bash
# Popup benchmark on the built pendra under a private X server: (a) time to interactive, from
# spawn to the page's `popup-interactive` marker, median of 10 warm runs, against a bare page in
# the same shell plus the popup's 300 ms loading state; (b) answering with a 10 MB pasted image,
# from the send click to the stdout line.
set -euo pipefail
cd "$(dirname "$0")/.."
export TV_BUILD_DIR="$(cd "${TV_BUILD_DIR:-build/default}" && pwd)"
exec node bench/popup-bench.mjs
