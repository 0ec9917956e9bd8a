// Network configuration commands.
#include "maint/netcmd.h"

#include "maint/maint.h"

#include "gateway/board.h"
#include "gateway/netcfg.h"
#include "platform/reboot.h"
#include "sys/bootenv.h"
#include "sys/config.h"
#include "sys/cons.h"

#include <arpa/inet.h>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <unistd.h>

int32_t g_iNetDialogStep = 0;

namespace
{

constexpr size_t kField = 32;
struct Fields {
    char mode[kField], dhcp[kField], address[kField], gateway[kField], netmask[kField], tavp[kField],
        vlan[kField], priority[kField];
};
Fields g_f;

const char* const kPrompt[] = {
    "",
    "\r\n     Mode(1:Local/2:LocalRemote/3:Remote) : ",
    "\r\n     DHCP (Y/N)             : ",
    "\r\n     IP Address             : ",
    "\r\n     GATEWAY                : ",
    "\r\n     SUBNET MASK            : ",
    "\r\n     TAVO IP Address        : ",
    "\r\n     VLAN TAG (0~4094|del)  : ",
    "\r\n     PRIORITY TAG (0~7|del) : ",
};
const char kNotValid[] = "\r\n\r\n     Error: It is not valid.";

void set(char* field, const char* text)
{
    std::snprintf(field, kField, "%s", text);
}

// The stored key, or false when it is missing.
bool get(const char* key, char* buf)
{
    buf[0] = 0;
    return ConfigGetParam(key, buf, kField) == CONFIG_OK;
}

void go(int step)
{
    g_iNetDialogStep = step;
    if (step >= 1 && step <= 8)
        CONS_Printf("%s", kPrompt[step]);
    else if (step == 9)
        mnt_NetDialogSummary();
}

// A stored address counts only when it parses to a non-zero address.
bool stored_address(const char* key, char* buf)
{
    if (!get(key, buf))
        return false;
    in_addr a;
    return inet_aton(buf, &a) != 0 && a.s_addr != 0;
}

const char* dialog_default_ip()
{
    return std::strcmp(g_acImageCode, "38C") == 0 ? "10.10.10.247" : "10.10.10.248";
}

const char* factory_default_ip()
{
    if (std::strncmp(g_acBoardModel, "KEMA32", 6) == 0)
        return "10.10.10.247";
    if (std::strncmp(g_acBoardModel, "KEMA8", 5) == 0)
        return "10.10.10.248";
    return "10.10.10.252";
}

int check_tag(const char* text, long limit)
{
    if (std::strlen(text) == 3 && std::tolower(static_cast<unsigned char>(text[0])) == 'd' &&
        std::tolower(static_cast<unsigned char>(text[1])) == 'e' &&
        std::tolower(static_cast<unsigned char>(text[2])) == 'l')
        return 1;
    if (!*text || std::strlen(text) > 31)
        return 0;
    for (const char* p = text; *p; p++)
        if (!std::isdigit(static_cast<unsigned char>(*p)))
            return 0;
    return std::strtol(text, nullptr, 10) <= limit ? 2 : 0;
}

void cancel()
{
    CONS_Printf("\r\n     Operation Cancelled...\r\n\r\n");
    mnt_NetDialogReset();
}

[[noreturn]] void restart()
{
    Watchdog_Enable();
    g_oWatchdogEnable = 0;
    for (int i = 0; i < 14; i++)
        Sleep_ms(100);
    for (;;) {
        CONS_Printf("RB_AUTOBOOT\r\n");
        plat_reboot("network set-up");
    }
}

uint32_t parse(const char* text)
{
    in_addr a{};
    inet_aton(text, &a);
    return a.s_addr;
}

void view_line(const char* key, const char* label)
{
    char buf[kField];
    if (get(key, buf) && buf[0])
        CONS_Printf("%s: %s\r\n", label, buf);
    else
        CONS_Printf("%s: N/A\r\n", label);
}

void view_addr(uint32_t a, const char* label)
{
    if (a == 0) {
        CONS_Printf("%s: N/A\r\n", label);
        return;
    }
    const auto* b = reinterpret_cast<const uint8_t*>(&a);
    CONS_Printf("%s: %d.%d.%d.%d\r\n", label, b[0], b[1], b[2], b[3]);
}

// An address step: the stored value (or dflt) on an empty line, else a
// checked address.
void address_step(CliLine* line, char* field, const char* key, const char* dflt, const char* invalid, int next)
{
    if (line->argc == 0) {
        char buf[kField];
        if (!stored_address(key, buf)) {
            if (dflt)
                set(buf, dflt);
            else if (!get(key, buf))
                buf[0] = 0;
        }
        CONS_Printf("%s", buf);
        set(field, buf);
        go(next);
        return;
    }
    const char* w = line->argv[0];
    if (std::strlen(w) <= 31 && mnt_InetAddr(w)) {
        set(field, w);
        go(next);
        return;
    }
    CONS_Printf("%s", invalid);
}

void tag_step(CliLine* line, char* field, const char* key, int (*check)(const char*), const char* invalid,
              const char* missing, int next)
{
    if (line->argc == 0) {
        char buf[kField];
        if (get(key, buf)) {
            CONS_Printf("%s", buf);
            set(field, buf);
        } else {
            CONS_Printf("%s", missing);
            field[0] = 0;
        }
        go(next);
        return;
    }
    int r = check(line->argv[0]);
    if (r == 0) {
        CONS_Printf("%s", invalid);
        return;
    }
    if (r == 1)
        field[0] = 0;
    else
        set(field, line->argv[0]);
    go(next);
}

} // namespace

