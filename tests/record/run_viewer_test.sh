#!/usr/bin/env bash
# The viewer's browser test: writes a small recording with the engine, then
# plays it in headless Chromium through scripts/view.
#
#   run_viewer_test.sh RECORD_FIXTURE [--fps BIG.zrec]
set -euo pipefail
fixture=$1
shift
root="$(cd "$(dirname "$0")/../.." && pwd)"
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  echo "FAILED: node and npm are missing (scripts/setup installs them)" >&2
  exit 1
fi
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
"$fixture" "$out/small.zrec" "$out/last.json"
"$root/scripts/viewer-deps"
node "$root/viewer/test/viewer.test.mjs" "$out/small.zrec" "$out/last.json" "$@"
