// TFTP client with CRC blocks and the upgrade-OK packet.
#include "web/tftp.h"

#include "sys/cons.h"
#include "sys/sock.h"
#include "web/ftpclient.h"
#include "web/webfatal.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Fetches a file over UDP by TFTP, one block per read call. TftpOpen sends the request, and each
// read waits in get_block until the expected block arrives, acknowledges it and hands over its
// payload. The handle carries the state from requested through receiving to done or failed,
// together with the peer and the next block number. A read returns 0 after the end and after a
// failure alike, so the caller tells them apart with TftpStatus before TftpClose frees the handle.
constexpr uint16_t OP_RRQ = 1, OP_DATA = 3, OP_ACK = 4, OP_ERROR = 5;
// A payload shorter than this ends the transfer, so a file of 1024 bytes ends with an empty third
// block.
constexpr int TFTP_BLOCK = 512;
// Polls for one block; with a tick of 10 ms about 30 s of silence.
constexpr int TFTP_POLLS = 3000;

struct CrcTable {
    uint32_t v[256];
};

// Table for a CRC that takes the high bit first. For i = 1, seven shifts give 0x80000000 and the
// eighth brings in the polynomial, so v[1] is 0x04C11DB7.
constexpr CrcTable make_crc_table()
{
    CrcTable t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i << 24;
        for (int b = 0; b < 8; ++b)
            c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
        t.v[i] = c;
    }
    return t;
}

constexpr CrcTable kCrcTable = make_crc_table();

void check(TftpHandle* h)
{
    WEB_CHECK(h != nullptr && h->dwTag == TFTP_TAG, "pTftp->dwTag==0x67899876");
}

// Only records the failure; telling the server is up to the caller. A later call replaces the
// earlier error.
void fail(TftpHandle* h, uint32_t err)
{
    h->dwState = TFTPSTATE_FAILED;
    h->dwError = err;
}

ssize_t send_peer(TftpHandle* h, const uint8_t* pkt, int len)
{
    return sendto(h->iSocket, pkt, len, 0, reinterpret_cast<const sockaddr*>(&h->saPeer),
                  sizeof h->saPeer);
}

// Sends the code with an empty text. If the send fails, TFTPERR_SEND replaces the error the caller
// has recorded.
void _TftpSendError(TftpHandle* h, uint16_t code)
{
    CONS_Printf("Sending ERROR %d\r\n", code);
    uint8_t pkt[6] = {0, OP_ERROR, (uint8_t)(code >> 8), (uint8_t)code, 0, 0};
    ssize_t r = send_peer(h, pkt, sizeof pkt);
    if (r != (ssize_t)sizeof pkt) {
        fail(h, TFTPERR_SEND);
        CONS_Printf("Tftp failed to send %s (ret=%d,errno=%d)\r\n", "error", (int)r, errno);
    }
}

void _TftpSendAck(TftpHandle* h, uint16_t block)
{
    uint8_t pkt[4] = {0, OP_ACK, (uint8_t)(block >> 8), (uint8_t)block};
    ssize_t r = send_peer(h, pkt, sizeof pkt);
    if (r != (ssize_t)sizeof pkt) {
        fail(h, TFTPERR_SEND);
        CONS_Printf("Tftp failed to send %s (ret=%d,errno=%d)\r\n", "ack", (int)r, errno);
    }
    // Also true when the handle had failed before this ack.
    if (h->dwState == TFTPSTATE_FAILED)
        _TftpSendError(h, 0);
}

void _TftpSendRequest(TftpHandle* h)
{
    CONS_Printf("Tftp sending REQ : %x\r\n", ntohl(h->saPeer.sin_addr.s_addr));
    ssize_t r = send_peer(h, h->aucRequest, (int)h->dwRequestLength);
    if (r != (ssize_t)h->dwRequestLength) {
        fail(h, TFTPERR_SEND);
        CONS_Printf("Tftp failed to send request (ret=%d,errno=%d)\r\n", (int)r, errno);
    } else {
        h->dwState = TFTPSTATE_REQUESTED;
    }
    // Counts repeats too: the eleventh request still goes out, and then the transfer fails.
    if (++h->dwRequestsSent > 10) {
        fail(h, TFTPERR_REQUESTS);
        CONS_Printf("Tftp Failed after %d req attempts\r\n", (int)h->dwRequestsSent);
        _TftpSendError(h, 0);
    }
}

// Takes back the poll that a rejected block has used, so one call makes at most 3000 + 3000
// passes.
void give_back(int* budget, int* givebacks)
{
    if (*givebacks > 0) {
        --*givebacks;
        ++*budget;
    }
}