int mnt_InetAddr(const char* text)
{
    return inet_addr(text) != INADDR_NONE ? 1 : 0;
}

int mnt_CheckVlanTag(const char* text)
{
    return check_tag(text, 4094);
}

int mnt_CheckPriorityTag(const char* text)
{
    return check_tag(text, 7);
}

void mnt_NetDialogReset(void)
{
    g_iNetDialogStep = 0;
    std::memset(&g_f, 0, sizeof g_f);
}

void mnt_PromptRegMode(void)
{
    mnt_NetDialogReset();
    CONS_Printf("%s", kPrompt[1]);
    g_iNetDialogStep = 1;
}

void mnt_Nr(CliLine* line)
{
    if (line->argc <= 1 || std::strcmp(line->argv[1], "view") == 0)
        mnt_NrView();
    else if (std::strcmp(line->argv[1], "set") == 0)
        mnt_PromptRegMode();
    else
        CONS_Printf("\a\a\t Bad input!\n\r");
}

void mnt_NrView(void)
{
    char buf[kField];
    CONS_Printf("\r\n");
    if (get("IPMODE", buf) && std::strcmp(buf, "REMOTE") == 0) {
        CONS_Printf("Registration Mode    : Remote Mode\r\n");
    } else if (get("SETDIRECTSENDING", buf)) {
        if (std::strcmp(buf, "NO") == 0)
            CONS_Printf("Registration Mode    : Local Remote Mode\r\n");
        else
            CONS_Printf("Registration Mode    : Local Mode\r\n");
    } else if (ConfigSetParam("SETDIRECTSENDING", "YES") == CONFIG_OK) {
        CONS_Printf("Registration Mode    : Local Mode\r\n");
        ConfigCommit();
    }
    bool dhcp = false;
    if (get("IF0DHCP", buf)) {
        if (std::strcmp(buf, "FIXED") == 0) {
            CONS_Printf("IP Mode              : Fixed Mode\r\n");
        } else {
            CONS_Printf("IP Mode              : DHCP Mode\r\n");
            dhcp = true;
        }
    }
    if (!dhcp) {
        view_line("IF0IPADDRESS", "ip address           ");
        view_line("IF0IPNETMASK", "subnet mask          ");
        view_line("IF0IPGATEWAY", "gateway address      ");
    } else {
        view_addr(g_dwLocalIpAddr, "ip address           ");
        view_addr(g_dwNetMaskAddr, "subnet mask          ");
        view_addr(g_dwRouterIpAddr, "gateway address      ");
    }
    view_line("TAVPIPADDRESS", "tavp gateway address ");
    view_line("IF0VLANTAG", "vlan tag             ");
    view_line("IF0PRIORITYTAG", "priority tag         ");
    if (get("IF0MAC", buf))
        CONS_Printf("\r\nmac address          : %s\r\n\r\n", buf);
    else
        CONS_Printf("\r\nmac address has not been set.\r\n\r\n");
}

