// What both forms of the extension share: the shell's answers to the program's questions. The build
// puts it inside each form, after that form's imports of Clutter, Gio, GLib, Meta, Shell, St, Main,
// PanelMenu, PopupMenu and KeyboardManager.

const VERSION = 9;
const BUS_NAME = 'com.veskor.pellory.GnomeShell';
const OBJECT_PATH = '/com/veskor/pellory/GnomeShell';
const ERROR = 'com.veskor.pellory.GnomeShell.Error';
const ACCESS_DENIED = 'org.freedesktop.DBus.Error.AccessDenied';
// On the bus, where the program learns the address of the connections the interface is served on.
const DOOR = 'com.veskor.pellory.GnomeShellDoor';
// The folder of the runtime folder the extension listens in.
const SOCKET_FOLDER = 'pellory-shell';
// The file beside the extension that names the program it serves (the install writes it).
const PROGRAM_FILE = 'program';
// The program refuses more than this, so reading more would only hold the shell up.
const TRANSFER_LIMIT = 1 << 20;
const TRANSFER_MILLISECONDS = 2000;
// The forms text comes in, the preferred first.
const TEXT_TYPES = ['text/plain;charset=utf-8', 'UTF8_STRING', 'text/plain', 'STRING', 'TEXT'];
// What the program's concealed copy answers for each marker.
const MARKERS = new Map([['org.nspasteboard.ConcealedType', ''], ['x-kde-passwordManagerHint', 'secret']]);
// A marker's value is a word: a longer one is no marker, and is reported as unreadable.
const MARKER_LIMIT = 64;
// TypeKey's modifier bits and the left-hand keys (the kernel's codes) that make them.
const MODIFIER_KEYS = [[1, 42], [2, 29], [4, 56], [8, 125]];
// How often a wait for the user to let go of modifiers looks again (the shell signals no change of
// the modifiers held), and how long one may wait at most.
const MODIFIER_LOOK_MILLISECONDS = 10;
const MODIFIER_WAIT_LIMIT = 10000;
// How long a key going down waits for another keyboard to let go of a modifier it must not carry:
// the program waited for the shortcut's already, so this is one pressed again meanwhile.
const KEYSTROKE_WAIT_MILLISECONDS = 3000;
// How long a modifier the program's keyboard let go of may still show as held: the shell takes a
// device's keys on a thread of its own.
const SETTLE_MILLISECONDS = 100;
// The kernel's key codes end below this.
const KEY_LIMIT = 0x300;

// The modes the shell's own application shortcuts work in: never the lock screen, the unlock
// dialog or the login screen, where a shortcut must not open or quit anything.
function shortcutModes() {
    return Shell.ActionMode.NORMAL | Shell.ActionMode.OVERVIEW;
}

function origin() {
    const primary = global.display.get_monitor_geometry(global.display.get_primary_monitor());
    return [primary.x, primary.y];
}

function rect(r) {
    const [x, y] = origin();
    return [r.x - x, r.y - y, r.width, r.height];
}

function appId(window) {
    const app = window ? Shell.WindowTracker.get_default().get_window_app(window) : null;
    return app && !app.is_window_backed() ? app.get_id() : '';
}

// Monitor indices as Monitors() lists them: the primary first.
function monitorOrder() {
    const display = global.display;
    const primary = display.get_primary_monitor();
    return [primary, ...[...Array(display.get_n_monitors()).keys()].filter(i => i !== primary)];
}

// Most recently used first, every workspace.
function windows() {
    return global.display.get_tab_list(Meta.TabList.NORMAL_ALL, null);
}

function find(id) {
    const window = windows().find(w => w.get_id() === id);
    if (!window)
        throw new GLib.Error(Gio.DBusError, Gio.DBusError.INVALID_ARGS, `There is no window ${id}.`);
    return window;
}

// How long an activation waits for the window to take the focus.
const ACTIVATION_MILLISECONDS = 2000;

// Activates `window` and tells `done` whether it took the focus, at once where it did and at the
// latest after the bound; false where there is no window.
// TypeKey's bits of the modifiers every keyboard of the seat holds together now.
function heldModifiers() {
    const [, , mods] = global.get_pointer();
    const M = Clutter.ModifierType;
    return (mods & M.SHIFT_MASK ? 1 : 0) | (mods & M.CONTROL_MASK ? 2 : 0) | (mods & M.MOD1_MASK ? 4 : 0) |
        (mods & (M.SUPER_MASK | M.MOD4_MASK) ? 8 : 0);
}

// Hands `done` the window of process `pid` titled `title` once the shell shows it (within the
// activation's time), else null.
function awaitOwnWindow(pid, title, done) {
    const ours = w => w.get_pid() === pid && w.get_title() === title;
    const shown = windows().find(ours);
    if (shown) {
        done(shown);
        return;
    }
    const display = global.display;
    const watched = new Map();
    let created = 0;
    let timer = 0;
    const finish = window => {
        display.disconnect(created);
        for (const [w, handlers] of watched)
            handlers.forEach(handler => w.disconnect(handler));
        watched.clear();
        if (timer)
            GLib.source_remove(timer);
        timer = 0;
        done(window);
    };
    const shownOnce = new Set();
    const look = w => {
        if (ours(w) && shownOnce.has(w))
            finish(w);
    };
    created = display.connect('window-created', (d, w) => {
        if (w.get_pid() !== pid || watched.has(w))
            return;
        watched.set(w, [
            w.connect('shown', () => {
                shownOnce.add(w);
                look(w);
            }),
            w.connect('notify::title', () => look(w)),
        ]);
    });
    timer = GLib.timeout_add(GLib.PRIORITY_DEFAULT, ACTIVATION_MILLISECONDS, () => {
        timer = 0;
        finish(windows().find(ours) || null);
        return GLib.SOURCE_REMOVE;
    });
}

function activateAndWait(window, done) {
    if (!window) {
        done(false);
        return;
    }
    const display = global.display;
    let signal = 0;
    let timer = 0;
    const finish = activated => {
        if (signal)
            display.disconnect(signal);
        if (timer)
            GLib.source_remove(timer);
        signal = timer = 0;
        done(activated);
    };
    Main.activateWindow(window);
    if (display.focus_window === window) {
        finish(true);
        return;
    }
    signal = display.connect('notify::focus-window', () => {
        if (display.focus_window === window)
            finish(true);
    });
    timer = GLib.timeout_add(GLib.PRIORITY_DEFAULT, ACTIVATION_MILLISECONDS, () => {
        timer = 0;
        finish(display.focus_window === window);
        return GLib.SOURCE_REMOVE;
    });
}