int get_block(TftpHandle* h, uint8_t* buf, int maxLen, bool withCrc)
{
    // Opcode and block number take 4 bytes; with CRC, 4 more hold the checksum, high byte first.
    const int hdr = withCrc ? 8 : 4;
    int budget = TFTP_POLLS;
    // Rejected blocks give their poll back, but no more often than the
    // budget itself: a server that sends only those cannot hold the wait.
    int givebacks = TFTP_POLLS;
    // Number of the last duplicate, acked only once the socket is quiet, so a burst of duplicates
    // gets one ack. -1 means none.
    int reack = -1;
    for (;;) {
        if (budget == 0) {
            fail(h, TFTPERR_TIMEOUT);
            CONS_Printf("TftpRead failed\r\n");
            _TftpSendError(h, 0);
            return 0;
        }
        --budget;
        sockaddr_in from{};
        socklen_t fl = sizeof from;
        ssize_t n = recvfrom(h->iSocket, buf, maxLen, 0, reinterpret_cast<sockaddr*>(&from), &fl);
        // Covers both an empty socket (-1) and a datagram too short for its header.
        if (n < hdr) {
            if (reack >= 0) {
                CONS_Printf("Tftp - re-acking block %d\r\n", reack);
                _TftpSendAck(h, (uint16_t)reack);
                reack = -1;
            }
            // Repeats the last message after each quarter of the budget. Before the first block
            // that is the request; when waiting for block 5 it is the ack of 4.
            if (budget == 2250 || budget == 1500 || budget == 750) {
                if (h->wExpectedBlock == 1)
                    _TftpSendRequest(h);
                else
                    _TftpSendAck(h, (uint16_t)(h->wExpectedBlock - 1));
            }
            // The poll's tick, ended early by the next datagram.
            pollfd p{h->iSocket, POLLIN, 0};
            uint64_t us = g_dwTick10msUs.load();
            timespec ts{(time_t)(us / 1000000u), (long)(us % 1000000u) * 1000};
            ppoll(&p, 1, &ts, nullptr);
            continue;
        }
        // A TFTP server answers from a new port, so until the first block only the address has to
        // match; after that the port counts too.
        bool fromPeer = from.sin_addr.s_addr == h->saPeer.sin_addr.s_addr &&
                        (h->dwState == TFTPSTATE_REQUESTED || from.sin_port == h->saPeer.sin_port);
        if (fromPeer) {
            reack = -1;
            if (h->dwState != TFTPSTATE_REQUESTED && h->dwState != TFTPSTATE_RECEIVING) {
                fail(h, TFTPERR_BADSTATE);
                CONS_Printf("Tftp - bad state in TftpGetBlock recv\r\n");
                return 0;
            }
            uint16_t op = (uint16_t)(buf[0] << 8 | buf[1]);
            uint16_t blk = (uint16_t)(buf[2] << 8 | buf[3]);
            if (op == OP_DATA) {
                // The signed 16-bit difference survives the wrap of the number: 65535 when 0 is
                // expected gives -1, a duplicate.
                int16_t d = (int16_t)(uint16_t)(blk - h->wExpectedBlock);
                const uint8_t* payload = buf + hdr;
                int plen = (int)n - hdr;
                if (d < 0) {
                    CONS_Printf("Tftp - duplicate block %d rcvd\r\n", blk);
                    reack = blk;
                    give_back(&budget, &givebacks);
                } else if (d > 0) {
                    CONS_Printf("Tftp - bad data received #%d expected %d\r\n", blk,
                                h->wExpectedBlock);
                    give_back(&budget, &givebacks);
                } else if (withCrc && ((uint32_t)buf[4] << 24 | (uint32_t)buf[5] << 16 |
                                       (uint32_t)buf[6] << 8 | buf[7]) !=
                                          TftpCrc32(payload, plen)) {
                    CONS_Printf("Tftp - bad CRC data received #%d \r\n", blk);
                    give_back(&budget, &givebacks);
                } else {
                    // Keeps the port the server answered from, before the ack below is sent to it.
                    if (h->dwState == TFTPSTATE_REQUESTED)
                        h->saPeer = from;
                    h->dwState = TFTPSTATE_RECEIVING;
                    if (plen < TFTP_BLOCK) {
                        CONS_Printf("Tftp - received last block\r\n");
                        h->dwState = TFTPSTATE_DONE;
                    } else {
                        CONS_Printf("Tftp - received block %d\r\n", blk);
                    }
                    _TftpSendAck(h, blk);
                    h->wExpectedBlock = (uint16_t)(h->wExpectedBlock + 1);
                    // Moves the payload over the header in the same buffer; the areas overlap, so
                    // memcpy would not do.
                    memmove(buf, payload, plen);
                    return plen;
                }
            } else if (op == OP_ERROR) {
                if (blk == 1)
                    CONS_Printf("Tftp - file not found\r\n");
                fail(h, blk & 0xFF);
                return 0;
            }
        }
        // Waits a tick after a datagram that brought no progress.
        SleepTicks10ms(1);
    }
}

