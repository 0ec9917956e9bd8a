// CSLNK framing, the receive dispatcher, element utilities and the
// message trace.
#include "gateway/cslnk.h"

#include "gateway/board.h"
#include "gateway/boardmsg.h"
#include "gateway/hooks.h"
#include "gateway/netcfg.h"
#include "gateway/regist.h"
#include "gateway/startup.h"
#include "gateway/callctl.h"
#include "gateway/voiceconn.h"
#include "gateway/callerid.h"
#include "gateway/dspchan.h"
#include "gateway/line.h"
#include "gateway/nmsline.h"
#include "gateway/nmsstat.h"
#include "gateway/systone.h"
#include "link/pt.h"
#include "VOCE/common/voce/ut.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstdarg>
#include <cstdio>
#include <cstring>

// Sends and receives the call server's messages. Outgoing, Send_CSLNK_Msg puts the header and its
// own extra elements around the caller's body and queues the result, as a multicast or behind the
// address elements of Build_CSLNK_DestAddr. Incoming, Process_CSLNK_Msg unwraps the queue message,
// checks frame and source, turns the call ID into a port slot, applies the registration gate, and
// only then traces and dispatches. Lamp and ring orders are not carried out here but left as bits
// in shared globals. Both directions trace through trace_msg, which masks secret values first.
uint8_t g_oReadMoreMsgs = 1;
uint8_t g_oT38Switched[32];
uint8_t g_oFirstSysParam = 255;
uint8_t g_oLampBlink;
uint32_t g_dwLampBlinkTimer;
std::atomic<uint8_t> g_bBoardTrace{0};

uint8_t g_aucLampByte[8][2];
uint32_t g_dwLampMask;
uint8_t g_oMsgWaiting[32];
uint16_t g_wLampCounter[32];
uint8_t g_aucRingPulseReq[8];
// One length serves all ports: each ring_pulse call overwrites it, whichever chip the request was
// for.
uint16_t g_wRingPulseLen = 50;

CslnkRxStats g_stCslnkRxStats;

