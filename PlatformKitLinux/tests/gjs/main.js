// Stands in for the shell's ui/main.js: what the extension reaches, with the mode the shell is in
// for a check to set, and the modes each binding was allowed in.
import {signals} from './global.js';

export const layoutManager = signals();
layoutManager._startingUp = false;
export const allowed = new Map();
export const wm = {
    allowKeybinding(name, modes) {
        allowed.set(name, modes);
    },
};
export let actionMode = 1;
export function setActionMode(mode) {
    actionMode = mode;
}
export function activateWindow() {}

// The top bar's status area: the buttons extensions added, by role, each gone once destroyed.
export const panel = {
    statusArea: {},
    addToStatusArea(role, indicator) {
        if (this.statusArea[role])
            throw new Error(`Extension point conflict: there is already a status indicator for role ${role}.`);
        this.statusArea[role] = indicator;
        indicator.onDestroy = () => delete this.statusArea[role];
        return indicator;
    },
};
