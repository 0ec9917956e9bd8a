"""Channel and device commands of the library's request engine and its
connections: the DSP keeps what each one set on its channel (voice
operation and RTP header, voice and fax options, loopbacks) so tests can
read it back with the "state" control command. Every one is answered with
status 0, as the default rule does; unknown channels keep nothing.

dspsim calls register(handles) once at start-up.
"""


def _set(m, chan, **fields):
    ch = m.channels.get(chan)
    if ch is not None:
        ch.update(fields)


def register(handles):
    @handles(6, 0x010A)
    def device_010a(m, cmd, chan):
        m.device["cmd010A"] = cmd.word(1)
        return 0, []

    @handles(6, 0x0013)
    def device_0013(m, cmd, chan):
        m.device["cmd0013"] = cmd.word(1)
        return 0, []

    @handles(2, 0x8000)
    def voice_operation(m, cmd, chan):
        mode = cmd.word(1)
        if mode == 1:
            # Words 2..7 read as bytes are the RTP header the DSP sends.
            hdr = b"".join(cmd.word(n).to_bytes(2, "little") for n in range(2, 8))
            _set(m, chan, voice=mode, rtp={"version": hdr[0] >> 6, "cc": hdr[0] & 15,
                                           "pt": hdr[1] & 0x7F,
                                           "ssrc": int.from_bytes(hdr[8:12], "big")})
        else:
            _set(m, chan, voice=mode)
        return 0, []

    @handles(2, 0x8001)
    def voice_options(m, cmd, chan):
        # Bit 3 of word 1: the channel's voice path is held off.
        _set(m, chan, vceopt=cmd.word(1), held=bool(cmd.word(1) & 0x08))
        return 0, []

    @handles(2, 0x8003)
    def fax_options(m, cmd, chan):
        _set(m, chan, faxopt=[cmd.word(1), cmd.word(3)])
        return 0, []

    @handles(2, 0x8026)
    def fax_level(m, cmd, chan):
        _set(m, chan, faxlevel=cmd.word(1))
        return 0, []

    @handles(2, 0x8012)
    def loopback(m, cmd, chan):
        _set(m, chan, loopback=[cmd.word(1), cmd.word(2)])
        return 0, []

    @handles(2, 0x9201)
    def loopback_prepare(m, cmd, chan):
        _set(m, chan, loop_prepared=True)
        return 0, []

    @handles(2, 0x9200)
    def loopback_connect(m, cmd, chan):
        _set(m, chan, loop_timeslot=cmd.word(1))
        return 0, []
