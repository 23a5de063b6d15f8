#pragma once
// What Qt keeps of past drawing for the next: pixmaps in its cache, and font engines with their
// glyphs, which a cache of under 4 MB never sweeps. A window that has gone leaves both behind.
// Main thread only.

namespace pellory {

// Drops the cached pixmaps and the font engines no live font uses; what is drawn next is made
// again.
void dropDrawingCaches();

}  // namespace pellory
