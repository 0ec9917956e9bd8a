// gwapp: the gateway program. A stop asked by SIGTERM or SIGINT ends the
// main loop, stops the link and removes every queue before the end.
#include "gateway/startup.h"

int main()
{
    Gw_WatchStopSignals();
    Gw_Stop(Gw_Main());
}
