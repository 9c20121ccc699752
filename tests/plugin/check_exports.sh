#!/usr/bin/env bash
# The plug-in module's dynamic symbol table defines REALPluginMain and nothing else.
set -euo pipefail
defined="$(nm -D --defined-only "$1" | awk '{print $3}' | sort)"
if [[ "$defined" != "REALPluginMain" ]]; then
  echo "exported symbols of $1:"
  echo "$defined"
  exit 1
fi
echo "only REALPluginMain is exported"
