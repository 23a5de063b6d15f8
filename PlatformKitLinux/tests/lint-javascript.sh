#!/bin/sh
# Lints JavaScript the desktop runs for us (KWin's scripts, the GNOME Shell extension) with Debian's
# eslint: a wrong name only shows when the desktop runs the script. Skipped (77) where eslint is
# not installed. Arguments: the folder, its eslint configuration, then the files.
folder=$1 config=$2
shift 2
command -v eslint >/dev/null 2>&1 || { echo "eslint is not installed (Debian package eslint)."; exit 77; }
cd "$folder" || exit 1
# Debian's eslint finds its modules there; a Node.js from elsewhere does not look by itself.
NODE_PATH=/usr/share/nodejs:/usr/lib/nodejs${NODE_PATH:+:$NODE_PATH} exec eslint --no-eslintrc -c "$config" -f unix "$@"
