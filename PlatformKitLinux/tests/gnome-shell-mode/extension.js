'use strict';
// For Pellory's tests only, installed in their private GNOME Shell sessions: the headless shell
// cannot lock its screen (it needs the display manager), so this puts the shell in the mode a
// test asks for (the lock screen's, say) the way the lock screen does, with a modal grab, and
// tells of each key that reaches it there: a key the shell's key bindings took never comes. It
// also moves, clicks and scrolls a pointer of the shell's own (a virtual device), as a user's mouse
// would, tells what an item of the top bar shows, and takes pictures of the screen.

const {Clutter, Gio, GLib, Shell, St} = imports.gi;
const Main = imports.ui.main;
const PopupMenu = imports.ui.popupMenu;

const BUS_NAME = 'com.veskor.pellory.TestShellMode';
const OBJECT_PATH = '/com/veskor/pellory/TestShellMode';
const XML = `<node><interface name="${BUS_NAME}">
  <method name="Enter"><arg name="mode" type="u" direction="in"/></method>
  <method name="Leave"/>
  <signal name="KeyPressed"><arg name="keyval" type="u"/></signal>
  <method name="PointerMove"><arg name="x" type="d" direction="in"/><arg name="y" type="d" direction="in"/></method>
  <method name="PointerButton"><arg name="pressed" type="b" direction="in"/></method>
  <method name="PointerScroll"><arg name="steps" type="i" direction="in"/></method>
  <method name="StatusItem"><arg name="role" type="s" direction="in"/><arg name="json" type="s" direction="out"/></method>
  <method name="Screenshot"><arg name="path" type="s" direction="in"/></method>
  <method name="Pointer"><arg name="json" type="s" direction="out"/></method>
</interface></node>`;

// Where an actor lies on the screens, [x, y, width, height]; zeros while not laid out.
function box(actor) {
    const [x, y] = actor.get_transformed_position();
    const [width, height] = actor.get_transformed_size();
    return [x, y, width, height].map(v => Number.isFinite(v) ? Math.round(v) : 0);
}

// The menu items under an actor as the shell shows them, in order, a submenu's after it, however
// deep sections and scroll views hold them.
function entries(actor) {
    return actor.get_children().flatMap(child => {
        if (!(child instanceof PopupMenu.PopupBaseMenuItem))
            return entries(child);
        const kind = child instanceof PopupMenu.PopupSeparatorMenuItem ? 'separator'
            : child instanceof PopupMenu.PopupSubMenuMenuItem ? 'submenu' : 'item';
        return [{kind, label: child.label ? child.label.text : '', sensitive: child.sensitive,
            checked: child._ornament === PopupMenu.Ornament.CHECK, focused: child.has_key_focus(), box: box(child)}];
    });
}

// Whether a submenu under an actor is still unfolding or folding: the shell eases its height, and
// the entries in it stand where they will be while it is still clipped short of them.
function unfolding(actor) {
    return actor.get_children().some(child => child.get_transition('height') !== null || unfolding(child));
}

class Extension {
    enable() {
        this._dbus = Gio.DBusExportedObject.wrapJSObject(XML, this);
        this._dbus.export(Gio.DBus.session, OBJECT_PATH);
        this._pointer = Clutter.get_default_backend().get_default_seat()
            .create_virtual_device(Clutter.InputDeviceType.POINTER_DEVICE);
        this._name = Gio.bus_own_name(Gio.BusType.SESSION, BUS_NAME, Gio.BusNameOwnerFlags.NONE, null, null, null);
    }

    disable() {
        this.Leave();
        this._pointer = null;
        Gio.bus_unown_name(this._name);
        this._dbus.unexport();
    }

    Enter(mode) {
        this.Leave();
        this._actor = new St.Widget({reactive: true, can_focus: true, width: 1, height: 1});
        Main.uiGroup.add_actor(this._actor);
        this._actor.connect('key-press-event', (actor, event) => {
            this._dbus.emit_signal('KeyPressed', new GLib.Variant('(u)', [event.get_key_symbol()]));
            return Clutter.EVENT_STOP;
        });
        this._grab = Main.pushModal(this._actor, {actionMode: mode});
        this._actor.grab_key_focus();
    }

