// Country records: the tone descriptors and caller-ID parameters of each
// country the library knows (two built-in records). The gateway rewrites
// record 0's tones at run time; the library reads them without a lock and
// copies what a request needs.
#pragma once

#include <cstdint>

constexpr int VOCE_TONES = 84;
constexpr int VOCE_CADENCES = 4;

struct VOCE_Cadence {
    uint16_t wFreq1;        // Hz, at most 4000
    uint16_t wLevel1;       // at most 692
    uint16_t wFreq2;        // Hz, 0 for a single frequency
    uint16_t wLevel2;
    uint16_t wOnTime;       // ms
    uint16_t wOffTime;      // ms
};

struct VOCE_ToneDesc {
    uint8_t ucDirection;    // 0 or 1
    uint8_t ucOpt1;
    uint16_t wOpt2;
    uint8_t ucOpt3;
    uint16_t wOpt4;
    uint8_t ucMode;         // at most 3
    uint8_t ucFlag;         // at most 1
    uint8_t ucRepeat;
    uint8_t ucCadences;     // 0 to 4
    VOCE_Cadence astCadence[VOCE_CADENCES];
};


struct VOCE_CidGenParams {
    uint8_t ucMode;
    uint8_t ucFlag;
    uint8_t ucMsgLen;
    uint8_t aucMsg[257];
    // set-up item 1
    uint8_t ucI1a, ucI1b, ucI1c;
    uint16_t wI1d;
    uint8_t ucI1e;
    uint16_t wI1f;
    // item 2
    uint8_t ucI2a, ucI2b, ucI2c;
    uint16_t wI2d;
    // item 3
    uint16_t wI3a, wI3b;
    uint8_t ucI3c;
    uint16_t wI3d, wI3e;
    // item 4
    uint8_t ucI4a, ucI4b, ucI4c;
    uint16_t wI4d;
    uint8_t ucI4e, ucI4f;
    uint16_t wI4g;
    uint32_t uAlertTone;    // non-zero adds the alerting tone (tone 25)
    uint8_t ucAlertParam;
    VOCE_ToneDesc* pstAlertTone;    // request copies only
};

struct VOCE_CidDetParams {
    uint8_t ucI1a, ucI1b;
    uint8_t ucI2a;
    uint16_t wI2b, wI2c;
    uint16_t wI3a, wI3b;
    uint16_t wI4a;
    uint8_t ucI5a, ucI5b, ucI5c;
    uint16_t wI5d;
    uint8_t ucI6a;
    uint8_t ucDetMode;
};

struct VOCE_CountryRecord {
    VOCE_ToneDesc astTone[VOCE_TONES];  // indexed by tone id
    VOCE_CidGenParams stCidGen;
    VOCE_CidDetParams stCidDet;
};

extern VOCE_CountryRecord g_VoceCountryTable[2];
