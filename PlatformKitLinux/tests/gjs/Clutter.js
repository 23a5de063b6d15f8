// Stands in for the shell's Clutter: a seat whose virtual keyboards take keys and do nothing.
export default {
    ActorAlign: {FILL: 0, START: 1, CENTER: 2, END: 3},
    InputDeviceType: {KEYBOARD_DEVICE: 1},
    KeyState: {RELEASED: 0, PRESSED: 1},
    get_default_backend() {
        return {
            get_default_seat() {
                return {create_virtual_device: () => ({notify_key() {}})};
            },
        };
    },
};
