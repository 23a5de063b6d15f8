// Stands in for the shell's Meta: the constants the extension names, and the binding names the
// shell gives grabs.
export default {
    SelectionType: {SELECTION_PRIMARY: 0, SELECTION_CLIPBOARD: 1, SELECTION_DND: 2},
    KeyBindingFlags: {NONE: 0},
    GrabOp: {MOVING: 1, KEYBOARD_MOVING: 2, MOVING_UNCONSTRAINED: 3},
    KeyBindingAction: {NONE: 0},
    external_binding_name_for_action: action => `external-grab-${action}`,
};
