/*
 * Registers the modelled devices by running their start-up functions in turn.
 */
#include "platform/devices.h"

void devices_start()
{
    devmisc_start();
    ttys0_start();
    bootenv_start();
    ethdrv_start();
    devmem_start();
    vivizaz_start();
    devspi_start();
    devgpio_start();
}
