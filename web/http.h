// The board's HTTP/1.0 server: one thread, four socket slots (slot 0
// listens on TCP port 80), pages from "/home/http" with $$NAME$$ markers
// replaced, and a single-address login window of 300 s.
#pragma once

#include <cstdint>
#include <sys/types.h>

enum HttpSocketState : int {
    HTTPSOCKETSTATE_NOTINUSE = 0,
    HTTPSOCKETSTATE_LISTENING = 1,
    HTTPSOCKETSTATE_SENDING = 2,
    HTTPSOCKETSTATE_RECEIVING = 3,
};

struct HttpPostVars;
struct HttpMultipartInfo;

struct HttpSocket {
    int iSocket;
    HttpSocketState hssState;
    uint32_t tExpiry;
    uint8_t* pucData;
    int iDataLength;
    int iBufferSize;
    int iExpansionLeft;
    int iFile;
    int iFileType;
    uint8_t bSubstitute;
    uint8_t bHeaderSent;
    uint8_t bRawDataSend;
    HttpMultipartInfo* pxMultipartInfo;
};

struct HttpSubstParam {
    char* pchName;
    char szValue[200];
};

enum {
    HTTPPOST_LOGIN_OK = 1,
    HTTPPOST_LOGIN_FAIL = 2,
    HTTPPOST_AUTH_ON = 3,
    HTTPPOST_AUTH_OFF = 4,
    HTTPPOST_SEND_PAGE = 5,
};

constexpr int HTTP_PORT = 80;
constexpr int HTTP_SLOTS = 4;
constexpr int HTTP_TIMEOUT_S = 5;
constexpr uint32_t HTTP_AUTH_WINDOW_S = 300;

using HttpSubstCallback = int (*)(HttpSubstParam*);
using HttpPostCallback = int (*)(HttpSocket*, HttpPostVars*);
using HttpFileUploadCallback = int (*)(int isPrompt, int promptSet, const char* name,
                                       uint8_t flags, const uint8_t* data, int length);

extern volatile uint32_t g_bHttpRunning;
extern volatile uint32_t g_bHttpStop;
extern volatile uint8_t g_bHttpAuthOn;
extern uint32_t g_dwHttpAuthPeer;       // host order; 0 nobody
extern uint32_t g_tHttpAuthExpiry;
extern uint32_t g_dwHttpRecvBufSize;
extern HttpPostCallback g_pfnPost;
extern HttpSubstCallback g_pfnSubst;
extern HttpFileUploadCallback g_pfnFileUpload;

int HttpWebserverStart();
int HttpWebserverStop();
HttpSubstCallback HttpSubstRegister(HttpSubstCallback cb);
HttpPostCallback HttpPostRegister(HttpPostCallback cb);
HttpFileUploadCallback HttpFileUploadRegister(HttpFileUploadCallback cb);
uint16_t HttpSetRecvBufSize(uint16_t size);

int Is_Connected(int sock);
int _HttpSafeSend(int sock, const void* data, int length, int flags);
bool _HttpIsAuthenticated(HttpSocket* s);
void _HttpCloseSocket(HttpSocket* s);

// Length of the n-th token (from 1) and its start; -1 when the text ends
// first. Tokens end at a blank or "?"; one not followed by either does
// not count.
int _HttpGetToken(const char* text, int n, const char** start);
const char* _HttpStrStrNoCase(const char* text, const char* pattern);
void _HttpDecodeString(char* text);
int _HttpDecodeCharacter(const char* two);

// Seconds of the time of day, as the slots' expiry times use them.
uint32_t _HttpNow();

// ---- page sending ----
extern char g_szWebTemplate[2049];

void _HttpStartSendFile(HttpSocket* s, const char* name);
void _HttpSendFileChunk(HttpSocket* s);
int _HttpLoadFileChunk(HttpSocket* s, int chunk);
int _HttpSubstVariables(char* data, int length, int maxLength, int* used);
void _HttpRedirect(HttpSocket* s, const char* target);
void _HttpSendRawDataChunk(HttpSocket* s);
int WebLoadTemplate(const char* name);

// ---- the POST path, and the application's callbacks ----
void _HttpProcessPost(HttpSocket* s);
void _HttpProcessMultipartPost(HttpSocket* s);
// Completes a multipart POST whose slot timed out; 1 when it did (the slot
// then is sending the result page), 0 when the slot has to be closed.
int _HttpMultipartTimeout(HttpSocket* s);
void _HttpFreeMultipart(HttpMultipartInfo* m);

int DefaultWebPostCallback(HttpSocket* s, HttpPostVars* vars);
int DefaultWebSubstCallback(HttpSubstParam* p);
int DefaultWebUploadCallback(int isPrompt, int promptSet, const char* name, uint8_t flags,
                             const uint8_t* data, int length);
void WebRegisterUploadCallback();
