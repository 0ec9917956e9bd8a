// NMS line control and alerts: type-145 orders of the call server's network
// management (status reply, block and unblock, forced release of a port's
// call) and type-146 alerts of the DSP, sent at once or through a queue of
// ten entries that the main thread empties once a second.
//
// g_oBlkChannel belongs to the main thread (type 145, the channel teardown,
// line events, poll supervision); the maintenance thread only reads it. The
// alert queue has one producer (the DSP callback thread) and one consumer
// (the main thread): an entry's fields are written before its used flag is
// released, and read only after the flag is acquired.
#pragma once

#include <atomic>
#include <cstdint>

// Per port slot: 0 not blocked, 1 blocked with a DSP connection, 2 blocked
// and no DSP connection (no line events are sent).
extern uint8_t g_oBlkChannel[32];

constexpr int kNmsAlerts = 10;

struct NMS_ALERT {
    std::atomic<uint8_t> used;
    uint16_t kind;          // sent as its low byte
    uint8_t channel;
    uint16_t code;
};
extern NMS_ALERT g_astNmsAlert[kNmsAlerts];

void Cmd_Line_Control(uint8_t port, const uint8_t* body, int length);
void Nms_LineStatusReply(const uint8_t* body, int length);
void Nms_BlockControl(const uint8_t* body, int length);
void Nms_CtrlNoop();
void forcedCallRelease(uint8_t port);

void Send_NMS_Alert(uint8_t kind, uint8_t channel, uint16_t code);
int Queue_NMS_Alert(uint8_t kind, uint8_t channel, uint16_t code);
void Free_NMS_Alert(int index);
void Flush_NMS_Alerts();

// Asks the DSP to raise an alert; waits for its answer (maintenance thread).
void Generate_Alert(uint16_t code);