// The position in the table is the element code, so inserting or dropping an entry would shift the
// name of every code after it.
const char* const CSLNK_IE_NAME_TBL[129] = {
    "EXPAND_00", "01 MAC_ADDR", "02 IP_ADDR", "03 CALL_ID", "04 PRIVATE_NET_MASK",
    "05 PRIVATE_NET_ADDR", "06 DEV_ID", "07 CSLNK_PORT", "08 NO_OF_PORT",
    "09 FIREWALL_DETECT", "0A DETECT_DTMF", "0B OPTION", "0C FW_VERSION", "0D ISSUE",
    "0E IP_MODE", "0F STACK_VER", "10 TG_FWROUTE_ONOFF", "11 VOIP_MODE_OPT",
    "12 NATION_CODE", "13 SYS_CANDENCE", "14 CPT_FREQUENCY", "15 CPT_CANDENCE",
    "16 SYS_FREQUENCY", "17 RTP_PORT", "18 RTCP_PORT", "19 GAIN", "1a RTP_PORT_IDX",
    "1b RTP_CODEC_TYPE", "1c TONE_RING_TYPE", "1d SET_TIME", "1e SETUP_MODE",
    "1f CALLED_EXT", "20 CALLING_EXT", "21 CHANNEL_NO", "22 VOIP_DISC_CAUSE",
    "23 TAVP_MAC_ADDR", "24 TAVP_IP_ADDR", "25 TAVP_CSLNK_PORT", "26 TAVP_NET_MASK",
    "27 TAVP_NET_ADDR", "28 DTMF_PATH", "29 TCP_KEEP_ALIVE", "2a MUSIC_TYPE",
    "2b MULTICAST_RESET_CNT", "2c PACKETIZATION", "2d IDENTIFICATION", "2e TAVP_VERSION",
    "2f DTMF_GAIN", "30 CONFIG_PARA", "31 MUTE_RING_GAIN", "32 GW_RESET_CAUSE",
    "33 CHANGE_IP_TO_DEFAULT", "34 BUTTON_PGM", "35 MULTICAST_LED", "36 IGNORE_MULTICAST",
    "37 RELEASE_DATE", "38 DEV_ROUTER_IP_ADDR", "39 DEV_SERVICE_SW", "3a TUNNELING",
    "3b BUTTON_STR", "3c ASC_MAC_ADDR", "3d TEI_TYPE", "3e DEV_NET_MASK", "3f SUB_DEV_ID",
    "40 PIXO_SEQ", "41 T1_SET_MODE", "42 T1_SET_LINE_CODE", "43 CPU_TYPE",
    "44 LINE_CODEC_TYPE", "45 TE_NT_MODE", "46 MAX_BTN_NO", "47 CAPABILITY", "48 GW_NO",
    "49 EVEN_RESTART", "4a DEVICE_NUMBER", "4b NET_PARA", "4c NAPT_SIGNAL_IP",
    "4d NAPT_SIGNAL_PORT", "4e NAPT_RTP_IP", "4f NAPT_RTP_PORT", "50 NAPT_RTCP_IP",
    "51 NAPT_RTCP_PORT", "52 SSRC", "53 SPI", "54 ENCRYPTION_MODE", "55 SHARED_KEY",
    "56 IPSEC_PARA", "57 VOLK_EN", "58 VLAN", "59 DIFF_SERV_PRETAG", "5a PRIORITY",
    "5b VIDEO_RTP_PORT", "5c VIDEO_RTCP_PORT", "5d TCP_PORT", "5e ASC_CALL_ID",
    "5f DATA_CHAT_DATb", "60 LINKEDSTN_START", "61 LINKEDSTN_STOP", "62 FIREWALL_IP",
    "63 SUB_IP_ADDR", "64 SUB_IP_NETMASK", "65 SPKR_IMM_RX_MODE", "66 LOGIN_AUTH_RESULT",
    "67 LOGIN_AUTH_REASON", "68 LOGIN_AUTH_PASSNO", "69 LOGIN_REGIST_NEW",
    "6a LOGIN_USER_AUTHID", "6b LOGIN_USER_AUTHPWD", "6c LOGIN_USER_EXTNUM",
    "6d DKT_BOARD_ID", "6e PIRA_ROOM_NUM", "6f LINK_PAIR_MARK", "70 TARGET_SYSTEM_ID",
    "71 VOLK_ID", "72 VOLK_TBL_IDX", "73 VOLK_ADDR_INFO", "74 VOLK_CM_GW_NO",
    "75 UMS_SENDER_MAIL_ADDR", "76 EXPAND_76", "77 VOLK_SOFT_RESTART", "78 EXPAND_78",
    "79 EXPAND_79", "7a EXPAND_7A", "7b EXPAND_7B", "7c EXPAND_7C", "7d EXPAND_7D",
    "7e EXPAND_7E", "7f SUB_IE", "ORV_SYS_IE_END",
};

namespace {

// Call ID that addresses the board as a whole; find_port tries it only after no port's own call ID
// has matched.
constexpr uint8_t kBoardCallId[4] = {0xAA, 0xBB, 0xCC, 0xDD};

// The threshold works downwards: a lower setting lets more through. At threshold 6 a level 6 line
// appears and a level 1 line does not; at threshold 1 both do.
bool gw_trace_on(uint8_t level)
{
    return g_VoceDbgLevel[UT_MOD_APP] <= level;
}

// Collects trace text and hands it to UT_Log in pieces that fit its limit.
class TraceLine {
public:
    explicit TraceLine(uint8_t level) : level_(level) {}
    // Whatever is still buffered goes out at the end of the scope, so the scope decides where the
    // text lands among other log lines.
    ~TraceLine() { flush(); }
    // A copy would hold the same buffered text, and both destructors would log it.
    TraceLine(const TraceLine&) = delete;
    TraceLine& operator=(const TraceLine&) = delete;

    // Appends one formatted piece of at most 95 characters; longer output is cut, and a formatting
    // error adds nothing. A piece is never split between two log calls.
    void add(const char* fmt, ...) __attribute__((format(printf, 2, 3)))
    {
        char piece[96];
        va_list ap;
        va_start(ap, fmt);
        int n = std::vsnprintf(piece, sizeof piece, fmt, ap);
        va_end(ap);
        if (n < 0)
            return;
        // vsnprintf returns the length the full text would have had, so it is limited to what
        // piece really holds: a result of 120 becomes 95.
        size_t len = std::min(static_cast<size_t>(n), sizeof piece - 1);
        // With 100 characters buffered and 50 to add, 150 exceeds 140, so the 100 are logged
        // first. One flush is enough, because a piece is always shorter than kChunk.
        if (used_ + len > kChunk)
            flush();
        std::memcpy(buf_ + used_, piece, len);
        used_ += len;
    }