int mnt_NetDialogKey(uint8_t key)
{
    if (key == 0x03) {
        CONS_Printf("^C\r\n\r\n");
        mnt_NetDialogReset();
        return 0;
    }
    int step = g_iNetDialogStep;
    if (step == 1) {
        static const char* const modes[] = {"LOCAL", "LOCALREMOTE", "REMOTE"};
        if (key < '1' || key > '3')
            return 0;
        CONS_Printf(" %c", key);
        set(g_f.mode, modes[key - '1']);
        go(2);
        return 2;
    }
    if (step == 2) {
        if (key == 'Y' || key == 'y') {
            CONS_Printf(" Y");
            set(g_f.dhcp, "Y");
            go(6);
            return 2;
        }
        if (key == 'N' || key == 'n') {
            CONS_Printf(" N");
            set(g_f.dhcp, "N");
            go(3);
            return 2;
        }
        return 0;
    }
    if (step >= 3 && step <= 6)
        return std::isdigit(key) || key == '.' ? 1 : 0;
    if (step == 7 || step == 8)
        return std::isdigit(key) || std::strchr("delDEL", key) ? (key ? 1 : 0) : 0;
    if (step == 9) {
        if (key == 'S' || key == 's') {
            CONS_Printf(" S");
            CONS_Printf("\r\n     Save IP Configuration and Reset.\r\n\r\n");
            mnt_NetDialogSave();
        }
        if (key == 'I' || key == 'i') {
            CONS_Printf(" I");
            cancel();
            return 2;
        }
        return 0;
    }
    return 1;
}

void mnt_NetDialogInput(CliLine* line)
{
    char buf[kField];
    const char* w = line->argc > 0 ? line->argv[0] : "";
    switch (g_iNetDialogStep) {
    case 1:
        if (line->argc == 0) {
            char sd[kField];
            bool mode = get("IPMODE", buf);
            bool direct = get("SETDIRECTSENDING", sd);
            if (mode && std::strcmp(buf, "LOCAL") == 0 && direct && std::strcmp(sd, "YES") == 0) {
                CONS_Printf(" (Local Mode)");
                set(g_f.mode, "LOCAL");
            } else if (mode && std::strcmp(buf, "LOCAL") == 0 && direct && std::strcmp(sd, "NO") == 0) {
                CONS_Printf(" (Local Remote Mode)");
                set(g_f.mode, "LOCALREMOTE");
            } else if (mode && std::strcmp(buf, "REMOTE") == 0) {
                CONS_Printf(" (Remote Mode)");
                set(g_f.mode, "REMOTE");
            }
            go(2);
        } else if (w[0] >= '1' && w[0] <= '3') {
            static const char* const modes[] = {"LOCAL", "LOCALREMOTE", "REMOTE"};
            set(g_f.mode, modes[w[0] - '1']);
            go(2);
        } else {
            CONS_Printf("%s", kNotValid);
            go(1);
        }
        break;
    case 2:
        if (line->argc == 0) {
            if (get("IF0DHCP", buf) && std::strcmp(buf, "FIXED") == 0) {
                CONS_Printf("N");
                set(g_f.dhcp, "N");
                go(3);
            } else if (std::strcmp(buf, "DHCP") == 0) {
                CONS_Printf("Y");
                set(g_f.dhcp, "Y");
                go(6);
            }
        } else if (w[0] == 'y' || w[0] == 'Y') {
            set(g_f.dhcp, "Y");
            go(6);
        } else if (w[0] == 'n' || w[0] == 'N') {
            set(g_f.dhcp, "N");
            go(3);
        } else {
            CONS_Printf("%s", kNotValid);
            go(2);
        }
        break;
    case 3:
        address_step(line, g_f.address, "IF0IPADDRESS", dialog_default_ip(),
                     "  Invalid IP Address\r\n     IP Address             : ", 4);
        break;
    case 4:
        address_step(line, g_f.gateway, "IF0IPGATEWAY", "0.0.0.0",
                     "  Invalid Gateway Address\r\n     GATEWAY                : ", 5);
        break;
    case 5:
        address_step(line, g_f.netmask, "IF0IPNETMASK", "255.255.255.0",
                     "  Invalid Subnet\r\n     SUBNET MASK            : ", 6);
        break;
    case 6:
        address_step(line, g_f.tavp, "TAVPIPADDRESS", nullptr,
                     "  Invalid TAVO IP\r\n     TAVO IP Address        : ", 7);
        break;
    case 7:
        tag_step(line, g_f.vlan, "IF0VLANTAG", mnt_CheckVlanTag,
                 "  Invalid VLAN Tag\r\n     VLAN TAG (0~4094|del)  : ", "N/A", 8);
        break;
    case 8:
        tag_step(line, g_f.priority, "IF0PRIORITYTAG", mnt_CheckPriorityTag,
                 "  Invalid PTag\r\n     PRIORITY TAG (0~7|del) : ", "N/A\r\n", 9);
        break;
    case 9:
        if (w[0] == 's' || w[0] == 'S') {
            CONS_Printf("\r\n     Save IP Configuration and Reset.\r\n\r\n");
            mnt_NetDialogSave();
        }
        cancel();
        CONS_Printf("\n\rmain> ");
        break;
    default:
        break;
    }
}

