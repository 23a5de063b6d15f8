// What both forms of the extension share: the shell's answers to the program's questions. The build
// puts it inside each form, after that form's imports of Gio, GLib, Meta, Shell and Main.

const VERSION = 2;
const BUS_NAME = 'com.veskor.pellory.GnomeShell';
const OBJECT_PATH = '/com/veskor/pellory/GnomeShell';
const ERROR = 'com.veskor.pellory.GnomeShell.Error';
// The program refuses more than this, so reading more would only hold the shell up.
const TRANSFER_LIMIT = 1 << 20;
const TRANSFER_MILLISECONDS = 2000;
// The forms text comes in, the preferred first.
const TEXT_TYPES = ['text/plain;charset=utf-8', 'UTF8_STRING', 'text/plain', 'STRING', 'TEXT'];
// What the program's concealed copy answers for each marker.
const MARKERS = new Map([['org.nspasteboard.ConcealedType', ''], ['x-kde-passwordManagerHint', 'secret']]);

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

// Reads one type of a selection into a D-Bus answer, within the size and time the program takes.
function transfer(selectionType, type, invocation, answer) {
    const stream = Gio.MemoryOutputStream.new_resizable();
    const cancellable = new Gio.Cancellable();
    let timer = GLib.timeout_add(GLib.PRIORITY_DEFAULT, TRANSFER_MILLISECONDS, () => {
        timer = 0;
        cancellable.cancel();
        return GLib.SOURCE_REMOVE;
    });
    global.display.get_selection().transfer_async(selectionType, type, TRANSFER_LIMIT + 1, stream, cancellable,
        (selection, result) => {
            if (timer)
                GLib.source_remove(timer);
            try {
                selection.transfer_finish(result);
                stream.close(null);
                invocation.return_value(answer(stream.steal_as_bytes().toArray()));
            } catch (e) {
                invocation.return_gerror(e);
            }
        });
}

class Service {
    constructor(xml) {
        this._dbus = Gio.DBusExportedObject.wrapJSObject(xml, this);
        this._grabs = new Map();
        this._owner = 0;
        // Monotonic times: when another program took the focus, and when the primary selection
        // last changed hands; one taken before the focus came is not the focused program's.
        this._focusMoved = GLib.get_monotonic_time();
        this._focusPid = 0;
        this._primaryChanged = 0;
        // The program's own copy while it holds the clipboard, and whether it is concealed.
        this._written = null;
        this._concealed = false;
    }

    start() {
        this._dbus.export(Gio.DBus.session, OBJECT_PATH);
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
            if (this._grabs.has(action))
                this._emit('KeyBindingActivated', '(s)', [this._grabs.get(action)]);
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
        // The name says the shell is ready, so work areas already leave out the top bar.
        if (Main.layoutManager._startingUp)
            this._startup = Main.layoutManager.connect('startup-complete', () => this._own());
        else
            this._own();
    }

    _own() {
        this._name = Gio.bus_own_name(Gio.BusType.SESSION, BUS_NAME, Gio.BusNameOwnerFlags.NONE,
            null, null, null);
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
        this._ungrab();
        this._dbus.unexport();
    }

    _emit(name, signature, values) {
        this._dbus.emit_signal(name, signature ? new GLib.Variant(signature, values) : null);
    }

    _emitFocus() {
        const w = global.display.focus_window;
        this._emit('FocusChanged', '(tisi)',
            [w ? w.get_id() : 0, w ? w.get_pid() : 0, appId(w), w ? monitorOrder().indexOf(w.get_monitor()) : -1]);
    }

    _ungrab() {
        for (const action of this._grabs.keys())
            global.display.ungrab_accelerator(action);
        this._grabs.clear();
        if (this._owner)
            Gio.bus_unwatch_name(this._owner);
        this._owner = 0;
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

    ActivateApplication(pid) {
        const window = windows().find(w => w.get_pid() === pid);
        if (window)
            Main.activateWindow(window);
        return Boolean(window);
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

    ClipboardContentAsync([type], invocation) {
        if (this._concealed && MARKERS.has(type)) {
            invocation.return_value(new GLib.Variant('(ay)', [new TextEncoder().encode(MARKERS.get(type))]));
            return;
        }
        transfer(Meta.SelectionType.SELECTION_CLIPBOARD, type, invocation, bytes => new GLib.Variant('(ay)', [bytes]));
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

    // Fixed settings keys cannot hold shortcuts the user makes up, so these are grabs of the
    // shell's own, which also refuses a combination the shell or another program binds.
    SetKeyBindingsAsync([accelerators], invocation) {
        this._ungrab();
        const refused = [];
        for (const accelerator of accelerators) {
            const action = global.display.grab_accelerator(accelerator, Meta.KeyBindingFlags.NONE);
            if (action === Meta.KeyBindingAction.NONE) {
                refused.push(accelerator);
                continue;
            }
            Main.wm.allowKeybinding(Meta.external_binding_name_for_action(action), Shell.ActionMode.ALL);
            this._grabs.set(action, accelerator);
        }
        if (this._grabs.size > 0) {
            this._owner = Gio.bus_watch_name(Gio.BusType.SESSION, invocation.get_sender(),
                Gio.BusNameWatcherFlags.NONE, null, () => this._ungrab());
        }
        invocation.return_value(new GLib.Variant('(as)', [refused]));
    }
}

// Reads the interface from the extension's folder and answers on the bus until stopped.
function startService(folder) {
    const [, contents] = folder.get_child(`${BUS_NAME}.xml`).load_contents(null);
    const service = new Service(new TextDecoder().decode(contents));
    service.start();
    return service;
}
