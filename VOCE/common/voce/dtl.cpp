// DTL device list and interface dispatch.
//
// DTL_Init builds one DTL_Device per enumerated device, a sorted list of
// copies keyed by device id (the live records) and starts each interface.
// The list does not change until DTL_Shutdown; the open flag and handle of
// a record change under `lock`, which DTL_Write holds only to read them,
// never across the interface's Write.
#include "VOCE/common/voce/dtl.h"

#include "VOCE/common/voce/reth.h"
#include "VOCE/common/voce/ut.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <linux/if_packet.h>
#include <net/ethernet.h>

namespace {

int32_t reth_itf_init(DTL_ReadCb cb, DTL_ItfOps* ops, DTL_Device*, uint32_t)
{
    return RETH_Init(cb, ops);
}

struct ItfEntry {
    uint32_t uItfType;
    int32_t (*pfnInit)(DTL_ReadCb, DTL_ItfOps*, DTL_Device*, uint32_t);
};

// The interface table, ended by a null init function.
const ItfEntry kItfTable[] = {
    {DTL_ITF_DSPE, reth_itf_init},
    {0, nullptr},
};
constexpr uint32_t kItfMax = sizeof kItfTable / sizeof kItfTable[0] - 1;

// DTL's state; owned by the library's owner thread except where noted.
struct DtlState {
    std::mutex lock;                    // open flags and handles of the list copies
    std::atomic<bool> init{false};      // read by DTL_Write on any thread
    DTL_Device* devices = nullptr;      // the array handed to the interfaces
    uint32_t count = 0;
    UT_SortedArray* list = nullptr;     // device id -> DTL_Device* (copy)
    DTL_ItfOps* ops[kItfMax] = {};
    uint32_t itfStarted = 0;
};

DtlState& dtl()
{
    static DtlState* s = new DtlState;
    return *s;
}

DTL_DevEnum g_enum[DTL_ENUM_COUNT];

#define DTL_LOG(...) UT_TRACE(UT_MOD_DTL, 1, __VA_ARGS__)

DTL_Device* find(uint32_t id)
{
    UT_Element* e = UT_SearchElement(id, dtl().list);
    return e ? reinterpret_cast<DTL_Device*>(e->value) : nullptr;
}

// Releases everything DTL_Init built (any part may be missing).
void release(DtlState& s)
{
    // Devices still open give their handles back first.
    for (uint32_t i = 0; s.list && i < s.count; ++i) {
        DTL_Device* d = find(s.devices[i].uDevId);
        if (d && d->uOpen && d->uItfIndex < s.itfStarted && s.ops[d->uItfIndex]->pfnClose) {
            s.ops[d->uItfIndex]->pfnClose(d->pHandle);
            d->uOpen = 0;
            d->pHandle = nullptr;
        }
    }
    for (uint32_t i = 0; i < s.itfStarted; ++i)
        if (s.ops[i] && s.ops[i]->pfnShutdown)
            s.ops[i]->pfnShutdown();
    for (auto& o : s.ops) {
        free(o);
        o = nullptr;
    }
    s.itfStarted = 0;
    if (s.list) {
        for (uint32_t i = 0; i < s.count; ++i) {
            DTL_Device* d = find(s.devices[i].uDevId);
            if (d) {
                UT_Element e{d->uDevId, 0};
                UT_RemElement(s.list, &e);
                free(d);
            } else {
                DTL_LOG("DTL_Shutdown: Device %d does not exist\n", int(s.devices[i].uDevId));
            }
        }
        UT_DeleteSortedArray(s.list);
        s.list = nullptr;
    }
    if (s.devices) {
        for (uint32_t i = 0; i < s.count; ++i)
            free(s.devices[i].pAddr);
        free(s.devices);
        s.devices = nullptr;
    }
    s.count = 0;
}

void copy_name(char* dst, const char* src)
{
    if (!src)
        src = "";
    strncpy(dst, src, DTL_IFNAME_LEN);
    dst[DTL_IFNAME_LEN] = '\0';
}

} // namespace

uint16_t DTL_GetMaxChannels(uint8_t ucDevType)
{
    switch (ucDevType) {
    case 0:
    case 1:
        return 400;
    case 2:
        return 256;
    default:
        return 0;
    }
}

