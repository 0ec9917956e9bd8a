// libFuzzer target for the received-message checks and element walks.
//
// Every walk the dispatcher and the handlers rely on must stay inside the
// message whatever the bytes: AddressSanitizer reports any read past the
// copy made here, which is exactly as long as the input.
#include "gateway/cslnk.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> msg(data, data + size);
    CslnkView v;
    if (Cslnk_CheckMsg(msg.data(), msg.size(), &v) != 0)
        return 0;
    if (v.body + v.bodyLen > msg.data() + msg.size())
        std::abort();
    int n = v.bodyLen;
    for (int code = 0; code < 256; ++code) {
        const uint8_t* ie = Find_CSLNK_IE(v.body, static_cast<uint8_t>(code), n);
        if (!ie)
            continue;
        if (code < 0x80) {
            // A found element's value lies wholly inside the body.
            if (ie + 2 + ie[1] > v.body + n)
                std::abort();
            volatile uint8_t last = ie[1] ? ie[2 + ie[1] - 1] : 0;
            (void)last;
        }
        int skip = Skip_CSLNK_IE(v.body, static_cast<uint8_t>(code), n);
        if (skip <= 0 || skip > n)
            std::abort();
    }
    std::vector<uint8_t> mask(v.bodyLen);
    Cslnk_MarkSecrets(v.body, v.bodyLen, mask.data());
    if (const uint8_t* key = Find_CSLNK_IE(v.body, CSLNK_IE_SHARED_KEY, n)) {
        size_t at = static_cast<size_t>(key - v.body) + 2;
        for (size_t i = 0; i < key[1]; ++i)
            if (!mask[at + i])
                std::abort();   // a key byte left visible
    }
    // The acknowledgement's walk and the sub-element walk inside each 7f.
    size_t off = 0;
    const uint8_t* ie;
    while (Cslnk_NextElement(v.body, v.bodyLen, &off, &ie)) {
        if (off > v.bodyLen)
            std::abort();
        if (ie[0] == CSLNK_IE_SUB_IE) {
            size_t sub = 0;
            const uint8_t* si;
            while (Cslnk_NextElement(ie + 2, ie[1], &sub, &si))
                if (si + 2 + si[1] > ie + 2 + ie[1])
                    std::abort();
        }
    }
    char text[64] = {};
    size_t t = std::min<size_t>(v.bodyLen, sizeof text - 1);
    std::memcpy(text, v.body, t);
    uint8_t out[64];
    HexStr2Bytes(text, out, static_cast<int>(std::min<size_t>(t, 2 * sizeof out)));
    if (t >= 12)
        MacStr2Bytes(out, text);
    return 0;
}
