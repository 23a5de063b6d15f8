#pragma once
// What the two keyboard layout backends share: the legends of a compiled XKB keymap, and owners
// for libxkbcommon's objects.
#include <xkbcommon/xkbcommon.h>

#include <memory>

#include "PlatformKit/keyboard/KeyboardLayout.h"

namespace pellory::platform::xkb {

struct ContextDeleter {
    void operator()(xkb_context* context) const { xkb_context_unref(context); }
};
struct KeymapDeleter {
    void operator()(xkb_keymap* keymap) const { xkb_keymap_unref(keymap); }
};
struct StateDeleter {
    void operator()(xkb_state* state) const { xkb_state_unref(state); }
};
using Context = std::unique_ptr<xkb_context, ContextDeleter>;
using Keymap = std::unique_ptr<xkb_keymap, KeymapDeleter>;
using State = std::unique_ptr<xkb_state, StateDeleter>;

// Sends the library's messages to our log (debug level).
void forwardLog(xkb_context* context);

// What each key of `keymap` gives in `layout` (an index below xkb_keymap_num_layouts) with no
// modifier held, named as the keymap names that layout; nullptr when it cannot be worked out.
std::shared_ptr<const KeyboardLayout> legends(xkb_keymap* keymap, xkb_layout_index_t layout);

}  // namespace pellory::platform::xkb
