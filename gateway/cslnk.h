// CSLNK: the application messages between the gateway and the call server.
//
// A message is a 9-byte header (4-byte call ID, header byte 4, the byte 2,
// the type, a big-endian body length) and a body of information elements
// {code, length, value}; codes 0x80 and above are one byte without length.
// Messages leave through Send_CSLNK_Msg (any thread) onto the link's
// transmit queue and arrive on the application queue, where the main tick
// hands each to Process_CSLNK_Msg (main thread only).
//
// DESIGN: every received message is checked before a handler sees it: the
// header's body length must fit in what was received, and an element body
// must walk exactly to its end, so no handler can read past the message.
// Failures are dropped, counted and traced.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

constexpr size_t CSLNK_HDR_LEN = 9;
constexpr size_t CSLNK_MSG_MAX = 1024;          // send buffer, header included
constexpr uint16_t CSLNK_PORT = 5588;

// Message types.
enum : uint8_t {
    CSLNK_MSG_STATUS = 0,
    CSLNK_MSG_SYS_CTRL = 1,
    CSLNK_MSG_BLINK = 4,
    CSLNK_MSG_SYS_CADENCE = 5,
    CSLNK_MSG_SYS_FREQUENCY = 6,
    CSLNK_MSG_SYS_PARAM = 7,
    CSLNK_MSG_UPGRADE = 8,
    CSLNK_MSG_TAVP_ADDR = 10,
    CSLNK_MSG_POLLING = 29,
    CSLNK_MSG_TAVP_RESTART = 30,
    CSLNK_MSG_REGISTER = 31,
    CSLNK_MSG_CREATE_CHANNEL = 64,
    CSLNK_MSG_CLOSE_RTP_PORT = 65,
    CSLNK_MSG_CONNECT_VOICE = 66,
    CSLNK_MSG_DISCONNECT_VOICE = 67,
    CSLNK_MSG_TONE_RING = 68,
    CSLNK_MSG_DTMF_TONE = 71,
    CSLNK_MSG_DTMF_DETECT = 72,
    CSLNK_MSG_CODEC_CHANGE = 73,
    CSLNK_MSG_FAX_EVENT = 74,
    CSLNK_MSG_FAX_ADDR = 77,
    CSLNK_MSG_SET_MAC = 86,
    CSLNK_MSG_FAX_TONE = 96,
    CSLNK_MSG_TAVP_MAC = 112,
    CSLNK_MSG_NMS_STAT = 144,
    CSLNK_MSG_NMS_LINE_CTRL = 145,
    CSLNK_MSG_NMS_ALERT = 146,
    CSLNK_MSG_OFFHOOK = 160,
    CSLNK_MSG_ONHOOK = 161,
    CSLNK_MSG_FLASH = 162,
    CSLNK_MSG_DIGIT = 163,
};

// Information-element codes used by the gateway's own code.
enum : uint8_t {
    CSLNK_IE_MAC_ADDR = 0x01,
    CSLNK_IE_IP_ADDR = 0x02,
    CSLNK_IE_CALL_ID = 0x03,
    CSLNK_IE_PRIVATE_NET_MASK = 0x04,
    CSLNK_IE_PRIVATE_NET_ADDR = 0x05,
    CSLNK_IE_DEV_ID = 0x06,
    CSLNK_IE_CSLNK_PORT = 0x07,
    CSLNK_IE_NO_OF_PORT = 0x08,
    CSLNK_IE_FIREWALL_DETECT = 0x09,
    CSLNK_IE_FW_VERSION = 0x0c,
    CSLNK_IE_IP_MODE = 0x0e,
    CSLNK_IE_NATION_CODE = 0x12,
    CSLNK_IE_RTP_PORT = 0x17,
    CSLNK_IE_RTCP_PORT = 0x18,
    CSLNK_IE_RTP_CODEC_TYPE = 0x1b,
    CSLNK_IE_TAVP_MAC_ADDR = 0x23,
    CSLNK_IE_TAVP_IP_ADDR = 0x24,
    CSLNK_IE_TAVP_NET_MASK = 0x26,
    CSLNK_IE_MULTICAST_RESET_CNT = 0x2b,
    CSLNK_IE_PACKETIZATION = 0x2c,
    CSLNK_IE_GW_RESET_CAUSE = 0x32,
    CSLNK_IE_RELEASE_DATE = 0x37,
    CSLNK_IE_DEV_ROUTER_IP_ADDR = 0x38,
    CSLNK_IE_DEV_SERVICE_SW = 0x39,
    CSLNK_IE_SUB_DEV_ID = 0x3f,
    CSLNK_IE_CPU_TYPE = 0x43,
    CSLNK_IE_GW_NO = 0x48,
    CSLNK_IE_NAPT_SIGNAL_IP = 0x4c,
    CSLNK_IE_NAPT_SIGNAL_PORT = 0x4d,
    CSLNK_IE_SHARED_KEY = 0x55,
    CSLNK_IE_IPSEC_PARA = 0x56,
    CSLNK_IE_LINKEDSTN_START = 0x60,
    CSLNK_IE_SUB_IP_ADDR = 0x63,
    CSLNK_IE_SUB_IP_NETMASK = 0x64,
    CSLNK_IE_LOGIN_USER_AUTHPWD = 0x6b,
    CSLNK_IE_VOLK_SOFT_RESTART = 0x77,
    CSLNK_IE_SUB_IE = 0x7f,
};

