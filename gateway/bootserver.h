// The boot loader's server address that goes with a fixed board address:
// written by the console's network dialog and by the web settings alike.
// A setting of the build (-DKEMA_BOOT_SERVER_IP="a.b.c.d").
#pragma once

#ifndef KEMA_BOOT_SERVER_IP
#define KEMA_BOOT_SERVER_IP "192.168.123.29"
#endif

constexpr const char* kBootServerIp = KEMA_BOOT_SERVER_IP;
