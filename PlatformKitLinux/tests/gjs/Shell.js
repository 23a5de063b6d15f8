// Stands in for the shell's Shell: the action modes, by the shell's own values, and a window
// tracker that knows no application.
export default {
    WindowTracker: {get_default: () => ({get_window_app: () => null})},
    ActionMode: {
        NONE: 0, NORMAL: 1, OVERVIEW: 2, LOCK_SCREEN: 4, UNLOCK_SCREEN: 8, LOGIN_SCREEN: 16, SYSTEM_MODAL: 32,
        LOOKING_GLASS: 64, POPUP: 128, ALL: ~0,
    },
};
