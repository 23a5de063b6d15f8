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