int read_block(TftpHandle* h, uint8_t* buf, int maxLen, bool withCrc)
{
    check(h);
    if (h->dwState == TFTPSTATE_DONE || h->dwState == TFTPSTATE_FAILED)
        return 0;
    return get_block(h, buf, maxLen, withCrc);
}

} // namespace

// Starts at 0 and inverts nothing at the end, so the results differ from the usual zlib CRC-32.
uint32_t TftpCrc32(const uint8_t* data, int length)
{
    uint32_t crc = 0;
    for (int i = 0; i < length; ++i)
        crc = (crc << 8) ^ kCrcTable.v[((crc >> 24) ^ data[i]) & 0xFF];
    return crc;
}

// dwServerIp is in network byte order. Null means only that memory ran out; a request that could
// not be sent still gives a handle, in the failed state.
TftpHandle* TftpOpen(uint32_t dwServerIp, const char* pcFilename)
{
    WEB_CHECK(pcFilename != nullptr, "pcFilename!=((void *)0)");
    WEB_CHECK(dwServerIp != 0 && dwServerIp != 0xffffffff,
              "dwServerIp!=0 && dwServerIp!=0xffffffff");
    WEB_CHECK(strlen(pcFilename) < TFTP_NAME_MAX, "strlen(pcFilename)<128");
    auto* h = static_cast<TftpHandle*>(calloc(1, sizeof(TftpHandle)));
    if (!h)
        return nullptr;
    h->dwTag = TFTP_TAG;
    h->dwState = TFTPSTATE_OPEN;
    h->iSocket = socket(AF_INET, SOCK_DGRAM, 0);
    WEB_CHECK(h->iSocket > 0, "pTftp->iSocket>0");
    sockaddr_in local{};
    local.sin_family = AF_INET;
    int iRc = bind(h->iSocket, reinterpret_cast<sockaddr*>(&local), sizeof local);
    WEB_CHECK(iRc >= 0, "iRc >= 0");
    // get_block counts its polls on recvfrom returning at once; a blocking socket would stop the
    // count.
    fcntl(h->iSocket, F_SETFL, fcntl(h->iSocket, F_GETFL, 0) | O_NONBLOCK);
    size_t nl = strlen(pcFilename);
    uint8_t* r = h->aucRequest;
    r[0] = 0;
    r[1] = OP_RRQ;
    memcpy(r + 2, pcFilename, nl + 1);
    memcpy(r + 3 + nl, "octet", 6);
    // Opcode 2, name and zero nl + 1, "octet" and zero 6: a name of 7 characters gives 16.
    h->dwRequestLength = (uint32_t)nl + 9;
    h->wExpectedBlock = 1;
    h->saPeer.sin_family = AF_INET;
    h->saPeer.sin_port = htons(69);
    h->saPeer.sin_addr.s_addr = dwServerIp;
    _TftpSendRequest(h);
    return h;
}

// The buffer also receives the packet header, so it must be larger than the payload returned.
int TftpRead(TftpHandle* h, uint8_t* buf, int iMaxLength)
{
    WEB_CHECK(iMaxLength > 1500, "iMaxLength>(1500)");
    WEB_CHECK(iMaxLength < 0xffff, "iMaxLength<0xffff");
    return read_block(h, buf, iMaxLength, false);
}

int TftpReadWithCRC(TftpHandle* h, uint8_t* buf, int iMaxLength)
{
    WEB_CHECK(iMaxLength > 1500, "iMaxLength> (1500)");
    WEB_CHECK(iMaxLength < 0xffff, "iMaxLength<0xffff");
    return read_block(h, buf, iMaxLength, true);
}

void TftpUpgradeOK(TftpHandle* h)
{
    check(h);
    // An ack of block 0 with two extra bytes, sent five times because nothing confirms its
    // arrival.
    static const uint8_t pkt[6] = {0x00, 0x04, 0x00, 0x00, 0xFF, 0xFF};
    for (int i = 0; i < 5; ++i) {
        send_peer(h, pkt, sizeof pkt);
        SleepTicks10ms(1);
    }
}

void TftpAbort(TftpHandle* h, uint16_t code)
{
    check(h);
    h->dwState = TFTPSTATE_FAILED;
    _TftpSendError(h, code);
}

void TftpClose(TftpHandle* h)
{
    check(h);
    if (h->iSocket > 0)
        close(h->iSocket);
    h->dwTag = 0;
    free(h);
}

uint32_t TftpStatus(TftpHandle* h)
{
    check(h);
    // State in the upper 16 bits, error in the lower.
    return h->dwState << 16 | h->dwError;
}