    void flush()
    {
        if (used_ == 0)
            return;
        buf_[used_] = 0;
        // The text is passed as an argument, not as the format, so a percent sign in it is printed
        // as it is.
        UT_Log(UT_MOD_APP, level_, "%s", buf_);
        used_ = 0;
    }

private:
    static constexpr size_t kChunk = 140;
    // The extra byte is for the terminator that flush writes when the buffer is exactly full.
    char buf_[kChunk + 1];
    size_t used_ = 0;
    uint8_t level_;
};

// Message trace (marker "E>" sent, "C>" received); `wrap` is 40 or 80.
void trace_msg(const uint8_t* msg, size_t total, int port, const char* marker, size_t wrap,
               bool fixedBody)
{
    if (!gw_trace_on(6) || total < CSLNK_HDR_LEN)
        return;
    size_t bodyLen = total - CSLNK_HDR_LEN;
    // Starts as all zeros, meaning print everything. Fixed bodies leave it so, because they hold
    // no elements to walk.
    uint8_t mask[CSLNK_MSG_MAX] = {};
    if (!fixedBody)
        Cslnk_MarkSecrets(msg + CSLNK_HDR_LEN, std::min(bodyLen, sizeof mask), mask);
    {
        // The inner block ends this TraceLine before Dump_CSLNK_IE opens its own; otherwise the
        // end of the hex text would be logged after the element dump.
        TraceLine t(6);
        t.add("\r\n[T:%u] [P:%02d] %s ", g_dwTickCount.load(), port, marker);
        for (int i = 0; i < 6; ++i)
            t.add("%02x", msg[i]);
        t.add(" %02x ", msg[6]);
        t.add("%02x", msg[7]);
        t.add("%02x ", msg[8]);
        for (size_t i = CSLNK_HDR_LEN; i < total; ++i) {
            // i counts from the start of the message, so the header takes up part of the first
            // row: with wrap 40 that row has the 9 header bytes and 31 body bytes.
            if (i % wrap == 0)
                t.add("\r\n");
            if (i - CSLNK_HDR_LEN < sizeof mask && mask[i - CSLNK_HDR_LEN])
                t.add("**");
            else
                t.add("%02x", msg[i]);
        }
        t.add("\r\n");
    }
    if (!fixedBody)
        Dump_CSLNK_IE(msg + CSLNK_HDR_LEN, static_cast<int>(bodyLen));
}

// Source IPv4 (host order) named by address element 2 of a queue
// message's first part; false when it names none.
bool source_of(const uint8_t* part1, uint16_t len1, uint32_t* ip)
{
    size_t off = 0;
    while (part1 && off + 2 <= len1) {
        uint8_t t = part1[off], l = part1[off + 1];
        // The announced length is checked before the value is touched; an element that runs past
        // the part ends the search without a result.
        if (off + 2 + l > len1)
            return false;
        if (t == 2 && l == 4) {
            // The value may sit at any alignment, so it is copied and not read through a pointer.
            // The byte order matches what Build_CSLNK_DestAddr writes for the same element.
            std::memcpy(ip, part1 + off + 2, 4);
            return true;
        }
        off += 2 + l;
    }
    return false;
}

// Orders, the registration acknowledgement included, come only from the
// call server: its configured address, or the one an accepted
// acknowledgement named. Judged by the datagram's source.
bool from_call_server(bool known, uint32_t srcHost)
{
    uint32_t server = g_dwTavpIpAddr.load();
    // The stored server address is in network order while source_of delivers host order, so one
    // side is converted before the comparison.
    return !known || server == 0 || server == INADDR_NONE || srcHost == ntohl(server);
}

// Port slot a message is meant for, or -1 when its call ID is unknown. Three board-wide types get
// slot 0 whatever call ID they carry. Otherwise the first matching entry wins, searched no further
// than the smaller of port count and table size.
int find_port(const uint8_t* callId, uint8_t type)
{
    if (type == CSLNK_MSG_SYS_CTRL || type == CSLNK_MSG_TAVP_RESTART ||
        type == CSLNK_MSG_REGISTER)
        return 0;
    int port = -1;
    int n = std::min<int>(g_oPortCount, kMaxCallIds);
    for (int i = 0; i < n; ++i) {
        if (std::memcmp(g_dwCallID[i], callId, 4) == 0) {
            port = i;
            break;
        }
    }
    if (port < 0 && std::memcmp(callId, kBoardCallId, 4) == 0)
        port = 0;
    if (port < 0)
        return -1;
    // On a four-port board the ports occupy slots 4 to 7: a call ID found at index 2 gives slot 6,
    // and the board's call ID gives slot 4. Cslnk_ServerPort undoes this shift. The board-wide
    // types returned earlier and stay at 0.
    if (g_oFourPortBoard && port <= 3)
        port += 4;
    return port;
}

// Types ignored until the gateway is registered and its system tones are ready. The range 64 to 75
// also takes in numbers the dispatcher has no case for, such as 70.
bool gated(uint8_t type)
{
    switch (type) {
    case 2: case 3: case 4: case 10: case 77: case 86: case 96: case 144: case 145:
    case 160: case 161: case 162:
        return true;
    default:
        return type >= 64 && type <= 75;
    }
}

// Keeps four records of one lamp in step: the two chip bytes, the mask and the waiting flag. Port
// 6 is chip 1, position 2, so it uses 0x04 in the first byte, 0x10 in the second and bit 6 of the
// mask. The port must be 0 to 31.
void lamp_set(int port, bool on)
{
    int chip = port / 4, pos = port % 4;
    static constexpr uint8_t kBitsA[4] = {0x01, 0x02, 0x04, 0x08};
    static constexpr uint8_t kBitsB[4] = {0x01, 0x04, 0x10, 0x40};
    if (on) {
        g_aucLampByte[chip][0] |= kBitsA[pos];
        g_aucLampByte[chip][1] |= kBitsB[pos];
        g_dwLampMask |= 1u << port;
        g_oMsgWaiting[port] = 1;
    } else {
        g_aucLampByte[chip][0] &= static_cast<uint8_t>(~kBitsA[pos]);
        g_aucLampByte[chip][1] &= static_cast<uint8_t>(~kBitsB[pos]);
        g_dwLampMask &= ~(1u << port);
        g_oMsgWaiting[port] = 0;
    }
    // The count restarts on every order, also on one that repeats the present state.
    g_wLampCounter[port] = 0;
}

// Asks the line scan for one pulse on a port. The first body byte gives the length in tens: 5
// becomes 50, and 255 becomes 2550, which still fits 16 bits. Zero or an empty body selects 120.
// Port 5 is chip 1, position 1, so it sets 0x08 in that chip's request byte.
void ring_pulse(int port, const uint8_t* body, uint16_t n)
{
    static constexpr uint8_t kPulseBits[4] = {0x02, 0x08, 0x20, 0x80};
    uint8_t len = n >= 1 ? body[0] : 0;
    g_wRingPulseLen = len == 0 ? 120 : static_cast<uint16_t>(len * 10);
    g_aucRingPulseReq[port / 4] |= kPulseBits[port % 4];
}

void drop(const char* why, std::atomic<uint32_t>& counter)
{
    // Counted before tracing, so the statistics do not depend on the trace threshold.
    ++counter;
    UT_TRACE(UT_MOD_APP, 6, "CSLNK drop: %s\r\n", why);
}

} // namespace

