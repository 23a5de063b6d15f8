#pragma once
// The first image a window paints (the style's frames come from image files) makes Qt load its
// image-format plugins and the PNG reader's code, tens of milliseconds on a busy machine. Done once
// at start on a worker, the first window's first paint finds them ready.

namespace pellory {

// Queues the warm-up on a utility worker; returns at once.
void warmImageReading();

}  // namespace pellory
