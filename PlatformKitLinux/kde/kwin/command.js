/* global request, workspace, pelloryWindows, pelloryActive, pellorySetActive, pelloryDescribe, pelloryTell,
   pelloryRect, pellorySameRect */
"use strict";

// One command of the program's, in `request`, answered once through `answer`.

function pelloryFind(id) {
    return pelloryWindows().find((window) => window.internalId.toString() === id) || null;
}

// Bottom to top. KWin 5 does not show its stacking order to scripts: there the active window is
// taken as the top one and the rest keep KWin's own order.
function pelloryStack() {
    if (workspace.stackingOrder !== undefined) return Array.from(workspace.stackingOrder);
    const active = pelloryActive();
    return pelloryWindows().filter((window) => window !== active).concat(active ? [active] : []);
}

function pelloryOwnWindows(pid) {
    return pelloryStack().filter((window) => window.pid === pid && window.normalWindow);
}

function pelloryAdjacentDesktop(step) {
    const desktops = workspace.desktops;
    if (typeof desktops === "number") {
        if (desktops < 2) return false;
        const index = workspace.currentDesktop - 1;
        workspace.currentDesktop = (((index + step) % desktops) + desktops) % desktops + 1;
        return true;
    }
    const list = Array.from(desktops);
    if (list.length < 2) return false;
    const index = list.findIndex((desktop) => desktop.id === workspace.currentDesktop.id);
    workspace.currentDesktop = list[(((index + step) % list.length) + list.length) % list.length];
    return true;
}

// Makes `window` the active one; the answer, or none when KWin will make it so a moment later and
// the answer waits for that.
function pelloryActivate(window) {
    pellorySetActive(window);
    if (pelloryActive() === window) return {done: true};
    const activations = workspace.windowActivated || workspace.clientActivated;
    const activated = (which) => {
        if (which !== window) return;
        activations.disconnect(activated);
        pelloryTell("answer", request.token, JSON.stringify({done: true}));
    };
    activations.connect(activated);
    return undefined;
}

// One of the program's windows, opened for the user: onto the desktop they are on, and active.
function pelloryPresent(window) {
    if (window.minimized) window.minimized = false;
    if (!window.onAllDesktops) {
        if (window.desktops !== undefined) window.desktops = [workspace.currentDesktop];
        else window.desktop = workspace.currentDesktop;
    }
    return pelloryActivate(window);
}

function pelloryRun() {
    switch (request.command) {
    case "focused": {
        const active = pelloryActive();
        if (active && active.pid === request.pid) return {window: pelloryDescribe(active)};
        const shown = pelloryOwnWindows(request.pid).filter((window) => !window.minimized);
        return {window: shown.length > 0 ? pelloryDescribe(shown[shown.length - 1]) : null};
    }
    case "frame": {
        const window = pelloryFind(request.window);
        return {window: pelloryDescribe(window)};
    }
    case "setFrame": {
        const window = pelloryFind(request.window);
        if (!window) return {window: null};
        if (window.fullScreen) window.fullScreen = false;
        if (window.setMaximize) window.setMaximize(false, false);
        const target = pelloryRect(window.frameGeometry);
        for (const key of ["x", "y", "width", "height"])
            if (request.frame[key] !== undefined) target[key] = request.frame[key];
        const reached = () => pellorySameRect(window.frameGeometry, target);
        if (reached()) return {window: pelloryDescribe(window)};
        // A Wayland client takes its new size when it next draws: the answer waits for that.
        const settled = () => {
            if (!reached()) return;
            window.frameGeometryChanged.disconnect(settled);
            pelloryTell("answer", request.token, JSON.stringify({window: pelloryDescribe(window)}));
        };
        window.frameGeometryChanged.connect(settled);
        window.frameGeometry = target;
        return undefined;
    }
    case "activate": {
        const own = pelloryOwnWindows(request.pid);
        const shown = own.filter((window) => !window.minimized);
        const chosen = shown.length > 0 ? shown[shown.length - 1] : own[own.length - 1];
        if (!chosen) return {done: false};
        if (chosen.minimized) chosen.minimized = false;
        return pelloryActivate(chosen);
    }
    case "present": {
        const titled = (window) => window.pid === request.pid && String(window.caption) === request.caption;
        const shown = pelloryWindows().find(titled);
        if (shown) return pelloryPresent(shown);
        // A window shown a moment ago comes to KWin on the program's time: the answer waits for it.
        const additions = workspace.windowAdded || workspace.clientAdded;
        const added = (window) => {
            if (!titled(window)) return;
            additions.disconnect(added);
            const answer = pelloryPresent(window);
            if (answer !== undefined) pelloryTell("answer", request.token, JSON.stringify(answer));
        };
        additions.connect(added);
        return undefined;
    }
    case "close": {
        const own = pelloryWindows().filter((window) => window.pid === request.pid && window.closeable);
        for (const window of own) window.closeWindow();
        return {done: own.length > 0};
    }
    case "desktop":
        return {done: pelloryAdjacentDesktop(request.step)};
    case "windows":
        return {windows: pelloryStack().reverse().filter((window) => !window.minimized && !window.desktopWindow)
            .map(pelloryDescribe)};
    case "pointer": {
        const at = workspace.cursorPos;
        return {x: at.x, y: at.y};
    }
    case "applicationWindows":
        // Every window of every desktop, minimized ones too, most recent first: the programs running.
        return {windows: pelloryStack().reverse().filter((window) => window.normalWindow).map(pelloryDescribe)};
    default:
        return {error: "unknown command " + request.command};
    }
}

let pelloryAnswer;
try {
    pelloryAnswer = pelloryRun();
} catch (error) {
    pelloryAnswer = {error: String(error)};
}
if (pelloryAnswer !== undefined)
    pelloryTell("answer", request.token, JSON.stringify(pelloryAnswer));
else
    pelloryTell("ran", request.token);
