// CSLNK element walks, bounds checks and text conversions: no state, no
// other layer (the fuzz target builds this file alone).
#include "gateway/cslnk.h"

#include <cstring>

// Elements whose value is key material: never shown in a trace.
bool Cslnk_SecretElement(uint8_t code)
{
    return code == CSLNK_IE_SHARED_KEY || code == CSLNK_IE_LOGIN_USER_AUTHPWD;
}


// Marks the value bytes of secret elements in `mask` (one byte per body
// byte). The walk stops at the first element that does not fit.
void Cslnk_MarkSecrets(const uint8_t* body, size_t len, uint8_t* mask)
{
    size_t off = 0;
    while (off < len) {
        uint8_t code = body[off];
        if (code >= 0x80) {
            off += 1;
            continue;
        }
        if (off + 2 > len)
            return;
        size_t l = body[off + 1];
        if (off + 2 + l > len)
            l = len - off - 2;
        if (Cslnk_SecretElement(code))
            std::memset(mask + off + 2, 1, l);
        off += 2 + l;
    }
}

bool Cslnk_FixedBody(uint8_t type)
{
    switch (type) {
    case CSLNK_MSG_STATUS: case CSLNK_MSG_BLINK: case CSLNK_MSG_POLLING:
    case CSLNK_MSG_OFFHOOK: case CSLNK_MSG_FLASH: case CSLNK_MSG_DIGIT:
        return true;
    default:
        return false;
    }
}

bool Cslnk_ElementsFit(const uint8_t* body, size_t len, bool lengthForAll)
{
    size_t off = 0;
    while (off < len) {
        if (body[off] >= 0x80 && !lengthForAll) {
            off += 1;
            continue;
        }
        if (off + 2 > len || off + 2 + body[off + 1] > len)
            return false;
        off += 2 + body[off + 1];
    }
    return true;
}

int Cslnk_CheckMsg(const uint8_t* msg, size_t len, CslnkView* out)
{
    if (!msg || len < CSLNK_HDR_LEN)
        return -1;
    uint16_t n = static_cast<uint16_t>(msg[7] << 8 | msg[8]);
    if (n > len - CSLNK_HDR_LEN)
        return -2;
    uint8_t type = msg[6];
    // The acknowledgement's parser steps over every code by its length
    // byte; the others' element lookup takes codes of 0x80 and above as one
    // byte. Each is checked the way it is read.
    if (!Cslnk_FixedBody(type) && !Cslnk_ElementsFit(msg + CSLNK_HDR_LEN, n, type == CSLNK_MSG_REGISTER))
        return -3;
    out->msg = msg;
    out->body = msg + CSLNK_HDR_LEN;
    out->bodyLen = n;
    out->type = type;
    return 0;
}

const uint8_t* Find_CSLNK_IE(const uint8_t* body, uint8_t code, int length)
{
    if (!body || length <= 0)
        return nullptr;
    size_t len = static_cast<size_t>(length), off = 0;
    while (off < len) {
        uint8_t c = body[off];
        if (c >= 0x80) {
            if (c == code)
                return body + off;
            off += 1;
            continue;
        }
        if (off + 2 > len || off + 2 + body[off + 1] > len)
            return nullptr;
        if (c == code)
            return body + off;
        off += 2 + body[off + 1];
    }
    return nullptr;
}

int Skip_CSLNK_IE(const uint8_t* body, uint8_t code, int length)
{
    const uint8_t* ie = Find_CSLNK_IE(body, code, length);
    if (!ie)
        return 0;
    int off = static_cast<int>(ie - body);
    return code >= 0x80 ? off + 1 : off + 2 + ie[1];
}

int HexStr2Bytes(const char* text, uint8_t* out, int count)
{
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    if (!text || !out || count <= 0)
        return 0;
    int written = 0, i = 0;
    if (count % 2) {
        int v = nibble(text[0]);
        if (v < 0)
            return 0;
        out[written++] = static_cast<uint8_t>(v);
        i = 1;
    }
    for (; i + 1 < count; i += 2) {
        int hi = nibble(text[i]);
        if (hi < 0)
            break;
        int lo = nibble(text[i + 1]);
        if (lo < 0)
            break;
        out[written++] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return written;
}

void MacStr2Bytes(uint8_t* out, const char* text)
{
    auto nibble = [](unsigned char c) -> int {
        if (c > 0x60)
            return c - 'a' + 10;
        if (c > 0x40)
            return c - 'A' + 10;
        return c - '0';
    };
    for (int i = 0; i < 6; ++i) {
        unsigned char hi = static_cast<unsigned char>(text[2 * i]);
        unsigned char lo = hi ? static_cast<unsigned char>(text[2 * i + 1]) : 0;
        out[i] = static_cast<uint8_t>((nibble(hi) << 4 | (nibble(lo) & 0xF)) & 0xFF);
        if (!hi || !lo) {
            for (int k = i + 1; k < 6; ++k)
                out[k] = 0;
            return;
        }
    }
}

bool Cslnk_NextElement(const uint8_t* body, size_t len, size_t* off, const uint8_t** ie)
{
    size_t o = *off;
    if (o + 2 > len || o + 2 + body[o + 1] > len)
        return false;
    *ie = body + o;
    *off = o + 2 + body[o + 1];
    return true;
}
