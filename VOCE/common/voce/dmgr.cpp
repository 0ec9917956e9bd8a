// Device manager: device table, connection and conference trees.
//
// The device table's slot flags are guarded by the DMGR semaphore; the
// trees and the device index by their own semaphores. A device's channel
// and conference arrays are read without a lock and changed only by the
// handlers that create, move or destroy channels and conferences, which
// run one at a time per device through its supervisor channel.
#include "VOCE/common/voce/dmgr.h"

#include "VOCE/common/voce/country.h"
#include "VOCE/common/voce/ut.h"

#include <cstdlib>
#include <cstring>

namespace {

// Device manager state; made by DMGR_Init, freed by DMGR_Close.
struct DmgrState {
    // The key is the unsigned id cast to int32_t. Add, search and remove must all use the same
    // cast; 0xFFFFFFFF, for instance, is filed under -1.
    UT_AVLTree* conns = nullptr;        // connection id -> VENG_Chnl*
    UT_AVLTree* confs = nullptr;        // conference id -> DMGR_Conf*
    UT_Sem* sem = nullptr;              // guards slots
    // Allocated once and never resized, so a record keeps its address until DMGR_Close. The index
    // and each supervisor channel's pstDev rely on that.
    DMGR_Device* table = nullptr;       // DMGR_MAX_DEVICES records
    uint32_t* slots = nullptr;          // 1 = slot in use
    UT_SortedArray* index = nullptr;    // device id -> DMGR_Device*
};

DmgrState g_dmgr;

// Holds pointers to the static blocks below rather than copies, so a change made through it
// changes what later callers receive.
DMGR_LibDefaults g_defaults;
DMGR_VoipParams g_voip;
DMGR_FoipParams g_foip;
DMGR_ConfDefaults g_confDefaults;
DMGR_DevTypeDefaults g_devTypes[DMGR_DEV_TYPES];

// Serves both DMGR_Close and a DMGR_Init that failed halfway, so any member may still be null
// here. The final reset matters: a null table lets DMGR_Init run again, and a null index makes
// device lookups return null.
void free_state()
{
    DmgrState& s = g_dmgr;
    UT_DeleteSortedArray(s.index);
    free(s.table);
    free(s.slots);
    if (s.conns)
        UT_DeleteAVLTree(s.conns);
    if (s.confs)
        UT_DeleteAVLTree(s.confs);
    UT_SemDestroy(s.sem);
    s = DmgrState{};
}

void set_voice_op_defaults(DMGR_VoiceOp& v)
{
    v.uVoiceOperation = 1;
    v.uRtpHeaderV = 2;
    v.uSSRC = 0x12345678;
}

// Writes the first 12 of the 20 option bytes and leaves the rest as the caller cleared them. The
// law and b9 are stored after the copy, which would otherwise overwrite them.
void set_voice_opt(DMGR_VoiceOpt& o, uint8_t law, uint8_t b9)
{
    static const uint8_t head[12] = {20, 0, 1, 1, 1, 0, 0, 0, 0, 0, 1, 7};
    memcpy(o.aucOpt, head, sizeof head);
    o.aucOpt[DMGR_VOICEOPT_LAW] = law;
    o.aucOpt[9] = b9;
    o.wOpt = 4;
}

void set_fax_opt(DMGR_FaxOpt& f)
{
    f.uA1 = 1;
    f.ucA3 = 3;
}

// An IPv4 header of five 32-bit words, that is, 20 bytes without options, carrying protocol 17
// (UDP). Lengths, identification and checksum stay as the caller left them, which is zero.
void set_ip_hdr(DMGR_IpUdpHdr& h)
{
    h.ucOpt0 = 1;
    h.ucVersion = 4;
    h.ucHdrLen = 5;
    h.wFragment = 0x40;
    h.ucProtocol = 17;
    h.ucTtl = 128;
}

// idx is the DSP codec index and must be below DMGR_CODECS. Each range is passed largest interval
// first; the second range stays zero unless given.
void codec(DMGR_DevTypeDefaults& d, int idx, uint16_t coding, int ranges, uint8_t max1, uint8_t min1,
           uint8_t max2 = 0, uint8_t min2 = 0)
{
    DMGR_CodecEntry& e = d.astCodec[idx];
    e.uSupported = 1;
    e.wCoding = coding;
    e.ucRanges = uint8_t(ranges);
    e.astRange[0].ucMax = max1;
    e.astRange[0].ucMin = min1;
    e.astRange[1].ucMax = max2;
    e.astRange[1].ucMin = min2;
}

} // namespace

