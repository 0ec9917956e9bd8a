// Boot environment and flash.
//
// "/dev/bootenv" gives access to the boot loader's environment variables
// ("ipaddr", "gatewayip", "netmask", "bootcmd", "board_version") and to
// raw flash. The device is opened on first use and kept for the process;
// while opening fails every call tries again. Nothing is printed.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr unsigned long BOOTENV_REQ_GET = 6;
constexpr unsigned long BOOTENV_REQ_SET = 7;
constexpr unsigned long BOOTENV_REQ_SECTOR_SIZE = 100;
constexpr unsigned long BOOTENV_REQ_ENV_ADDR = 101;
constexpr unsigned long BOOTENV_REQ_FLASH_READ = 102;
constexpr unsigned long BOOTENV_REQ_FLASH_WRITE = 103;

constexpr size_t BOOTENV_FIELD = 256;   // name and value fields, NUL included

// Requests 6 and 7. index -1 selects by name, n >= 0 the n-th variable.
struct BootEnvVarRequest {
    int32_t index;
    char name[BOOTENV_FIELD];
    char value[BOOTENV_FIELD];
};
static_assert(sizeof(BootEnvVarRequest) == 516, "boot environment request layout");

// Requests 102 and 103: len is asked in and done on return.
struct FlashRequest {
    uint32_t addr;
    uint32_t len;
    void* buf;
};

// Request 100: size 0 in, the size of the sector holding addr out.
struct FlashSectorRequest {
    uint32_t addr;
    uint32_t size;
};
static_assert(sizeof(FlashSectorRequest) == 8, "sector request layout");

// The kept descriptor, opening "/dev/bootenv" when none is; -1 on failure.
int bootenv_open(void);

// index -1: value of variable name. index n >= 0: the n-th variable, whose
// name is also copied into name. name and value are BOOTENV_FIELD-byte
// buffers; value is emptied first. 0; -1 name or value null (or a name
// too long for its field); -2 device not open; -3 request failed.
int bootenv_get(char* name, char* value, int32_t index);

// 0; -1 name or value null, name empty, either longer than 255
// characters or holding a control character; -2 device not open; -3
// request failed.
int bootenv_set(const char* name, const char* value);

// Size of the flash sector holding address; -1 device not open; -2 failed.
int64_t bootenv_flash_sector_size(uint32_t address);
// Flash address of the environment sector; -1; -2.
int64_t bootenv_env_addr(void);
// Bytes read; -1 device not open; -2 failed.
int64_t bootenv_flash_read(uint32_t address, uint32_t len, void* buf);
// Bytes written; -1 device not open or the request failed.
int64_t bootenv_flash_write(uint32_t address, uint32_t len, const void* buf);
