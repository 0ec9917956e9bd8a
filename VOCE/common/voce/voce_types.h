// Types shared by every layer of the voice DSP control library and its
// callers: status codes, command levels and connection types, the caller's
// request block and completion callback, event types and event records, and
// the layout of one DSP command inside a message's fifo.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

typedef int32_t VOCE_Status;

constexpr VOCE_Status VOCE_OK = 0;
constexpr VOCE_Status VOCE_ERR_BAD_DEVICE_ID = -68001;
constexpr VOCE_Status VOCE_ERR_BAD_CONN_ID = -68002;
constexpr VOCE_Status VOCE_ERR_NO_MEMORY = -68003;
constexpr VOCE_Status VOCE_ERR_BAD_PARAM = -68004;
constexpr VOCE_Status VOCE_ERR_NULL_POINTER = -68005;
constexpr VOCE_Status VOCE_ERR_RESP_TIMEOUT = -68006;
constexpr VOCE_Status VOCE_ERR_NOT_SUPPORTED = -68007;
constexpr VOCE_Status VOCE_ERR_DEVICE_PRESENT = -68008;
constexpr VOCE_Status VOCE_ERR_DMGR_INIT = -68009;
constexpr VOCE_Status VOCE_ERR_BAD_IMAGE = -68010;
constexpr VOCE_Status VOCE_ERR_INTERNAL = -68011;
constexpr VOCE_Status VOCE_ERR_PENDING = -68012;
constexpr VOCE_Status VOCE_ERR_UNEXPECTED_RESP = -68013;
constexpr VOCE_Status VOCE_ERR_NOT_CONFIGURED = -68014;
constexpr VOCE_Status VOCE_ERR_NOT_INIT = -68015;
constexpr VOCE_Status VOCE_ERR_DEVICE_STATE = -68016;
constexpr VOCE_Status VOCE_ERR_DEVICE_NOT_UP = -68017;
constexpr VOCE_Status VOCE_ERR_NO_DEVICE_IP = -68018;
constexpr VOCE_Status VOCE_ERR_NO_SRC_UDP = -68019;
constexpr VOCE_Status VOCE_ERR_NO_DEST_IP_UDP = -68020;
constexpr VOCE_Status VOCE_ERR_NO_IP_MODE = -68022;
constexpr VOCE_Status VOCE_ERR_BAD_CONF_ID = -68023;
constexpr VOCE_Status VOCE_ERR_DUMP_STATE = -68024;
constexpr VOCE_Status VOCE_ERR_DUMP_INDEX = -68025;
constexpr VOCE_Status VOCE_ERR_DUMP_OFFSET = -68026;
constexpr VOCE_Status VOCE_ERR_CONN_CLOSING = -68027;
constexpr VOCE_Status VOCE_ERR_SPU_FEATURE = -68029;
constexpr VOCE_Status VOCE_ERR_NO_RECORDING = -68032;
constexpr VOCE_Status VOCE_ERR_NO_PLAYING = -68033;
constexpr VOCE_Status VOCE_ERR_MAAS_FAILED = -68034;
constexpr VOCE_Status VOCE_ERR_BOOT_STEP = -68035;
constexpr VOCE_Status VOCE_ERR_SUPERVISOR_READY = -68036;
constexpr VOCE_Status VOCE_ERR_BAD_CHANNEL_TYPE = -68037;
constexpr VOCE_Status VOCE_ERR_FRM_CHECKSUM = -68038;
constexpr VOCE_Status VOCE_ERR_MAAS_STATE = -68039;
constexpr VOCE_Status VOCE_ERR_NOT_DSPE = -68040;
constexpr VOCE_Status VOCE_ERR_PHYID_ASSIGN = -68041;
constexpr VOCE_Status VOCE_ERR_DEVICE_OPEN = -68042;
// Internal: a request completed successfully during its launch.
constexpr VOCE_Status VOCE_DONE_AT_LAUNCH = -68043;

