// RETH transport over the DSPE socket.
//
// Writers (API threads, the timer thread, the receive thread itself) build
// their vectors on their own stack and issue one sendmsg each, so writes
// take no lock. Only the receive thread reads the socket. The device MAC
// table is written by RETH_Open and read by the receive thread under its
// own lock. Shutdown clears the run flag, wakes and joins the receive
// thread, and only then closes the socket, so the thread never selects on
// a closed or reused descriptor.
#include "VOCE/common/voce/reth.h"

#include "VOCE/common/voce/ut.h"
#include "platform/dspsock.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <cstring>
#include <mutex>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include <linux/if_packet.h>
#include <net/ethernet.h>

namespace {

constexpr int kBuckets = 1024;
constexpr int kSelectSeconds = 3;

struct MacEntry {
    uint8_t mac[6];
    uint32_t devId;
    MacEntry* next;
};

// Transport state. sock, started, run and the callback are atomics read by
// the receive thread; the MAC table is guarded by macLock; the rest belongs
// to the library's owner thread.
struct RethState {
    std::atomic<int> sock{-1};
    std::atomic<bool> started{false};
    std::atomic<bool> run{false};
    std::atomic<DTL_ReadCb> cb{nullptr};
    UT_Thread* thread = nullptr;
    int wake[2] = {-1, -1};     // pipe: written by shutdown to end the select early
    std::mutex macLock;
    MacEntry* buckets[kBuckets] = {};
};

RethState& reth()
{
    static RethState* s = new RethState;
    return *s;
}

#define RETH_LOG(...) UT_TRACE(UT_MOD_DTL, 1, __VA_ARGS__)

int bucket(const uint8_t* m)
{
    return ((m[2] << 8 | m[3]) ^ (m[4] << 8 | m[5])) & (kBuckets - 1);
}

void free_macs(RethState& s)
{
    std::lock_guard<std::mutex> g(s.macLock);
    for (auto& b : s.buckets) {
        while (b) {
            MacEntry* n = b->next;
            free(b);
            b = n;
        }
    }
}

uint32_t round4(uint32_t v)
{
    return (v + 3u) & ~3u;
}

uint16_t rd16(const uint8_t* p)
{
    uint16_t v;
    memcpy(&v, p, 2);
    return v;
}

// One received exchange; everything allocated here is freed before return.
void rcv_handler(RethState& s, uint8_t* vecs)
{
    RETH_SockAddr addr{};
    uint32_t count = 0;
    iovec iov[RETH_MAX_CMDS];
    for (int k = 0; k < RETH_MAX_CMDS; ++k) {
        iov[k].iov_base = vecs + k * RETH_VEC_LEN;
        iov[k].iov_len = RETH_VEC_LEN;
    }
    memset(vecs, 0, RETH_MAX_CMDS * RETH_VEC_LEN);
    msghdr mh{};
    mh.msg_name = &addr;
    mh.msg_namelen = sizeof addr;
    mh.msg_iov = iov;
    mh.msg_iovlen = RETH_MAX_CMDS;
    mh.msg_control = &count;
    mh.msg_controllen = 0;
    ssize_t n = dspe_recvmsg(s.sock.load(), &mh, MSG_TRUNC);
    if (n < 1 || count < 1)
        return;

    // The driver's count, bounded by the vectors and the bytes received.
    size_t got = size_t(n) > RETH_MAX_CMDS * RETH_VEC_LEN ? RETH_MAX_CMDS * RETH_VEC_LEN : size_t(n);
    uint32_t ncmd = count;
    if (ncmd > RETH_MAX_CMDS)
        ncmd = RETH_MAX_CMDS;
    uint32_t covered = uint32_t((got + RETH_VEC_LEN - 1) / RETH_VEC_LEN);
    if (ncmd > covered)
        ncmd = covered;
    auto avail = [&](uint32_t k) {
        size_t left = got - k * RETH_VEC_LEN;
        return left < RETH_VEC_LEN ? left : RETH_VEC_LEN;
    };

    DTL_Msg* msg = nullptr;
    uint8_t* fifo = nullptr;
    uint32_t devId = 0;
    uint32_t size = 0;
    bool boot;
    const uint8_t* first = vecs;

    for (uint32_t k = 0; k < ncmd; ++k) {
        if (avail(k) < sizeof(DSPE_WireCmd)) {
            UT_ErrorLog(UT_MOD_DTL, "RETH_RcvHandler : Short command %u dropped\n", k);
            goto drop;
        }
    }
    msg = static_cast<DTL_Msg*>(calloc(1, sizeof(DTL_Msg)));
    if (!msg) {
        UT_ErrorLog(UT_MOD_DTL, "RETH_RcvHandler : Memory is Not avilable \n");
        goto drop;
    }
    if (eth_deviceId_lookup(addr.aucSrcMac, &devId) != 0) {
        UT_ErrorLog(UT_MOD_DTL, "RETH_RcvHandler : Unable to lookup device MAC %x \n", addr.aucSrcMac[5]);
        goto drop;
    }
    boot = first[2] == 4;
    if (boot) {
        uint32_t words = rd16(first + 6);
        uint32_t room = uint32_t((avail(0) - sizeof(DSPE_WireCmd)) / 2);
        if (words > room)
            words = room;
        size = words * 2 + 6;
    } else {
        for (uint32_t k = 0; k < ncmd; ++k) {
            uint8_t len = vecs[k * RETH_VEC_LEN + 1];
            if (len < 6) {
                UT_ErrorLog(UT_MOD_DTL, "RETH_RcvHandler : Bad command length %u dropped\n", len);
                goto drop;
            }
            size += round4(len);
        }
        if (ncmd > 1)
            size += 4;
    }
    switch (addr.usKind) {
    case 1:
        msg->usFlags = boot ? 2 : 3;
        break;
    case 2:
        msg->usFlags = 1;
        break;
    case 3:
        msg->usFlags = 0;
        break;
    default:
        UT_ErrorLog(UT_MOD_DTL, "Invalid Message from VSP\n");
        goto drop;
    }
    fifo = static_cast<uint8_t*>(calloc(1, size));
    if (!fifo) {
        UT_ErrorLog(UT_MOD_DTL, "RETH_RcvHandler : Memory is Not avilable \n");
        goto drop;
    }
    msg->usLength = uint16_t(size);
    msg->uFifoLength = size;
    msg->usChannel = addr.usChannel;
    msg->pFifo = fifo;

    {
        uint32_t off = 0;
        uint32_t cmds = boot ? 1 : ncmd;
        for (uint32_t k = 0; k < cmds; ++k) {
            const uint8_t* w = vecs + k * RETH_VEC_LEN;
            uint8_t* h = fifo + off;
            // Room for words in the fifo slot and in the vector received.
            uint32_t slot = boot ? size : round4(w[1]);
            uint32_t words = rd16(w + 6);
            uint32_t maxSlot = (slot - 6) / 2;
            uint32_t maxVec = uint32_t((avail(k) - sizeof(DSPE_WireCmd)) / 2);
            if (words > maxSlot)
                words = maxSlot;
            if (words > maxVec)
                words = maxVec;
            if (msg->usFlags & DTL_FLAG_HOST_LAYOUT) {
                h[0] = w[1];
                h[1] = w[0];
                h[2] = w[3];
                h[3] = w[2];
            } else {
                memcpy(h, w, 4);
            }
            memcpy(h + 4, w + 4, 2);
            memcpy(h + 6, w + 8, words * 2);
            off += slot;
        }
    }
    RETH_LOG("RETH_RcvHandler : Rcv Messge:\n");
    DTL_DumpMsg(msg);
    if (DTL_ReadCb cb = s.cb.load())
        cb(devId, msg);
drop:
    free(fifo);
    free(msg);
}

void* rcv_thread(void*)
{
    RethState& s = reth();
    std::vector<uint8_t> vecs(RETH_MAX_CMDS * RETH_VEC_LEN);
    while (s.run.load()) {
        int fd = s.sock.load();
        fd_set rd;
        FD_ZERO(&rd);
        FD_SET(fd, &rd);
        FD_SET(s.wake[0], &rd);
        timeval tv{kSelectSeconds, 0};
        int n = select((fd > s.wake[0] ? fd : s.wake[0]) + 1, &rd, nullptr, nullptr, &tv);
        if (n <= 0 || !s.run.load())
            continue;
        if (FD_ISSET(fd, &rd))
            rcv_handler(s, vecs.data());
    }
    return nullptr;
}

int if_mac(const char* ifname, uint8_t* mac)
{
    if (!ifname || !mac)
        return -1;
    int fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL));
    if (fd < 0)
        return -1;
    ifreq ifr{};
    strncpy(ifr.ifr_name, ifname, IFNAMSIZ - 1);
    int rc = ioctl(fd, SIOCGIFHWADDR, &ifr);
    close(fd);
    if (rc < 0)
        return -1;
    memcpy(mac, ifr.ifr_hwaddr.sa_data, 6);
    return 0;
}

} // namespace

