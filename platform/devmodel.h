// The hosted board's device model.
//
// Stands in for the board's drivers: each modelled device registers a
// DeviceDriver (platform/device.h) from devmodel_start(). The model's
// settings come from "<root>/board.conf" (key=value lines, '#' comments),
// for example "board_type=KEMA32"; tests and tools change them at run time
// through the control socket "<root>/devmodel.sock".
//
// Control protocol: one request line "<command> <args...>\n", answered by
// one line starting "ok" or "err". Built in: "get <key>", "set <key>
// <value>", "ping". Devices add their own commands.
#pragma once

#include <functional>
#include <cstdint>
#include <string>
#include <vector>

// Starts the model once (settings, devices, control socket). Every dev_*
// call runs it first; calling it again only binds the control socket under
// the root in use when the root it was under has gone (plat_root_gone).
void devmodel_start();

// Settings: read under the model's lock; a missing key gives `def`.
std::string devmodel_get(const std::string& key, const std::string& def = "");
// Moves at every change of a setting: lets a hot path keep what it derived
// from the settings until they change.
uint64_t devmodel_generation();
void devmodel_set(const std::string& key, const std::string& value);
long devmodel_get_int(const std::string& key, long def);

// A control command: gets the words after the command name and returns
// the reply line without its newline ("ok ..." or "err ...").
using DevmodelCommand = std::function<std::string(const std::vector<std::string>& args)>;
void devmodel_add_command(const std::string& name, DevmodelCommand fn);

// Runs one control request line in process (what the socket does).
std::string devmodel_control(const std::string& line);

// Path of the control socket.
std::string devmodel_socket_path();
