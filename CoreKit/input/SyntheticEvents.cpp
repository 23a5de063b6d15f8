#include "CoreKit/input/SyntheticEvents.h"

namespace pellory::SyntheticEvents {

void mark(platform::Event& event) { event.sourceUserData = marker; }

bool isOurs(const platform::Event& event) { return event.sourceUserData == marker; }

}  // namespace pellory::SyntheticEvents
