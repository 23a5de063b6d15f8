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
export const display = Object.assign(signals(), {
    focus_window: null,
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
