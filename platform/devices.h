// Start-up of every modelled device (called once by devmodel_start).
#pragma once

void devices_start();

// Each device's own start-up, in devices.cpp's order.
void devmisc_start();
void ttys0_start();
void bootenv_start();
void ethdrv_start();
void devmem_start();
void vivizaz_start();
void devspi_start();
void devgpio_start();
