// The application hooks the library calls (the gateway's in gwapp), and
// the recording callbacks of the library tests.
#include <cstring>

#include "VOCE/common/voce/tests/voce_fixture.h"

namespace vt {

Seen& seen() {
  static Seen s;
  return s;
}

static void record(uint32_t type, void* data, const char* who) {
  Seen::Event e{type, who, {}};
  if (data) {
    const size_t n = type == eVOCE_FAX_SWITCH_CMPLT_EVENT ? sizeof(VOCE_FaxSwitchEvent)
                                                          : sizeof(VOCE_EventData);
    std::memcpy(&e.data, data, n);
  }
  std::lock_guard<std::mutex> g(seen().m);
  seen().events.push_back(e);
}

void conn_event_cb(uint32_t type, void* data) { record(type, data, "conn"); }
void dev_event_cb(uint32_t type, void* data) { record(type, data, "dev"); }
void global_event_cb(uint32_t type, void* data) { record(type, data, "global"); }

void req_done_cb(uint32_t id, uint8_t, VOCE_Status st, void* data, uint32_t len, uint32_t req_id) {
  Seen::Done d{id, st, req_id, {}};
  if (data) d.data.assign(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + len);
  std::lock_guard<std::mutex> g(seen().m);
  seen().done.push_back(std::move(d));
}

}  // namespace vt

void DTL_CB(uint32_t, DTL_Msg* m) {
  std::vector<uint8_t> c;
  if (m && m->pFifo) c.assign(m->pFifo, m->pFifo + std::min<uint32_t>(m->uFifoLength, 16));
  std::lock_guard<std::mutex> g(vt::seen().m);
  vt::seen().dtl_cb.push_back(std::move(c));
}

int MDIO_AutoDetect(uint8_t up) {
  std::lock_guard<std::mutex> g(vt::seen().m);
  vt::seen().mdio.push_back(up);
  return 0;
}
