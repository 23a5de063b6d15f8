/* global workspace, pelloryActive, pelloryDescribe, pelloryScreens, pelloryTell */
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
