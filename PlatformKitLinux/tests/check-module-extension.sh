#!/bin/sh
# Runs the module form of the GNOME Shell extension in gjs on a private session bus (see
# gjs/check-module-extension.js). As root it runs as the user nobody, as the shell would run as the
# session's user: root is let in by the extension whatever it runs, so only another user shows
# that the extension tells its program from others. Skipped (77) where gjs or dbus-run-session is
# not installed. Arguments: the built extension's folder, the folder of the check and its stand-ins.
command -v gjs >/dev/null 2>&1 || { echo "gjs is not installed (Debian package gjs)."; exit 77; }
command -v dbus-run-session >/dev/null 2>&1 || { echo "dbus-run-session is not installed (Debian package dbus-daemon)."; exit 77; }
if [ "$(id -u)" = 0 ]; then
    command -v setpriv >/dev/null 2>&1 || { echo "setpriv is not installed (Debian package util-linux)."; exit 77; }
    exec setpriv --reuid=65534 --regid=65534 --clear-groups env HOME=/nonexistent \
        dbus-run-session -- gjs -m "$2/check-module-extension.js" "$1"
fi
exec dbus-run-session -- gjs -m "$2/check-module-extension.js" "$1"
