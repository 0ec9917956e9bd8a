// gwapp: the gateway program.
#include "gateway/startup.h"

int main()
{
    return Gw_Main();
}
