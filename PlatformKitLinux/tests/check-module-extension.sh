#!/bin/sh
# Runs the module form of the GNOME Shell extension in gjs on a private session bus (see
# gjs/check-module-extension.js). Skipped (77) where gjs or dbus-run-session is not installed.
# Arguments: the built extension's folder, the folder of the check and its stand-ins.
command -v gjs >/dev/null 2>&1 || { echo "gjs is not installed (Debian package gjs)."; exit 77; }
command -v dbus-run-session >/dev/null 2>&1 || { echo "dbus-run-session is not installed (Debian package dbus-daemon)."; exit 77; }
exec dbus-run-session -- gjs -m "$2/check-module-extension.js" "$1"