// The block is cleared before the helpers run, because they store only the non-zero values. A null
// p is ignored.
void DMGR_SetVoipDefaults(DMGR_VoipParams* p, uint8_t ucAU_Law)
{
    if (!p)
        return;
    *p = DMGR_VoipParams{};
    set_voice_op_defaults(p->stVoiceOp);
    static const uint16_t jb[6] = {0, 200, 0, 10000, 0, 500};
    memcpy(p->stJbOpt.awJb, jb, sizeof jb);
    p->stDtmfOpt.aucOpt[0] = 1;
    p->stDtmfOpt.aucOpt[1] = 1;
    static const uint8_t ec[11] = {1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 15};
    memcpy(p->stEchoCancel.aucOpt, ec, sizeof ec);
    set_voice_opt(p->stVoiceOpt, ucAU_Law, 1);
    // 0 is a real payload type, so a cleared table would not read as empty. Each entry is set to
    // 255 first, and the pairs below then fill in the indexes that have one.
    for (auto& e : p->astPtTable)
        e.ucPayloadType = 255;
    // Pairs of codec index and payload type: {22, 13} gives index 22 payload type 13. An index
    // must stay below DMGR_CODECS.
    static const uint8_t pt[][2] = {{0, 0},  {1, 19}, {2, 2},   {4, 4},   {5, 96},  {6, 97}, {8, 8},
                                    {9, 98}, {15, 15}, {18, 18}, {22, 13}, {25, 100}, {27, 3}};
    for (const auto& e : pt)
        p->astPtTable[e[0]].ucPayloadType = e[1];
    p->stCmd805B.auFlag[7] = 1;
    set_ip_hdr(p->stIpUdpHdr);
    set_fax_opt(p->stFaxOpt);
    p->ucFaxLevel = 10;
    p->uAutoFaxEnable = 0;
    p->usAutoFaxEvents = 3;
}

// Unlike the VoIP block, this one leaves stVoiceOp all zero and passes 0 for option byte 9.
void DMGR_SetFoipDefaults(DMGR_FoipParams* p, uint8_t ucAU_Law)
{
    if (!p)
        return;
    *p = DMGR_FoipParams{};
    set_voice_opt(p->stVoiceOpt, ucAU_Law, 0);
    set_fax_opt(p->stFaxOpt);
    set_ip_hdr(p->stIpUdpHdr);
    p->ucFaxLevel = 10;
}

// The device types share one codec table; type 0 alone also gets memory regions, and for the
// others auDevParams stays zero.
void DMGR_SetDevTypeDefaults(void)
{
    for (size_t t = 0; t < sizeof g_devTypes / sizeof g_devTypes[0]; ++t) {
        auto& d = g_devTypes[t];
        d = DMGR_DevTypeDefaults{};
        codec(d, 0, 4, 1, 30, 20);      // G.711 u-law
        codec(d, 1, 0, 0, 0, 0);
        codec(d, 2, 2, 1, 30, 10);      // G.726-32
        // Two ranges of one value each: the packet interval can be 30 or 60 ms but nothing
        // between.
        codec(d, 4, 6, 2, 30, 30, 60, 60);  // G.723.1
        codec(d, 8, 5, 1, 30, 20);      // G.711 A-law
        codec(d, 15, 7, 1, 30, 10);     // G.728
        codec(d, 18, 8, 1, 80, 10);     // G.729
        if (t == 0) {
            // Memory regions the core dump reads: count, bases, sizes.
            static const uint32_t regions[9] = {3, 0, 0x9000000, 0x8000000, 0,
                                                0x1000000, 0x2000, 0x100000, 0};
            // The second region, for example, has base 0x9000000 and size 0x2000. The count is 3,
            // so the fourth base and size are just zero filling.
            std::memcpy(d.auDevParams, regions, sizeof regions);
        }
    }
}