int GetHostMac(const char* pcIfName, uint8_t* pucMac)
{
    if (!pcIfName || !pucMac) {
        UT_ErrorLog(UT_MOD_DTL, "GetHostMac: EthName/pcHostMacAddr passed to the function is NULL\n");
        return -1;
    }
    int fd = socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        int e = errno;
        UT_ErrorLog(UT_MOD_DTL, "GetHostMac: Socket:%s errno = %d", strerror(e), e);
        return -1;
    }
    ifreq ifr{};
    strncpy(ifr.ifr_name, pcIfName, IFNAMSIZ - 1);
    int rc = ioctl(fd, SIOCGIFHWADDR, &ifr);
    int e = errno;
    close(fd);
    if (rc < 0) {
        UT_ErrorLog(UT_MOD_DTL, "GetHostMac: IOCTL:%s", strerror(e));
        return -1;
    }
    memcpy(pucMac, ifr.ifr_hwaddr.sa_data, 6);
    DTL_LOG("GetHostMac():EXIT\n");
    return 0;
}

DTL_DevEnum* USR_QueryDeviceEnumerate(void)
{
    UT_TRACE(UT_MOD_USR, 1, "USR_QueryDeviceEnumerate: ENTRY\n");
    for (int i = 0; i < DTL_ENUM_COUNT; ++i) {
        DTL_DevEnum& d = g_enum[i];
        d = DTL_DevEnum{};
        d.pNext = i + 1 < DTL_ENUM_COUNT ? &g_enum[i + 1] : nullptr;
        d.usItfType = DTL_ITF_DSPE;
        d.uDevId = uint32_t(i);
        d.uBootWord = i == 0 ? 0 : 1;
        d.uUseDefChannels = 1;
        static const uint8_t dev0[6] = {0x00, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E};
        static const uint8_t devN[5] = {0x00, 0x11, 0x22, 0x33, 0x44};
        if (i == 0) {
            memcpy(d.aucDevMac, dev0, 6);
        } else {
            memcpy(d.aucDevMac, devN, 5);
            d.aucDevMac[5] = uint8_t(0x56 + i - 1);
        }
        memcpy(d.aucHostMac, DTL_DEFAULT_HOST_MAC, 6);
        d.pcHostIf = i == 0 ? "eth1" : "eth0";
        d.uTargetFlag = 1;
        uint8_t mac[6];
        if (GetHostMac(d.pcHostIf, mac) == 0)
            memcpy(d.aucHostMac, mac, 6);
        else
            UT_TRACE(UT_MOD_USR, 4, "GetHostMac returned FAILURE so using default HostMAC\n");
        printf("Devid = %d Host Mac = %x %x %x %x %x %x ", i, d.aucHostMac[0], d.aucHostMac[1],
               d.aucHostMac[2], d.aucHostMac[3], d.aucHostMac[4], d.aucHostMac[5]);
    }
    UT_TRACE(UT_MOD_USR, 1, "USR_QueryDeviceEnumerate: EXIT\n");
    return &g_enum[0];
}

