// The tests are the program the test host serves: they carry the test team's Pellory identity.
#include "PlatformKit/codeidentity/EmbeddedIdentity.h"

PELLORY_DECLARE_CODE_IDENTITY_FOR_TEAM("TESTTEAM01", "com.veskor.pellory", "1");
