// Stands in for the shell's `global`, counting the handlers connected and not yet disconnected.
export const connected = new Set();
let next = 1;

export function signals() {
    return {
        connect() {
            connected.add(next);
            return next++;
        },
        disconnect(id) {
            if (!connected.delete(id))
                throw new Error(`Handler ${id} was disconnected twice or never connected.`);
        },
    };
}

const selection = signals();
export const display = Object.assign(signals(), {
    get_selection: () => selection,
    ungrab_accelerator() {},
});