// Reads one type of a selection into a D-Bus answer, within the size and time the program takes.
// `limit`: the most bytes worth reading; with `strict`, a longer answer is an error, not cut.
function transfer(selectionType, type, invocation, answer, limit = TRANSFER_LIMIT, strict = false) {
    const stream = Gio.MemoryOutputStream.new_resizable();
    const cancellable = new Gio.Cancellable();
    // The holder may never answer, and the transfer may never end: the caller hears at the bound.
    let answered = false;
    const fail = (name, sentence) => {
        if (answered)
            return;
        answered = true;
        invocation.return_dbus_error(`${ERROR}.${name}`, sentence);
    };
    let timer = GLib.timeout_add(GLib.PRIORITY_DEFAULT, TRANSFER_MILLISECONDS, () => {
        timer = 0;
        cancellable.cancel();
        fail('TimedOut', `The clipboard's holder did not send ${type} within ${TRANSFER_MILLISECONDS / 1000} seconds.`);
        return GLib.SOURCE_REMOVE;
    });
    global.display.get_selection().transfer_async(selectionType, type, limit + 1, stream, cancellable,
        (selection, result) => {
            if (timer)
                GLib.source_remove(timer);
            timer = 0;
            let bytes;
            try {
                selection.transfer_finish(result);
                stream.close(null);
                bytes = stream.steal_as_bytes().toArray();
            } catch (e) {
                fail('Unreadable', `The clipboard's holder did not send ${type}: ${e.message}`);
                return;
            }
            if (strict && bytes.length > limit) {
                fail('Unreadable', `The clipboard's ${type} holds more than ${limit} bytes, more than its holder may send.`);
                return;
            }
            if (answered)
                return;
            answered = true;
            invocation.return_value(answer(bytes));
        });
}

function identityOf(info) {
    return `${info.get_attribute_uint32('unix::device')}:${info.get_attribute_uint64('unix::inode')}`;
}

// Calls `done` with a file's identity, device and inode, following links (so /proc/<pid>/exe
// names what the process runs even once that path was replaced), or null when it cannot be read.
function fileIdentity(path, done) {
    Gio.File.new_for_path(path).query_info_async('unix::device,unix::inode', Gio.FileQueryInfoFlags.NONE,
        GLib.PRIORITY_DEFAULT, null, (file, result) => {
            let identity = null;
            try {
                identity = identityOf(file.query_info_finish(result));
            } catch (e) {
                identity = null;
            }
            done(identity);
        });
}

// The same at once, for /proc, which is never on a disk.
function fileIdentityNow(path) {
    try {
        return identityOf(Gio.File.new_for_path(path).query_info('unix::device,unix::inode',
            Gio.FileQueryInfoFlags.NONE, null));
    } catch (e) {
        return null;
    }
}

// When the process started (the 22nd field of /proc/<pid>/stat), which tells it from a later
// process of the same number; null when there is none.
function startTime(pid) {
    if (pid <= 0)
        return null;
    try {
        const [, bytes] = GLib.file_get_contents(`/proc/${pid}/stat`);
        const stat = new TextDecoder().decode(bytes);
        return stat.slice(stat.lastIndexOf(')') + 2).split(' ')[19] ?? null;
    } catch (e) {
        return null;
    }
}

// Listens for the program in a folder of the runtime folder that only the session's user may
// enter (root aside), and hands each connection to `accept`. Never an abstract socket: any
// program in the network namespace, sandboxed ones too, could reach one.
function listen(accept) {
    const folder = Gio.File.new_for_path(GLib.build_filenamev([GLib.get_user_runtime_dir(), SOCKET_FOLDER]));
    try {
        folder.make_directory(null);
    } catch (e) {
        if (!e.matches(Gio.IOErrorEnum, Gio.IOErrorEnum.EXISTS))
            throw e;
    }
    const info = folder.query_info('standard::type,unix::uid', Gio.FileQueryInfoFlags.NOFOLLOW_SYMLINKS, null);
    if (info.get_file_type() !== Gio.FileType.DIRECTORY ||
        info.get_attribute_uint32('unix::uid') !== new Gio.Credentials().get_unix_user())
        throw new Error(`${folder.get_path()} is not a folder of the session user's own`);
    folder.set_attribute_uint32('unix::mode', 0o700, Gio.FileQueryInfoFlags.NOFOLLOW_SYMLINKS, null);
    const server = Gio.DBusServer.new_sync(`unix:dir=${Gio.dbus_address_escape_value(folder.get_path())}`,
        Gio.DBusServerFlags.NONE, Gio.dbus_generate_guid(), null, null);
    server.connect('new-connection', (s, connection) => accept(connection));
    server.start();
    return server;
}

// Pellory's panels (a toast, the note under the tray, the selection bar and its answer, the snap
// preview): windows of the program's own that it names by title before it shows them. The shell
// gives clients no layer of panels, so this places each on the monitor the program names (the
// primary one where it names none) by its edges, as the program asks, keeps it above other
// windows on every workspace, and gives the focus back to the window that had it whenever a panel
// takes it on showing (or at all, for a panel the user never types in). A window counts only when
// its process is the caller's own, a caller the gate let in, and that caller named its title: no
// other program moves or keeps any window through it.
const PANEL_EDGES = {top: 1, bottom: 2, left: 4, right: 8};
// Titles are short names; a caller keeps a few panels at most.
const PANEL_TITLE_LIMIT = 128;
const PANEL_LIMIT = 16;

// The monitor whose frame is `output` (x, y, width, height), else the one holding its centre; the
// primary one for an empty frame or one no monitor holds.
function monitorOf([x, y, width, height]) {
    const display = global.display;
    const primary = display.get_primary_monitor();
    if (width <= 0 || height <= 0)
        return primary;
    const frames = [...Array(display.get_n_monitors()).keys()]
        .map(index => [index, display.get_monitor_geometry(index)]);
    const same = frames.find(([, f]) => f.x === x && f.y === y && f.width === width && f.height === height);
    if (same)
        return same[0];
    const cx = x + width / 2, cy = y + height / 2;
    const holding = frames.find(([, f]) => cx >= f.x && cx < f.x + f.width && cy >= f.y && cy < f.y + f.height);
    return holding ? holding[0] : primary;
}

class Panels {
    // `emit(name, signature, values, to)`: sends a signal to one client.
    constructor(emit) {
        this._emit = emit;
        // Per caller's connection: its process and its panels by title.
        this._callers = new Map();
        // Per panel window: the panel its caller named, and whether it has shown.
        this._windows = new Map();
        // Every window of a caller, watched until it goes, with the handlers on it.
        this._watched = new Map();
        // The last window with the focus that is no panel.
        this._focused = null;
    }

    // Connects before the service's own focus handler, so a panel's focus is given back before
    // anyone hears of it.
    start() {
        const display = global.display;
        this._focused = display.focus_window;
        this._created = display.connect('window-created', (d, window) => this._consider(window));
        this._focus = display.connect('notify::focus-window', () => this._keepFocus());
        this._areas = display.connect('workareas-changed', () => this._placeAll());
    }

    stop() {
        const display = global.display;
        display.disconnect(this._created);
        display.disconnect(this._focus);
        display.disconnect(this._areas);
        for (const window of [...this._watched.keys()])
            this._release(window);
        this._callers.clear();
        this._focused = null;
    }

