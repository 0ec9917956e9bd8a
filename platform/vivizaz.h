// "/dev/vivizaz" and the "/proc/driver/*" files of the fastvo module.
//
// The module runs inside fastvod, which serves its control device and
// /proc files on the socket below. A board with no fastvod answering there
// uses fastvo.ko when it is loaded in the kernel this runs on (the
// machine's own "/dev/vivizaz" is a character device of the module's
// major): the device and the files are the kernel's, at the machine's own
// paths.
//
// fastvod's socket is a UNIX stream socket under the board root. Each
// message is a fixed header and `len` bytes:
//   request  {op, cmd, len} + data   (op 1 ioctl: data is the record;
//                                     op 2 /proc read: data is the path;
//                                     op 3 /proc write: path, NUL, text)
//   reply    {result, err, len} + data (ioctl: the record as the module
//                                     left it; read: the file's text)
// The result is what the system call would return (-1 with err set for a
// failure). A connection opens the module's device with its first ioctl
// and releases it when it closes, as closing the device does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct VivizazReq {
    uint32_t op;
    uint32_t cmd;
    uint32_t len;
};

struct VivizazRep {
    int32_t result;
    int32_t err;
    uint32_t len;
};

static_assert(sizeof(VivizazReq) == 12 && sizeof(VivizazRep) == 12);

constexpr uint32_t kVivizazIoctl = 1;
constexpr uint32_t kVivizazProcRead = 2;
constexpr uint32_t kVivizazProcWrite = 3;
constexpr uint32_t kVivizazMaxRecord = 64 * 1024; // largest record carried
constexpr uint32_t kVivizazMaxText = 1 << 20;     // largest /proc text

// The board path of fastvod's socket (under the board root).
constexpr const char* kVivizazSocket = "/var/run/fastvod.sock";

// Bytes of the record that command `cmd` reads or writes at `arg` (0 for a
// null argument or a command without a record), from the shared ioctl header.
size_t vivizaz_record_size(unsigned long cmd, const void* arg);

// Reads a "/proc/driver/..." board file whole; -1 with errno on failure.
ssize_t vivizaz_proc_read(const char* board_path, std::string* text);
// Writes a text to a "/proc/driver/..." file; the file's result (count or -1/errno).
ssize_t vivizaz_proc_write(const char* board_path, const char* text, size_t len);

// Registers the "/dev/vivizaz" driver (called from devices_start).
void vivizaz_start();
