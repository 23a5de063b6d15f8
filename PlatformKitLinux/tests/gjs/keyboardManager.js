// Stands in for the shell's misc/keyboardManager.js: the keymap's first layout is active.
export function getKeyboardManager() {
    return {currentLayout: {groupIndex: 0}};
}
