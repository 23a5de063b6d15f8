#pragma once
// Where the developer tools write their diagnostic notes: the program hands in its diagnostic
// log's note, tests a recorder. An empty sink notes nothing.
#include "CoreKit/logs/DiagnosticLog.h"

#include <functional>
#include <string_view>

namespace pellory {

using NoteSink = std::function<void(std::string_view category, std::string_view message)>;

inline void note(const NoteSink& sink, std::string_view category, std::string_view message) {
    if (sink) sink(category, message);
}

// Notes into the program's diagnostic log, which must outlive the sink.
inline NoteSink notesTo(DiagnosticLog& log) {
    return [&log](std::string_view category, std::string_view message) { log.note(category, message); };
}

}  // namespace pellory
