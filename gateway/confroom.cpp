// DSP conference rooms (see confroom.h).
#include "gateway/confroom.h"

#include "gateway/dspchan.h"
#include "gateway/dspevent.h"
#include "gateway/regist.h"
#include "gateway/relay.h"
#include "gateway/voiceconn.h"
#include "VOCE/common/voce/ut.h"
#include "VOCE/common/voce/voce_api.h"
#include "VOCE/common/voce/voce_conf.h"

// Keeps the table of conference rooms and the matching conferences and participants on the DSP. A
// room is reserved by Conf_AllocRoom, created by Conf_Create and filled by
// Conf_CreateTdmParticipant, where leg 0 is the host and legs 1 and 2 are counted members. The
// leave functions release legs first and then call host_leaves, which ends the room only when
// MemCnt is 0. Index 0 is not given to a room, so it can mean none, and ConfRoomId 0 marks a free
// entry.
CONF_ROOM g_stConfRoom[kConfRooms];
uint32_t g_adwConfId[kConfRooms];
uint32_t g_adwTdmPartId[32];
uint32_t g_adwIpPartId[32][2];

namespace {

#define TRACE(...) UT_TRACE(UT_MOD_APP, 1, __VA_ARGS__)

bool ok(VOCE_Status st)
{
    // A request may complete later, so a pending status counts as success.
    return st == VOCE_OK || st == VOCE_ERR_PENDING;
}

bool valid(int index)
{
    return index >= 1 && index < kConfRooms;
}

void port_leaves(uint8_t port)
{
    if (port >= 32)
        return;
    g_oVoiceConnected[port] = 0;
    if (g_aucSoftRestartChan & (1u << port)) {
        g_aucSoftRestartChan &= ~(1u << port);
        TRACE("DEV_CONNECT : port=%d\r\n", port);
    }
}

void release_leg(int index, int leg)
{
    CONF_ROOM& r = g_stConfRoom[index];
    int l = leg - 1;
    // A zero id means the leg has no participant, so a repeated release changes nothing.
    if (!r.PartId[l])
        return;
    Conf_DestroyParticipant(index, r.PartId[l]);
    r.PartId[l] = 0;
    uint8_t pp = r.PartPort[l];
    if (pp < 32)
        port_leaves(pp);
    TRACE("PartPort = %d\r\n", pp);
    r.PartPort[l] = 255;
    // Relay and ESP state are kept under the host's port, not the member's. va_relaySetup takes
    // the leg as 1 or 2 and va_espSetup as 0 or 1, hence leg and l.
    uint8_t host = r.ConfRoomPort;
    va_relaySetup(host, 0, 0, nullptr, leg, 1, 0);
    va_relaySetup(host, 0, 0, nullptr, leg, 2, 0);
    TRACE("g_stConfRoom[%d].PartPort[%d] = %d, port=%d\r\n", index, l, pp, host);
    va_espSetup(host, l, 3, 0, 0, 0, 0, nullptr, 0);
}

void host_leaves(int index)
{
    CONF_ROOM& r = g_stConfRoom[index];
    // Members still counted keep the room open. Conf_Destroy zeroes ConfRoomId, so a second call
    // stops here.
    if (r.MemCnt != 0 || r.ConfRoomId == 0)
        return;
    uint8_t host = r.ConfRoomPort;
    if (host >= 32)
        return;
    Conf_DestroyParticipant(index, g_adwTdmPartId[host]);
    port_leaves(host);
    TRACE("Main PartPort = %d\r\n", host);
    g_oSrtpConnected[host] = 0;
    Conf_Destroy(index);
    // A leg that never had a participant (a receive connect only) still
    // holds its relay nodes and SAs: the room's end releases them too.
    for (int leg = 1; leg <= 2; ++leg) {
        // The bits of sides match the side numbers: 3 releases both sides, 2 only the second.
        uint32_t sides = g_astRelayPort[host].leg[va_stream(leg, false)].sides;
        for (int side = 1; side <= 2; ++side)
            if (sides & static_cast<uint32_t>(side))
                va_relaySetup(host, 0, 0, nullptr, leg, side, 0);
        va_espSetup(host, leg - 1, 3, 0, 0, 0, 0, nullptr, 0);
    }
    // A tone held for the host starts only after the conference is gone, on a channel that is
    // created first when the port has none.
    if (g_oConfTone[host]) {
        if (g_uiConId[host] < 0) {
            TRACE("Voce_Create_Channel[%d] : tone=%d **************** \r\n", host,
                  g_oConfTone[host]);
            Voce_Create_Channel(host);
        }
        Voce_Start_Tone(host, g_oConfTone[host], 0);
    }
}

} // namespace

