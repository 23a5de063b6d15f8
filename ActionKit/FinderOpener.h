#pragma once
// The "open Finder" command: bring the file manager forward when it already shows a window,
// otherwise open a new window where the file manager itself would.
namespace pellory::FinderOpener {

// Main thread only: the window list belongs to it.
void open();

}  // namespace pellory::FinderOpener
