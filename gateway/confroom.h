// DSP conference rooms for the call server's conference calls.
//
// Room r (1..9; index 0 is never a room) is a DSP conference with id
// 1000 + r, hosted by the port whose call ID is the room id. The host
// takes part through its TDM-side participant (3000 + port); each leg of
// the room holds one more participant: an IP-side one of the host
// (2000 + 2 port + leg - 1) for a remote peer, or the TDM-side one of
// another port of this board.
//
// Main thread only.
#pragma once

#include <cstdint>

struct CONF_ROOM {
    uint32_t ConfRoomId;        // PIRA_ROOM_NUM (the host's call ID), 0 free
    uint8_t ConfRoomPort;       // host port slot
    uint8_t MemCnt;             // leg participants (the host's own not counted)
    uint32_t PartId[2];         // participant of leg 1 and 2, 0 none
    uint32_t Unused;
    uint8_t PartPort[2];        // port of a leg's TDM-side participant, 255 IP-side or none
};

constexpr int kConfRooms = 10;
extern CONF_ROOM g_stConfRoom[kConfRooms];

// Fixed identifiers, set at start-up.
extern uint32_t g_adwConfId[kConfRooms];    // 1000 + r
extern uint32_t g_adwTdmPartId[32];         // 3000 + port
extern uint32_t g_adwIpPartId[32][2];       // 2000 + 2 port, 2001 + 2 port

// Participant id of a port in a room (host: its TDM participant), else 0.
uint32_t IsMemberConfRoom(uint8_t port);
int Conf_FindRoom(uint32_t roomId);         // 1..9, 0 none
int Conf_AllocRoom(uint32_t roomId, uint8_t host);  // 1..9, 0 when all are taken
bool Conf_RoomFree();                       // a room record is free for Conf_AllocRoom
int Conf_Create(int index);                 // 0, or -1 when the DSP refused
int Conf_CreateTdmParticipant(int index, uint8_t port, int leg);   // leg 0..2
int Conf_DestroyParticipant(int index, uint32_t partId);
void Conf_Destroy(int index);
void Conf_LeaveRoom(int index, int leg);    // leg != 0: both legs
void Conf_LeaveRoom2(int index, int leg);   // this leg only

// Room table and identifiers to their start values.
void Conf_ResetTables();