// Trace names of the element codes 0x00..0x80.
extern const char* const CSLNK_IE_NAME_TBL[129];

// Layer state (main thread unless noted).
extern uint8_t g_oReadMoreMsgs;             // cleared by a type-66 message
extern uint8_t g_oT38Switched[32];          // per port: connect-voice is held back
extern uint8_t g_oFirstSysParam;            // 255 until the first type 7
extern uint8_t g_oLampBlink;                // start-up LED blink on
extern uint32_t g_dwLampBlinkTimer;         // ticks of the blink, 0 = off
extern std::atomic<uint8_t> g_bBoardTrace;  // message trace on (any thread)

// Ring-relay pulse and message-waiting lamp requests for the line scan.
extern uint8_t g_aucLampByte[8][2];         // per 4-port chip: two lamp bit bytes
extern uint32_t g_dwLampMask;               // one bit per lit lamp (port slot)
extern uint8_t g_oMsgWaiting[32];           // per port: message waiting
extern uint16_t g_wLampCounter[32];         // per port: lamp timing
extern uint8_t g_aucRingPulseReq[8];        // per chip: pulse request bits
extern uint16_t g_wRingPulseLen;            // next pulse, in line-scan units

// Drop counters of received messages (main thread writes, others read).
struct CslnkRxStats {
    std::atomic<uint32_t> short_msg;        // less than a header
    std::atomic<uint32_t> bad_length;       // body length beyond the bytes received
    std::atomic<uint32_t> bad_elements;     // element walk leaves the body
    std::atomic<uint32_t> not_cslnk;        // other categories on the queue
    std::atomic<uint32_t> foreign_source;   // not from the call server
};
extern CslnkRxStats g_stCslnkRxStats;

// A received message after the bounds checks.
struct CslnkView {
    const uint8_t* msg;     // header
    const uint8_t* body;    // msg + 9
    uint16_t bodyLen;       // N, fits in what was received
    uint8_t type;
};

// Checks a received message of `len` bytes. 0 and *out filled, or -1
// (shorter than the header), -2 (body length beyond `len`), -3 (an element
// body whose walk leaves the body).
int Cslnk_CheckMsg(const uint8_t* msg, size_t len, CslnkView* out);

// True when every element of the `len`-byte body lies inside it. Codes of
// 0x80 and above take one byte, or, with lengthForAll (the registration
// acknowledgement's walk), carry a length byte like the others.
bool Cslnk_ElementsFit(const uint8_t* body, size_t len, bool lengthForAll = false);

// True for types whose body is not made of elements.
bool Cslnk_FixedBody(uint8_t type);

// Frames and queues one message; safe from any thread. Returns 0 or -1.
int Send_CSLNK_Msg(uint8_t port, const uint8_t* callId, uint8_t type, int length,
                   const uint8_t* body, const char* destIp);

// Destination address elements (10 or 18 bytes) for a unicast send.
int Build_CSLNK_DestAddr(uint8_t* out, const char* destIp, uint16_t port);

// Handles one message read from the application queue (main thread).
void Process_CSLNK_Msg(const uint8_t* queueMessage, size_t len);

// Element lookup within the first `length` bytes of body: the element's
// address, or null. A returned element lies wholly inside the body.
const uint8_t* Find_CSLNK_IE(const uint8_t* body, uint8_t code, int length);
// Offset just past the element, or 0 when absent.
int Skip_CSLNK_IE(const uint8_t* body, uint8_t code, int length);

// Element dump of a body (only at the gateway's threshold 1).
int Dump_CSLNK_IE(const uint8_t* elements, int length);

int HexStr2Bytes(const char* text, uint8_t* out, int count);
void MacStr2Bytes(uint8_t* out, const char* text);

// The call server's port number of a slot (4-port board: slot - 4).
int Cslnk_ServerPort(int slot);

// True for elements whose value is key material (never traced).
bool Cslnk_SecretElement(uint8_t code);
// Sets mask[i] for every value byte of a secret element in the body; the
// walk stops at an element that does not fit.
void Cslnk_MarkSecrets(const uint8_t* body, size_t len, uint8_t* mask);

// Walk that steps over every element by its length byte (codes of 0x80
// and above included): the element at *off in *ie, *off moved past it;
// false at the end or at an element that does not fit.
bool Cslnk_NextElement(const uint8_t* body, size_t len, size_t* off, const uint8_t** ie);
