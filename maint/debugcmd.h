// The engineering debug words of the maintenance console
// (Maint_DebugCommand): short keywords with arguments at fixed places of
// the joined, blank-free text.
#pragma once

#include <cstdint>

// 1 when a word matched (also when it printed an error or its usage), 0
// when none did (and for the usage paths of "vstat" and "tstat").
int Maint_DebugCommand(uint8_t length, const char* text);

// The fixed call-server address that "tavpset" writes.
constexpr const char* kDebugTavpAddress = "10.20.0.1";

// What the statistics and alert code of the gateway provides to the words
// "vstat", "tstat", "nmsst" and "alert".
void Show_VoiceStat(uint8_t port, uint8_t mode);
void Show_FaxStat(uint8_t port, uint8_t mode);
void Show_NmsStat();
void Generate_Alert(uint16_t code);

// TDM companding law of the call code (0 A-law, 1 mu-law).
extern uint8_t g_oTdmLaw;