    // The caller (let in by the gate) names a panel: its title, the edges it stands by (the
    // PANEL_EDGES bits) at `margins` (top, right, bottom, left) from the edges of the monitor whose
    // frame is `output`, or from its work area's unless `overBars`, and whether it may keep the
    // focus the user gives it.
    PlacePanelAsync([title, anchor, margins, overBars, keyboard, output], invocation) {
        if (title.length === 0 || title.length > PANEL_TITLE_LIMIT || anchor < 0 || anchor > 15) {
            invocation.return_dbus_error('org.freedesktop.DBus.Error.InvalidArgs',
                `A panel's title has 1 to ${PANEL_TITLE_LIMIT} characters and its edges are a sum of 1, 2, 4 and 8.`);
            return;
        }
        const client = invocation.get_connection();
        const caller = this._callerOf(client);
        if (!caller.panels.has(title) && caller.panels.size >= PANEL_LIMIT) {
            invocation.return_dbus_error(`${ERROR}.Failed`, `A program may name at most ${PANEL_LIMIT} panels.`);
            return;
        }
        caller.panels.set(title, {title, anchor, margins, overBars, keyboard, output, client});
        for (const window of global.display.list_all_windows())
            this._consider(window);
        for (const window of this._watched.keys()) {
            if (window.get_pid() === caller.pid && window.get_title() === title)
                this._adopt(window);
        }
        invocation.return_value(null);
    }

    // The caller's record, made on its first call: its process as its connection's credentials say.
    _callerOf(client) {
        let caller = this._callers.get(client);
        if (!caller) {
            caller = {pid: client.get_peer_credentials().get_unix_pid(), panels: new Map()};
            this._callers.set(client, caller);
        }
        return caller;
    }

    // The caller left: its panels are windows like any other again.
    forget(client) {
        if (!this._callers.delete(client))
            return;
        for (const [window, panel] of [...this._windows]) {
            if (panel.client === client)
                this._release(window);
        }
    }

    // The panel `window` is, when its process named its title; null for every other window.
    _panelOf(window) {
        const pid = window.get_pid();
        const title = window.get_title();
        for (const caller of this._callers.values()) {
            if (caller.pid === pid && caller.panels.has(title))
                return {...caller.panels.get(title), pid};
        }
        return null;
    }

    // A window of a caller is watched until it is gone: its title comes after it is made, and a
    // panel is placed once it has one and again as its size changes.
    _consider(window) {
        if (this._watched.has(window))
            return;
        const pid = window.get_pid();
        if (![...this._callers.values()].some(caller => caller.pid === pid))
            return;
        const signals = [
            window.connect('notify::title', () => this._adopt(window)),
            window.connect('size-changed', () => this._place(window)),
            window.connect('position-changed', () => this._tell(window)),
            window.connect('shown', () => this._shown(window)),
            window.connect('unmanaged', () => this._release(window)),
        ];
        this._watched.set(window, signals);
        this._adopt(window);
    }

    _adopt(window) {
        const panel = this._panelOf(window);
        if (!panel) {
            this._windows.delete(window);
            return;
        }
        const known = this._windows.get(window);
        this._windows.set(window, {...panel, shown: known ? known.shown : false});
        window.make_above();
        window.stick();
        this._place(window);
        // Named only once it showed (the program's call came late): the focus it took goes back.
        if (!known && global.display.focus_window === window)
            this._keepFocus();
    }

    _shown(window) {
        const panel = this._windows.get(window);
        if (!panel)
            return;
        panel.shown = true;
        this._place(window);
    }

    _release(window) {
        const signals = this._watched.get(window);
        if (signals)
            signals.forEach(signal => window.disconnect(signal));
        this._watched.delete(window);
        this._windows.delete(window);
    }

    _placeAll() {
        for (const window of this._windows.keys())
            this._place(window);
    }

    // Where the panel's top-left stands: its edges' distances from its monitor's (or its work
    // area's).
    _target(window, panel) {
        const display = global.display;
        const monitor = monitorOf(panel.output);
        const area = panel.overBars ? display.get_monitor_geometry(monitor)
            : global.workspace_manager.get_active_workspace().get_work_area_for_monitor(monitor);
        const frame = window.get_frame_rect();
        const [top, right, bottom, left] = panel.margins;
        const byRight = (panel.anchor & PANEL_EDGES.right) !== 0 && (panel.anchor & PANEL_EDGES.left) === 0;
        const byBottom = (panel.anchor & PANEL_EDGES.bottom) !== 0 && (panel.anchor & PANEL_EDGES.top) === 0;
        return [byRight ? area.x + area.width - right - frame.width : area.x + left,
            byBottom ? area.y + area.height - bottom - frame.height : area.y + top];
    }

    _place(window) {
        const panel = this._windows.get(window);
        if (!panel)
            return;
        const [x, y] = this._target(window, panel);
        const frame = window.get_frame_rect();
        if (frame.x !== x || frame.y !== y)
            window.move_frame(false, x, y);
        this._tell(window);
    }

    // Where a shown panel stands, told once it stands where it was placed: the shell may make a
    // move later (after the client's answer to a resize), and its position-changed comes then.
    _tell(window) {
        const panel = this._windows.get(window);
        if (!panel || !panel.shown)
            return;
        const frame = window.get_frame_rect();
        const [x, y] = this._target(window, panel);
        const placed = rect(frame);
        if (frame.x !== x || frame.y !== y || placed.join() === panel.told)
            return;
        panel.told = placed.join();
        this._emit('PanelPlaced', '(s(iiii))', [panel.title, placed], panel.client);
    }

    // A panel that took the focus gives it back to the window that had it: on showing always,
    // and at any time for a panel the user never types in.
    _keepFocus() {
        const display = global.display;
        const focused = display.focus_window;
        const panel = focused ? this._windows.get(focused) : null;
        if (!panel) {
            this._focused = focused;
            return;
        }
        if (panel.keyboard && panel.shown)
            return;
        const back = this._focused;
        const time = display.get_current_time_roundtrip();
        if (back && back !== focused && display.list_all_windows().includes(back))
            back.focus(time);
        else
            display.unset_input_focus(time);
    }
}

// The program's item in the top bar. GNOME Shell shows no other program's status item by itself,
// so the extension draws the program's: its icon, its text and its menu as the program sends
// them, and tells the program the entry the user chose; the program runs it.
const INDICATOR_ROLE = 'pellory@veskor.com';
// The program names only its own icons, from the icon theme.
const INDICATOR_ICON_PREFIX = 'com.veskor.pellory';
const INDICATOR_ICON = 'com.veskor.pellory-gestures-symbolic';
const INDICATOR_KINDS = ['item', 'check', 'separator', 'submenu'];
// More entries than any menu holds would only hold the shell up.
const INDICATOR_ENTRY_LIMIT = 1000;
// The program's dimmed label, while its shortcuts and gestures are off.
const INDICATOR_DIMMED_OPACITY = 115;

function invalid(sentence) {
    return new GLib.Error(Gio.DBusError, Gio.DBusError.INVALID_ARGS, sentence);
}