void mnt_NetDialogSummary(void)
{
    char buf[kField];
    auto value = [&buf](const char* field, const char* key) -> const char* {
        if (field[0])
            return field;
        get(key, buf);
        return buf;
    };
    CONS_Printf("\r\n\r\n     [Network Configuration]\r\n");
    if (std::strcmp(g_f.mode, "LOCALREMOTE") == 0)
        CONS_Printf("     REGISTRATION MODE  : LOCAL REMOTE\r\n");
    else
        CONS_Printf("     REGISTRATION MODE  : %s\r\n", g_f.mode);
    if (g_f.dhcp[0] == 'y' || g_f.dhcp[0] == 'Y') {
        CONS_Printf("     IP MODE            : DHCP\r\n");
    } else {
        CONS_Printf("     IP MODE            : FIXED\r\n");
        CONS_Printf("     IP Address         : %s\r\n", value(g_f.address, "IF0IPADDRESS"));
        CONS_Printf("     GATEWAY            : %s\r\n", value(g_f.gateway, "IF0IPGATEWAY"));
        CONS_Printf("     SUBNET MASK        : %s\r\n", value(g_f.netmask, "IF0IPNETMASK"));
    }
    CONS_Printf("     TAVO IP Address    : %s\r\n", value(g_f.tavp, "TAVPIPADDRESS"));
    if (!g_f.vlan[0])
        CONS_Printf("     VLAN TAG (0~4094)  : N/A\r\n");
    else
        CONS_Printf("     VLAN TAG (0~4094)  : %s\r\n", g_f.vlan);
    if (!g_f.priority[0])
        CONS_Printf("     PRIORITY TAG (0~7) : N/A\r\n");
    else
        CONS_Printf("     PRIORITY TAG (0~7) : %s\r\n\r\n", g_f.priority);
    CONS_Printf("\r\n     SAVE&RESET(S) or IGNORE&EXIT(I)? ");
}

