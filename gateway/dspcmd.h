// The gateway's own synchronous DSP command channel, beside the DSP
// library: DTL_SendCmdWait writes one device-level command with DTL_Write
// and waits up to 2000 ms for its reply, which DTL_CB (on the library's
// receive thread) copies into the sender's buffer. On it sit the DSP
// version query and check, PHY register access, PHY auto-negotiation and
// the DSP's Ethernet statistics; and the DSP fault mode.
//
// DTL_SendCmdWait blocks its caller and must never run on the DSP receive
// thread. g_pDspCmdTree is the only state shared with DTL_CB; one lock
// covers a delivery's look-up, copy and post and a sender's removal.
#pragma once

#include <atomic>
#include <cstdint>

struct DTL_Msg;
struct UT_AVLTree;
struct UT_Sem;

constexpr int kDspCmdArea = 1500;           // bytes of a command or reply
constexpr int kDspCmdTimeoutMs = 2000;

struct DSP_CMD_WAIT {
    UT_Sem* pSem;                           // posted when the reply is in pReply
    uint8_t ucSeq, ucType, ucClass;
    uint16_t wFcode;
    uint8_t* pReply;                        // the sender's command area
};

extern UT_AVLTree* g_pDspCmdTree;           // created by the DSP bring-up
extern std::atomic<uint8_t> g_oDspCmdSeq;   // next sequence index

// Lines 2 to 4 of the DSP's version text.
extern char g_acSpuVersion[32];
extern char g_acSpuVersionLine3[32];
extern char g_acSpuVersionLine4[32];

int32_t DTL_SendCmdWait(uint32_t dev, uint8_t cls, uint8_t type, uint16_t channel, uint16_t fcode,
                        const uint16_t* data, uint16_t n, void* out);

int32_t Vsp_QuerySpuVersion(char* text);    // text: at least 64 bytes
uint32_t Vsp_CheckSpuVersion(char* copy);   // copy: null or at least 64 bytes
uint16_t Vsp_PhyRead(uint8_t phy, uint8_t reg);
int32_t Vsp_PhyWrite(uint8_t phy, uint8_t reg, uint16_t value);
uint16_t phy_read(uint32_t port, uint8_t reg);
int32_t phy_write(uint32_t port, uint8_t reg, uint16_t value);
int32_t phy_autoneg(uint32_t port, uint32_t* fullDuplex, uint32_t* speed100);
int32_t Vsp_GetEthStats(uint8_t mode, uint32_t* words);    // words: 50
int32_t Vsp_PrintEthStats(uint8_t mode);
[[noreturn]] void DspFaultMode();

uint32_t GetMsec();
uint32_t DiffMsec(uint32_t a, uint32_t b, uint32_t wrap);
int GetFifoWord(const uint8_t* reply, int k, uint16_t* out);
int SemWaitMs(UT_Sem* sem, int32_t ms);
int GetToken(const char* text, char sep, int k, char* out, int outSize);

// The device write every command goes through (DTL_Write); tests put a
// stand-in for the DSP here.
using DspWriteFn = int32_t (*)(uint32_t dev, DTL_Msg* msg);
extern DspWriteFn g_pfnDspWrite;
