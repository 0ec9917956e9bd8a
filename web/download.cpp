// The download front-end shared by the web upload, TFTP and FTP roads.
#include "web/download.h"

#include "gateway/board.h"
#include "platform/board.h"
#include "sys/bootenv.h"
#include "sys/cons.h"
#include "web/demerge.h"
#include "web/ftpclient.h"
#include "web/http.h"
#include "web/mergefile.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

std::atomic<uint8_t> g_oDownloading{0};
int g_iDownloadFd = -1;
uint8_t* g_pDownloadBuf = nullptr;
uint8_t* g_pDownloadWritePos = nullptr;
uint32_t g_dwDownloadReceived = 0;
uint32_t g_dwDownloadPending = 0;
uint32_t g_dwDownloadWritten = 0;
char g_szDownloadPath[256] = "";
uint8_t g_bDownloadNotImage = 0;

namespace
{

constexpr uint8_t UPLOAD_FIRST = 1;
constexpr uint8_t UPLOAD_LAST = 2;
constexpr uint8_t UPLOAD_ABORT = 4;

// Whether the download in progress belongs to a web upload, and of which
// kind: only its pieces may reach it. Given back by any download's end.
std::atomic<bool> s_webOwns{false};
bool s_webPrompt = false;

// The watchdog state the download claim and the upgrade order found.
uint8_t s_claimWatchdog = 1;
uint8_t s_orderWatchdog = 1;

int create_file(const char* path)
{
    struct stat st;
    if (plat_stat(path, &st) == 0)
        MergeFileRemove(path);
    return MergeFileOpen(path, O_RDWR | O_CREAT);
}

bool alloc_buffer()
{
    std::free(g_pDownloadBuf);
    g_pDownloadBuf = static_cast<uint8_t*>(std::malloc(DOWNLOAD_BUF_SIZE));
    g_pDownloadWritePos = g_pDownloadBuf;
    g_dwDownloadReceived = g_dwDownloadPending = g_dwDownloadWritten = 0;
    return g_pDownloadBuf != nullptr;
}

void close_file()
{
    if (g_iDownloadFd >= 0) {
        fsync(g_iDownloadFd);
        usleep(100);
        MergeFileClose(g_iDownloadFd);
    }
    g_iDownloadFd = -1;
    std::free(g_pDownloadBuf);
    g_pDownloadBuf = nullptr;
    g_pDownloadWritePos = nullptr;
}

void clear_state()
{
    g_szDownloadPath[0] = 0;
    g_iDownloadFd = -1;
    g_bDownloadNotImage = 0;
}

// Opens the download file at `path` and its buffer; on failure nothing is
// left behind and the claim is given back.
bool open_download(const char* path)
{
    std::snprintf(g_szDownloadPath, sizeof g_szDownloadPath, "%s", path);
    g_iDownloadFd = create_file(g_szDownloadPath);
    if (g_iDownloadFd >= 0 && alloc_buffer())
        return true;
    if (g_iDownloadFd >= 0) {
        MergeFileClose(g_iDownloadFd);
        g_iDownloadFd = -1;
        MergeFileRemove(g_szDownloadPath);
    }
    close_file();
    clear_state();
    DownloadRelease();
    return false;
}

int terminate(bool keepOnSuccess)
{
    close_file();
    // A file that is no image is dropped and the download has failed.
    int result = 0;
    if (!g_bDownloadNotImage)
        result = DeMergeFile(HTTP_DIR, g_szDownloadPath, 1);
    else if (g_szDownloadPath[0])
        MergeFileRemove(g_szDownloadPath);
    clear_state();
    if (!(keepOnSuccess && result == 1))
        DownloadRelease();
    return result;
}

} // namespace

namespace {
uint32_t s_maxImage = DOWNLOAD_MAX_IMAGE; // the claim's limit, taken at the claim
} // namespace

uint32_t DownloadMaxImage()
{
    // Without a flash to ask, the largest image any download takes.
    if (bootenv_flash_sector_size(0) < 0)
        return DOWNLOAD_MAX_IMAGE;
    // The last address the flash takes, by halving: [lo] is in, (hi] not.
    uint64_t lo = 0, hi = 1ull << 32;
    while (hi - lo > 1) {
        uint64_t mid = (lo + hi) / 2;
        if (bootenv_flash_sector_size((uint32_t)mid) >= 0)
            lo = mid;
        else
            hi = mid;
    }
    return lo >= 0xFFFFFFFFull ? 0xFFFFFFFFu : (uint32_t)(lo + 1);
}

