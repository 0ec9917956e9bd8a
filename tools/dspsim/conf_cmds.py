"""Conference commands. The DSP keeps its rooms by conference index
(below 64) and their participants, each a channel of its own:

  0x9310 create {flags}            -> new index in word 2
  0x9316 options {index, present, ten words}
  0x9311 destroy {index}
  0x9312 add {kind, timeslot, index} -> new channel id in word 2
  0x9313 remove {channel, index}   -> the removed channel id in word 2
  0x9314 mute {channel, index, value}
  0x9315 hold {channel, index, state, source}

An unknown index or participant is refused with status 0x22. The
"removeecho <id>" control makes the next removal answer with that id
instead of the removed one.

dspsim calls register(handles) once at start-up; CONTROLS adds control
commands.
"""

BAD = 0x22


def removeecho(m, args):
    if len(args) != 1:
        return {"ok": False, "error": "removeecho <id>"}
    m.device["remove_echo"] = int(args[0], 0) & 0xFFFF
    return {"ok": True}


CONTROLS = {"removeecho": removeecho}


def register(handles):
    @handles(6, 0x9310)
    def create(m, cmd, chan):
        for i in range(64):
            if i not in m.confs:
                m.confs[i] = {"flags": cmd.word(1), "parts": [], "options": None}
                return 0, [i]
        return 0x21, [0]

    @handles(6, 0x9316)
    def options(m, cmd, chan):
        c = m.confs.get(cmd.word(1))
        if c is None:
            return BAD, []
        c["options"] = cmd.words[2:13]
        return 0, []

    @handles(6, 0x9311)
    def destroy(m, cmd, chan):
        c = m.confs.pop(cmd.word(1), None)
        if c is None:
            return BAD, []
        for p in c["parts"]:
            m.channels.pop(p, None)
        return 0, []

    @handles(6, 0x9312)
    def add(m, cmd, chan):
        index = cmd.word(3)
        c = m.confs.get(index)
        if c is None or cmd.word(1) > 1:
            return BAD, [0]
        cid = m.new_channel({"type": 2, "timeslot": cmd.word(2), "conf": index,
                             "kind": cmd.word(1)})
        if cid is None:
            return 0x20, [0]
        c["parts"].append(cid)
        return 0, [cid]

    @handles(6, 0x9313)
    def remove(m, cmd, chan):
        cid, index = cmd.word(1), cmd.word(2)
        c = m.confs.get(index)
        if c is None or cid not in c["parts"]:
            return BAD, [cid]
        c["parts"].remove(cid)
        m.channels.pop(cid, None)
        return 0, [m.device.pop("remove_echo", cid)]

    @handles(6, 0x9314, 0x9315)
    def mute_hold(m, cmd, chan):
        cid, index = cmd.word(1), cmd.word(2)
        c = m.confs.get(index)
        if c is None or cid not in c["parts"]:
            return BAD, []
        ch = m.channels[cid]
        if cmd.fcode == 0x9314:
            ch["mute"] = cmd.word(3)
        else:
            ch["hold"] = [cmd.word(3), cmd.word(4)]
        return 0, []

    @handles(2, 0x80D1)
    def part_options(m, cmd, chan):
        ch = m.channels.get(chan)
        if ch is not None:
            ch["partopt"] = cmd.words[1:8]
        return 0, []
