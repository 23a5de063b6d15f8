#!/bin/sh
# Lints KWin's scripts: undefined names and unused ones are errors, as KWin only finds them when a
# script runs. Skipped (77) where eslint is not installed.
folder=$1
command -v eslint >/dev/null 2>&1 || { echo "eslint is not installed (Debian package eslint)."; exit 77; }
export NODE_PATH=/usr/share/nodejs:/usr/lib/nodejs
cd "$folder" || exit 1
exec eslint --no-eslintrc --env es2020 --parser-options=ecmaVersion:2020 -f unix \
    --rule '{"no-undef": "error", "no-unused-vars": "error", "strict": ["error", "global"], "eqeqeq": "error"}' \
    shared.js command.js watch.js