void Conf_ResetTables()
{
    for (int r = 0; r < kConfRooms; ++r) {
        g_stConfRoom[r] = CONF_ROOM{};
        // Zero is a valid port, so empty legs are marked 255; otherwise port 0 would match them in
        // IsMemberConfRoom.
        g_stConfRoom[r].PartPort[0] = g_stConfRoom[r].PartPort[1] = 255;
        g_adwConfId[r] = 1000u + static_cast<uint32_t>(r);
    }
    for (uint32_t p = 0; p < 32; ++p) {
        g_adwTdmPartId[p] = 3000 + p;
        // Port 5 gets 2010 and 2011; port 31 ends the range at 2063, below the TDM ids that start
        // at 3000.
        g_adwIpPartId[p][0] = 2000 + 2 * p;
        g_adwIpPartId[p][1] = 2001 + 2 * p;
    }
}

// Returns the port's participant id from the first room that yields one, or 0. The room entry
// holds no id for its host, so that one comes from g_adwTdmPartId.
uint32_t IsMemberConfRoom(uint8_t port)
{
    uint32_t id = 0;
    for (int r = 1; r < kConfRooms && id == 0; ++r) {
        const CONF_ROOM& room = g_stConfRoom[r];
        if (room.ConfRoomId == 0)
            continue;
        TRACE("IsMemberConfRoom : port=%d, g_stConfRoom[%d].ConfRoomPort=%d **************** \r\n",
              port, r, room.ConfRoomPort);
        if (room.ConfRoomPort == port && port < 32)
            id = g_adwTdmPartId[port];
        else if (room.PartPort[0] == port)
            id = room.PartId[0];
        else if (room.PartPort[1] == port)
            id = room.PartId[1];
    }
    TRACE("IsMemberConfRoom : port=%d, ConnID=%d **************** \r\n", port,
          static_cast<int>(id));
    return id;
}

int Conf_FindRoom(uint32_t roomId)
{
    // Free entries have id 0, so a search for 0 would return one of them.
    if (roomId == 0)
        return 0;
    for (int r = 1; r < kConfRooms; ++r)
        if (g_stConfRoom[r].ConfRoomId == roomId)
            return r;
    return 0;
}

bool Conf_RoomFree()
{
    for (int r = 1; r < kConfRooms; ++r)
        if (g_stConfRoom[r].ConfRoomId == 0)
            return true;
    return false;
}

// Does not look for an entry that already has roomId; Conf_FindRoom does that. The result is 0
// both for an id of 0 and for a full table.
int Conf_AllocRoom(uint32_t roomId, uint8_t host)
{
    if (roomId == 0)
        return 0;
    for (int r = 1; r < kConfRooms; ++r) {
        CONF_ROOM& room = g_stConfRoom[r];
        if (room.ConfRoomId != 0)
            continue;
        room = CONF_ROOM{};
        room.ConfRoomId = roomId;
        room.ConfRoomPort = host;
        room.PartPort[0] = room.PartPort[1] = 255;
        return r;
    }
    return 0;
}

// On failure the entry taken by Conf_AllocRoom stays taken.
int Conf_Create(int index)
{
    if (!valid(index))
        return -1;
    VOCE_ConfParams params{};
    uint32_t id = g_adwConfId[index];
    VOCE_Status st = tracked(id, 2, [&](VOCE_ReqBlock* b) {
        return VOCE_CreateConference(0, id, &params, 0, nullptr, b);
    });
    if (!ok(st)) {
        TRACE("Error in VOCE_CreateConference ##################################\r\n");
        return -1;
    }
    TRACE("VOCE_CreateConference Success for conferenceId ******************** %d\r\n",
          static_cast<int>(id));
    return 0;
}