// Slot 6 on a four-port board is the server's port 2; on other boards, and for slots 0 to 3, the
// number is returned unchanged.
int Cslnk_ServerPort(int slot)
{
    return (g_oFourPortBoard && slot > 3) ? slot - 4 : slot;
}

// The buffer must have room for 18 bytes: 6 for the address element, 4 for the port and 8 for the
// optional MAC. Address and port are stored in host order, and a null destIp gives address 0.
int Build_CSLNK_DestAddr(uint8_t* out, const char* destIp, uint16_t port)
{
    uint32_t ip = destIp ? ntohl(inet_addr(destIp)) : 0;
    out[0] = 2;
    out[1] = 4;
    std::memcpy(out + 2, &ip, 4);
    out[6] = 7;
    out[7] = 2;
    std::memcpy(out + 8, &port, 2);
    // The server's MAC is added only when it is configured, direct sending is on, both mode flags
    // are 0 and the destination is not the router. g_oDirectSend is set as a side effect and never
    // cleared here.
    if (g_oRemoteMode == 0 && g_oSetDirectSending == 1 && g_oDhcpMode == 0 &&
        g_acTavpMacText[0] != 0 && ip != ntohl(g_dwRouterIpAddr)) {
        out[10] = 1;
        out[11] = 6;
        std::memcpy(out + 12, g_oTavpMac, 6);
        g_oDirectSend = 1;
        return 18;
    }
    return 10;
}