// Puts each library default back to its built-in value, including a response time-out changed
// through DMGR_GetDefaults. The country table is only pointed to, so tones rewritten at run time
// are kept.
void VENG_SetDefaults(void)
{
    memset(&g_voip, 0, sizeof g_voip);
    memset(&g_foip, 0, sizeof g_foip);
    DMGR_SetVoipDefaults(&g_voip, 1);
    DMGR_SetFoipDefaults(&g_foip, 1);
    g_confDefaults = DMGR_ConfDefaults{};
    static const int16_t opt[10] = {60, -440, -320, 1000, 2, 0, 2, 100, 2, 200};
    // The cast keeps the 16-bit pattern of negative values: -440 is stored as 65096. uPresent
    // stays 0, so these options are not marked for sending.
    for (int i = 0; i < 10; ++i)
        g_confDefaults.stConfOpt.awOpt[i] = uint16_t(opt[i]);
    VOCE_PartOptions& po = g_confDefaults.stPartOpt;
    po.ucOpt0 = 2;
    po.ucOpt1 = 2;
    po.wOpt2 = 176;
    po.wOpt3 = 176;
    po.wOpt4 = 80;
    po.sOpt5 = -80;
    po.wOpt6 = 80;
    po.sOpt7 = -80;
    g_defaults.uRespTimeout = 30;
    g_defaults.uMaxDevices = DMGR_MAX_DEVICES;
    g_defaults.uCountryCount = DMGR_COUNTRIES;
    g_defaults.pstCountries = g_VoceCountryTable;
    g_defaults.pstConf = &g_confDefaults;
    g_defaults.pstVoip = &g_voip;
    g_defaults.pstFoip = &g_foip;
}

// A non-null table marks the manager as initialised, so a second call fails and leaves the running
// state alone. A failure on the way releases what was made and allows another try.
VOCE_Status DMGR_Init(void)
{
    DmgrState& s = g_dmgr;
    if (s.table)
        return VOCE_ERR_DMGR_INIT;
    s.conns = UT_CreateAVLTree();
    s.confs = UT_CreateAVLTree();
    s.sem = UT_SemInit(1);
    if (!s.conns || !s.confs || !s.sem) {
        free_state();
        return VOCE_ERR_DMGR_INIT;
    }
    VENG_SetDefaults();
    DMGR_SetDevTypeDefaults();
    s.slots = static_cast<uint32_t*>(calloc(DMGR_MAX_DEVICES, sizeof(uint32_t)));
    s.table = static_cast<DMGR_Device*>(calloc(DMGR_MAX_DEVICES, sizeof(DMGR_Device)));
    if (!s.slots || !s.table) {
        free_state();
        return VOCE_ERR_NO_MEMORY;
    }
    s.index = UT_CreateSortedArray(DMGR_MAX_DEVICES);
    if (!s.index) {
        free_state();
        return VOCE_ERR_DMGR_INIT;
    }
    return VOCE_OK;
}

// Destroys the semaphore along with the tables, so no other thread may be inside a DMGR call.
// Device pointers obtained earlier are invalid afterwards.
void DMGR_Close(void)
{
    free_state();
}

