// DMGR: the device manager of the DSP control library.
//
// Holds what the library knows of the DSP devices it has opened: a fixed
// table of device records with an index by device id, a tree of
// connections (channels) by connection id, a tree of conferences by
// conference id, and the built-in defaults every new connection,
// conference and device starts from. Lookups return pointers into records
// the device manager owns; they live until their channel, conference or
// device is removed. Callers copy the defaults before changing anything.
#pragma once

#include <cstdint>

#include "VOCE/common/voce/dtl.h"
#include "VOCE/common/voce/voce_types.h"

struct UT_List;
struct UT_Sem;
struct Timer;
struct DMGR_Device;
struct DMGR_Conf;
struct VOCE_CountryRecord;  // tone and caller-ID data of one country (country.h)

constexpr uint32_t DMGR_MAX_DEVICES = 20;
constexpr uint32_t DMGR_MAX_CONFS = 64;         // DSP conference indexes per device
constexpr uint32_t DMGR_CONF_MAX_CHNLS = 128;   // participant DSP channel ids per conference
constexpr uint32_t DMGR_DEV_TYPES = 3;
constexpr uint32_t DMGR_CODECS = 32;            // DSP codec indexes
constexpr uint32_t DMGR_DEV_PARAMS = 9;
constexpr uint32_t DMGR_COUNTRIES = 2;
constexpr uint32_t DMGR_ADDR_LEN = sizeof(DTL_AddrBlock);  // interface address buffer

// ---- VoIP and FoIP parameter blocks ----

struct DMGR_VoiceOp {           // command 0x8000
    uint32_t uVoiceOperation;
    uint32_t uRtpHeaderV;
    uint32_t uRtpHeaderP;
    uint32_t uRtpHeaderX;
    uint32_t uRtpHeaderCC;
    uint32_t uRtpHeaderPT;
    uint32_t uSSRC;
    uint32_t uCSRC1;
    uint32_t uCSRC2;
};

struct DMGR_JbOpt {             // 0x8090: j0..j5
    uint16_t awJb[6];
};

struct DMGR_DtmfOpt {           // 0x8002: d0..d5
    uint8_t aucOpt[6];
};

struct DMGR_Gains {             // 0x8005, dB
    int32_t aiGain[2];
};

struct DMGR_EchoCancel {        // 0x8006: e0..e10
    uint8_t aucOpt[11];
};

struct DMGR_VoiceOpt {          // 0x8001: b0..b19, w, b22, b23
    uint8_t aucOpt[20];         // aucOpt[7] is the A-law/u-law selector
    uint16_t wOpt;
    uint8_t ucOpt22;
    uint8_t ucOpt23;
};
constexpr int DMGR_VOICEOPT_LAW = 7;

struct DMGR_PtEntry {           // payload type of one DSP codec index
    uint8_t ucPayloadType;      // 255: none
    uint8_t ucFlag;
    uint8_t aucSpare[2];
};

struct DMGR_Cmd805B {           // g0..g7
    uint32_t auFlag[8];
};

struct DMGR_Cmd8092 {
    uint32_t uA;
    uint8_t ucC;
    uint32_t uB;
};

struct DMGR_IpUdpHdr {          // 0x9000
    uint8_t ucOpt0;
    uint8_t ucOpt1;
    uint8_t ucVersion;
    uint8_t ucHdrLen;           // 32-bit words
    uint8_t ucTos;
    uint16_t wTotalLen;
    uint16_t wIdent;
    uint16_t wFragment;
    uint8_t ucProtocol;
    uint8_t ucTtl;
    uint16_t wChecksum;
    uint16_t wSpare1;
    uint16_t wSpare2;
};

struct DMGR_FaxOpt {            // 0x8003: a0..a8
    uint8_t ucA0;
    uint32_t uA1;
    uint8_t ucA2;
    uint8_t ucA3;
    uint8_t ucA4;
    uint8_t ucA5;
    uint8_t ucA6;
    uint8_t ucA7;
    uint8_t ucA8;
};

// The library's copy of everything configured on a VoIP channel.
struct DMGR_VoipParams {
    DMGR_VoiceOp stVoiceOp;
    DMGR_JbOpt stJbOpt;
    DMGR_DtmfOpt stDtmfOpt;
    DMGR_Gains stGains;
    DMGR_EchoCancel stEchoCancel;
    DMGR_VoiceOpt stVoiceOpt;
    DMGR_PtEntry astPtTable[DMGR_CODECS];
    uint32_t uCodec;            // current DSP codec index
    DMGR_Cmd805B stCmd805B;
    DMGR_Cmd8092 stCmd8092;
    DMGR_IpUdpHdr stIpUdpHdr;
    DMGR_FaxOpt stFaxOpt;       // for a switch to T.38
    uint8_t ucFaxLevel;         // 0x8026
    uint32_t uAutoFaxEnable;    // automatic fax switch
    uint16_t usAutoFaxEvents;   // its event bits
};