// The entries as objects, each under the top level (0) or a submenu listed before it; throws the
// sentence that says what is wrong.
function indicatorEntries(icon, entries) {
    if (icon !== '' && !icon.startsWith(INDICATOR_ICON_PREFIX))
        throw invalid(`The icon ${icon} is not one of Pellory's.`);
    if (entries.length > INDICATOR_ENTRY_LIMIT)
        throw invalid(`The menu has ${entries.length} entries, more than the ${INDICATOR_ENTRY_LIMIT} the top bar shows.`);
    const submenus = new Set([0]);
    const ids = new Set();
    return entries.map(([id, parent, kind, label, enabled, checked]) => {
        if (id <= 0 || ids.has(id))
            throw invalid(`The menu's entry ${id} is not a new positive number.`);
        if (!INDICATOR_KINDS.includes(kind))
            throw invalid(`The menu's entry ${id} is of the kind "${kind}", which is not ${INDICATOR_KINDS.join(', ')}.`);
        if (!submenus.has(parent))
            throw invalid(`The menu's entry ${id} lies under ${parent}, which is no submenu listed before it.`);
        ids.add(id);
        if (kind === 'submenu')
            submenus.add(id);
        return {id, parent, kind, label, enabled, checked};
    });
}

// A section of `menu` whose entries scroll: the top bar's button caps its menu at the work area's
// height as it opens, and a list longer than that scrolls inside it instead of running off the
// screen, as the shell's own long menus do.
function scrollingSection(menu) {
    const section = new PopupMenu.PopupMenuSection();
    const view = new St.ScrollView({
        style_class: 'vfade',
        hscrollbar_policy: St.PolicyType.NEVER,
        vscrollbar_policy: St.PolicyType.AUTOMATIC,
    });
    // Added as a section first, so its entries close the menu and open with it; then moved into
    // the scroll view, which stands for it among the menu's children (an empty menu stays shut).
    menu.addMenuItem(section);
    menu.box.remove_child(section.actor);
    view.add_actor(section.actor);
    view._delegate = section;
    menu.box.add_child(view);
    return section;
}

// What an entry of the menu says, `row` being its {id, item}: its label, its tick, whether it
// can be chosen, and the id a choice of it is told by.
function dress(row, entry) {
    const item = row.item;
    row.id = entry.id;
    if (item.label.text !== entry.label)
        item.label.text = entry.label;
    if (entry.kind === 'check')
        item.setOrnament(entry.checked ? PopupMenu.Ornament.CHECK : PopupMenu.Ornament.NONE);
    item.setSensitive(entry.enabled);
}

class Indicator {
    // `activated(id)`: the user chose an entry; `opening()`: the menu opens, and may be sent again.
    constructor(activated, opening) {
        this._activated = activated;
        this._button = new PanelMenu.Button(0.0, 'Pellory', false);
        const box = new St.BoxLayout({style_class: 'panel-status-menu-box'});
        this._icon = new St.Icon({style_class: 'system-status-icon', gicon: new Gio.ThemedIcon({name: INDICATOR_ICON})});
        this._label = new St.Label({y_align: Clutter.ActorAlign.CENTER, visible: false});
        box.add_child(this._icon);
        box.add_child(this._label);
        this._button.add_child(box);
        this._entriesSection = scrollingSection(this._button.menu);
        // {id, item} of each entry, in the order shown.
        this._shown = [];
        this._button.menu.connect('open-state-changed', (menu, open) => {
            if (open)
                opening();
        });
        Main.panel.addToStatusArea(INDICATOR_ROLE, this._button);
    }

    show(icon, text, dimmed, entries) {
        this._icon.gicon = new Gio.ThemedIcon({name: icon || INDICATOR_ICON});
        this._label.text = text;
        this._label.visible = text !== '';
        this._button.opacity = dimmed ? INDICATOR_DIMMED_OPACITY : 255;
        // The label changes as a timer runs: an open menu is left alone while its entries stay.
        const shown = JSON.stringify(entries);
        if (shown === this._entries)
            return;
        this._entries = shown;
        // The menu asks the program for fresh figures as it opens, and an entry's id follows its
        // label: while every entry keeps its place and kind they change in place, so a submenu the
        // user unfolded stays open and the entry under the pointer stays there.
        const position = new Map(entries.map((entry, i) => [entry.id, i]));
        const shape = JSON.stringify(entries.map(entry => [entry.kind, position.get(entry.parent) ?? -1]));
        if (shape === this._shape) {
            entries.forEach((entry, i) => dress(this._shown[i], entry));
            return;
        }
        this._shape = shape;
        const unfolded = new Set(this._shown.filter(({item}) => item.menu && item.menu.isOpen).map(({id}) => id));
        this._entriesSection.removeAll();
        this._shown = [];
        const menus = new Map([[0, this._entriesSection]]);
        for (const entry of entries) {
            const row = {id: entry.id};
            if (entry.kind === 'separator') {
                row.item = new PopupMenu.PopupSeparatorMenuItem(entry.label);
            } else if (entry.kind === 'submenu') {
                row.item = new PopupMenu.PopupSubMenuMenuItem(entry.label);
                // The whole list scrolls, so a submenu unfolds in full inside it rather than
                // scrolling on its own in a sliver of it.
                row.item.menu._needsScrollbar = () => false;
                menus.set(entry.id, row.item.menu);
            } else {
                row.item = new PopupMenu.PopupMenuItem(entry.label);
                row.item.connect('activate', () => this._activated(row.id));
            }
            dress(row, entry);
            menus.get(entry.parent).addMenuItem(row.item);
            this._shown.push(row);
        }
        // A submenu still listed stays unfolded when entries come or go, a new copy under it, say.
        for (const {id, item} of this._shown) {
            if (unfolded.has(id))
                item.setSubmenuShown(true);
        }
    }

    destroy() {
        this._button.destroy();
    }
}

class Service {
    // `program`: the path of the program file this install serves; nothing when unknown.
    constructor(xml, program) {
        this._program = program;
        // The interface is served only on connections of our own, where no bus monitor reads
        // what goes between the program and the shell. Every call goes through the gate, which
        // lets only the program in.
        const node = Gio.DBusNodeInfo.new_for_xml(xml);
        const info = node.lookup_interface(BUS_NAME);
        const gate = {};
        for (const method of info.methods) {
            gate[`${method.name}Async`] = (parameters, invocation) =>
                this._admit(invocation, () => this._answer(method, parameters, invocation));
        }
        this._dbus = Gio.DBusExportedObject.wrapJSObject(info, gate);
        // On the session bus, the name and the door: where the connection is made. The address is
        // no secret; the folder it names lets in only the session's user.
        this._door = Gio.DBusExportedObject.wrapJSObject(node.lookup_interface(DOOR), this);
        this._server = null;
        // Per connection: the verdict (the refusal, null when let in, and the calls waiting while
        // it is not known yet), the process that made it and what that process ran when judged.
        this._verdicts = new Map();
        // The connections let in, which alone hear the signals.
        this._clients = new Set();
        this._grabs = new Map();
        // The connection whose shortcuts these are, until it closes.
        this._owner = null;
        // Monotonic times: when another program took the focus, and when the primary selection
        // last changed hands; one taken before the focus came is not the focused program's.
        this._focusMoved = GLib.get_monotonic_time();
        this._focusPid = 0;
        this._primaryChanged = 0;
        // The program's own copy while it holds the clipboard, and whether it is concealed.
        this._written = null;
        this._concealed = false;
        // The keyboard the program types with, made as the service starts (the shell takes a new
        // device's first keys before its clients hear of it); per key held down by it, the
        // modifiers (TypeKey's bits) pressed with it, released after it, and the client that
        // pressed it, for whom it is released should the client leave; the keys asked for and
        // not yet sent, in order, with the look that waits for their turn; and the keys whose
        // going down was dropped, whose going up is then dropped too.
        this._keyboard = null;
        this._typing = new Map();
        this._keys = [];
        this._keyLook = 0;
        this._dropped = new Set();
        this._settling = 0;
        this._settledBy = 0;
        this._panels = new Panels((...signal) => this._emit(...signal));
        // The clients that snap windows themselves, and the shell's edge tiling as it was before
        // the first of them (undefined while none does).
        this._snappers = new Set();
        this._edgeTiling = undefined;
    }

