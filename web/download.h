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

// The largest image the board can hold is its whole flash
// (DownloadMaxImage(), asked of the flash); a download never takes more.
// Without a flash to ask, this.
constexpr uint32_t DOWNLOAD_MAX_IMAGE = 16u << 20;
uint32_t DownloadMaxImage();
// The longest one transfer may take, in 10-ms ticks (10 minutes).
constexpr uint32_t DOWNLOAD_TIME_LIMIT = 60000;

// Claims the download (false when one runs); the watchdog goes off.
bool DownloadClaim();
// Gives the claim back: the main tick runs again, the watchdog is as the
// claim found it.
void DownloadRelease();

// One upgrade task at a time: claimed by the upgrade order before it
// changes anything (false: a task runs, the order is refused), given back
// by a task that ends without a reboot, which puts the watchdog back as
// the order found it.
extern std::atomic<bool> g_bUpgradeTask;
bool UpgradeTaskClaim();
void UpgradeTaskEnd();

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
// n seconds of 10-ms ticks.
void SleepSeconds(uint32_t n);
// An upgrade done: UPGRADE "NO", the other UPGR_* keys emptied, committed.
void UpgradeClearKeys();
// The reboot that ends every upgrade: the watchdog on and unkicked, 1.4 s,
// then the reboot asked again and again.
[[noreturn]] void UpgradeReboot(const char* line);