int RETH_GetIfMac(const char* pcIfName, uint8_t* pucMac)
{
    return if_mac(pcIfName, pucMac);
}

int32_t add_eth_deviceId(const uint8_t* pucMac, uint32_t uDevId)
{
    RETH_LOG("add_eth_deviceId: ENTRY\n");
    RethState& s = reth();
    std::lock_guard<std::mutex> g(s.macLock);
    MacEntry** pp = &s.buckets[bucket(pucMac)];
    for (; *pp; pp = &(*pp)->next)
        if (memcmp((*pp)->mac, pucMac, 6) == 0)
            return 0;   // first id kept
    auto* e = static_cast<MacEntry*>(calloc(1, sizeof(MacEntry)));
    if (!e)
        return RETH_ERR_NO_MEMORY;
    memcpy(e->mac, pucMac, 6);
    e->devId = uDevId;
    *pp = e;
    RETH_LOG("add_eth_deviceId: EXIT\n");
    return 0;
}

int32_t eth_deviceId_lookup(const uint8_t* pucMac, uint32_t* puDevId)
{
    RETH_LOG("eth_deviceId_lookup: ENTRY\n");
    RethState& s = reth();
    std::lock_guard<std::mutex> g(s.macLock);
    for (MacEntry* e = s.buckets[bucket(pucMac)]; e; e = e->next) {
        if (memcmp(e->mac, pucMac, 6) == 0) {
            *puDevId = e->devId;
            RETH_LOG("eth_deviceId_lookup: EXIT\n");
            return 0;
        }
    }
    return RETH_ERR_NO_MAC;
}

