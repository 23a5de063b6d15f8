// Stands in for the shell's ui/main.js: only what the extension reaches while it starts and stops.
import {signals} from './global.js';

export const layoutManager = signals();
layoutManager._startingUp = false;
export const wm = {allowKeybinding() {}};
export function activateWindow() {}
