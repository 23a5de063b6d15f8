#pragma once
// The "open Finder" command: bring the file manager forward when it already shows a window,
// otherwise open a new file manager window at home.
namespace pellory::FinderOpener {

// Main thread only: the window list belongs to it.
void open();

}  // namespace pellory::FinderOpener