int Send_CSLNK_Msg(uint8_t port, const uint8_t* callId, uint8_t type, int length,
                   const uint8_t* body, const char* destIp)
{
    // The number and the call ID switch are read once into locals, so the size worked out below
    // and the elements written later agree even if another thread changes them in between.
    uint32_t gwNo = g_dwGwNo;
    bool withGwNo = type == CSLNK_MSG_REGISTER && gwNo != 0;
    bool withCallIdIe = g_oSendCallIdIe.load() != 0;
    // Each size includes code and length byte. A 20-byte body with both extras gives a body length
    // of 30 and a message of 39 bytes.
    int extra = (withGwNo ? 4 : 0) + (withCallIdIe ? 6 : 0);
    // Everything is refused before the buffer is touched. With both extras the longest body that
    // fits is 1024 - 9 - 10 = 1005 bytes.
    if (!callId || length < 0 || (length > 0 && !body) ||
        CSLNK_HDR_LEN + static_cast<size_t>(length + extra) > CSLNK_MSG_MAX)
        return -1;
    int n = length + extra;
    uint8_t msg[CSLNK_MSG_MAX] = {};
    std::memcpy(msg, callId, 4);
    msg[4] = g_oRegHdrByte;
    msg[5] = 2;
    msg[6] = type;
    // The header's length covers the added elements too, high byte first: 300 is sent as 0x01,
    // 0x2C.
    msg[7] = static_cast<uint8_t>(n >> 8);
    msg[8] = static_cast<uint8_t>(n);
    size_t off = CSLNK_HDR_LEN;
    if (withGwNo) {
        msg[off++] = CSLNK_IE_GW_NO;
        msg[off++] = 2;
        std::memcpy(msg + off, &gwNo, 2);
        off += 2;
    }
    if (length > 0)
        std::memcpy(msg + off, body, static_cast<size_t>(length));
    off += static_cast<size_t>(length);
    if (withCallIdIe) {
        msg[off++] = CSLNK_IE_LINKEDSTN_START;
        msg[off++] = 4;
        std::memcpy(msg + off, callId, 4);
        off += 4;
    }
    int handle = g_atAppMainMsgQIDs[PT_MSGQ_OBJ_PROT_TX];
    int rc;
    // Only a registration without a destination is multicast; other types always take the
    // addressed path, even with a null destIp.
    if (type == CSLNK_MSG_REGISTER && !destIp) {
        rc = ptMsgSendMulticast(static_cast<uint32_t>(handle), 0, msg,
                                static_cast<uint32_t>(off));
    } else {
        uint8_t dest[18];
        int dlen = Build_CSLNK_DestAddr(dest, destIp, CSLNK_PORT);
        rc = ptMsgSendTwoPart(static_cast<uint32_t>(handle), 0, 5, 1, dest,
                              static_cast<uint16_t>(dlen), msg, static_cast<uint16_t>(off));
    }
    if (g_bBoardTrace)
        trace_msg(msg, off, port, "E>", 40, Cslnk_FixedBody(type));
    return rc;
}

