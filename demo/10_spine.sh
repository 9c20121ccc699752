#!/usr/bin/env bash
# The plug-in as a host sees it: version, registrations, a few small methods.
set -euo pipefail
rbhost="$BUILD/host/rbhost"
echo "### rbhost list  (what the host receives from REALPluginMain)"
"$rbhost" list | head -8
echo "    ..."
"$rbhost" list | tail -n 2
echo
echo "### rbhost call RBSha1 abc"
"$rbhost" call RBSha1 abc
echo "### rbhost call RBHexadecimal 'Zoé'  (Windows-1252 bytes)"
"$rbhost" call RBHexadecimal "$(printf 'Zo\xe9')"
echo "### rbhost call RBSignInit  (a fixed answer; a negative result makes rbhost exit 1)"
"$rbhost" call RBSignInit || echo "    exit status $?"
echo
