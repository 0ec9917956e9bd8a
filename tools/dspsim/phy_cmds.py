"""The gateway's PHY register write (class 6, function code 0x0040): after
the header's zero word, the data words {0, phy, register, value, 0}. The
value is kept where the PHY read (0x9331) and the "phy" control keep
theirs, so a later read of that register answers it.

dspsim calls register(handles) once at start-up.
"""


def register(handles):
    @handles(6, 0x0040)
    def phy_write(m, cmd, chan):
        m.phy[(cmd.word(2) & 31, cmd.word(3) & 31)] = cmd.word(4) & 0xFFFF
        return 0, []