void RETH_DumpCmd(const DSPE_WireCmd* pCmd)
{
    if (!pCmd || g_VoceDbgLevel[UT_MOD_DTL] > 1)
        return;
    UT_Log(UT_MOD_DTL, 1, "Index:%x Length:%x\n", pCmd->ucIndex, pCmd->ucLength);
    UT_Log(UT_MOD_DTL, 1, "cmdclass:%x cmdtype:%x\n", pCmd->ucClass, pCmd->ucType);
    UT_Log(UT_MOD_DTL, 1, "fcode:%x\n", pCmd->usFcode);
}

int32_t RETH_Init(DTL_ReadCb pfnRead, DTL_ItfOps* pOps)
{
    RethState& s = reth();
    RETH_LOG("RETH_Init: ENTRY\n");
    if (s.started.load()) {
        UT_ErrorLog(UT_MOD_DTL, " RETH_Init : DSPE Already Started.....\n");
        return RETH_ERR_STARTED;
    }
    if (!pfnRead || !pOps) {
        UT_ErrorLog(UT_MOD_DTL, " RETH_Init : DTL Call back is NULL.\n");
        return RETH_ERR_NULL;
    }
    int fd = dspe_socket(DSPE_FAMILY, SOCK_RAW, DSPE_PROTO);
    if (fd < 0) {
        UT_ErrorLog(UT_MOD_DTL, "RETH_Init : DSPE Start failed\n");
        return RETH_ERR_START;
    }
    if (pipe2(s.wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        dspe_close(fd);
        UT_ErrorLog(UT_MOD_DTL, "RETH_Init : DSPE Start failed\n");
        return RETH_ERR_START;
    }
    s.sock.store(fd);
    s.cb.store(pfnRead);
    pOps->pfnOpen = RETH_Open;
    pOps->pfnClose = RETH_Close;
    pOps->pfnReset = RETH_Reset;
    pOps->pfnWrite = RETH_Write;
    pOps->pfnShutdown = RETH_Shutdown;
    s.started.store(true);
    if (!s.run.load()) {
        s.run.store(true);
        s.thread = UT_CreateThread(rcv_thread, nullptr);
        if (!s.thread) {
            UT_ErrorLog(UT_MOD_DTL, "RETH_Init : Thread creation FAILED\n");
            s.run.store(false);
            s.started.store(false);
            s.cb.store(nullptr);
            s.sock.store(-1);
            dspe_close(fd);
            close(s.wake[0]);
            close(s.wake[1]);
            s.wake[0] = s.wake[1] = -1;
            return RETH_ERR_START;
        }
    }
    RETH_LOG("RETH_Init : DSPE  Started .....\n");
    return 0;
}

int32_t RETH_Open(uint32_t uDevId, void* pAddr, void** ppHandle, uint32_t uBootWord)
{
    (void)uBootWord;
    RethState& s = reth();
    RETH_LOG("RETH_Open: ENTRY\n");
    if (!s.started.load())
        return RETH_ERR_NOT_STARTED;
    if (!pAddr || !ppHandle)
        return RETH_ERR_NULL;
    auto* blk = static_cast<const DTL_DspeAddr*>(pAddr);
    auto* sa = static_cast<RETH_SockAddr*>(calloc(1, sizeof(RETH_SockAddr)));
    if (!sa) {
        UT_ErrorLog(UT_MOD_DTL, " RETH_Open : Error Allocating Memory\n");
        return RETH_ERR_NO_MEMORY;
    }
    sa->usFamily = DSPE_FAMILY;
    sa->usProtocol = htons(DSPE_PROTO);
    memcpy(sa->aucDstMac, blk->aucDevMac, 6);
    if (RETH_GetIfMac(blk->acIfName, sa->aucSrcMac) != 0) {
        UT_ErrorLog(UT_MOD_DTL, " RETH_Open : Can not get Interface Mac\n");
        free(sa);
        return RETH_ERR_MAC;
    }
    sa->usKind = RETH_KIND_DSP;
    sa->uIfIndex = if_nametoindex(blk->acIfName);
    if (add_eth_deviceId(blk->aucDevMac, uDevId) != 0) {
        UT_ErrorLog(UT_MOD_DTL, "RETH_Open : Unable to add target \n");
        free(sa);
        return RETH_ERR_ADD_TARGET;
    }
    RETH_TargetOpt opt{};
    memcpy(opt.aucDevMac, blk->aucDevMac, 6);
    opt.uIfIndex = sa->uIfIndex;
    opt.ucFlag = blk->uTargetFlag == 0 ? 1 : 0;
    if (dspe_setsockopt(s.sock.load(), DSPE_SOL, DSPE_OPT_TARGET, &opt, sizeof opt) != 0) {
        UT_ErrorLog(UT_MOD_DTL, "RETH_Open :cannot set  DSPE socket option\n");
        free(sa);
        return RETH_ERR_MAC;
    }
    *ppHandle = sa;
    RETH_LOG("RETH_Open: EXIT\n");
    return 0;
}

int32_t RETH_Close(void* pHandle)
{
    free(pHandle);
    return 0;
}

int32_t RETH_Reset(void* pHandle)
{
    (void)pHandle;
    return 0;
}

int32_t RETH_Write(void* pHandle, DTL_Msg* pMsg)
{
    RethState& s = reth();
    RETH_LOG("RETH_Write: ENTRY\n");
    if (!pMsg || !pMsg->pFifo || !pHandle) {
        UT_ErrorLog(UT_MOD_DTL, " RETH_Write : DTL Message is NULL \n");
        return RETH_ERR_NULL;
    }
    RETH_SockAddr addr = *static_cast<const RETH_SockAddr*>(pHandle);
    addr.usChannel = pMsg->usChannel;
    const uint8_t* f = pMsg->pFifo;
    const uint32_t flen = pMsg->uFifoLength;
    uint8_t vecs[RETH_MAX_CMDS][RETH_VEC_LEN];
    iovec iov[RETH_MAX_CMDS];
    int ncmd = 0;
    if (flen < 6) {
        UT_ErrorLog(UT_MOD_DTL, " RETH_Write : DTL Message is too short \n");
        return RETH_ERR_NULL;
    }

    if (!(pMsg->usFlags & DTL_FLAG_HOST_LAYOUT)) {
        // One boot-loader command; its words go big-endian on the wire.
        uint32_t words = (flen - 6) / 2;
        if (sizeof(DSPE_WireCmd) + 2 * words > RETH_VEC_LEN) {
            UT_ErrorLog(UT_MOD_DTL, " RETH_Write : Command too long \n");
            return RETH_ERR_NULL;
        }
        uint8_t* w = vecs[0];
        memset(w, 0, RETH_VEC_LEN);
        w[0] = f[0];
        w[1] = 0;
        w[2] = f[2];
        w[3] = f[3];
        memcpy(w + 4, f + 4, 2);
        uint16_t cnt = uint16_t(words);
        memcpy(w + 6, &cnt, 2);
        for (uint32_t i = 0; i < words; ++i) {
            w[8 + 2 * i] = f[6 + 2 * i + 1];
            w[8 + 2 * i + 1] = f[6 + 2 * i];
        }
        if (w[3] == 0x1B) {
            RETH_LOG("Mass Assign Command \n");
            memset(addr.aucDstMac, 0xFF, 6);
        }
        RETH_DumpCmd(reinterpret_cast<const DSPE_WireCmd*>(w));
        ncmd = 1;
    } else {
        uint32_t off = 0;
        while (off + 6 <= flen) {
            uint8_t len = f[off];
            if (len == 0 && ncmd > 0)
                break;
            if (len < 6 || off + len > flen) {
                UT_ErrorLog(UT_MOD_DTL, " RETH_Write : Bad command length %u \n", len);
                return RETH_ERR_NULL;
            }
            if (ncmd == RETH_MAX_CMDS) {
                UT_ErrorLog(UT_MOD_DTL, " RETH_Write : More than %d commands \n", RETH_MAX_CMDS);
                return RETH_ERR_NULL;
            }
            uint32_t step = round4(len);
            uint8_t* w = vecs[ncmd];
            memset(w, 0, RETH_VEC_LEN);
            w[0] = f[off + 1];
            w[1] = len;
            w[2] = f[off + 3];
            w[3] = f[off + 2];
            memcpy(w + 4, f + off + 4, 2);
            uint16_t cnt = uint16_t((step - 6) / 2);
            memcpy(w + 6, &cnt, 2);
            uint32_t bytes = step - 6;
            if (off + 6 + bytes > flen)
                bytes = flen - off - 6;
            memcpy(w + 8, f + off + 6, bytes);
            RETH_DumpCmd(reinterpret_cast<const DSPE_WireCmd*>(w));
            ++ncmd;
            off += step;
        }
    }
    for (int k = 0; k < ncmd; ++k) {
        iov[k].iov_base = vecs[k];
        iov[k].iov_len = RETH_VEC_LEN;
    }
    DTL_DumpMsg(pMsg);
    msghdr mh{};
    mh.msg_name = &addr;
    mh.msg_namelen = sizeof addr;
    mh.msg_iov = iov;
    mh.msg_iovlen = size_t(ncmd);
    if (dspe_sendmsg(s.sock.load(), &mh, MSG_DONTWAIT) < 0) {
        UT_ErrorLog(UT_MOD_DTL, "RETH_Write: sendmsg Failed\n");
        return DTL_ERR_ITF_FAILED;
    }
    RETH_LOG("RETH_Write: EXIT\n");
    return 0;
}

int32_t RETH_Shutdown(void)
{
    RethState& s = reth();
    RETH_LOG("RETH_Shutdown: ENTRY\n");
    if (!s.started.load()) {
        UT_ErrorLog(UT_MOD_DTL, " RETH_Shutdown : DSPE Not Started.....\n");
        return RETH_ERR_NOT_STARTED;
    }
    s.run.store(false);
    if (s.wake[1] >= 0) {
        char c = 1;
        ssize_t ignored = write(s.wake[1], &c, 1);
        (void)ignored;
    }
    UT_JoinThread(s.thread);
    free(s.thread);
    s.thread = nullptr;
    int fd = s.sock.exchange(-1);
    int rc = dspe_close(fd);
    close(s.wake[0]);
    close(s.wake[1]);
    s.wake[0] = s.wake[1] = -1;
    s.started.store(false);
    free_macs(s);
    s.cb.store(nullptr);
    if (rc != 0) {
        UT_ErrorLog(UT_MOD_DTL, "RETH_Shutdown : DSPE Sock close Failed\n");
        return RETH_ERR_CLOSE;
    }
    UT_TRACE(UT_MOD_DTL, 2, "RETH_Shutdown : DSPE  Shutdown Successful .....\n");
    return 0;
}