    start() {
        this._keyboard = Clutter.get_default_backend().get_default_seat()
            .create_virtual_device(Clutter.InputDeviceType.KEYBOARD_DEVICE);
        this._panels.start();
        const display = global.display;
        this._focus = display.connect('notify::focus-window', () => {
            const pid = display.focus_window ? display.focus_window.get_pid() : 0;
            if (pid !== this._focusPid) {
                this._focusPid = pid;
                this._focusMoved = GLib.get_monotonic_time();
            }
            this._emitFocus();
        });
        this._entered = display.connect('window-entered-monitor', (d, monitor, window) => {
            if (window === display.focus_window)
                this._emitFocus();
        });
        this._workAreas = display.connect('workareas-changed', () => this._emit('MonitorsChanged', null));
        this._monitors = Main.layoutManager.connect('monitors-changed', () => this._emit('MonitorsChanged', null));
        this._accelerator = display.connect('accelerator-activated', (d, action) => {
            // The shell filters by mode already; this holds should a binding slip through.
            if (this._owner && this._grabs.has(action) && (Main.actionMode & shortcutModes()) !== 0)
                this._emit('KeyBindingActivated', '(s)', [this._grabs.get(action)], this._owner);
        });
        this._selection = display.get_selection().connect('owner-changed', (s, type, source) => {
            if (type === Meta.SelectionType.SELECTION_PRIMARY)
                this._primaryChanged = GLib.get_monotonic_time();
            if (type !== Meta.SelectionType.SELECTION_CLIPBOARD)
                return;
            const written = source !== null && source === this._written;
            if (!written) {
                this._written = null;
                this._concealed = false;
            }
            const w = display.focus_window;
            this._emit('ClipboardChanged', '(isb)', [w ? w.get_pid() : 0, appId(w), written]);
        });
        this._watchDrags();
        this._watchKeyboardLayout();
        // The name says the shell is ready, so work areas already leave out the top bar.
        if (Main.layoutManager._startingUp)
            this._startup = Main.layoutManager.connect('startup-complete', () => this._own());
        else
            this._own();
    }

    _own() {
        try {
            this._server = listen(connection => this._accept(connection));
        } catch (e) {
            logError(e, 'Pellory\'s extension could not listen for its program, and serves no one');
            return;
        }
        this._door.export(Gio.DBus.session, OBJECT_PATH);
        this._name = Gio.bus_own_name(Gio.BusType.SESSION, BUS_NAME, Gio.BusNameOwnerFlags.NONE,
            null, null, null);
    }

    // A connection came: it is served, and judged on its first call.
    _accept(connection) {
        const credentials = connection.get_peer_credentials();
        const pid = credentials ? credentials.get_unix_pid() : -1;
        this._verdicts.set(connection, {waiting: null, refusal: undefined, pid,
            uid: credentials ? credentials.get_unix_user() : -1, started: startTime(pid), running: null});
        connection.connect('closed', () => this._forget(connection));
        this._dbus.export(connection, OBJECT_PATH);
        return true;
    }

    stop() {
        if (this._startup)
            Main.layoutManager.disconnect(this._startup);
        if (this._name)
            Gio.bus_unown_name(this._name);
        global.display.disconnect(this._focus);
        global.display.disconnect(this._entered);
        global.display.disconnect(this._workAreas);
        Main.layoutManager.disconnect(this._monitors);
        global.display.disconnect(this._accelerator);
        global.display.get_selection().disconnect(this._selection);
        this._unwatchDrags();
        this._snappers.clear();
        this._restoreEdgeTiling();
        this._panels.stop();
        this._unwatchKeyboardLayout();
        this._ungrab();
        this._owner = null;
        this._releaseTyped();
        this._keyboard = null;
        this._dropIndicator(null);
        const connections = [...this._verdicts.keys()];
        this._verdicts.clear();
        this._clients.clear();
        if (this._server)
            this._server.stop();
        this._server = null;
        this._dbus.unexport();
        for (const connection of connections)
            connection.close(null, null);
        if (this._name)
            this._door.unexport();
    }

    // Lets the caller in once its process is known to run the program this install serves, or
    // refuses it with a sentence. The verdict holds while that process runs what it ran when
    // judged: one that ended, or ran another program since, is refused and its connection closed.
    _admit(invocation, answer) {
        const client = invocation.get_connection();
        const verdict = this._verdicts.get(client);
        const decide = refusal => {
            if (refusal)
                invocation.return_dbus_error(ACCESS_DENIED, refusal);
            else
                answer();
        };
        if (!verdict) {
            decide('Pellory\'s GNOME Shell extension answers only on connections of its own.');
            return;
        }
        if (verdict.waiting) {
            verdict.waiting.push(decide);
            return;
        }
        if (verdict.refusal === undefined) {
            verdict.waiting = [decide];
            this._judge(verdict, refusal => {
                const waiting = verdict.waiting;
                verdict.waiting = null;
                verdict.refusal = refusal;
                if (!refusal && this._verdicts.get(client) === verdict)
                    this._clients.add(client);
                waiting.forEach(waiter => waiter(refusal));
            });
            return;
        }
        if (!verdict.refusal && !this._unchanged(verdict)) {
            decide('Pellory\'s GNOME Shell extension no longer answers this connection: the process that made it ended or runs another program now.');
            this._forget(client);
            // Closed once the refusal has gone out.
            client.flush(null, () => client.close(null, null));
            return;
        }
        decide(verdict.refusal);
    }

    // Calls `done` with null when the connection's process runs the program this install serves
    // (or is root, whom the shell can neither check nor keep out), else with why not; notes what
    // it runs for the checks of later calls. Nothing here waits.
    _judge(verdict, done) {
        const refusal = `Pellory's GNOME Shell extension answers only the Pellory program installed with it (${this._program || 'which its install does not name'}).`;
        if (verdict.uid === 0) {
            done(null);
            return;
        }
        if (!this._program || verdict.pid <= 0 || verdict.started === null) {
            done(refusal);
            return;
        }
        fileIdentity(`/proc/${verdict.pid}/exe`, running => {
            fileIdentity(this._program, program => {
                verdict.running = running;
                done(running && running === program && startTime(verdict.pid) === verdict.started ? null : refusal);
            });
        });
    }

    // Whether the connection's process still runs what it ran when let in: the same process (its
    // start), the same program file. Root's is not checked, as it was not judged. Reads /proc only.
    _unchanged(verdict) {
        if (verdict.uid === 0)
            return true;
        return startTime(verdict.pid) === verdict.started &&
            fileIdentityNow(`/proc/${verdict.pid}/exe`) === verdict.running;
    }

