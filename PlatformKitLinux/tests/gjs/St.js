// Stands in for the shell's St: widgets that keep what they are given and hold their children.
class Widget {
    constructor(properties = {}) {
        Object.assign(this, {visible: true, opacity: 255}, properties);
        this.children = [];
    }

    add_child(child) {
        this.children.push(child);
    }

    destroy() {}
}

export default {
    Widget,
    BoxLayout: class extends Widget {},
    Icon: class extends Widget {},
    Label: class extends Widget {},
};