struct DMGR_FoipParams {
    DMGR_VoiceOp stVoiceOp;
    DMGR_VoiceOpt stVoiceOpt;
    DMGR_FaxOpt stFaxOpt;
    DMGR_IpUdpHdr stIpUdpHdr;
    uint8_t ucFaxLevel;
};

// ---- conference records ----

struct VOCE_ConfParams {
    uint32_t uFlag1;
    uint32_t uFlag2;
};

struct VOCE_ConfOptions {
    uint32_t uPresent;          // options sent only when non-zero
    uint16_t awOpt[10];
};

struct VOCE_PartOptions {
    uint32_t uFlag1;
    uint32_t uFlag2;
    uint8_t ucOpt0;
    uint8_t ucOpt1;
    uint16_t wOpt2;
    uint16_t wOpt3;
    uint16_t wOpt4;
    int16_t sOpt5;
    uint16_t wOpt6;
    int16_t sOpt7;
};

// The conference defaults record: words 1 to 6 are the option block,
// followed by the participant options.
struct DMGR_ConfDefaults {
    uint32_t uSpare;
    VOCE_ConfOptions stConfOpt;
    VOCE_PartOptions stPartOpt;
};

// ---- device-type defaults ----

struct DMGR_PtimeRange {
    uint8_t ucMax;              // largest packet interval, ms
    uint8_t ucMin;              // smallest, ms
    uint8_t aucPad[2];
};

struct DMGR_CodecEntry {
    uint32_t uSupported;
    uint16_t wCoding;           // the DSP's coding number
    uint8_t ucRanges;           // 0, 1 or 2
    uint8_t ucPad;
    DMGR_PtimeRange astRange[2];
};

struct DMGR_DevTypeDefaults {
    DMGR_CodecEntry astCodec[DMGR_CODECS];
    // Memory-region table of the core dump: count, 4 bases, 4 sizes.
    uint32_t auDevParams[DMGR_DEV_PARAMS];
};

// ---- library defaults (pointer-sized words) ----

struct DMGR_LibDefaults {
    uintptr_t uRespTimeout;             // word 0: response time-out, s (30)
    uintptr_t uMaxDevices;              // word 1: 20
    uintptr_t uCountryCount;            // word 2: 2
    VOCE_CountryRecord* pstCountries;   // word 3: g_VoceCountryTable
    DMGR_ConfDefaults* pstConf;         // word 4
    DMGR_VoipParams* pstVoip;           // word 5
    DMGR_FoipParams* pstFoip;           // word 6
};
static_assert(sizeof(DMGR_LibDefaults) == 7 * sizeof(void*));

// ---- channels, devices, conferences ----

constexpr uint32_t VENG_CHNL_NORMAL = 0;
constexpr uint32_t VENG_CHNL_DESTROYING = 3;
constexpr uint32_t VENG_PART_TDM = 0;
constexpr uint32_t VENG_PART_IP = 1;
constexpr uint32_t VENG_PART_NONE = 2;

// One connection, conference participant or device supervisor.
struct VENG_Chnl {
    uint32_t uConnId;           // the device id for the supervisor channel
    DMGR_Device* pstDev;
    PFNVoceEventCb pfnEventCb;  // may be null
    uint16_t wConnType;         // VOCE_CONN_VOIP, VOCE_CONN_FOIP
    uint32_t uState;            // VENG_CHNL_NORMAL / VENG_CHNL_DESTROYING
    uint16_t wDspChnlId;        // 0xFFFF supervisor
    uint16_t wTimeslot;
    void* pvParams;             // DMGR_VoipParams / DMGR_FoipParams, or null
    UT_List* pstReqList;        // created on first use
    UT_Sem* pIndexSem;
    UT_Sem* pListSem;
    Timer* pstTimer;            // response timer
    uint8_t ucSeqIndex;         // 1 after set-up
    uint32_t uDestIp;
    uint16_t wDestPort;
    uint16_t wSrcPort;
    uint32_t uIpHdrSet;
    uint32_t uPartKind;         // VENG_PART_*
    DMGR_Conf* pstConf;         // the participant's conference
    uint32_t uRecPlayActive;
    uint32_t uRecStops;
    uint32_t uPlayStops;
    uint32_t uRecStarts;
    uint32_t uPlayStarts;
    UT_Sem* pRecPlaySem;
    UT_Sem* pHandlerSem;
    uint32_t uCidWaiting;       // 1 while a caller-ID request waits for its
                                // completion event (atomic access)
};

