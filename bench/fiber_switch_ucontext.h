#pragma once
// The swapcontext round trips that the fiber benchmark compares against.

void benchUcontextRoundTrips(long roundTrips);
