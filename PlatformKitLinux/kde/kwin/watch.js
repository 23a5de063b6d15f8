/* global workspace, pelloryActive, pelloryDescribe, pelloryScreens, pelloryTell, pelloryWindows */
"use strict";

// Stays loaded: tells the program which window is active and what the screens leave to windows
// whenever either changes, so the program never has to ask.

function pelloryReport() {
    pelloryTell("state", JSON.stringify({window: pelloryDescribe(pelloryActive()), screens: pelloryScreens()}));
}

(workspace.windowActivated || workspace.clientActivated).connect(pelloryReport);
// A panel coming or going changes what the screens leave to windows.
for (const signal of [workspace.screensChanged, workspace.numberScreensChanged, workspace.screenResized,
    workspace.virtualScreenGeometryChanged, workspace.currentDesktopChanged, workspace.windowAdded,
    workspace.clientAdded, workspace.windowRemoved, workspace.clientRemoved])
    if (signal) signal.connect(pelloryReport);
pelloryReport();

// Tells the program each window the user moves with the pointer (not a resize): its start, each
// step and its end, with where the pointer is and the window itself (not only its program, whose
// active window may be another), so snapping needs no access to the input devices.
function pelloryTellDrag(window, phase) {
    const at = workspace.cursorPos;
    pelloryTell("drag", JSON.stringify({phase, x: at.x, y: at.y, pid: window.pid, window: window.internalId.toString()}));
}

function pelloryWatchDrags(window) {
    if (!window) return;
    let moving = false;
    const started = window.interactiveMoveResizeStarted || window.clientStartUserMovedResized;
    const stepped = window.interactiveMoveResizeStepped || window.clientStepUserMovedResized;
    const finished = window.interactiveMoveResizeFinished || window.clientFinishUserMovedResized;
    if (!started || !stepped || !finished) return;
    started.connect(() => {
        moving = Boolean(window.move);
        if (moving) pelloryTellDrag(window, "began");
    });
    stepped.connect(() => {
        if (moving) pelloryTellDrag(window, "moved");
    });
    finished.connect(() => {
        if (moving) pelloryTellDrag(window, "ended");
        moving = false;
    });
}

pelloryWindows().forEach(pelloryWatchDrags);
for (const signal of [workspace.windowAdded, workspace.clientAdded])
    if (signal) signal.connect(pelloryWatchDrags);
