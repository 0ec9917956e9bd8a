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
    uint32_t tStart;        // time of day of the accept, in seconds
    char szSession[33];     // the session cookie the request presented
    uint8_t bSetSession;    // the answer hands out the new session cookie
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
// A multipart body must come at this average rate (bytes per second) from
// the request's start on, after the first HTTP_TIMEOUT_S seconds: a
// client that sends slower loses its slot, whatever it keeps sending.
constexpr uint32_t HTTP_MIN_RATE = 4096;
// A multipart form may carry this much beyond the largest upload the board
// takes (its headers and fields); a longer one is refused.
constexpr uint32_t HTTP_FORM_SLACK = 65536;
constexpr uint32_t HTTP_AUTH_WINDOW_S = 300;
// The login belongs to the peer's address and to a random session value
// (32 hex digits) set as this cookie at login.
constexpr const char* HTTP_SESSION_COOKIE = "KEMASESSION";
constexpr int HTTP_SESSION_HEX = 32;

// Flags of an upload piece. ABORT (with LAST, no bytes) tells the callback
// that an accepted upload broke off before its last piece: the peer closed
// or the slot timed out. A first piece answered with 0 or less refuses the
// upload: no further piece of it is passed on.
enum : uint8_t {
    HTTP_UPLOAD_FIRST = 1,
    HTTP_UPLOAD_LAST = 2,
    HTTP_UPLOAD_ABORT = 4,
};

constexpr int HTTP_POST_VARS = 50;
constexpr int HTTP_MULTIPART_BUFFER = 2000;
constexpr int HTTP_UPLOAD_PIECE = 1024;

struct HttpPostPair {
    char* pchName;
    char* pchValue;
};

struct HttpPostVars {
    HttpPostPair axPairs[HTTP_POST_VARS];
    int iCount;
    char szRedirect[200];   // empty: "/"
};

struct HttpMultipartInfo {
    char szBoundary[80];    // "--" and the boundary value
    uint8_t ucChunkFlags;
    int iWriteLocation;
    HttpPostVars xVars;
    char* pchUploadName;    // file field whose content is being received
    char szResultPage[128];
    int bPrompt;
    int iPromptSet;
    uint8_t bSkipping;      // dropping the content of a refused file field
    uint8_t bUploadAccepted; // the callback took the first piece
    uint8_t bUploadRefused;  // the callback refused the first piece
    int iSocket;             // the slot's socket, for the traces
    uint32_t dwBodyBytes;    // bytes of the body received
    uint32_t dwUploadLimit;  // largest upload taken
    uint32_t dwUploadBytes;  // bytes of the file content handed on
};

using HttpSubstCallback = int (*)(HttpSubstParam*);
using HttpPostCallback = int (*)(HttpSocket*, HttpPostVars*);
using HttpFileUploadCallback = int (*)(int isPrompt, int promptSet, const char* name,
                                       uint8_t flags, const uint8_t* data, int length);

extern volatile uint32_t g_bHttpRunning;
extern volatile uint32_t g_bHttpStop;
extern volatile uint8_t g_bHttpAuthOn;
extern uint32_t g_dwHttpAuthPeer;       // host order; 0 nobody
extern uint32_t g_tHttpAuthExpiry;
extern char g_szHttpAuthSession[33];    // the logged-in peer's session; empty nobody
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
// Logs the slot's peer in with a new session (from the system's random
// source); false when none could be made (nobody is logged in then).
bool _HttpLogIn(HttpSocket* s);
// Nobody is logged in any more.
void _HttpForgetLogin();
// Takes the session cookie from a request's header lines, when it has one.
void _HttpReadSession(HttpSocket* s, const char* text);
void _HttpCloseSocket(HttpSocket* s);

// Length of the n-th token (from 1) and its start; -1 when the text ends
// first. Tokens end at a blank or "?"; one not followed by either does
// not count.
int _HttpGetToken(const char* text, int n, const char** start);
const char* _HttpStrStrNoCase(const char* text, const char* pattern);
void _HttpDecodeString(char* text);
int _HttpDecodeCharacter(const char* two);
// The peer's IPv4 address in host order; 0 when it has none.
uint32_t _HttpPeerAddr(const HttpSocket* s);
// One readable event of a receiving slot: a request's bytes, parsed.
void _HttpReceive(HttpSocket* s);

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
void _HttpProcessPostVars(HttpSocket* s, int offset, int length);
void _HttpProcessMultipartPost(HttpSocket* s);
// Parses what the multipart state holds: completes the POST or waits.
void _HttpMultipartExamine(HttpSocket* s);
// Position of the CR LF before the first complete delimiter in the held
// bytes, or nullptr.
uint8_t* _HttpFindBoundary(uint8_t* buf, int size, const HttpMultipartInfo* m);
void _HttpPostResult(HttpSocket* s, HttpPostVars* vars, const char* page);
// May a posted field of this name be taken from this peer: logged in, a
// name beginning with ".", or NEWPASSWORD while no password is set.
bool _HttpPostNameAccepted(const char* name, bool passed);
// Completes a multipart POST whose slot timed out; 1 when it did (the slot
// then is sending the result page), 0 when the slot has to be closed.
int _HttpMultipartTimeout(HttpSocket* s);
void _HttpFreeMultipart(HttpMultipartInfo* m);
// Expiry of a multipart slot after a receive: 5 s from now, but never
// later than its start's deadline at the minimum rate for the bytes it has
// brought so far.
uint32_t _HttpMultipartExpiry(const HttpSocket* s, uint32_t now);

int DefaultWebPostCallback(HttpSocket* s, HttpPostVars* vars);
int DefaultWebSubstCallback(HttpSubstParam* p);
int DefaultWebUploadCallback(int isPrompt, int promptSet, const char* name, uint8_t flags,
                             const uint8_t* data, int length);
void WebRegisterUploadCallback();
