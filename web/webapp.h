// The web application behind the HTTP server: substitution of page
// markers, posted forms (settings, the web password and its login, boot
// environment addresses, reset, the fault-log view) and the default
// upload callback.
//
// The web password is kept as a salted PBKDF2-SHA256 hash under "$PWHASH"
// ("<iterations>:<salt hex>:<hash hex>"); "$PWVAL" then holds "PBKDF2".
// A numeric "$PWVAL" (the CRC-16 of an older password) is still accepted
// and is replaced by the hash at its first successful login. Whether
// "$PWVAL" exists switches the login on and off.
#pragma once

#include "web/http.h"

#include <cstdint>
#include <string>

constexpr const char* WEB_PW_KEY = "$PWVAL";
constexpr const char* WEB_PW_HASH_KEY = "$PWHASH";
constexpr const char* WEB_PW_HASHED = "PBKDF2";

// 1 when a web password is set ("$PWVAL" exists).
bool WebPasswordIsSet();
// Stores a new password (hash and marker); 0, or -1 when it cannot.
int WebPasswordSet(const char* pw);
// 1 when pw is the web password, 0 when not, -1 when none is set.
int WebPasswordCheck(const char* pw);

// Failed logins are slowed per source address: after a failure the next
// try from that address is refused for a delay that doubles with each
// failure (1 s up to 60 s); a success clears it.
bool WebLoginAllowed(uint32_t addr, uint32_t now);
void WebLoginFailed(uint32_t addr, uint32_t now);
void WebLoginSucceeded(uint32_t addr);
void WebLoginReset();

// Configuration keys whose values are never shown or printed.
bool WebIsSecretName(const char* name);
// A redirect target: a plain page name (letters, digits, "._-", no "..",
// at most 199 characters).
bool WebIsPlainPageName(const char* name);
// 1 for a dotted IPv4 address (four decimal numbers 0-255).
bool WebIsDottedIpv4(const char* text);

// The log template filled by our own expander: the first integer
// conversion takes count, the next up to three "%s" the check texts; "%%"
// is one "%"; anything else is copied as it stands.
std::string WebFormatLogTemplate(const char* tmpl, int count, const char* const texts[3]);

// Removes and creates "/home/http/logview.tmp" (mode 0644); its
// descriptor, or a negative result.
int WebCreateLogFile();

// The largest upload the board can hold: the size of its flash, found
// from the boot-environment device (a sector-size request past the end
// fails); 16 MiB when the device cannot be asked.
uint32_t WebUploadLimit();

int WebLogView(HttpSocket* s, HttpPostVars* vars);
void Http_Reset_Log(char* buf, int options, int fd);
