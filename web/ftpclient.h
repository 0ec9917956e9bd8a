// FTP download of a firmware image ordered by the call server: a control
// dialogue whose user name carries the board's MAC, whose "150" reply may
// carry the image size and whose "QUIT" reports the outcome (TRUE or
// FALSE); active ("PORT") or passive ("PASV") data connections. Up to
// three attempts, each followed by a 60 s pause, then the board reboots.
#pragma once

#include <atomic>
#include <cstdint>
#include <netinet/in.h>

constexpr int FTP_SERVER_PORT = 21;
constexpr int FTP_CONTROL_PORT = 6790;
constexpr int FTP_DATA_PORT = 6789;
constexpr int FTP_ATTEMPTS = 3;
// The limit for a reply, a connect, a send and a pause in the data, and
// the pause between attempts, in 10-ms ticks.
constexpr uint32_t FTP_TIMEOUT_TICKS = 3000;
constexpr uint32_t FTP_RETRY_TICKS = 6000;
// Control replies: the longest line, and the most bytes of one reply
// (a multi-line reply included).
constexpr int FTP_LINE_MAX = 512;
constexpr int FTP_REPLY_MAX = 4096;
// The FTP password: the configuration key and its built-in default.
constexpr const char* FTP_PASSWORD_KEY = "FTPPASSWORD";

struct FtpStep {
    int step;
    const char* expected;
    const char* command;
};
extern const FtpStep g_FtpStepTable[10];

// The time base of the download code: a wrapping count of 10-ms ticks on
// the monotonic clock. g_dwTick10msUs is the length of one tick in
// microseconds (10000; tests shorten it to run the pauses quickly).
extern std::atomic<uint32_t> g_dwTick10msUs;
int GetTick10ms(uint32_t* tick);
void SleepTicks10ms(uint32_t count);
// Whether start + length ticks lies in the past.
int TimeExpired(uint32_t start, uint32_t length);

// Starts the FTP download thread; 1 when it started.
int FtpClientCreate();
void* _FtpClientThread(void* arg);
int _FtpControlProcess();
int _FTPDataSocketProcess();
int _MakeDataListenSocket();
int _FTPCliDataSocketAccept();
// addr and port in network byte order; 1 when connected within 30 s.
int _FTPNonBlockConnect(int sock, uint32_t addr, uint16_t port);
int _SendData_NonBlock(int sock, const char* text, int length, int* lastResult);
// Sets the server address (dotted text) and port of the FTP state.
void FtpSetServerAddr(const char* addr, int port);
int FtpCloseSockets();
int GetOwnIpAddr(uint32_t* addr);
int GetOwnMacAddr(uint8_t* mac);

// "227 ... (h1,h2,h3,h4,p1,p2)": address and port in network byte order.
int FtpParsePasvReply(const char* reply, uint32_t* addr, uint16_t* port);
