// Stands in for the shell's `global`, counting the handlers connected and not yet disconnected; a
// check sends the shell's signals through emit(), grabs keys as the shell would, and says what
// the clipboard's holder offers and how it answers each type.
import GLib from 'gi://GLib';

export const connected = new Set();
let next = 1;

export function signals() {
    const handlers = new Map();
    return {
        connect(name, handler) {
            connected.add(next);
            handlers.set(next, [name, handler]);
            return next++;
        },
        disconnect(id) {
            if (!connected.delete(id) || !handlers.delete(id))
                throw new Error(`Handler ${id} was disconnected twice or never connected.`);
        },
        emit(name, ...args) {
            for (const [signal, handler] of [...handlers.values()]) {
                if (signal === name)
                    handler(this, ...args);
            }
        },
    };
}

// The clipboard: its types, and per type the answer: bytes, 'error', or 'silent' (never answers).
export const clipboard = {types: [], answers: new Map()};
const selection = Object.assign(signals(), {
    get_mimetypes: () => clipboard.types,
    transfer_async(type, mimeType, size, stream, cancellable, callback) {
        const answer = clipboard.answers.get(mimeType);
        if (answer === 'silent')
            return;
        GLib.idle_add(GLib.PRIORITY_DEFAULT, () => {
            if (answer !== 'error' && answer !== undefined)
                stream.write_bytes(new GLib.Bytes(answer.slice(0, size)), null);
            callback(selection, answer);
            return GLib.SOURCE_REMOVE;
        });
    },
    transfer_finish(result) {
        if (result === 'error' || result === undefined)
            throw new Error('the holder closed the transfer');
        return true;
    },
});

// Accelerators the shell keeps for itself, and those grabbed now, by action.
export const taken = new Set();
export const grabbed = new Map();
let nextAction = 1;
// The windows the shell manages, made by window(), and the primary monitor's work area.
export const windows = [];
export const monitor = {x: 0, y: 0, width: 1600, height: 1000};
export const workArea = {x: 0, y: 32, width: 1600, height: 968};
export const display = Object.assign(signals(), {
    focus_window: null,
    list_all_windows: () => [...windows],
    get_primary_monitor: () => 0,
    get_n_monitors: () => 1,
    get_monitor_geometry: () => ({...monitor}),
    get_current_time_roundtrip: () => 1,
    unset_input_focus() {
        display.focus_window = null;
        display.emit('notify::focus-window');
    },
    get_selection: () => selection,
    grab_accelerator(accelerator) {
        if (taken.has(accelerator))
            return 0;
        grabbed.set(nextAction, accelerator);
        return nextAction++;
    },
    ungrab_accelerator(action) {
        if (!grabbed.delete(action))
            throw new Error(`Action ${action} was ungrabbed twice or never grabbed.`);
        return true;
    },
});

// The backend's keymap signals.
export const backend = signals();

export const workspace_manager = {
    get_active_workspace: () => ({get_work_area_for_monitor: () => ({...workArea})}),
};

let nextWindow = 1;
// A window of process `pid` titled `title`, at `frame`, as the shell makes it: 'window-created'
// goes out first, the title comes after.
export function window(pid, title, frame = {x: 100, y: 100, width: 300, height: 60}) {
    const made = Object.assign(signals(), {
        id: nextWindow++, title: '', frame: {...frame}, above: false, sticky: false,
        get_id() {
            return this.id;
        },
        get_pid: () => pid,
        get_title() {
            return this.title;
        },
        get_monitor: () => 0,
        get_frame_rect() {
            return {...this.frame};
        },
        // With `holdMoves` set a move waits for applyMove(), as the shell's does for a client's
        // answer to a resize.
        move_frame(userOp, x, y) {
            this.heldMove = {x, y};
            if (!this.holdMoves)
                this.applyMove();
        },
        applyMove() {
            Object.assign(this.frame, this.heldMove);
            this.emit('position-changed');
        },
        make_above() {
            this.above = true;
        },
        stick() {
            this.sticky = true;
        },
        focus() {
            display.focus_window = this;
            display.emit('notify::focus-window');
        },
    });
    windows.push(made);
    display.emit('window-created', made);
    made.title = title;
    made.emit('notify::title');
    return made;
}