void Process_CSLNK_Msg(const uint8_t* qmsg, size_t len)
{
    // Queue header and two-part body, bounded by what was read.
    if (!qmsg || len < 4) {
        drop("short queue message", g_stCslnkRxStats.short_msg);
        return;
    }
    // The application queue also carries other categories; these are counted but not traced, as
    // they are no error.
    if (qmsg[1] != 4) {
        ++g_stCslnkRxStats.not_cslnk;
        return;
    }
    uint32_t code = 0;
    const uint8_t *p1 = nullptr, *p2 = nullptr;
    uint16_t l1 = 0, l2 = 0;
    if (ptMsgGetTwoPartChecked(qmsg, static_cast<int>(len), &code, &p1, &l1, &p2, &l2) != 0) {
        drop("queue message length", g_stCslnkRxStats.bad_length);
        return;
    }

    CslnkView v;
    // The view is filled only for result 0, so every other result has to leave the function here.
    switch (Cslnk_CheckMsg(p2, l2, &v)) {
    case 0:
        break;
    case -1:
        drop("shorter than a header", g_stCslnkRxStats.short_msg);
        return;
    case -2:
        drop("body length beyond the message", g_stCslnkRxStats.bad_length);
        return;
    default:
        drop("element beyond the body", g_stCslnkRxStats.bad_elements);
        return;
    }
    uint32_t src = 0;
    bool known = source_of(p1, l1, &src);
    if (!from_call_server(known, src)) {
        ++g_stCslnkRxStats.foreign_source;
        if (v.type == CSLNK_MSG_REGISTER)
            ++g_dwForeignAckCount;
        UT_TRACE(UT_MOD_APP, 6, "CSLNK drop: type %u from %08x\r\n", v.type, src);
        return;
    }

    const uint8_t* msg = v.msg;
    const uint8_t* body = v.body;
    uint16_t n = v.bodyLen;
    uint8_t type = v.type;
    int port = find_port(msg, type);
    // A message for an unknown call ID is ignored without a count or a trace.
    if (port < 0)
        return;
    uint8_t uport = static_cast<uint8_t>(port);
    // The 255 marker makes this happen once: the first type 7 starts the LED blink, later ones
    // leave it alone.
    if (type == CSLNK_MSG_SYS_PARAM && g_oFirstSysParam == 255) {
        g_oFirstSysParam = 0;
        g_oLampBlink = 1;
        g_dwLampBlinkTimer = 1;
    }
    if (gated(type) && !(g_oRegistered && g_oSysToneReady))
        return;
    if (type != CSLNK_MSG_TAVP_RESTART && g_bBoardTrace) {
        // find_port did not shift these two types, so their slot is shown as it is; the others are
        // turned back into the server's numbering.
        int shown = (type == CSLNK_MSG_SYS_CTRL || type == CSLNK_MSG_REGISTER)
                        ? port : Cslnk_ServerPort(port);
        trace_msg(msg, CSLNK_HDR_LEN + n, shown, "C>", 80, Cslnk_FixedBody(type));
    }
    const uint8_t* tb = msg + 6;    // type byte; its handlers find the body at +3
    // Covers the type byte and the two length bytes as well: a 10-byte body gives 13, and tb[3] is
    // body[0].
    int n3 = n + 3;
    switch (type) {
    case CSLNK_MSG_STATUS: Status_CSLNK_Msg(); break;
    case CSLNK_MSG_SYS_CTRL: Process_CSLNK_SoftRestart(uport, body, n); break;
    case CSLNK_MSG_BLINK:
        // Fixed bodies skip the element walk, so nothing before this point has assured a second
        // byte.
        if (n >= 2)
            Process_CSLNK_Blink(body[1]);
        break;
    case CSLNK_MSG_SYS_CADENCE: Process_CSLNK_SysCadence(n3, tb); break;
    case CSLNK_MSG_SYS_FREQUENCY: Process_CSLNK_SysFrequency(n3, tb); break;
    case CSLNK_MSG_SYS_PARAM: Process_CSLNK_SysParam(n3, tb); break;
    case CSLNK_MSG_UPGRADE: Process_CSLNK_Upgrade(body, n, 0); break;
    case CSLNK_MSG_TAVP_ADDR: Process_CSLNK_TavpAddr(uport, n, body); break;
    case CSLNK_MSG_POLLING: Process_CSLNK_Polling(uport, body, n); break;
    case CSLNK_MSG_TAVP_RESTART: TAVP_Restart(uport, body, n); break;
    case CSLNK_MSG_REGISTER: Process_CSLNK_RegisterAck(uport, msg[4], body, n); break;
    case CSLNK_MSG_CREATE_CHANNEL: Process_CSLNK_CreateChannel(uport, n3, tb); break;
    case CSLNK_MSG_CLOSE_RTP_PORT: KEMG_CloseRtpPort(uport, n3, tb); break;
    case CSLNK_MSG_CONNECT_VOICE:
        if (g_oT38Switched[port] == 0)
            Dev_Connect_Voice(uport, body, n);
        break;
    case CSLNK_MSG_DISCONNECT_VOICE: Dev_Disconnect_Voice(uport, body, n); break;
    case CSLNK_MSG_TONE_RING: Process_CSLNK_ToneRing(uport, n3, tb); break;
    case 69: Process_CSLNK_Type69(uport, n3, tb); break;
    case CSLNK_MSG_DTMF_TONE: Process_CSLNK_DtmfTone(uport, n3, tb); break;
    case CSLNK_MSG_DTMF_DETECT: Process_CSLNK_DtmfDetect(uport, n3, tb); break;
    case CSLNK_MSG_CODEC_CHANGE: Process_CSLNK_CodecChange(uport, n3, tb); break;
    case CSLNK_MSG_FAX_EVENT: Process_CSLNK_Type74(uport, body, n); break;
    case 75: Process_CSLNK_Type75(uport, body, n); break;
    case CSLNK_MSG_FAX_ADDR: Process_CSLNK_FaxAddr(uport, body, n); break;
    case CSLNK_MSG_SET_MAC: Process_CSLNK_SetMac(body, n); break;
    case CSLNK_MSG_FAX_TONE: Process_CSLNK_FaxTone(uport, body, n); break;
    case CSLNK_MSG_TAVP_MAC: Process_CSLNK_TavpMac(uport, body, n); break;
    case CSLNK_MSG_NMS_STAT: Process_NMS_StatReq(uport, body, n); break;
    case CSLNK_MSG_NMS_LINE_CTRL: Cmd_Line_Control(uport, body, n); break;
    case CSLNK_MSG_OFFHOOK:
        // The length is tested before body[0] is read; values other than 0 and 1 leave the lamp as
        // it was.
        if ((n & 0xFF) == 2 && (body[0] == 0 || body[0] == 1))
            lamp_set(port, body[0] == 1);
        break;
    case CSLNK_MSG_ONHOOK:
        // A negative id means the port has no voice channel yet, so one is created before the
        // caller information is handled. A failure is only traced, and handling goes on.
        if (g_uiConId[port] < 0) {
            UT_TRACE(UT_MOD_APP, 1, "g_uiConid[%d] = %d\n", port, g_uiConId[port]);
            int rc = Voce_Create_Channel(uport);
            UT_TRACE(UT_MOD_APP, 1, "Voce_Create_Channel : %d ****************************** \r\n",
                     rc);
        }
        Process_CSLNK_CallerInfo(uport, static_cast<uint16_t>(n3), tb);
        g_oCallerIdReceiveBit[port] = 1;
        break;
    case CSLNK_MSG_FLASH: ring_pulse(port, body, n); break;
    default:
        break;
    }
    // Also cleared when the T.38 flag held the connection back, since only the type is tested.
    if (type == CSLNK_MSG_CONNECT_VOICE)
        g_oReadMoreMsgs = 0;
}

