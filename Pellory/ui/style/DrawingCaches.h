#pragma once
// What is kept of past drawing for the next: pixmaps in Qt's cache, font engines with their
// glyphs, which a cache of under 4 MB never sweeps, and the symbols' pictures. A window that has
// gone leaves them behind.
// Main thread only.

namespace pellory {

// Drops the cached pixmaps, the font engines no live font uses and the symbols' pictures; what is
// drawn next is made again.
void dropDrawingCaches();

}  // namespace pellory
