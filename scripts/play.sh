#!/usr/bin/env bash
# Builds everything (installing what is missing) and starts the program from its program folder.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
exec build/app/VellumoorRecomp "$@"
