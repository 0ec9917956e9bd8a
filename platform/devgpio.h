// "/dev/devgpio": the board's GPIO lines and its hardware watchdog.
//
// Every request is an ioctl whose number is the request; inputs come back
// in the result's low byte:
//   80 set-up; 81/82 ring supply (on = 81 on KEMA4/KEMA8, 82 on KEMA32;
//   off = the other); 96 service switch (setting service_switch); 97 the
//   board-type input (0 on the four-port variant: setting four_port=1);
//   128/129 the line-scan toggle; 130-132 board issue bits b0-b2 (setting
//   board_issue, 0-7, default 5); 147 PHY access, argument an offset;
//   112/113 watchdog kicks, 114 watchdog off, 115 watchdog on.
//
// Watchdog: with setting watchdog_ms > 0 (read at every check; 0, the
// default, leaves it off) the watchdog runs from the first open of the
// device, as the board's runs from power-up. A kick is a change of the
// kick line: 112 after 113 or 113 after 112 (the first kick counts). 114
// stops it, 115 restarts it. When watchdog_ms pass without a kick while it
// runs, the board is reset through plat_reboot("watchdog").
//
// Control command "watchdog": its state.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

void devgpio_start();

// Ring supply as last switched (true = on).
bool devgpio_ring_supply();

// Tests: requests since the last call, in order.
std::vector<unsigned long> devgpio_take_requests();
// Tests: the watchdog's reset action instead of plat_reboot (null restores it).
void devgpio_set_reset_action(std::function<void()> action);
// Tests: back to the power-up state (watchdog not started, supply off).
void devgpio_reset();