// Command levels of a request (and of event callback registration, where
// level 2 means the library-wide callback).
constexpr uint8_t VOCE_LEVEL_CONN = 0;
constexpr uint8_t VOCE_LEVEL_DEVICE = 1;
constexpr uint8_t VOCE_LEVEL_CONF = 2;
constexpr uint8_t VOCE_LEVEL_ALL = 2;

// Connection types.
constexpr uint16_t VOCE_CONN_VOIP = 2;
constexpr uint16_t VOCE_CONN_FOIP = 7;

// Command types (byte "type" of a command) and classes.
constexpr uint8_t VSP_TYPE_CMD = 0;      // command expecting a response
constexpr uint8_t VSP_TYPE_RESP = 2;     // response to a type-0 command
constexpr uint8_t VSP_TYPE_EVENT = 3;
constexpr uint8_t VSP_TYPE_RESP_OTHER = 4;  // response to other class 2/6 types
constexpr uint8_t VSP_TYPE_NO_RESP = 5;  // command without response
constexpr uint8_t VSP_TYPE_ALERT = 0x75;

constexpr uint8_t VSP_CLASS_CHNL = 2;
constexpr uint8_t VSP_CLASS_DEV = 6;
constexpr uint8_t VSP_CLASS_BOOT = 4;

constexpr uint16_t VSP_SUPERVISOR_CHNL = 0xFFFF;

// Completion callback of a request queued with a request block. Runs on
// the DSP receive thread (the timer thread for a time-out); data is valid
// only during the call.
typedef void (*PFNVoceReqDoneCb)(uint32_t uId, uint8_t ucLevel, VOCE_Status status,
                                 void* pvData, uint32_t uDataLen, uint32_t uReqId);

// The caller's request block; null, or a null callback, makes a call blocking.
struct VOCE_ReqBlock {
  uint32_t uReqId;
  PFNVoceReqDoneCb pfnReqDoneCb;
};

// Event callback: (VOCE_EventType, VOCE_EventData*). The record is freed
// when the callback returns.
typedef void (*PFNVoceEventCb)(uint32_t uEventType, void* pvData);

enum VOCE_EventType : uint32_t {
  eVOCE_SPI_EVENT = 0,
  eVOCE_TONE_DETECT_EVENT = 1,
  eVOCE_TONE_GEN_CMPLT_EVENT = 2,
  eVOCE_PT_CHANGE_EVENT = 3,
  eVOCE_SSRC_CHANGE_EVENT = 4,
  eVOCE_SSRC_VIOLATION_EVENT = 5,
  eVOCE_NTE_TRANSMIT_COMPLETE_EVENT = 6,
  eVOCE_NTE_RECVD_EVENT = 7,
  eVOCE_CALLER_ID_CMPLT_EVENT = 8,
  eVOCE_G711_CONCURRENT_DECODER_EVENT = 9,
  eVOCE_PASSTHRU_CONCURRENT_DECODER_EVENT = 10,
  eVOCE_CALLER_ID_DETECTED_EVENT = 11,
  eVOCE_REMOTE_DETECT_EVENT = 12,
  eVOCE_FAX_SWITCH_CMPLT_EVENT = 13,
  eVOCE_ALERT_IND = 14,
  eVOCE_UNDEFINED_EVENT = 15,
};

constexpr unsigned VOCE_EVENT_MAX_WORDS = 128;

