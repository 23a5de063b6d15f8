// Stands in for the shell's ui/panelMenu.js: a top-bar button with its menu, which tells the panel
// when it is destroyed.
import St from './St.js';
import {PopupMenu} from './popupMenu.js';

export class Button extends St.Widget {
    constructor(menuAlignment, nameText, dontCreateMenu) {
        super({name: nameText});
        this.menu = dontCreateMenu ? null : new PopupMenu();
        this.destroyed = false;
        this.onDestroy = null;
    }

    destroy() {
        this.destroyed = true;
        if (this.onDestroy)
            this.onDestroy();
    }
}