bool DownloadClaim()
{
    if (g_oDownloading.exchange(1) != 0)
        return false;
    s_maxImage = DownloadMaxImage();
    s_claimWatchdog = g_oWatchdogEnable.load();
    Watchdog_Disable();
    return true;
}

void DownloadRelease()
{
    s_webOwns = false;
    g_oDownloading = 0;
    if (s_claimWatchdog)
        Watchdog_Enable();
}

std::atomic<bool> g_bUpgradeTask{false};

bool UpgradeTaskClaim()
{
    if (g_bUpgradeTask.exchange(true))
        return false;
    s_orderWatchdog = g_oWatchdogEnable.load();
    return true;
}

void UpgradeTaskEnd()
{
    if (s_orderWatchdog)
        Watchdog_Enable();
    g_bUpgradeTask = false;
}

void DownloadImagePattern(char* out, int size)
{
    std::snprintf(out, (size_t)size, "??%s*", g_acImageCode);
}

int FileNameMatch(const char* name, const char* pattern)
{
    if (!pattern || !pattern[0]) {
        CONS_Printf("file compare error 2\r\n");
        return 0;
    }
    if (!name || std::strlen(name) < std::strlen(pattern)) {
        CONS_Printf("file compare error 3\r\n");
        return 0;
    }
    for (size_t i = 0; pattern[i]; ++i) {
        if (pattern[i] == '*')
            return 1;
        if (pattern[i] == '?')
            continue;
        if (std::tolower((unsigned char)pattern[i]) != std::tolower((unsigned char)name[i]))
            return 0;
    }
    return 1;
}