// Returns 1 when the threshold is not exactly 1, and 0 otherwise, for bad arguments as well as
// after a dump.
int Dump_CSLNK_IE(const uint8_t* elements, int length)
{
    if (g_VoceDbgLevel[UT_MOD_APP] != 1)
        return 1;
    if (!elements || length < 0)
        return 0;
    size_t len = static_cast<size_t>(length), off = 0;
    TraceLine t(1);
    while (off < len) {
        uint8_t code = elements[off];
        if (code < 0x80)
            t.add("[ %s ] ", CSLNK_IE_NAME_TBL[code]);
        else
            t.add("[ %02x ] ", code);
        if (off + 1 >= len) {
            t.add("\r\n");
            break;
        }
        uint8_t l = elements[off + 1];
        t.add("%02x ", l);
        if (off + 2 >= len) {
            t.add("\r\n");
            break;
        }
        // Only the value is hidden; name and length of a secret element still appear.
        bool secret = Cslnk_SecretElement(code);
        size_t i = 0;
        // Bounded by the element and by the body, so a length that is too large prints just the
        // bytes present; off then passes len and the loop ends.
        for (; i < l && off + 2 + i < len; ++i) {
            // Rows hold 16 values: a 40-byte element prints as 16, 16 and 8.
            if (i >= 16 && i % 16 == 0)
                t.add("\r\n      ");
            if (secret)
                t.add("** ");
            else
                t.add("%02x ", elements[off + 2 + i]);
        }
        t.add("\r\n");
        off += 2 + l;
    }
    t.add("---------------------------------------------------------\r\n");
    return 0;
}
