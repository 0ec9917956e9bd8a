#include "platform/devices.h"

void devices_start()
{
    devmisc_start();
}