int32_t DTL_Init(DTL_ReadCb pfnRead)
{
    DtlState& s = dtl();
    DTL_LOG("DTL_Init: ENTRY\n");
    DTL_LOG("DTL_Init: Number of Interfaces = %d\n", int(kItfMax));
    if (s.init.load()) {
        UT_ErrorLog(UT_MOD_DTL, "DTL already initialized\n");
        return DTL_ERR_ALREADY_INIT;
    }
    if (!pfnRead) {
        UT_ErrorLog(UT_MOD_DTL, " DTL Call back is NULL\n");
        return DTL_ERR_NULL;
    }
    DTL_DevEnum* first = USR_QueryDeviceEnumerate();
    if (!first) {
        UT_ErrorLog(UT_MOD_DTL, "Error while getting Device Configuration\n");
        return DTL_ERR_NO_CONFIG;
    }
    uint32_t n = 0;
    for (DTL_DevEnum* e = first; e; e = e->pNext)
        ++n;
    int32_t rc = 0;
    s.devices = static_cast<DTL_Device*>(calloc(n, sizeof(DTL_Device)));
    if (!s.devices) {
        UT_ErrorLog(UT_MOD_DTL, " DTL_Init : Memory Alloc error\n");
        return DTL_ERR_NO_MEMORY;
    }
    s.count = 0;
    for (DTL_DevEnum* e = first; e; e = e->pNext) {
        DTL_Device& d = s.devices[s.count];
        d.uDevId = e->uDevId;
        d.uItfType = e->usItfType;
        d.uBootWord = e->uBootWord;
        d.ucDevType = e->ucDevType;
        d.usMaxChannels = e->uUseDefChannels ? DTL_GetMaxChannels(e->ucDevType) : e->usMaxChannels;
        d.pAddr = static_cast<DTL_AddrBlock*>(calloc(1, sizeof(DTL_AddrBlock)));
        if (!d.pAddr) {
            UT_ErrorLog(UT_MOD_DTL, " DTL_Init : Memory Alloc error\n");
            rc = DTL_ERR_NO_MEMORY;
            goto out;
        }
        ++s.count;
        if (e->usItfType == DTL_ITF_DSPE) {
            DTL_LOG("Adding a DSPE device %d\n", int(e->uDevId));
            DTL_DspeAddr& a = d.pAddr->stDspe;
            memcpy(a.aucDevMac, e->aucDevMac, 6);
            memcpy(a.aucHostMac, e->aucHostMac, 6);
            a.uTargetFlag = e->uTargetFlag;
            a.usMaxChannels = d.usMaxChannels;
            copy_name(a.acIfName, e->pcHostIf);
        } else if (e->usItfType == DTL_ITF_PCI) {
            DTL_LOG("Adding a PCI device %d\n", int(e->uDevId));
            copy_name(d.pAddr->stPci.acName, e->pcHostIf);
            d.pAddr->stPci.usMaxChannels = d.usMaxChannels;
        } else {
            rc = DTL_ERR_BAD_ITF_TYPE;
            goto out;
        }
    }
    s.list = UT_CreateSortedArray(s.count);
    if (!s.list) {
        UT_ErrorLog(UT_MOD_DTL, " DTL_Init : Memory Alloc error while creating device list\n");
        rc = DTL_ERR_NO_MEMORY;
        goto out;
    }
    for (uint32_t i = 0; i < s.count; ++i) {
        DTL_Device& d = s.devices[i];
        d.uItfIndex = 0xFFFFFFFFu;
        for (uint32_t k = 0; k < kItfMax; ++k)
            if (kItfTable[k].uItfType == d.uItfType)
                d.uItfIndex = k;
        if (d.uItfIndex == 0xFFFFFFFFu)
            continue;
        DTL_LOG("DTL_Init: Adding Device(DevId %u,Itftype %d) to devlist\n", d.uDevId, int(d.uItfType));
        auto* copy = static_cast<DTL_Device*>(malloc(sizeof(DTL_Device)));
        if (!copy) {
            UT_ErrorLog(UT_MOD_DTL, " DTL_Init : Memory Alloc error while adding device\n");
            rc = DTL_ERR_NO_MEMORY;
            goto out;
        }
        *copy = d;
        UT_Element el{d.uDevId, reinterpret_cast<uintptr_t>(copy)};
        if (UT_AddElement(s.list, &el) != 0) {
            free(copy);
            UT_ErrorLog(UT_MOD_DTL, " DTL_Init : ERROR while adding device\n");
            rc = DTL_ERR_ITF_FAILED;
            goto out;
        }
    }
    for (uint32_t k = 0; k < kItfMax; ++k) {
        s.ops[k] = static_cast<DTL_ItfOps*>(calloc(1, sizeof(DTL_ItfOps)));
        if (!s.ops[k]) {
            rc = DTL_ERR_NO_MEMORY;
            goto out;
        }
        rc = kItfTable[k].pfnInit(pfnRead, s.ops[k], s.devices, s.count);
        if (rc < 0) {
            UT_ErrorLog(UT_MOD_DTL, "Failed to initialize DTL Adapter\n");
            goto out;
        }
        s.itfStarted = k + 1;
    }
    s.init.store(true);
    DTL_LOG("DTL_Init: EXIT\n");
    return 0;
out:
    release(s);
    return rc;
}