    // The connection closed: its shortcuts, its item, its panels and its keys go.
    _forget(client) {
        if (!this._verdicts.delete(client))
            return;
        this._clients.delete(client);
        try {
            this._dbus.unexport_from_connection(client);
        } catch (e) {
            // Never exported there, or gone with the connection.
        }
        this._panels.forget(client);
        this._setSnapping(false, client);
        if (this._owner === client) {
            this._ungrab();
            this._owner = null;
        }
        this._dropIndicator(client);
        // No key it pressed stays down, and none it asked for goes out.
        this._keys = this._keys.filter(asked => asked.to !== client);
        for (const [key, typed] of [...this._typing])
            if (typed.owner === client)
                this._sendKey(key, false);
    }

    // Runs a method let in: one answering for itself, or one whose result becomes the answer.
    _answer(method, parameters, invocation) {
        try {
            if (typeof this[`${method.name}Async`] === 'function') {
                this[`${method.name}Async`](parameters, invocation);
                return;
            }
            const result = this[method.name](...parameters);
            const out = method.out_args;
            invocation.return_value(out.length === 0 ? null
                : new GLib.Variant(`(${out.map(a => a.signature).join('')})`, out.length === 1 ? [result] : result));
        } catch (e) {
            if (e instanceof GLib.Error)
                invocation.return_gerror(e);
            else
                invocation.return_dbus_error(`${ERROR}.Failed`, `${e.message || e}`);
        }
    }

    // Sends a signal to the connections let in (or to `to` alone), never to the bus.
    _emit(name, signature, values, to = null) {
        const parameters = signature ? new GLib.Variant(signature, values) : null;
        for (const client of to ? [to] : this._clients) {
            if (client.is_closed())
                continue;
            try {
                client.emit_signal(null, OBJECT_PATH, BUS_NAME, name, parameters);
            } catch (e) {
                logError(e, `Pellory's extension could not tell its program of ${name}`);
            }
        }
    }

    _emitFocus() {
        const w = global.display.focus_window;
        this._emit('FocusChanged', '(tisi)',
            [w ? w.get_id() : 0, w ? w.get_pid() : 0, appId(w), w ? monitorOrder().indexOf(w.get_monitor()) : -1]);
    }

    // Tells the program each window the user moves with the pointer (never a resize): the grab's
    // start, each place the window takes and the grab's end, with where the pointer is, so
    // snapping needs no access to the input devices.
    _watchDrags() {
        const display = global.display;
        const moves = [Meta.GrabOp.MOVING, Meta.GrabOp.KEYBOARD_MOVING, Meta.GrabOp.MOVING_UNCONSTRAINED]
            .filter(op => op !== undefined);
        this._dragged = null;
        this._dragMoved = 0;
        this._dragBegin = display.connect('grab-op-begin', (d, window, op) => {
            if (!window || !moves.includes(op))
                return;
            this._endDrag();
            this._dragged = window;
            this._dragMoved = window.connect('position-changed', () => this._emitDrag('moved'));
            this._emitDrag('began');
        });
        this._dragEnd = display.connect('grab-op-end', () => this._endDrag());
    }

    _endDrag() {
        if (!this._dragged)
            return;
        this._emitDrag('ended');
        this._dragged.disconnect(this._dragMoved);
        this._dragged = null;
        this._dragMoved = 0;
    }

    _emitDrag(phase) {
        const [px, py] = global.get_pointer();
        const [x, y] = origin();
        this._emit('WindowDragged', '(siii)', [phase, this._dragged.get_pid(), Math.round(px - x), Math.round(py - y)]);
    }

    // The shell's edge tiling would take a window the program snaps at its drop and leave it where
    // it fell: while a client snaps, it is off, and it comes back as it was once none does.
    SetSnappingAsync([snapping], invocation) {
        this._setSnapping(snapping, invocation.get_connection());
        invocation.return_value(null);
    }

    _setSnapping(snapping, client) {
        if (snapping === this._snappers.has(client))
            return;
        if (snapping)
            this._snappers.add(client);
        else
            this._snappers.delete(client);
        if (this._snappers.size === 0) {
            this._restoreEdgeTiling();
        } else if (this._edgeTiling === undefined) {
            const settings = new Gio.Settings({schema_id: 'org.gnome.mutter'});
            this._edgeTiling = settings.get_user_value('edge-tiling');
            settings.set_boolean('edge-tiling', false);
        }
    }

    _restoreEdgeTiling() {
        if (this._edgeTiling === undefined)
            return;
        const settings = new Gio.Settings({schema_id: 'org.gnome.mutter'});
        if (this._edgeTiling === null)
            settings.reset('edge-tiling');
        else
            settings.set_value('edge-tiling', this._edgeTiling);
        this._edgeTiling = undefined;
    }

    _unwatchDrags() {
        this._endDrag();
        global.display.disconnect(this._dragBegin);
        global.display.disconnect(this._dragEnd);
    }

    // Tells the program each switch of input source: the shell gives the keymap's active layout
    // only to the focused client, so a program behind it would type and name keys by the last one.
    _watchKeyboardLayout() {
        const backend = global.backend;
        this._layoutGroup = backend.connect('keymap-layout-group-changed', (b, index) =>
            this._emit('KeyboardLayoutChanged', '(u)', [index]));
        // The shell sets a new keymap first and its layout after: told once both are in.
        this._keymap = backend.connect('keymap-changed', () => GLib.idle_add(GLib.PRIORITY_DEFAULT, () => {
            this._emit('KeyboardLayoutChanged', '(u)', [this.KeyboardLayout()]);
            return GLib.SOURCE_REMOVE;
        }));
    }

    _unwatchKeyboardLayout() {
        global.backend.disconnect(this._layoutGroup);
        global.backend.disconnect(this._keymap);
    }

    // Windows() shows only the active workspace; a running application is found wherever its
    // windows are.
    ApplicationWindows() {
        return windows().map(w => [w.get_id(), w.get_pid(), appId(w)]);
    }

    KeyboardLayout() {
        const current = KeyboardManager.getKeyboardManager().currentLayout;
        return current ? current.groupIndex : 0;
    }

    _ungrab() {
        for (const action of this._grabs.keys())
            global.display.ungrab_accelerator(action);
        this._grabs.clear();
    }

    // Lets go of every key the program's keyboard still holds, so none stays down in the shell,
    // and forgets those not yet sent.
    _releaseTyped() {
        if (this._keyLook)
            GLib.source_remove(this._keyLook);
        this._keyLook = 0;
        this._keys = [];
        this._dropped.clear();
        for (const key of [...this._typing.keys()])
            this._sendKey(key, false);
    }

    // The door's answer: where the interface is served, told only to the program, judged by the
    // credentials the bus holds for the caller as a connection is judged by its socket's.
    AddressAsync(parameters, invocation) {
        Gio.DBus.session.call('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus',
            'GetConnectionCredentials', new GLib.Variant('(s)', [invocation.get_sender()]),
            new GLib.VariantType('(a{sv})'), Gio.DBusCallFlags.NONE, -1, null, (connection, result) => {
                let credentials = {};
                try {
                    [credentials] = connection.call_finish(result).recursiveUnpack();
                } catch (e) {
                    credentials = {};
                }
                const pid = credentials.ProcessID ?? -1;
                const verdict = {pid, uid: credentials.UnixUserID ?? -1, started: startTime(pid), running: null};
                this._judge(verdict, refusal => {
                    if (refusal)
                        invocation.return_dbus_error(ACCESS_DENIED, refusal);
                    else
                        invocation.return_value(new GLib.Variant('(s)', [this._server ? this._server.get_client_address() : '']));
                });
            });
    }