// Event records, one per event type ("word n" is the event's parameter
// word n, command bytes 6 + 2n).
struct VOCE_SpiEvent {            // 0
  uint32_t uDevId;
  uint32_t uValue;                // word 1 + (word 2 << 16)
};
struct VOCE_ToneDetectEvent {     // 1
  uint32_t uConnId;
  uint16_t wToneId;               // word 1
  uint16_t wToneParam;            // word 4
  uint32_t uTimeStamp;            // word 2 + (word 3 << 16)
};
struct VOCE_Word1Event {          // 2, 8, 9, 10
  uint32_t uConnId;
  uint16_t wValue;
};
struct VOCE_Dword1Event {         // 3, 4, 5
  uint32_t uConnId;
  uint32_t uValue;
};
struct VOCE_NteRecvdEvent {       // 7
  uint32_t uConnId;
  uint32_t uPayload;              // word 2 + (word 1 << 16)
  uint16_t wPtOverride;           // word 3
  uint32_t uSsrc;                 // word 6 + (word 5 << 16)
  uint16_t wPayloadType;          // word 4
};
struct VOCE_CidDetectedEvent {    // 11
  uint32_t uConnId;
  uint16_t wWord1;
  uint8_t ucWord2High;
  const uint8_t* pucData;         // event bytes from command byte 10 on
};
struct VOCE_RemoteDetectEvent {   // 12
  uint32_t uConnId;
  uint8_t ucEvent;                // high byte of word 1
  uint8_t ucPacketType;           // low byte of word 1
  uint16_t wWord2;
};
struct VOCE_FaxSwitchEvent {      // 13
  uint32_t uConnId;
  VOCE_Status status;
  uint32_t uReason;
};
struct VOCE_AlertEvent {          // 14
  uint8_t ucDeviceLevel;
  uint32_t uId;                   // device id, or the alerting channel id
  uint16_t wWord1;
  uint8_t ucWord2Low;
  uint16_t wWord4;
  uint32_t uWord9_10;             // word 9 + (word 10 << 16)
};
struct VOCE_UndefinedEvent {      // 15
  uint8_t ucLevel;                // 1 supervisor channel, else 0
  uint32_t uId;
  uint8_t ucIndex;
  uint8_t ucClass;
  uint8_t ucType;
  uint16_t wFcode;
  uint16_t wCount;
  uint16_t awParams[VOCE_EVENT_MAX_WORDS];
};

union VOCE_EventData {
  uint32_t uConnId;               // first field of every channel event
  VOCE_SpiEvent stSpi;
  VOCE_ToneDetectEvent stToneDetect;
  VOCE_Word1Event stWord1;
  VOCE_Dword1Event stDword1;
  VOCE_NteRecvdEvent stNteRecvd;
  VOCE_CidDetectedEvent stCidDetected;
  VOCE_RemoteDetectEvent stRemoteDetect;
  VOCE_FaxSwitchEvent stFaxSwitch;
  VOCE_AlertEvent stAlert;
  VOCE_UndefinedEvent stUndefined;
};

// One DSP command in a fifo, host layout: 6-byte header then u16 parameter
// words. Commands follow each other at their length rounded up to 4; a
// zero length ends the list. Boot-loader layout swaps bytes 0/1 and 2/3.
struct VSP_FifoCmd {
  uint8_t ucLength;   // bytes including this header
  uint8_t ucIndex;    // sequence index
  uint8_t ucType;
  uint8_t ucClass;
  uint16_t wFcode;
};
static_assert(sizeof(VSP_FifoCmd) == 6, "command header is 6 bytes");

constexpr size_t VSP_CMD_HDR_LEN = 6;

inline uint32_t VSP_RoundLen(uint32_t len) { return (len + 3u) & ~3u; }

// Parameter word n of a command (bytes 6 + 2n), host byte order.
inline uint16_t VSP_GetWord(const uint8_t* cmd, unsigned n) {
  uint16_t w;
  std::memcpy(&w, cmd + VSP_CMD_HDR_LEN + 2 * n, 2);
  return w;
}
inline void VSP_SetWord(uint8_t* cmd, unsigned n, uint16_t w) {
  std::memcpy(cmd + VSP_CMD_HDR_LEN + 2 * n, &w, 2);
}
inline uint16_t VSP_GetFcode(const uint8_t* cmd) {
  uint16_t w;
  std::memcpy(&w, cmd + 4, 2);
  return w;
}
inline void VSP_SetFcode(uint8_t* cmd, uint16_t fcode) { std::memcpy(cmd + 4, &fcode, 2); }