constexpr uint32_t DMGR_DEV_NOT_BOOTED = 0;
constexpr uint32_t DMGR_DEV_DUMP = 1;
constexpr uint32_t DMGR_DEV_BOOTING = 2;
constexpr uint32_t DMGR_DEV_UP = 3;
constexpr uint32_t DMGR_DEV_CLOSING = 4;
constexpr uint32_t DMGR_DEV_BOOT_MAC = 5;

struct DMGR_Device {
    uint32_t uDevId;
    uint32_t uItfType;          // 0 DSPE, 1 PCI, 2 POS
    uint8_t* pucItfAddr;        // DMGR_ADDR_LEN bytes, filled by DTL_QueryInterface
    PFNVoceEventCb pfnEventCb;
    uint32_t uState;            // DMGR_DEV_*
    uint32_t uBootWord;         // 0: needs no boot
    uint32_t auDevParams[DMGR_DEV_PARAMS];
    uint32_t uSlot;             // index in the device table
    uint32_t uMaxMsgSize;       // bytes
    uint16_t wMaxChannels;
    VENG_Chnl** ppstChnls;      // wMaxChannels entries, by DSP channel id
    VENG_Chnl stSupChnl;        // supervisor channel (0xFFFF)
    uint8_t aucIpAddr[4];       // last device-level 0x0303
    DMGR_Conf* apstConfs[DMGR_MAX_CONFS];
    uint8_t uc0013State;        // 0 not sent, 1 accepted, 2 refused
    uint8_t ucDevType;          // below DMGR_DEV_TYPES
    uint8_t uc010ASent;
    uint32_t uIpServiceMode;    // 0 none, 1 after 0x0302, 2 after 0x0500
    uint32_t uIpAddrState;      // 0 none, 1 after 0x010F, 2 after 0x0303
    uint32_t uEthHdrSet;        // 1 after 0x0100
};

struct DMGR_Conf {
    uint32_t uConfId;
    uint16_t wConfIndex;        // below DMGR_MAX_CONFS
    DMGR_Device* pstDev;
    VENG_Chnl* apstChnls[DMGR_CONF_MAX_CHNLS];
    VOCE_ConfParams* pstParams; // owned
    uint32_t uOptFlag;
    VOCE_ConfOptions* pstOptions;   // owned
};

// ---- interface ----

VOCE_Status DMGR_Init(void);
void DMGR_Close(void);
void VENG_SetDefaults(void);
void DMGR_SetVoipDefaults(DMGR_VoipParams* p, uint8_t ucAU_Law);
void DMGR_SetFoipDefaults(DMGR_FoipParams* p, uint8_t ucAU_Law);
void DMGR_SetDevTypeDefaults(void);

// Copies the record into the first free slot: -68008 when a used slot holds
// the same id, -68003 when the table is full.
VOCE_Status DMGR_AddDevice(const DMGR_Device* pstDev);
// First used slot at or after *puCursor (0xFFFFFFFF starts at 0).
DMGR_Device* DMGR_GetNextDevice(uint32_t* puCursor);
void DMGR_RemoveDevice(uint32_t uDevId);
DMGR_Device* DMGR_GetDevice(uint32_t uDevId);

VENG_Chnl* DMGR_GetChannel(uint32_t uDevId, uint16_t wDspChnlId);
VENG_Chnl* DMGR_GetConnection(uint32_t uConnId);
VENG_Chnl* DMGR_AddChnl(DMGR_Device* pstDev, uint16_t wDspChnlId, uint32_t uConnId);
void DMGR_RemoveChnl(DMGR_Device* pstDev, uint16_t wDspChnlId);
int DMGR_MoveChnl(DMGR_Device* pstDev, uint16_t wFrom, uint16_t wTo);

DMGR_Conf* DMGR_AddConf(DMGR_Device* pstDev, uint16_t wConfIndex, uint32_t uConfId);
void DMGR_RemoveConf(DMGR_Device* pstDev, uint16_t wConfIndex);
DMGR_Conf* DMGR_GetConference(uint32_t uConfId);
DMGR_Conf* DMGR_GetConfOfDevice(uint32_t uDevId, uint16_t wConfIndex);

void* DMGR_GetConnDefaults(uint16_t wConnType);
DMGR_ConfDefaults* DMGR_GetConfDefaults(void);
DMGR_DevTypeDefaults* DMGR_GetDevTypeDefaults(uint8_t ucType);
VOCE_CountryRecord* DMGR_GetCountryData(uint32_t uIndex);

// The library defaults block; tests may shorten word 0 after DMGR_Init.
DMGR_LibDefaults* DMGR_GetDefaults(void);
uint32_t DMGR_GetRespTimeout(void);

const char* VOCE_GetVersion(void);