    HelloAsync([version], invocation) {
        if (version !== VERSION) {
            invocation.return_dbus_error(`${ERROR}.Version`,
                `The Pellory shell extension speaks version ${VERSION} and the program version ${version}: install the extension of the same package as the program.`);
            return;
        }
        invocation.return_value(new GLib.Variant('(u)', [VERSION]));
    }

    FocusedWindow() {
        const w = global.display.focus_window;
        if (!w)
            return [0, 0, '', [0, 0, 0, 0], [0, 0, 0, 0]];
        return [w.get_id(), w.get_pid(), appId(w), rect(w.get_frame_rect()), rect(w.get_work_area_current_monitor())];
    }

    WindowOf(pid) {
        const window = windows().find(w => w.get_pid() === pid);
        return window ? window.get_id() : 0;
    }

    Windows() {
        const active = global.workspace_manager.get_active_workspace();
        const shown = windows().filter(w => !w.minimized && w.located_on_workspace(active));
        return global.display.sort_windows_by_stacking(shown).reverse()
            .map(w => [w.get_id(), w.get_pid(), appId(w), rect(w.get_frame_rect())]);
    }

    Frame(id) {
        return rect(find(id).get_frame_rect());
    }

    // Answers once the window has taken the frame (clients confirm sizes on their own time),
    // or gave up on it, so the caller reads back what the window now has.
    MoveResizeAsync([id, [x, y, width, height]], invocation) {
        let window;
        try {
            window = find(id);
        } catch (e) {
            invocation.return_gerror(e);
            return;
        }
        const [x0, y0] = origin();
        const current = window.get_frame_rect();
        const target = [x + x0, y + y0, width || current.width, height || current.height];
        const signals = [];
        let timer = 0;
        const finish = () => {
            signals.forEach(signal => window.disconnect(signal));
            GLib.source_remove(timer);
            invocation.return_value(null);
        };
        const check = () => {
            const frame = window.get_frame_rect();
            if ([frame.x, frame.y, frame.width, frame.height].every((value, i) => value === target[i]))
                finish();
        };
        timer = GLib.timeout_add(GLib.PRIORITY_DEFAULT, 1000, () => {
            timer = 0;
            signals.forEach(signal => window.disconnect(signal));
            invocation.return_value(null);
            return GLib.SOURCE_REMOVE;
        });
        signals.push(window.connect('position-changed', check), window.connect('size-changed', check));
        if (window.get_maximized())
            window.unmaximize(Meta.MaximizeFlags.BOTH);
        window.move_resize_frame(true, ...target);
        check();
    }

    // Answers once the window has the focus, or that it did not take it within the bound: a
    // window command right after it acts on that window.
    ActivateApplicationAsync([pid], invocation) {
        activateAndWait(windows().find(w => w.get_pid() === pid) || null,
            activated => invocation.return_value(new GLib.Variant('(b)', [activated])));
    }

    // The caller's own window of that title, opened for the user: onto the workspace they are on,
    // then activated as the shell activates a window. A window shown a moment ago is waited for.
    PresentOwnWindowAsync([title], invocation) {
        const pid = invocation.get_connection().get_peer_credentials().get_unix_pid();
        awaitOwnWindow(pid, title, window => {
            if (window && !window.is_on_all_workspaces())
                window.change_workspace(global.workspace_manager.get_active_workspace());
            activateAndWait(window, activated => invocation.return_value(new GLib.Variant('(b)', [activated])));
        });
    }

    CloseApplication(pid) {
        const mine = windows().filter(w => w.get_pid() === pid);
        mine.forEach(w => w.delete(global.get_current_time()));
        return mine.length;
    }

    Monitors() {
        const display = global.display;
        const workspace = global.workspace_manager.get_active_workspace();
        return monitorOrder().map(i => [rect(display.get_monitor_geometry(i)), rect(workspace.get_work_area_for_monitor(i))]);
    }

    // Answers once no keyboard holds the modifiers `modifiers` names (TypeKey's bits), or after
    // `milliseconds` (at most ten seconds) with those still held.
    AwaitModifiersLetGoAsync([modifiers, milliseconds], invocation) {
        const deadline = GLib.get_monotonic_time() + Math.min(milliseconds, MODIFIER_WAIT_LIMIT) * 1000;
        const answer = held => invocation.return_value(new GLib.Variant('(u)', [held]));
        if ((heldModifiers() & modifiers) === 0) {
            answer(0);
            return;
        }
        GLib.timeout_add(GLib.PRIORITY_DEFAULT, MODIFIER_LOOK_MILLISECONDS, () => {
            const held = heldModifiers() & modifiers;
            if (held !== 0 && GLib.get_monotonic_time() < deadline)
                return GLib.SOURCE_CONTINUE;
            answer(held);
            return GLib.SOURCE_REMOVE;
        });
    }

    // Where the pointer is, from the same origin as frames.
    Pointer() {
        const [px, py] = global.get_pointer();
        const [x, y] = origin();
        return [Math.round(px - x), Math.round(py - y)];
    }

    ShowAdjacentWorkspace(step) {
        const manager = global.workspace_manager;
        const count = manager.get_n_workspaces();
        if (count < 2)
            return false;
        const next = ((manager.get_active_workspace_index() + step) % count + count) % count;
        manager.get_workspace_by_index(next).activate(global.get_current_time());
        return true;
    }

    ClipboardTypes() {
        const types = global.display.get_selection().get_mimetypes(Meta.SelectionType.SELECTION_CLIPBOARD);
        return this._concealed ? [...types, ...MARKERS.keys()] : types;
    }

    // A marker is read within its own small bound, and one that cannot be read is an error,
    // never an empty value: the program takes such a copy as concealed.
    ClipboardContentAsync([type], invocation) {
        if (this._concealed && MARKERS.has(type)) {
            invocation.return_value(new GLib.Variant('(ay)', [new TextEncoder().encode(MARKERS.get(type))]));
            return;
        }
        const marker = MARKERS.has(type);
        transfer(Meta.SelectionType.SELECTION_CLIPBOARD, type, invocation, bytes => new GLib.Variant('(ay)', [bytes]),
            marker ? MARKER_LIMIT : TRANSFER_LIMIT, marker);
    }

    // The shell's sources offer one type each, and a script cannot make one that offers more:
    // the markers of a concealed copy are told only to the program, in ClipboardTypes.
    SetClipboard(text, concealed) {
        const source = Meta.SelectionSourceMemory.new(TEXT_TYPES[0], new GLib.Bytes(new TextEncoder().encode(text)));
        this._written = source;
        this._concealed = concealed;
        global.display.get_selection().set_owner(Meta.SelectionType.SELECTION_CLIPBOARD, source);
    }

