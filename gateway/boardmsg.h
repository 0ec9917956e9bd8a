// Board-level orders of the call server: soft restart (type 1), address
// change (10), restart (30), new board MAC (86), new call-server MAC (112)
// and the upgrade order (8); and the power-supply notice the board sends
// (type 1) for each frame of the serial device monitor.
//
// A restart either re-registers at once, re-registers after a back-off of
// 100 to 500 ticks, or stores the ordered addresses and reboots. None of
// them answers the call server.
//
// Main thread only, except Send_CSLNK_PsuNotice (serial monitor thread).
#pragma once

#include <cstdint>

void Process_CSLNK_SoftRestart(uint8_t port, const uint8_t* body, int length);
void Process_CSLNK_TavpAddr(uint8_t port, int length, const uint8_t* body);
void TAVP_Restart(uint8_t port, const uint8_t* body, int length);
void Process_CSLNK_SetMac(const uint8_t* body, int length);
void Process_CSLNK_TavpMac(uint8_t port, const uint8_t* body, int length);
void Process_CSLNK_Upgrade(const uint8_t* body, int length, int commitFirst);
// 1 while the task an upgrade order started runs (an order meanwhile is refused).
int Gw_UpgradeTaskRunning();

// Forwards `length` bytes of a serial monitor frame; 1 when sent, 0 when
// cabinet monitoring is off or the frame does not fit one element.
int Send_CSLNK_PsuNotice(int length, const uint8_t* data);