// The copy is shallow: the stored record shares the caller's pucItfAddr and ppstChnls, which must
// therefore outlive it.
VOCE_Status DMGR_AddDevice(const DMGR_Device* pstDev)
{
    DmgrState& s = g_dmgr;
    if (!pstDev || !s.table)
        return VOCE_ERR_BAD_PARAM;
    UT_SemWait(s.sem, UT_WAIT_FOREVER);
    int free_slot = -1;
    // The search goes on after a free slot is found, as the same id may sit further on. With slot
    // 0 free and id 5 in slot 1, adding id 5 must be refused, not placed in slot 0.
    for (uint32_t i = 0; i < DMGR_MAX_DEVICES; ++i) {
        if (s.slots[i]) {
            if (s.table[i].uDevId == pstDev->uDevId) {
                UT_SemPost(s.sem);
                return VOCE_ERR_DEVICE_PRESENT;
            }
        } else if (free_slot < 0) {
            free_slot = int(i);
        }
    }
    if (free_slot < 0) {
        UT_SemPost(s.sem);
        return VOCE_ERR_NO_MEMORY;
    }
    DMGR_Device* d = &s.table[free_slot];
    *d = *pstDev;
    d->uSlot = uint32_t(free_slot);
    // The copied supervisor channel still holds the caller's pstDev; it has to point at the
    // table's own record.
    d->stSupChnl.pstDev = d;
    UT_Element e{d->uDevId, reinterpret_cast<uintptr_t>(d)};
    // The slot is flagged as used only after this succeeds, so a failure needs no more than
    // clearing the record.
    if (UT_AddElement(s.index, &e) != 0) {
        *d = DMGR_Device{};
        UT_SemPost(s.sem);
        return VOCE_ERR_NO_MEMORY;
    }
    s.slots[free_slot] = 1;
    UT_SemPost(s.sem);
    return VOCE_OK;
}

// The cursor is left on the slot found, not past it, so the caller adds one before the next call.
// With slots 0 and 3 in use, a start at 0xFFFFFFFF gives slot 0, and a cursor of 1 then gives slot
// 3. When nothing is found the cursor is unchanged.
DMGR_Device* DMGR_GetNextDevice(uint32_t* puCursor)
{
    DmgrState& s = g_dmgr;
    if (!puCursor || !s.table)
        return nullptr;
    uint32_t i = *puCursor == 0xFFFFFFFFu ? 0 : *puCursor;
    DMGR_Device* found = nullptr;
    UT_SemWait(s.sem, UT_WAIT_FOREVER);
    for (; i < DMGR_MAX_DEVICES; ++i) {
        if (s.slots[i]) {
            found = &s.table[i];
            *puCursor = i;
            break;
        }
    }
    UT_SemPost(s.sem);
    return found;
}

// Wipes the record in place and does not free what its pointers refer to, so the owner of the
// channel array and address buffer must keep its own pointers to them.
void DMGR_RemoveDevice(uint32_t uDevId)
{
    DmgrState& s = g_dmgr;
    if (!s.index) {
        UT_ErrorLog(UT_MOD_VENG, "DMGR_RemoveDevice: Dev does not exist\n");
        return;
    }
    UT_SemWait(s.sem, UT_WAIT_FOREVER);
    UT_Element* e = UT_SearchElement(uDevId, s.index);
    DMGR_Device* d = e ? reinterpret_cast<DMGR_Device*>(e->value) : nullptr;
    if (d) {
        UT_Element key{uDevId, 0};
        UT_RemElement(s.index, &key);
        // uSlot has to be read before the record is wiped; afterwards it would be 0 and the wrong
        // flag could be cleared.
        s.slots[d->uSlot] = 0;
        *d = DMGR_Device{};
    }
    UT_SemPost(s.sem);
    if (!d)
        UT_ErrorLog(UT_MOD_VENG, "DMGR_RemoveDevice: Dev does not exist\n");
}

// The index changes only under the DMGR semaphore, so a lookup holds it
// too: the element it finds cannot move while its value is read.
DMGR_Device* DMGR_GetDevice(uint32_t uDevId)
{
    DmgrState& s = g_dmgr;
    if (!s.index)
        return nullptr;
    UT_SemWait(s.sem, UT_WAIT_FOREVER);
    UT_Element* e = UT_SearchElement(uDevId, s.index);
    DMGR_Device* d = e ? reinterpret_cast<DMGR_Device*>(e->value) : nullptr;
    // The semaphore covers the lookup only. The caller goes on using the record without it, and
    // must know that the device is not removed meanwhile.
    UT_SemPost(s.sem);
    return d;
}

VENG_Chnl* DMGR_GetChannel(uint32_t uDevId, uint16_t wDspChnlId)
{
    DMGR_Device* d = DMGR_GetDevice(uDevId);
    if (!d)
        return nullptr;
    // Tested before the range check, which would reject the supervisor's 0xFFFF as too large.
    if (wDspChnlId == VSP_SUPERVISOR_CHNL)
        return &d->stSupChnl;
    if (wDspChnlId >= d->wMaxChannels || !d->ppstChnls)
        return nullptr;
    return d->ppstChnls[wDspChnlId];
}

