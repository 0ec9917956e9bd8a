// FTP download of a firmware image ordered by the call server: a control
// dialogue whose user name carries the board's MAC, whose "150" reply may
// carry the image size and whose "QUIT" reports the outcome (TRUE or
// FALSE); active ("PORT") or passive ("PASV") data connections. Up to
// three attempts, then the board reboots.
#pragma once

#include <cstdint>
#include <netinet/in.h>

constexpr int FTP_SERVER_PORT = 21;
constexpr int FTP_CONTROL_PORT = 6790;
constexpr int FTP_DATA_PORT = 6789;
constexpr int FTP_ATTEMPTS = 3;
// The FTP password: the configuration key and its built-in default.
constexpr const char* FTP_PASSWORD_KEY = "FTPPASSWORD";

struct FtpStep {
    int step;
    const char* expected;
    const char* command;
};
extern const FtpStep g_FtpStepTable[10];

// Seconds between attempts and the silence limit in milliseconds (tests
// shorten them).
extern uint32_t g_dwFtpRetryPause;
extern uint32_t g_dwFtpTimeoutMs;

// Starts the FTP download thread; 1 when it started.
int FtpClientCreate();
void* _FtpClientThread(void* arg);

// "227 ... (h1,h2,h3,h4,p1,p2)": address and port in network byte order.
int FtpParsePasvReply(const char* reply, uint32_t* addr, uint16_t* port);
