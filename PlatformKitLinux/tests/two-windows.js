// Two windows of one program, for the KWin tests: the second shows once the desktop made the
// first active, and each line printed names the window the desktop just made active
// ("active: first"), so a test waits for the desktop's word instead of a time.
/* global print */
"use strict";

imports.gi.versions.Gtk = "3.0";
const {Gtk} = imports.gi;

Gtk.init(null);
const windows = ["first", "second"].map(name => {
    const window = new Gtk.Window({title: `Pellory ${name}`, default_width: 400, default_height: 300});
    window.connect("notify::is-active", () => {
        if (!window.is_active) return;
        print(`active: ${name}`);
        if (name === "first" && !windows[1].visible) windows[1].show_all();
    });
    window.connect("destroy", () => Gtk.main_quit());
    return window;
});
windows[0].show_all();
Gtk.main();
