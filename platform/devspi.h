// "/dev/devspi": the line board's LCODEC codec and line-interface chips.
//
// A write() is one frame {chip, command byte, data...}; chip 1..8 or 15
// for every chip on the board. Bits 7-6 of the command byte pick the
// channel, bits 5-0 the register group; the model keeps the data bytes of
// each group per chip and channel. A read() gets {chip, command} in the
// caller's buffer and returns that many bytes: the chip and command byte
// again, then the register's bytes (group code + 0x20), or for the
// line-interface inputs (0x38) the hook byte, bit 2k set while channel k
// is on-hook. The line-interface outputs (0x1b) hold the LED, lamp,
// polarity, ring and pulse relay bits that "lines" shows.
//
// Chips present: KEMA8 1-2, KEMA32 1-8, the four-port boards (KEMA4, or a
// KEMA8 with setting four_port=1) chip 2 only; other chips fail with ENXIO.
//
// Control commands: "hook <slot> off|on", "flash <slot> [ms]" (on-hook for
// ms, default 300), "lines" (hook, LED and relay bits of every slot and the
// ring supply), "codec <slot>" (the channel's register groups in hex).
#pragma once

#include <cstdint>
#include <vector>

void devspi_start();

// Tests: every frame written (accepted or not) since the last call, oldest first.
std::vector<std::vector<uint8_t>> devspi_take_frames();
// Tests: clears registers, frames and hook states (all on-hook).
void devspi_reset();
// Data bytes last written to group `code` (bits 5-0) of a chip's channel.
std::vector<uint8_t> devspi_register(int chip, int channel, uint8_t code);
// Sets a slot's hook; false for a slot out of range.
bool devspi_set_hook(int slot, bool offHook);
