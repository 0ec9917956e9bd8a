// Link datagram header PT_PKT_HDR, its checksum and keyed authentication
// code, and the send record PT_TX_PKT in which datagrams are built.
//
// Every link datagram starts with the 14-byte header (u16 fields
// big-endian). The checksum is a one's-complement sum over the datagram
// without its checksum and code words; the code is the Message
// Authenticator Algorithm (ISO 8731-2) scaled to 16-bit words (pt_maa.h),
// keyed by a pair derived from the header and an IPv4 key address.
//
// DESIGN: the algorithm's six constants and the three fixed key addresses
// are settings (ptAuthParams) with built-in defaults, kept in this one
// place; both ends of the link must share them. They are never printed.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint8_t PT_PKT_VERSION = 18;
constexpr size_t PT_PKT_HDR_LEN = 14;
constexpr size_t PT_PKT_MAX = 1020;            // largest datagram accepted
constexpr size_t PT_PKT_PAYLOAD_MAX = PT_PKT_MAX - PT_PKT_HDR_LEN;
constexpr uint16_t PT_UNICAST_PORT = 5588;
constexpr uint16_t PT_MCAST_PORT = 6254;
constexpr uint32_t PT_MCAST_GROUP = 0xEF141332u;  // 239.20.19.50, host order

constexpr uint8_t PT_NODE_GATEWAY = 0x22;
constexpr uint8_t PT_NODE_TAVO = 0x21;

enum : uint8_t {
    PT_PKT_FLAG_ACK = 0x01,
    PT_PKT_FLAG_NAK = 0x02,
    PT_PKT_FLAG_RELIABLE = 0x04,
    PT_PKT_FLAG_MULTICAST = 0x08,
    PT_PKT_FLAG_ECHO = 0x10,
    PT_PKT_FLAG_ECHO_REPLY = 0x20,
    PT_PKT_FLAG_CTRL = 0x40,
    PT_PKT_FLAG_AUTH_HDR = 0x80,
};

// Class << 4 | subtype.
enum : uint8_t {
    PT_CLASS_ACK = 0x12,
    PT_CLASS_TAVO_MSG = 0x21,
    PT_CLASS_GW_MSG = 0x22,
    PT_CLASS_CTRL_REQ = 0x53,
    PT_CLASS_CTRL_RSP = 0x54,
};

#pragma pack(push, 1)
struct PT_PKT_HDR {
    uint8_t version;
    uint8_t nodeType;
    uint8_t classType;
    uint8_t flags;
    uint16_t length;    // payload bytes, big-endian on the wire
    uint16_t seq;
    uint16_t ackSeq;
    uint16_t checksum;
    uint16_t authCode;
};
#pragma pack(pop)
static_assert(sizeof(PT_PKT_HDR) == 14, "link header is 14 bytes");

// Send descriptor flags.
enum : uint16_t {
    PT_TXD_MAC_KNOWN = 0x01,
    PT_TXD_MULTICAST = 0x02,
};

struct PT_TX_PKT;

// Send descriptor of a datagram being built or held for retransmission.
struct PT_TX_DESC {
    int32_t sock;
    uint32_t ipv4;      // host order
    uint16_t port;      // host order
    uint8_t mac[6];
    uint16_t flags;     // PT_TXD_*
    uint16_t length;    // 14 + payload length
};

// A datagram's send record: list and retransmission fields, then the
// descriptor, then header and payload as sent.
struct PT_TX_PKT {
    uint16_t storeMark;     // 0xFFFF: not in the outstanding list; else the sequence
    uint16_t blockSize;     // bytes of the block
    uint16_t retries;       // retransmissions left
    uint16_t timeout;       // ms
    PT_TX_PKT* prev;
    PT_TX_PKT* next;
    PT_TX_DESC desc;
    uint8_t kind;           // PT_TXB_*: where the block came from
    uint8_t pad;
    PT_PKT_HDR hdr;
    uint8_t payload[];      // header and payload form the datagram
};

inline uint8_t* ptTxDatagram(PT_TX_PKT* p) { return reinterpret_cast<uint8_t*>(&p->hdr); }

// ---- settings of the authentication code ----
struct ptAuthParams {
    uint16_t or1, or2, and1, and2;  // masks of the main step
    uint16_t mod1, mod2;            // moduli of MUL1 and MUL2
    uint32_t key1, key3, key4;      // fixed key addresses (network order)
};
// The built-in defaults.
const ptAuthParams& ptAuthDefaults();
// Current settings; ptAuthSet changes them (bring-up from configuration,
// tests). A modulus below 2 is refused (-1).
const ptAuthParams& ptAuthGet();
int ptAuthSet(const ptAuthParams& p);
// Reads the settings from the configuration keys LINKAUTHCONST ("or1,or2,
// and1,and2,mod1,mod2", hexadecimal) and LINKAUTHKEYS ("key1,key3,key4",
// dotted IPv4); a missing or malformed key keeps the built-in values.
// Returns the number of keys taken (0..2).
int ptAuthLoadSettings();
// Parses the two texts as ptAuthLoadSettings does (null: keep). 0 or -1.
int ptAuthParse(const char* constText, const char* keysText, ptAuthParams* out);

// ---- checksum and code ----
// Checksum in network byte order (0 for null). Reads the payload length
// from the header; the caller guarantees 14 + length readable bytes.
uint16_t ptPktChecksum(const uint8_t* datagram);
// Code in network byte order (0 for null). keyAddress: IPv4, network order.
uint16_t ptPktAuthCode(const uint8_t* datagram, uint32_t keyAddress, bool wholeDatagram);

// Send flags of ptPktSend beside the header flags.
enum : uint32_t {
    PT_SEND_MCAST_SOCKET = 0x01,
    PT_SEND_NAMED_KEY = 0x08,
};
void ptPktStampChecksum(PT_TX_PKT* pkt);
// keyNamed: the named address (network order) used with PT_SEND_NAMED_KEY.
void ptPktStampAuthCode(PT_TX_PKT* pkt, uint32_t sendFlags, uint32_t keyNamed);

// Receiver's key for a datagram from srcIPv4 (network order), of len
// received bytes already length-checked.
uint32_t ptPktRxKey(const uint8_t* datagram, size_t len, uint32_t srcIPv4);

// Authentication lock (created at bring-up by ptProtStateInit).
void ptAuthLockInit();
void ptAuthLockTerm();

// ---- DES / triple-DES in CBC mode, in place (no caller in the system) ----
// blocks: number of 8-byte blocks; iv: 8 bytes; key: 8 (DES) or 24 bytes.
int ptDesCbcEncrypt(uint8_t* buf, uint32_t blocks, const uint8_t* key, const uint8_t* iv);
int ptDesCbcDecrypt(uint8_t* buf, uint32_t blocks, const uint8_t* key, const uint8_t* iv);
int pt3DesCbcEncrypt(uint8_t* buf, uint32_t blocks, const uint8_t* key, const uint8_t* iv);
int pt3DesCbcDecrypt(uint8_t* buf, uint32_t blocks, const uint8_t* key, const uint8_t* iv);
