// Stands in for the shell's ui/popupMenu.js: menus that list their items, and items a check can
// read and choose as the user would. A section's items read as the menu's own.
import St from './St.js';

export const Ornament = {NONE: 0, DOT: 1, CHECK: 2, HIDDEN: 3};

// Handlers of a widget's own, gone with it, as the shell's are.
class Emitter {
    constructor() {
        this._handlers = [];
    }

    connect(name, handler) {
        this._handlers.push([name, handler]);
        return this._handlers.length;
    }

    emit(name, ...args) {
        for (const [signal, handler] of this._handlers) {
            if (signal === name)
                handler(this, ...args);
        }
    }
}

export class PopupMenuBase extends Emitter {
    constructor() {
        super();
        this.items = [];
        this.isOpen = false;
        this.box = new St.BoxLayout();
    }

    addMenuItem(item) {
        this.items.push(item);
        this.box.add_child(item.actor ?? item);
    }

    removeAll() {
        this.items = [];
    }

    open() {
        this.isOpen = true;
        this.emit('open-state-changed', true);
    }

    close() {
        this.isOpen = false;
        this.emit('open-state-changed', false);
    }

    // The item of this label, in the menu or a submenu; null when there is none.
    find(label) {
        for (const item of this.items) {
            if (item.label?.text === label)
                return item;
            const menu = item instanceof PopupMenuSection ? item : item.menu;
            const found = menu ? menu.find(label) : null;
            if (found)
                return found;
        }
        return null;
    }

    // What the menu shows, as [kind, label, sensitive, checked], a submenu's items after it.
    describe() {
        return this.items.flatMap(item => item instanceof PopupMenuSection ? item.describe()
            : [[item.kind, item.label.text, item.sensitive, item.ornament === Ornament.CHECK],
                ...(item.menu ? item.menu.describe() : [])]);
    }

    // Chooses the item of this label, in the menu or a submenu; false when there is none.
    choose(label) {
        for (const item of this.items) {
            if (item.kind === 'item' && item.label.text === label && item.sensitive) {
                item.emit('activate');
                return true;
            }
            const menu = item instanceof PopupMenuSection ? item : item.menu;
            if (menu && menu.choose(label))
                return true;
        }
        return false;
    }
}

export class PopupMenu extends PopupMenuBase {}

export class PopupMenuSection extends PopupMenuBase {
    constructor() {
        super();
        this.actor = this.box;
    }
}

class Item extends Emitter {
    constructor(kind, label) {
        super();
        this.kind = kind;
        this.label = new St.Label({text: label});
        this.sensitive = true;
        this.ornament = Ornament.NONE;
    }

    setSensitive(sensitive) {
        this.sensitive = sensitive;
    }

    setOrnament(ornament) {
        this.ornament = ornament;
    }
}

export class PopupMenuItem extends Item {
    constructor(label) {
        super('item', label);
    }
}

export class PopupSeparatorMenuItem extends Item {
    constructor(label = '') {
        super('separator', label);
    }
}

export class PopupSubMenuMenuItem extends Item {
    constructor(label) {
        super('submenu', label);
        this.menu = new PopupMenuBase();
    }

    setSubmenuShown(open) {
        if (open)
            this.menu.open();
        else
            this.menu.close();
    }
}