    // The highlighted text, only when it was highlighted after the focused program took the focus.
    PrimarySelectionAsync(parameters, invocation) {
        const types = global.display.get_selection().get_mimetypes(Meta.SelectionType.SELECTION_PRIMARY);
        const type = TEXT_TYPES.find(t => types.includes(t));
        if (!type) {
            invocation.return_value(new GLib.Variant('(bbay)', [false, false, []]));
            return;
        }
        if (this._primaryChanged <= this._focusMoved) {
            invocation.return_value(new GLib.Variant('(bbay)', [true, false, []]));
            return;
        }
        transfer(Meta.SelectionType.SELECTION_PRIMARY, type, invocation,
            bytes => new GLib.Variant('(bbay)', [true, true, bytes]));
    }

    // A key of the program's keyboard goes down or up, as the shell's own virtual keyboard types
    // it: down, first the modifier keys `modifiers` names, then the key; up, the key, then those
    // modifier keys, so a keystroke never leaves a lone Super or a modifier down. The shell keeps
    // one modifier state for every keyboard: what another keyboard holds stays held, so a key goes
    // down only while no other keyboard holds a modifier it must not carry. Keys go out in the
    // order asked; one whose modifier is still held after a while is dropped, with its going up,
    // and the caller is told.
    TypeKeyAsync([key, modifiers, pressed], invocation) {
        if (key <= 0 || key >= KEY_LIMIT || MODIFIER_KEYS.some(([, code]) => code === key))
            throw new GLib.Error(Gio.DBusError, Gio.DBusError.INVALID_ARGS, `Key ${key} is not one Pellory types.`);
        this._keys.push({key, modifiers, pressed, to: invocation.get_connection(),
            deadline: GLib.get_monotonic_time() + KEYSTROKE_WAIT_MILLISECONDS * 1000});
        invocation.return_value(null);
        this._sendKeys();
    }

    _sendKeys() {
        while (this._keys.length > 0 && !this._keyLook) {
            const next = this._keys[0];
            const held = heldModifiers();
            // What the program's keyboard holds is not another keyboard's, nor what it let go of just
            // now while the seat still shows it held.
            if (GLib.get_monotonic_time() >= this._settledBy)
                this._settling = 0;
            this._settling &= held;
            let own = this._settling;
            for (const typed of this._typing.values())
                own |= typed.modifiers;
            const foreign = next.pressed && !this._typing.has(next.key) ? held & ~(next.modifiers | own) : 0;
            if (foreign !== 0 && GLib.get_monotonic_time() < next.deadline) {
                this._keyLook = GLib.timeout_add(GLib.PRIORITY_DEFAULT, MODIFIER_LOOK_MILLISECONDS, () => {
                    this._keyLook = 0;
                    this._sendKeys();
                    return GLib.SOURCE_REMOVE;
                });
                return;
            }
            this._keys.shift();
            if (foreign !== 0) {
                this._dropped.add(next.key);
                this._emit('KeystrokeDropped', '(uu)', [next.key, foreign], next.to);
            } else if (next.pressed) {
                this._dropped.delete(next.key);
                this._sendKey(next.key, true, next.modifiers, next.to);
            } else if (!this._dropped.delete(next.key)) {
                this._sendKey(next.key, false);
            }
        }
    }

    _sendKey(key, pressed, modifiers = 0, owner = null) {
        const send = (code, state) =>
            this._keyboard.notify_key(GLib.get_monotonic_time(), code, state);
        if (pressed) {
            if (this._typing.has(key))
                return;
            this._typing.set(key, {modifiers, owner});
            MODIFIER_KEYS.filter(([bit]) => (modifiers & bit) !== 0)
                .forEach(([, code]) => send(code, Clutter.KeyState.PRESSED));
            send(key, Clutter.KeyState.PRESSED);
            return;
        }
        if (!this._typing.has(key))
            return;
        const held = this._typing.get(key).modifiers;
        this._typing.delete(key);
        this._settling |= held;
        this._settledBy = GLib.get_monotonic_time() + SETTLE_MILLISECONDS * 1000;
        send(key, Clutter.KeyState.RELEASED);
        MODIFIER_KEYS.filter(([bit]) => (held & bit) !== 0).reverse()
            .forEach(([, code]) => send(code, Clutter.KeyState.RELEASED));
    }

    PlacePanelAsync(parameters, invocation) {
        this._panels.PlacePanelAsync(parameters, invocation);
    }

    // Fixed settings keys cannot hold shortcuts the user makes up, so these are grabs of the
    // shell's own, which also refuses a combination the shell or another program binds. The
    // first caller holds them until its connection closes; another copy of the program is refused.
    SetKeyBindingsAsync([accelerators], invocation) {
        const client = invocation.get_connection();
        if (this._owner && this._owner !== client) {
            invocation.return_dbus_error(`${ERROR}.KeyBindingsHeld`,
                'Another copy of Pellory holds the shortcuts in GNOME Shell; this one can take them once that one quits.');
            return;
        }
        this._owner = client;
        this._ungrab();
        const refused = [];
        for (const accelerator of accelerators) {
            const action = global.display.grab_accelerator(accelerator, Meta.KeyBindingFlags.NONE);
            if (action === Meta.KeyBindingAction.NONE) {
                refused.push(accelerator);
                continue;
            }
            Main.wm.allowKeybinding(Meta.external_binding_name_for_action(action), shortcutModes());
            this._grabs.set(action, accelerator);
        }
        invocation.return_value(new GLib.Variant('(as)', [refused]));
    }

    // The caller's item in the top bar, shown or replaced. The first caller holds it until it
    // closes its connection, when it goes; another copy of the program meanwhile is refused.
    SetIndicatorAsync([icon, text, dimmed, entries], invocation) {
        const client = invocation.get_connection();
        if (this._indicatorOwner && this._indicatorOwner !== client) {
            invocation.return_dbus_error(`${ERROR}.IndicatorHeld`,
                'Another copy of Pellory shows its item in the top bar; this one can show it once that one quits.');
            return;
        }
        let checked;
        try {
            checked = indicatorEntries(icon, entries);
        } catch (e) {
            invocation.return_gerror(e);
            return;
        }
        if (!this._indicator) {
            this._indicatorOwner = client;
            this._indicator = new Indicator(id => this._emit('IndicatorActivated', '(i)', [id], client),
                () => this._emit('IndicatorOpened', null, null, client));
        }
        this._indicator.show(icon, text, dimmed, checked);
        invocation.return_value(null);
    }

    // Takes the item out of the top bar when `name` holds it, or whoever does when null.
    _dropIndicator(name) {
        if (!this._indicator || (name !== null && this._indicatorOwner !== name))
            return;
        this._indicator.destroy();
        this._indicator = null;
        this._indicatorOwner = null;
    }
}

// Reads the interface and the program served from the extension's folder, and answers on the
// bus until stopped. Without the program's name, every caller is refused.
function startService(folder) {
    const read = name => new TextDecoder().decode(folder.get_child(name).load_contents(null)[1]);
    let program = null;
    try {
        program = read(PROGRAM_FILE).trim() || null;
    } catch (e) {
        logError(e, 'Pellory\'s extension does not know the program it serves and answers no one');
    }
    const service = new Service(read(`${BUS_NAME}.xml`), program);
    service.start();
    return service;
}
