#!/bin/sh
# Runs textmate_scopes_test.js with the packages that package-lock.json pins, installed by
# "npm ci" in this folder; exit status 77 (skipped) where node or those packages are missing.
# $1 is the source tree.
here=$1/tests/editors
if ! command -v node >/dev/null; then
    echo "node not found: the TextMate grammar test is skipped (Debian's nodejs and npm install it)"
    exit 77
fi
if [ ! -d "$here/node_modules/vscode-textmate" ]; then
    echo "vscode-textmate not installed: the TextMate grammar test is skipped (npm ci in $here installs it)"
    exit 77
fi
exec node "$here/textmate_scopes_test.js" "$1"
