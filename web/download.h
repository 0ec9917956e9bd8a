// Download front-end: the one download at a time (web upload, TFTP or
// FTP), written to a file through one buffer and ended by unpacking the
// file when it is a firmware image or a prompt pack; and the TFTP
// upgrade task ordered by the call server.
#pragma once

#include <atomic>
#include <cstdint>

constexpr uint32_t DOWNLOAD_BUF_SIZE = 65536 + 2048;
constexpr uint32_t DOWNLOAD_FLUSH = 65536;
// Every web upload is written to one fixed name, whatever the browser
// calls the file; the name only tells an image from other files.
constexpr const char* UPLOAD_PATH = "/home/_upload.tmp";
constexpr const char* PROMPT_UPLOAD_PATH = "/home/http/_prompt.tmp";

// 1 from the claim of a download to its end; claimed with one exchange.
extern std::atomic<uint8_t> g_oDownloading;
extern int g_iDownloadFd;
extern uint8_t* g_pDownloadBuf;
extern uint8_t* g_pDownloadWritePos;
extern uint32_t g_dwDownloadReceived;
extern uint32_t g_dwDownloadPending;
extern uint32_t g_dwDownloadWritten;
extern char g_szDownloadPath[256];
extern uint8_t g_bDownloadNotImage;

// Seconds between failed TFTP attempts (tests shorten it).
extern uint32_t g_dwTftpRetryPause;

// Claims the download (false when one runs); the watchdog goes off.
bool DownloadClaim();
// Gives the claim back: the main tick runs again, the watchdog is on.
void DownloadRelease();

void WebRegisterUploadCallback();
int WebFileUploadCallback(int isPrompt, int promptSet, const char* name, uint8_t flags, const uint8_t* data,
                          int length);
void WebGetUploadFileName(const char* text, char* out);
// Starts a download of the file called name (which only decides whether it
// is an image) into path.
int _DownloadStart(const char* source, const char* name, const char* path);
int _DownloadWrite(uint32_t length, int last);
int _DownloadTerminate();
// _DownloadTerminate that keeps the claim when the image was applied, for
// the upgrade tasks that reboot next.
int _DownloadTerminateKeep();
int _NormalDownloadStart(const char* name);
int _NormalDownloadTerminate(uint8_t ok, int promptSet);
int DeMergeDownloadedFile();
int RemoveMatchingFiles(const char* pattern);
int FindMatchingFile(const char* dir, const char* pattern, char* name);
int FileNameMatch(const char* name, const char* pattern);
// The image pattern "??<image code>*".
void DownloadImagePattern(char* out, int size);

void* TftpUpgradeTask(void* arg);
int _DownloadImageToFlashWithCRC(uint32_t server, const char* file);
void SleepSeconds(uint32_t n);
// An upgrade done: UPGRADE "NO", the other UPGR_* keys emptied, committed.
void UpgradeClearKeys();
// The reboot that ends every upgrade: the watchdog on and unkicked, 1.4 s,
// then the reboot asked again and again.
[[noreturn]] void UpgradeReboot(const char* line);