VENG_Chnl* DMGR_GetConnection(uint32_t uConnId)
{
    return static_cast<VENG_Chnl*>(UT_SearchAVLTree(g_dmgr.conns, int32_t(uConnId)));
}

// A channel is reachable both by DSP id through the device array and by connection id through the
// tree, and must be in both or in neither. calloc leaves it in state VENG_CHNL_NORMAL with its
// parameter, list and semaphore pointers null.
VENG_Chnl* DMGR_AddChnl(DMGR_Device* pstDev, uint16_t wDspChnlId, uint32_t uConnId)
{
    if (!pstDev || !pstDev->ppstChnls || wDspChnlId >= pstDev->wMaxChannels) {
        UT_ErrorLog(UT_MOD_VENG, "DMGR_AddChnl: Could not add, Invalid channel id\n");
        return nullptr;
    }
    if (pstDev->ppstChnls[wDspChnlId]) {
        UT_ErrorLog(UT_MOD_VENG, "Channel %u already exists on dev. %u\n", wDspChnlId, pstDev->uDevId);
        return nullptr;
    }
    auto* c = static_cast<VENG_Chnl*>(calloc(1, sizeof(VENG_Chnl)));
    if (!c) {
        UT_ErrorLog(UT_MOD_VENG, "DMGR_AddChnl: Insufficient memory \n");
        return nullptr;
    }
    c->uConnId = uConnId;
    c->pstDev = pstDev;
    c->wDspChnlId = wDspChnlId;
    pstDev->ppstChnls[wDspChnlId] = c;
    // The array entry was made first, so it must be taken back before the record is freed, or the
    // device would keep a dangling pointer.
    if (UT_AddToAVLTree(g_dmgr.conns, int32_t(uConnId), c) != 0) {
        UT_ErrorLog(UT_MOD_VENG, "Could not add channel, Invalid ConnId");
        pstDev->ppstChnls[wDspChnlId] = nullptr;
        free(c);
        return nullptr;
    }
    return c;
}

// Frees the channel record alone. Its parameters, request list, semaphores and timer have to be
// released before this call, since the pointers to them go with it. An empty slot is ignored.
void DMGR_RemoveChnl(DMGR_Device* pstDev, uint16_t wDspChnlId)
{
    if (!pstDev || !pstDev->ppstChnls || wDspChnlId >= pstDev->wMaxChannels)
        return;
    VENG_Chnl* c = pstDev->ppstChnls[wDspChnlId];
    if (!c)
        return;
    UT_RemFromAVLTree(g_dmgr.conns, int32_t(c->uConnId));
    pstDev->ppstChnls[wDspChnlId] = nullptr;
    free(c);
}

// Only the array entry moves. The connection tree needs no change, as it is keyed by connection id
// and the record keeps its address; the record's own wDspChnlId is left as it was.
int DMGR_MoveChnl(DMGR_Device* pstDev, uint16_t wFrom, uint16_t wTo)
{
    if (!pstDev || !pstDev->ppstChnls || wFrom >= pstDev->wMaxChannels || wTo >= pstDev->wMaxChannels) {
        UT_ErrorLog(UT_MOD_VENG, "DMGR_MoveChnl: Could not move, Invalid channel id\n");
        return -1;
    }
    // Has to come before the check for an occupied target, which would find the channel itself
    // there. It also means that moving an empty slot onto itself succeeds.
    if (wFrom == wTo)
        return 0;
    if (!pstDev->ppstChnls[wFrom]) {
        UT_ErrorLog(UT_MOD_VENG, "Channel %u does not exist on dev. %u\n", wFrom, pstDev->uDevId);
        return -1;
    }
    if (pstDev->ppstChnls[wTo]) {
        UT_ErrorLog(UT_MOD_VENG, "Channel %u  already exists on dev. %u\n", wTo, pstDev->uDevId);
        return -1;
    }
    pstDev->ppstChnls[wTo] = pstDev->ppstChnls[wFrom];
    pstDev->ppstChnls[wFrom] = nullptr;
    return 0;
}