    PointerMove(x, y) {
        this._pointer.notify_absolute_motion(GLib.get_monotonic_time(), x, y);
    }

    // The wheel turned by steps, down for positive ones, up for negative.
    PointerScroll(steps) {
        const direction = steps > 0 ? Clutter.ScrollDirection.DOWN : Clutter.ScrollDirection.UP;
        for (let i = 0; i < Math.abs(steps); ++i)
            this._pointer.notify_discrete_scroll(GLib.get_monotonic_time(), direction, Clutter.ScrollSource.WHEEL);
    }

    PointerButton(pressed) {
        this._pointer.notify_button(GLib.get_monotonic_time(), Clutter.BUTTON_PRIMARY,
            pressed ? Clutter.ButtonState.PRESSED : Clutter.ButtonState.RELEASED);
    }

    // The top bar's item of this role: whether it is in the bar, where, whether its menu is open
    // and still sliding (an entry is where it shows only once it has stopped), where the menu and
    // the part of it that shows entries lie, the primary monitor's work area,
    // the text beside its icon and its menu's entries; {} when there is none.
    StatusItem(role) {
        const button = Main.panel.statusArea[role];
        if (!button)
            return '{}';
        const label = button.get_child_at_index(0).get_children().find(child => child.text !== undefined);
        const area = Main.layoutManager.getWorkAreaForMonitor(Main.layoutManager.primaryIndex);
        return JSON.stringify({inBar: Main.panel.contains(button), box: box(button), open: button.menu.isOpen,
            moving: ['opacity', 'translation-x', 'translation-y'].some(p => button.menu.actor.get_transition(p) !== null) ||
                unfolding(button.menu.box),
            menu: box(button.menu.actor), shown: box(button.menu.box),
            workArea: [area.x, area.y, area.width, area.height],
            text: label && label.visible ? label.text : '', entries: entries(button.menu.box)});
    }

    // Where the shell has the pointer, the modifiers held, the actor that would take a click
    // there, the focused window's title, how many modal grabs stand, whether the overview
    // shows and the window grab under way (0 for none): what a test that pressed there needs to
    // tell why nothing happened, or to wait for the move it began.
    Pointer() {
        const [x, y, modifiers] = global.get_pointer();
        const actor = global.stage.get_actor_at_pos(Clutter.PickMode.REACTIVE, x, y);
        const focus = global.display.focus_window;
        return JSON.stringify({at: [x, y], modifiers,
            actor: actor ? `${actor.constructor.name} ${actor.name || ''}`.trim() : null,
            focus: focus ? focus.get_title() : null, modal: Main.modalCount, overview: Main.overview.visible,
            grab: global.display.get_grab_op ? global.display.get_grab_op() : -1});
    }

    // The whole screen as the shell draws it, a PNG file at `path`, answered once written.
    ScreenshotAsync([path], invocation) {
        const fail = error => invocation.return_error_literal(Gio.DBusError, Gio.DBusError.FAILED,
            `The shell took no picture: ${error.message}`);
        try {
            const stream = Gio.File.new_for_path(path).replace(null, false, Gio.FileCreateFlags.NONE, null);
            new Shell.Screenshot().screenshot(false, stream, (shooter, result) => {
                try {
                    shooter.screenshot_finish(result);
                    stream.close(null);
                    invocation.return_value(null);
                } catch (error) {
                    fail(error);
                }
            });
        } catch (error) {
            fail(error);
        }
    }

    Leave() {
        if (!this._actor)
            return;
        Main.popModal(this._grab);
        this._actor.destroy();
        this._actor = null;
    }
}

// eslint-disable-next-line no-unused-vars
function init() {
    return new Extension();
}