int32_t DTL_Open(uint32_t uDevId)
{
    DtlState& s = dtl();
    DTL_LOG("DTL_Open: ENTRY\n");
    if (!s.init.load()) {
        UT_ErrorLog(UT_MOD_DTL, "DTL_Open : DTL not initialized\n");
        return DTL_ERR_NOT_INIT;
    }
    DTL_Device* d = find(uDevId);
    if (!d) {
        UT_ErrorLog(UT_MOD_DTL, "DTL_Open: Device %d does not exist\n", int(uDevId));
        return DTL_ERR_NO_DEVICE;
    }
    std::lock_guard<std::mutex> g(s.lock);
    if (d->uOpen) {
        UT_ErrorLog(UT_MOD_DTL, "DTL_Open: Device %d is already open\n", int(uDevId));
        return DTL_ERR_ALREADY_OPEN;
    }
    void* handle = nullptr;
    DTL_ItfOps* ops = s.ops[d->uItfIndex];
    if (!ops || !ops->pfnOpen || ops->pfnOpen(uDevId, d->pAddr, &handle, d->uBootWord) != 0) {
        UT_ErrorLog(UT_MOD_DTL, "DTL_Open: Error opening Device %d\n", int(uDevId));
        return DTL_ERR_ITF_FAILED;
    }
    d->pHandle = handle;
    d->uOpen = 1;
    DTL_LOG("DTL_Open: Opened Device %d successfully\n", int(uDevId));
    return 0;
}

int32_t DTL_Close(uint32_t uDevId)
{
    DtlState& s = dtl();
    DTL_LOG("DTL_Close: ENTRY\n");
    if (!s.init.load()) {
        UT_ErrorLog(UT_MOD_DTL, "DTL_Close : DTL not initialized\n");
        return DTL_ERR_NOT_INIT;
    }
    DTL_Device* d = find(uDevId);
    if (!d) {
        UT_ErrorLog(UT_MOD_DTL, "DTL_Close: Device %d does not exist\n", int(uDevId));
        return DTL_ERR_NO_DEVICE;
    }
    std::lock_guard<std::mutex> g(s.lock);
    if (!d->uOpen) {
        UT_ErrorLog(UT_MOD_DTL, "DTL_Close: Device %d is already closed\n", int(uDevId));
        return DTL_ERR_NOT_OPEN;
    }
    DTL_ItfOps* ops = s.ops[d->uItfIndex];
    if (!ops || !ops->pfnClose || ops->pfnClose(d->pHandle) != 0) {
        UT_ErrorLog(UT_MOD_DTL, "DTL_Close: Error closing Device %d\n", int(uDevId));
        return DTL_ERR_ITF_FAILED;
    }
    d->pHandle = nullptr;
    d->uOpen = 0;
    DTL_LOG("DTL_Close: Closed Device %d successfully\n", int(uDevId));
    return 0;
}

int32_t DTL_Reset(uint32_t uDevId)
{
    DtlState& s = dtl();
    DTL_LOG("DTL_Reset: ENTRY\n");
    if (!s.init.load()) {
        UT_ErrorLog(UT_MOD_DTL, "DTL_Reset : DTL not initialized\n");
        return DTL_ERR_NOT_INIT;
    }
    DTL_Device* d = find(uDevId);
    if (!d) {
        UT_ErrorLog(UT_MOD_DTL, "DTL_Reset: Device %d does not exist\n", int(uDevId));
        return DTL_ERR_NO_DEVICE;
    }
    void* handle;
    DTL_ItfOps* ops = s.ops[d->uItfIndex];
    {
        std::lock_guard<std::mutex> g(s.lock);
        handle = d->pHandle;
    }
    if (!ops || !ops->pfnReset || ops->pfnReset(handle) != 0) {
        UT_ErrorLog(UT_MOD_DTL, "DTL_Reset: Error resetting Device %d\n", int(uDevId));
        return DTL_ERR_ITF_FAILED;
    }
    return 0;
}