DMGR_Conf* DMGR_AddConf(DMGR_Device* pstDev, uint16_t wConfIndex, uint32_t uConfId)
{
    if (!pstDev || wConfIndex >= DMGR_MAX_CONFS) {
        UT_ErrorLog(UT_MOD_VENG, "DMGR_AddConf: Could not add, Invalid conference id\n");
        return nullptr;
    }
    auto* c = static_cast<DMGR_Conf*>(calloc(1, sizeof(DMGR_Conf)));
    if (!c) {
        UT_ErrorLog(UT_MOD_VENG, "DMGR_AddConf: Insufficient memory \n");
        return nullptr;
    }
    if (pstDev->apstConfs[wConfIndex]) {
        UT_ErrorLog(UT_MOD_VENG, "Conference %u already exists on dev. %u\n", wConfIndex, pstDev->uDevId);
        free(c);
        return nullptr;
    }
    c->uConfId = uConfId;
    c->wConfIndex = wConfIndex;
    c->pstDev = pstDev;
    // Here the tree comes first and the array last, so a refused id leaves nothing to undo in the
    // device.
    if (UT_AddToAVLTree(g_dmgr.confs, int32_t(uConfId), c) != 0) {
        UT_ErrorLog(UT_MOD_VENG, "Could not add conference, Invalid ConfId");
        free(c);
        return nullptr;
    }
    pstDev->apstConfs[wConfIndex] = c;
    return c;
}

// The conference owns its parameter and option blocks, so both must come from the malloc family or
// be null. Participant channels are not touched.
void DMGR_RemoveConf(DMGR_Device* pstDev, uint16_t wConfIndex)
{
    if (!pstDev || wConfIndex >= DMGR_MAX_CONFS)
        return;
    DMGR_Conf* c = pstDev->apstConfs[wConfIndex];
    if (!c)
        return;
    UT_RemFromAVLTree(g_dmgr.confs, int32_t(c->uConfId));
    pstDev->apstConfs[wConfIndex] = nullptr;
    free(c->pstParams);
    free(c->pstOptions);
    free(c);
}

DMGR_Conf* DMGR_GetConference(uint32_t uConfId)
{
    return static_cast<DMGR_Conf*>(UT_SearchAVLTree(g_dmgr.confs, int32_t(uConfId)));
}

DMGR_Conf* DMGR_GetConfOfDevice(uint32_t uDevId, uint16_t wConfIndex)
{
    DMGR_Device* d = DMGR_GetDevice(uDevId);
    if (!d || wConfIndex >= DMGR_MAX_CONFS)
        return nullptr;
    return d->apstConfs[wConfIndex];
}

// Returns the shared default block itself; the caller must cast it to the type that matches
// wConnType. Other connection types give null.
void* DMGR_GetConnDefaults(uint16_t wConnType)
{
    if (wConnType == VOCE_CONN_VOIP)
        return g_defaults.pstVoip;
    if (wConnType == VOCE_CONN_FOIP)
        return g_defaults.pstFoip;
    return nullptr;
}

DMGR_ConfDefaults* DMGR_GetConfDefaults(void)
{
    return g_defaults.pstConf;
}

DMGR_DevTypeDefaults* DMGR_GetDevTypeDefaults(uint8_t ucType)
{
    return ucType < DMGR_DEV_TYPES ? &g_devTypes[ucType] : nullptr;
}

// Points into the live table, so a caller sees tones rewritten at run time.
VOCE_CountryRecord* DMGR_GetCountryData(uint32_t uIndex)
{
    if (!g_defaults.pstCountries || uIndex >= g_defaults.uCountryCount)
        return nullptr;
    return &g_defaults.pstCountries[uIndex];
}

DMGR_LibDefaults* DMGR_GetDefaults(void)
{
    return &g_defaults;
}

// Read afresh on each call, so a new value in word 0 applies from the next call on.
uint32_t DMGR_GetRespTimeout(void)
{
    return uint32_t(g_defaults.uRespTimeout);
}

const char* VOCE_GetVersion(void)
{
    return "VOCE Library Release 2.3.2, API Version 3.1";
}
