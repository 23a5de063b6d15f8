#!/bin/sh
# Lints the GNOME Shell extension with Debian's eslint; skipped (77) where it is not installed.
folder="$1/PlatformKitLinux/gnome"
command -v eslint >/dev/null 2>&1 || { echo "eslint is not installed (Debian package eslint)."; exit 77; }
cd "$folder" || exit 1
# Debian's eslint finds its modules there; a Node.js from elsewhere does not look by itself.
NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH} exec eslint --no-eslintrc -c eslint.json -f unix extension/extension.js
