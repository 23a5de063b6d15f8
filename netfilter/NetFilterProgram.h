#pragma once
// The network filter as a program, wherever it serves: attaches the connection hook, or where it
// cannot takes the baseline of the socket table for the sampler (the log says which), listens,
// prints "The network filter listens at <path>." once it does (whoever started it waits for that
// line), records until a quit signal arrives, then stops listening and exits. Each line it logs is
// printed, flushed.
#include <string>

#include "netfilter/FilterProvider.h"
#include "netfilter/FilterService.h"

namespace pellory::net {

void sayNetFilterLine(const std::string& line);

struct NetFilterProgramOptions {
    FilterService::Options service;
    FilterProvider::Options provider;
};

// The exit status: 0 after a quit signal; 71 when the socket could not be opened (the reason printed).
int runNetFilter(NetFilterProgramOptions options);

}  // namespace pellory::net
