"""The gateway's PHY register write (class 6, function code 0x0040): words
{0, phy, register, value, 0}. The value is kept where the PHY read (0x9331)
and the "phy" control keep theirs, so a read after a write answers it.

dspsim calls register(handles) once at start-up.
"""


def register(handles):
    @handles(6, 0x0040)
    def phy_write(m, cmd, chan):
        m.phy[(cmd.word(1) & 31, cmd.word(2) & 31)] = cmd.word(3) & 0xFFFF
        return 0, []
