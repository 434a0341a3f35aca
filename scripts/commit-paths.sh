#!/usr/bin/env bash
# Commits only the given paths, retrying while another commit holds the index.
# Usage: scripts/commit-paths.sh "message" path...
set -u
msg=$1; shift
for _ in $(seq 60); do
  if git add -A -- "$@" 2>/dev/null && git commit -q -m "$msg" -- "$@"; then exit 0; fi
  [ -e "$(git rev-parse --git-dir)/index.lock" ] || { git status --short -- "$@"; exit 1; }
  sleep 1
done
echo "commit-paths: index stayed locked" >&2; exit 1