int Conf_CreateTdmParticipant(int index, uint8_t port, int leg)
{
    if (!valid(index) || port >= 32 || leg < 0 || leg > 2)
        return -1;
    CONF_ROOM& r = g_stConfRoom[index];
    uint32_t part = g_adwTdmPartId[port];
    VOCE_Status st = tracked(part, 0, [&](VOCE_ReqBlock* b) {
        return VOCE_CreateTdmSideParticipant(g_adwConfId[index], part, port, g_oTdmLaw, b,
                                             g_apfnPortEventCb[port]);
    });
    int rc = 0;
    if (!ok(st)) {
        TRACE("Error in VOCE_CreateTdmSideParticipant ############################\r\n");
        rc = -1;
    } else {
        // The host's leg 0 is not counted; if it were, MemCnt would not reach 0 through the legs
        // and host_leaves could not end the room.
        if (leg == 1 || leg == 2) {
            ++r.MemCnt;
            r.PartId[leg - 1] = part;
            r.PartPort[leg - 1] = port;
        }
        g_oVoiceConnected[port] = 1;
        // A failed enable is only traced: the participant exists and is recorded, so the result
        // stays 0.
        if (ok(tracked(part, 0, [&](VOCE_ReqBlock* b) { return VOCE_EnableParticipant(part, b); })))
            TRACE("VOCE_EnableParticipant Successful ************* \r\n");
        else
            TRACE("Error in VOCE_EnableParticipant ################################\r\n");
        TRACE("VOCE_CreateTdmSideParticipant : partId=%d, ConfId=%d, MemCnt=%d ****\r\n ",
              static_cast<int>(part), static_cast<int>(g_adwConfId[index]), r.MemCnt);
    }
    VOCE_RegisterEventCallback(part, 0, g_apfnPortEventCb[port]);
    return rc;
}

int Conf_DestroyParticipant(int index, uint32_t partId)
{
    if (!valid(index))
        return 0;
    CONF_ROOM& r = g_stConfRoom[index];
    // The status is ignored and the count drops either way, so a refused request does not hold the
    // room open. Clearing PartId and PartPort is left to release_leg.
    tracked(partId, 0, [&](VOCE_ReqBlock* b) { return VOCE_DestroyParticipant(partId, b); });
    if (r.MemCnt > 0)
        --r.MemCnt;
    TRACE("Destroyed Participant %d, MemCnt=%d *********************\r\n",
          static_cast<int>(partId), r.MemCnt);
    return 1;
}

void Conf_Destroy(int index)
{
    if (!valid(index))
        return;
    uint32_t id = g_adwConfId[index];
    tracked(id, 2, [&](VOCE_ReqBlock* b) { return VOCE_DestroyConference(id, b); });
    TRACE("Success! Destroyed Conference ******************** %d\r\n", static_cast<int>(id));
    // Frees the entry whatever the request returned. The conference id belongs to the index, so
    // the next room here uses it again.
    g_stConfRoom[index].ConfRoomId = 0;
    g_stConfRoom[index].MemCnt = 0;
}

void Conf_LeaveRoom(int index, int leg)
{
    if (!valid(index))
        return;
    // Any leg other than 0 releases both members so that the room can end; with 0 they stay, and
    // the room ends only if none is counted.
    if (leg != 0) {
        release_leg(index, 1);
        release_leg(index, 2);
    }
    host_leaves(index);
}

void Conf_LeaveRoom2(int index, int leg)
{
    if (!valid(index))
        return;
    // Releases just the named leg. With two members, leg 1 takes MemCnt from 2 to 1 and the room
    // stays; leg 2 then takes it to 0 and host_leaves ends it.
    if (leg == 1 || leg == 2)
        release_leg(index, leg);
    host_leaves(index);
}
