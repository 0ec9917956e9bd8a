"""Tone, caller-ID and TDM bus commands. Tones started and stopped are
kept per channel; a caller-ID message (0x8039 or 0x803B) is followed, after
its reply, by the caller-ID complete event 0x803D (status word 0) unless
the "cidevent off" control holds it back; the TDM bus set-up is kept on
the device.

dspsim calls register(handles) once at start-up; CONTROLS adds control
commands.
"""


def _set(m, chan, **fields):
    ch = m.channels.get(chan)
    if ch is not None:
        ch.update(fields)
    return ch


def cidevent(m, args):
    if not args or args[0] not in ("on", "off"):
        return {"ok": False, "error": "cidevent on|off"}
    m.device["cid_hold"] = args[0] == "off"
    return {"ok": True}


CONTROLS = {"cidevent": cidevent}


def register(handles):
    @handles(2, 0x8009)
    def tone_start(m, cmd, chan):
        n = max(0, (cmd.length - 24) // 16)
        steps = [cmd.words[9 + 8 * k:15 + 8 * k] for k in range(n)]
        _set(m, chan, tone={"word": cmd.word(1), "steps": steps})
        return 0, []

    @handles(2, 0x8014)
    def tone_stop(m, cmd, chan):
        _set(m, chan, tone=None, tone_stop=cmd.word(1))
        return 0, []

    @handles(2, 0x803A)
    def cid_setup(m, cmd, chan):
        _set(m, chan, cid_setup=cmd.length)
        return 0, []

    @handles(2, 0x8039, 0x803B)
    def cid_message(m, cmd, chan):
        ch = _set(m, chan, cid_length=cmd.length)
        if ch is not None and not m.device.get("cid_hold"):
            m.__dict__.setdefault("followups", []).append((chan, 2, 0x803D, [0, 0]))
        return 0, []

    @handles(2, 0x803C)
    def cid_stop(m, cmd, chan):
        _set(m, chan, cid_stopped=True)
        return 0, []

    @handles(2, 0x80B1)
    def cid_detect_switch(m, cmd, chan):
        _set(m, chan, cid_detect=cmd.word(1))
        return 0, []

    @handles(2, 0x80AE)
    def cid_detect_params(m, cmd, chan):
        _set(m, chan, cid_detect_params=cmd.length)
        return 0, []

    @handles(6, 0x0417)
    def tdm_mode(m, cmd, chan):
        m.device["tdm"] = {"mode": cmd.word(1), "count": None, "buses": []}
        return 0, []

    @handles(6, 0x0405)
    def tdm_count(m, cmd, chan):
        m.device.setdefault("tdm", {"buses": []})["count"] = cmd.word(1)
        return 0, []

    @handles(6, 0x0407)
    def tdm_bus(m, cmd, chan):
        m.device.setdefault("tdm", {"buses": []})["buses"].append(cmd.words[1:5])
        return 0, []