void mnt_NetDialogSave(void)
{
    if (std::strcmp(g_f.mode, "LOCAL") == 0) {
        ConfigSetParam("IPMODE", "LOCAL");
        ConfigSetParam("SETDIRECTSENDING", "YES");
    } else if (std::strcmp(g_f.mode, "LOCALREMOTE") == 0) {
        ConfigSetParam("IPMODE", "LOCAL");
        ConfigSetParam("SETDIRECTSENDING", "NO");
    } else if (std::strcmp(g_f.mode, "REMOTE") == 0) {
        ConfigSetParam("IPMODE", "REMOTE");
        ConfigSetParam("SETDIRECTSENDING", "NO");
    }
    if (g_f.dhcp[0] == 'y' || g_f.dhcp[0] == 'Y') {
        ConfigSetParam("IF0DHCP", "DHCP");
        SetLocalNetwork(0, 0, 0);
        SetLocalServerIP(0);
    } else if (g_f.dhcp[0] == 'n' || g_f.dhcp[0] == 'N') {
        ConfigSetParam("IF0DHCP", "FIXED");
        ConfigSetParam("IF0IPADDRESS", g_f.address);
        ConfigSetParam("IF0IPGATEWAY", g_f.gateway);
        ConfigSetParam("IF0IPNETMASK", g_f.netmask);
        SetLocalNetwork(parse(g_f.address), parse(g_f.netmask), parse(g_f.gateway));
        SetLocalServerIP(parse(kBootServerIp));
    }
    if (g_f.tavp[0])
        ConfigSetParam("TAVPIPADDRESS", g_f.tavp);
    ConfigSetParam("IF0VLANTAG", g_f.vlan);
    ConfigSetParam("IF0PRIORITYTAG", g_f.priority);
    ConfigCommit();
    g_iNetDialogStep = 0;
    restart();
}

void mnt_Factory(CliLine*)
{
    CONS_Printf("\r\n All network configurations will be set to default.\r\n");
    CONS_Printf(" If select 'Y', it will be reset after setting.\r\n\r\n");
    CONS_Printf(" Proceed? (Y/N) : ");
    uint8_t c = 0;
    while (CONS_Getc(&c) != 0)
        usleep(1000);
    CONS_Printf("%c\r\n", c);
    if (c == 'Y' || c == 'y')
        mnt_NetFactoryDefaults();
    CONS_Printf(" cancelled...\r\n\r\n");
}

void mnt_NetFactoryDefaults(void)
{
    ConfigSetParam("IPMODE", "LOCAL");
    ConfigSetParam("SETDIRECTSENDING", "YES");
    ConfigSetParam("IF0DHCP", "FIXED");
    ConfigSetParam("IF0IPGATEWAY", "10.10.10.254");
    ConfigSetParam("IF0IPNETMASK", "255.255.255.0");
    ConfigSetParam("TAVPIPADDRESS", "10.10.10.2");
    ConfigSetParam("IF0VLANTAG", "");
    ConfigSetParam("IF0PRIORITYTAG", "");
    bootenv_set("gatewayip", "10.10.10.254");
    bootenv_set("netmask", "255.255.255.0");
    const char* ip = factory_default_ip();
    ConfigSetParam("IF0IPADDRESS", ip);
    bootenv_set("ipaddr", ip);
    SetLocalServerIP(parse("192.168.123.29"));
    ConfigCommit();
    char buf[kField] = {};
    ConfigGetParam("IF0IPADDRESS", buf, sizeof buf);
    CONS_Printf("\r\n ==============================\r\n");
    CONS_Printf("   Mode     : LOCAL\r\n");
    CONS_Printf("   DHCP     : DIABLED\r\n");
    CONS_Printf("   IP       : %s\r\n", buf);
    CONS_Printf("   GATEWAY  : 10.10.10.254\r\n");
    CONS_Printf("   SUBNET   : 255.255.255.0\r\n");
    CONS_Printf("   TAVO IP  : 10.10.10.2\r\n");
    CONS_Printf("   VLAN ID  : N/A\r\n");
    CONS_Printf("   VLAN PRI : N/A\r\n");
    CONS_Printf(" ==============================\r\n");
    CONS_Printf("\r\n rebooting...\r\n\r\n");
    ConfigClearAll();
    Sleep_ms(500);
    restart();
}