int FindMatchingFile(const char* dir, const char* pattern, char* name)
{
    DIR* d = opendir(plat_path(dir).c_str());
    if (!d)
        return 0;
    int found = 0;
    while (dirent* e = readdir(d)) {
        std::string p = plat_path(dir) + "/" + e->d_name;
        struct stat st;
        if (lstat(p.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
            continue;
        if (std::strlen(e->d_name) >= std::strlen(pattern) && FileNameMatch(e->d_name, pattern)) {
            if (name)
                std::snprintf(name, 256, "%s", e->d_name);
            found = 1;
            break;
        }
    }
    closedir(d);
    return found;
}

int RemoveMatchingFiles(const char* pattern)
{
    char name[256];
    while (FindMatchingFile("/home", pattern, name)) {
        char path[300];
        std::snprintf(path, sizeof path, "%s/%s", "/home", name);
        if (MergeFileRemove(path) != 0)
            break;
    }
    return 1;
}

void WebGetUploadFileName(const char* text, char* out)
{
    const char* start = text;
    for (const char* p = text; *p; ++p)
        if (*p == '\\' || *p == '/')
            start = p + 1;
    if (*start == '"')
        ++start;
    int n = 0;
    for (const char* p = start; *p && n < 127; ++p) {
        if (p[0] == '\r' && p[1] == '\n')
            break;
        if (*p != '"')
            out[n++] = *p;
    }
    out[n] = 0;
    CONS_Printf("Find name [%s] == > [%s]\r\n", text, out);
}

int _DownloadStart(const char* source, const char* name, const char* path)
{
    (void)source;
    // The state belongs to whoever holds the claim: claim first, then look.
    if (!name || !path || !DownloadClaim())
        return 0;
    g_dwDownloadWritten = 0;
    if (g_iDownloadFd >= 0) {
        DownloadRelease();
        return 0;
    }
    char pattern[16];
    DownloadImagePattern(pattern, sizeof pattern);
    if (FileNameMatch(name, pattern)) {
        g_bDownloadNotImage = 0;
        RemoveMatchingFiles(pattern);
    } else {
        g_bDownloadNotImage = 1;
    }
    CONS_Printf("Compared File Name [%d][%s][%s]\r\n", g_bDownloadNotImage, name, pattern);
    if (!open_download(path))
        return 0;
    CONS_Printf("File Open Sucess for upgrading [%s]\r\n", g_szDownloadPath);
    return 1;
}

int _DownloadWrite(uint32_t n, int last)
{
    if (!g_pDownloadBuf || g_iDownloadFd < 0)
        return 0;
    if (n > DOWNLOAD_BUF_SIZE - g_dwDownloadPending)
        return 0;
    if (n > s_maxImage - g_dwDownloadReceived) {
        CONS_Printf("Download refused: more than %u bytes\r\n", s_maxImage);
        return 0;
    }
    g_dwDownloadReceived += n;
    g_dwDownloadPending += n;
    g_pDownloadWritePos += n;
    if (g_dwDownloadReceived == 0)
        return 0;
    if (!last && g_dwDownloadPending < DOWNLOAD_FLUSH)
        return (int)n;
    uint32_t w = last ? g_dwDownloadPending : DOWNLOAD_FLUSH;
    if (w == 0)
        return (int)n;
    ssize_t done = write(g_iDownloadFd, g_pDownloadBuf, w);
    if (done <= 0)
        return 0;
    g_dwDownloadPending -= (uint32_t)done;
    std::memmove(g_pDownloadBuf, g_pDownloadBuf + done, g_dwDownloadPending);
    g_pDownloadWritePos = g_pDownloadBuf + g_dwDownloadPending;
    g_dwDownloadWritten += (uint32_t)done;
    CONS_Printf("Download File [%d] Write[%d] \r\n", (int)g_dwDownloadWritten, (int)done);
    return (int)done;
}

int _DownloadTerminate()
{
    return terminate(false);
}

int _DownloadTerminateKeep()
{
    return terminate(true);
}

int _NormalDownloadStart(const char* name)
{
    (void)name;
    if (!DownloadClaim())
        return 0;
    if (g_iDownloadFd >= 0) {
        DownloadRelease();
        return 0;
    }
    if (!open_download(PROMPT_UPLOAD_PATH))
        return 0;
    g_bDownloadNotImage = 1;
    CONS_Printf("Normal File Open Sucess for upgrading [%s]\r\n", g_szDownloadPath);
    return 1;
}

int _NormalDownloadTerminate(uint8_t ok, int promptSet)
{
    close_file();
    int result = 0;
    if (ok)
        result = ExtractPromptPack(promptSet, g_szDownloadPath);
    struct stat st;
    if (g_szDownloadPath[0] && plat_stat(g_szDownloadPath, &st) == 0)
        MergeFileRemove(g_szDownloadPath);
    clear_state();
    DownloadRelease();
    return result;
}

int DeMergeDownloadedFile()
{
    return DeMergeFile(HTTP_DIR, g_szDownloadPath, 1);
}

int WebFileUploadCallback(int isPrompt, int promptSet, const char* name, uint8_t flags, const uint8_t* data,
                          int length)
{
    if (!name) {
        CONS_Printf("pchFilename is NULL\r\n");
        return -1;
    }
    if (!data) {
        CONS_Printf("poData is NULL\r\n");
        return -1;
    }
    if (flags & UPLOAD_FIRST) {
        char plain[128];
        WebGetUploadFileName(name, plain);
        int started;
        if (isPrompt == 1) {
            CONS_Printf("Normal Download Start %s \r\n", plain);
            started = _NormalDownloadStart(plain);
        } else {
            CONS_Printf("Romfile Download Start %s \r\n", plain);
            started = _DownloadStart("HTTP", plain, UPLOAD_PATH);
        }
        if (!started)
            return 0;
        s_webOwns = true;
        s_webPrompt = isPrompt == 1;
    }
    // Pieces of an upload that did not start the download in progress.
    if (!s_webOwns)
        return 0;
    bool prompt = s_webPrompt;
    int rc = 0;
    if (!(flags & UPLOAD_ABORT)) {
        if (length < 0 || (uint32_t)length > DOWNLOAD_BUF_SIZE - g_dwDownloadPending) {
            rc = 0;
        } else {
            if (length > 0)
                std::memcpy(g_pDownloadWritePos, data, (size_t)length);
            rc = _DownloadWrite((uint32_t)length, (flags & UPLOAD_LAST) ? 1 : 0);
            // A last piece with nothing left to write still ends well.
            if (rc == 0 && (flags & UPLOAD_LAST) && g_dwDownloadPending == 0 && g_dwDownloadReceived > 0)
                rc = 1;
        }
    }
    if (rc != 0 && (flags & UPLOAD_LAST)) {
        CONS_Printf("Download Result is Success [%d] \r\n", g_bDownloadNotImage);
        if (prompt)
            return _NormalDownloadTerminate(1, promptSet);
        std::printf("Start _DownloadTerminate... \n");
        int r = _DownloadTerminate();
        std::printf("return _DownloadTerminate=%d \n", r);
        std::fflush(stdout);
        return r;
    }
    if (rc == 0) {
        CONS_Printf("Download Result is Fail [%d] \r\n", flags & UPLOAD_LAST);
        if (prompt) {
            _NormalDownloadTerminate(0, promptSet);
        } else {
            // The incomplete file is dropped, never unpacked.
            g_bDownloadNotImage = 1;
            _DownloadTerminate();
        }
        return 0;
    }
    return rc;
}

void WebRegisterUploadCallback()
{
    HttpFileUploadRegister(WebFileUploadCallback);
}

void SleepSeconds(uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i)
        SleepTicks10ms(100);
}
