// Stands in for the shell's St: widgets that keep what they are given and hold their children.
class Widget {
    constructor(properties = {}) {
        Object.assign(this, {visible: true, opacity: 255}, properties);
        this.children = [];
    }

    add_child(child) {
        this.children.push(child);
    }

    add_actor(child) {
        this.add_child(child);
    }

    remove_child(child) {
        this.children = this.children.filter(c => c !== child);
    }

    destroy() {}
}

export default {
    Widget,
    PolicyType: {ALWAYS: 0, AUTOMATIC: 1, NEVER: 2, EXTERNAL: 3},
    BoxLayout: class extends Widget {},
    ScrollView: class extends Widget {},
    Icon: class extends Widget {},
    Label: class extends Widget {},
};
