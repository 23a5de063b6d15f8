#pragma once
// "--mouse-recorder-selftest": shows the mouse-gesture editor's stroke pad in a window of its
// own, starts a mouse-gesture engine and drags the right button across the pad twice, once with
// the engine standing down and once with it watching: only a standing-down engine may let the
// pad record the stroke. It lives with the program because the pad is one of the views, which
// the probes' own library cannot link.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "CoreKit/bindings/GestureDirection.h"
#include "Pellory/Diagnostics.h"

namespace pellory {

class DiagnosticLog;

namespace Diagnostics {

// What the pad reported since the last reset. The pad reports on the main thread; every access
// still takes the lock.
class HeardStroke {
public:
    struct Snapshot {
        std::vector<GestureDirection> strokes;  // the last shape reported
        bool drew = false;                      // whether the pad judged the last press a drawing
        std::int64_t attempts = 0;              // releases reported

        friend bool operator==(const Snapshot&, const Snapshot&) = default;
    };

    void heard(const std::vector<GestureDirection>& strokes, bool drew);
    void reset();
    Snapshot snapshot() const;

private:
    mutable std::mutex lock_;
    Snapshot state_;
};

// "→ (1 release, drew=true)", "no shape (2 releases, drew=false)" or "nothing at all".
std::string describe(const HeardStroke::Snapshot& snapshot);

// Runs the probe on the running Qt application, or on one of its own (offscreen when there is
// no display); every line also goes to `log` under "selftest". 0 when the verdict passes.
int runMouseRecorderSelfTest(Report& report, DiagnosticLog& log);

}  // namespace Diagnostics
}  // namespace pellory