int32_t DTL_Write(uint32_t uDevId, DTL_Msg* pMsg)
{
    DtlState& s = dtl();
    DTL_LOG("DTL_Write : ENTRY\n");
    if (!s.init.load()) {
        UT_ErrorLog(UT_MOD_DTL, "DTL_Write : DTL not initialized\n");
        return DTL_ERR_NOT_INIT;
    }
    if (!pMsg) {
        UT_ErrorLog(UT_MOD_DTL, " DTL_Write : The message pointer is NULL \n");
        return DTL_ERR_NULL;
    }
    DTL_Device* d = find(uDevId);
    if (!d) {
        UT_ErrorLog(UT_MOD_DTL, "DTL_Write: Device %d does not exist\n", int(uDevId));
        return DTL_ERR_NO_DEVICE;
    }
    void* handle;
    {
        std::lock_guard<std::mutex> g(s.lock);
        if (!d->uOpen) {
            UT_ErrorLog(UT_MOD_DTL, "DTL_Write: Device %d is not open\n", int(uDevId));
            return DTL_ERR_NOT_OPEN;
        }
        handle = d->pHandle;
    }
    DTL_ItfOps* ops = s.ops[d->uItfIndex];
    if (!ops || !ops->pfnWrite || ops->pfnWrite(handle, pMsg) != 0) {
        UT_ErrorLog(UT_MOD_DTL, "DTL_Write: Error writing to device %d\n", int(uDevId));
        return DTL_ERR_ITF_FAILED;
    }
    DTL_LOG("DTL_Write : EXIT\n");
    return 0;
}

int32_t DTL_QueryInterface(uint32_t uDevId, DTL_ItfInfo* pInfo)
{
    DtlState& s = dtl();
    DTL_LOG("DTL_QueryInterface : ENTRY\n");
    if (!s.init.load()) {
        UT_ErrorLog(UT_MOD_DTL, "DTL_QueryInterface : DTL not initialized\n");
        return DTL_ERR_NOT_INIT;
    }
    if (!pInfo || !pInfo->pAddr) {
        UT_ErrorLog(UT_MOD_DTL, " DTL_QueryInterface : The interface pointer is NULL \n");
        return DTL_ERR_NULL;
    }
    DTL_Device* d = find(uDevId);
    if (!d) {
        UT_ErrorLog(UT_MOD_DTL, "DTL_QueryInterface : Device %d does not exist\n", int(uDevId));
        return DTL_ERR_NO_DEVICE;
    }
    pInfo->uItfType = d->uItfType;
    pInfo->uBootWord = d->uBootWord;
    if (d->uItfType == DTL_ITF_DSPE)
        memcpy(pInfo->pAddr, &d->pAddr->stDspe, sizeof(DTL_DspeAddr));
    else
        memcpy(pInfo->pAddr, &d->pAddr->stPci, sizeof(DTL_PciAddr));
    pInfo->ucDevType = d->ucDevType;
    pInfo->usMaxChannels = d->usMaxChannels;
    DTL_LOG("DTL_QueryInterface : EXIT DevId %d,ItfType %d\n", int(uDevId), int(d->uItfType));
    return 0;
}

int32_t DTL_Shutdown(void)
{
    DtlState& s = dtl();
    DTL_LOG("DTL_Shutdown: ENTRY\n");
    if (!s.init.load()) {
        UT_ErrorLog(UT_MOD_DTL, "DTL_Shutdown : DTL not initialized\n");
        return DTL_ERR_NOT_INIT;
    }
    s.init.store(false);
    release(s);
    DTL_LOG("DTL_Shutdown: EXIT\n");
    return 0;
}

void DTL_DumpMsg(const DTL_Msg* pMsg)
{
    if (!pMsg || !(pMsg->usFlags & DTL_FLAG_HOST_LAYOUT) || g_VoceDbgLevel[UT_MOD_DTL] > 1)
        return;
    UT_Log(UT_MOD_DTL, 1, "msg_id:%04x, param1:%04x, param2:%04x, param3:%04x\n", pMsg->usFlags,
           pMsg->usLength, pMsg->usChannel, pMsg->usSpare);
    uint32_t n = pMsg->uFifoLength < 30 ? pMsg->uFifoLength : 30;
    for (uint32_t i = 0; pMsg->pFifo && i < n; ++i)
        UT_Log(UT_MOD_DTL, 1, "%#02x ", pMsg->pFifo[i]);
    UT_Log(UT_MOD_DTL, 1, "\n\n");
}
