/* exported pelloryWindows, pelloryActive, pellorySetActive, pelloryDescribe, pelloryScreens, pelloryTell, pelloryRect,
   pellorySameRect */
/* global workspace, callDBus, KWin, request */
"use strict";

// Plasma 6 calls windows what KWin 5 called clients, and hands out outputs and desktops as
// objects where KWin 5 numbered them; every helper here reads both.

function pelloryWindows() {
    return Array.from(workspace.windowList ? workspace.windowList() : workspace.clientList());
}

function pelloryActive() {
    return workspace.activeWindow !== undefined ? workspace.activeWindow : workspace.activeClient;
}

function pellorySetActive(window) {
    if (workspace.activeWindow !== undefined) workspace.activeWindow = window;
    else workspace.activeClient = window;
}

function pelloryOutputs() {
    if (workspace.screens !== undefined) return Array.from(workspace.screens);
    const numbers = [];
    for (let i = 0; i < workspace.numScreens; i++) numbers.push(i);
    return numbers;
}

function pelloryRect(rect) {
    return {x: rect.x, y: rect.y, width: rect.width, height: rect.height};
}

function pellorySameRect(one, other) {
    return one.x === other.x && one.y === other.y && one.width === other.width && one.height === other.height;
}

function pelloryScreens() {
    return pelloryOutputs().map((output) => ({
        frame: pelloryRect(workspace.clientArea(KWin.ScreenArea, output, workspace.currentDesktop)),
        visible: pelloryRect(workspace.clientArea(KWin.MaximizeArea, output, workspace.currentDesktop)),
    }));
}

// KWin 5 numbers a window's screen; reading its `output` there logs a warning on every read.
function pelloryScreenOf(window) {
    if (workspace.screens === undefined) return window.screen;
    const name = window.output.name;
    return pelloryOutputs().findIndex((output) => output.name === name);
}

function pelloryDescribe(window) {
    if (!window) return null;
    return {
        id: window.internalId.toString(),
        pid: window.pid,
        resourceClass: String(window.resourceClass),
        resourceName: String(window.resourceName),
        desktopFileName: String(window.desktopFileName || ''),
        caption: String(window.caption),
        frame: pelloryRect(window.frameGeometry),
        screen: pelloryScreenOf(window),
        normal: Boolean(window.normalWindow),
        dock: Boolean(window.dock),
        desktop: Boolean(window.desktopWindow),
        minimized: Boolean(window.minimized),
    };
}

// Hands `answer` to the program under `member`, as JSON.
function pelloryTell(member, ...answer) {
    callDBus(request.service, request.path, request.interface, member, ...answer);
}
