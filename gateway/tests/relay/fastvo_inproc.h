// The fastvo module loaded in process behind a "/dev/vivizaz" driver: each
// ioctl goes to the module's control device and a copy of the record sent
// goes to the test's sink.
#pragma once

#include "gateway/hooks.h"
#include "gateway/regist.h"
#include "gateway/relay.h"
#include "platform/device.h"
#include "platform/devmodel.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <vector>

// The kernel layer's and the module's entry points used here.
extern "C" {
struct file;
void kh_net_setup(void);
struct file* kh_chrdev_open(unsigned int major, unsigned int flags, int* err);
long kh_chrdev_ioctl(struct file* file, unsigned int cmd, unsigned long arg);
int kh_chrdev_close(struct file* file);
int init_module(void);
void cleanup_module(void);
}

namespace fastvo_inproc {

// One command given to the module: its record and what the module returned.
struct ModuleCmd {
    unsigned long cmd = 0;
    std::vector<uint8_t> rec;
    long result = 0;
    template <class T> T as() const
    {
        T t{};
        std::memcpy(&t, rec.data(), std::min(sizeof t, rec.size()));
        return t;
    }
};

inline struct file* g_dev;
// Gets every command after the module has run it.
inline void (*g_sink)(ModuleCmd&& c);

inline size_t record_size(unsigned long cmd, const void* arg)
{
    switch (cmd) {
    case IF_IOC_SET_RANGES: return 4 + 12 * *static_cast<const uint32_t*>(arg);
    case IF_IOC_ADD_HEAD: return sizeof(if_ioc_head);
    case IF_IOC_ADD_GROUP: return sizeof(if_ioc_group);
    case IF_IOC_DEL_GROUP: return sizeof(if_ioc_delgroup);
    case IF_IOC_ADD_NODE: return sizeof(if_ioc_node);
    case IF_IOC_DEL_NODE: return sizeof(if_ioc_delnode);
    case IF_IOC_GET_HEAD: return sizeof(if_ioc_gethead);
    case IF_IOC_RESET_NODES: return sizeof(if_ioc_target);
    case CRYPTO_IOC_RUN: return sizeof(crypto_run_req);
    case CRYPTO_IOC_ESP: return sizeof(esp_sa_req);
    case CRYPTO_IOC_ESP_FLUSH: return sizeof(esp_flush_req);
    case SRTP_IOC_SESSION: return sizeof(srtp_session_req);
    default: return 0;
    }
}

class Vivizaz : public DeviceHandle {
public:
    int ioctl(unsigned long req, void* arg) override
    {
        const uint8_t* b = static_cast<const uint8_t*>(arg);
        ModuleCmd c;
        c.cmd = req;
        c.rec.assign(b, b + (arg ? record_size(req, arg) : 0));
        long rc = kh_chrdev_ioctl(g_dev, static_cast<unsigned>(req),
                                  reinterpret_cast<unsigned long>(arg));
        c.result = rc;
        if (g_sink)
            g_sink(std::move(c));
        if (rc < 0) {
            errno = static_cast<int>(-rc);
            return -1;
        }
        return static_cast<int>(rc);
    }
};

inline DeviceHandle* viv_open(int, int*, int*)
{
    return new Vivizaz;
}
inline const DeviceDriver kViv = {viv_open};

// Loads the module, opens its control device and registers the driver.
inline void load(void (*sink)(ModuleCmd&&))
{
    g_sink = sink;
    kh_net_setup();
    ASSERT_EQ(init_module(), 0);
    int err = 0;
    g_dev = kh_chrdev_open(FASTVO_MAJOR, O_RDWR | O_NONBLOCK, &err);
    ASSERT_NE(g_dev, nullptr) << err;
    devmodel_start();
    dev_register(FASTVO_DEV_PATH, &kViv);
}

// The relay settings the tests start from: DSCP 46 on RTP, the DSP's RTP
// ports 8002 + 4 * slot + 2 * leg, no SRTP saved.
inline void relay_defaults()
{
    g_ucRtpDSCPParam = 46;
    for (int p = 0; p < 32; ++p)
        for (int l = 0; l < 2; ++l)
            g_awDspRtpPort[p][l] = htons(static_cast<uint16_t>(8002 + 4 * p + 2 * l));
    std::memset(SavedSrtp, 0, sizeof SavedSrtp);
    std::memset(SavedConfSrtp, 0, sizeof SavedConfSrtp);
}

// Drops every port's remote and closes its relay and leg sockets.
inline void close_relay_ports()
{
    for (int p = 0; p < 32; ++p) {
        va_remoteClose(static_cast<uint8_t>(p));
        for (int s = 0; s < 4; ++s) {
            if (g_astRelayPort[p].relay[s].fd > 0)
                ::close(g_astRelayPort[p].relay[s].fd);
            if (g_astRelayPort[p].leg[s].fd > 0)
                ::close(g_astRelayPort[p].leg[s].fd);
        }
        g_astRelayPort[p] = RELAY_PORT{};
    }
}

// Closes the gateway's device, the driver and the module.
inline void unload()
{
    dev_close(g_iFastvoFd);
    g_iFastvoFd = -1;
    dev_unregister(FASTVO_DEV_PATH);
    kh_chrdev_close(g_dev);
    g_dev = nullptr;
    cleanup_module();
    g_sink = nullptr;
}

}  // namespace fastvo_inproc
