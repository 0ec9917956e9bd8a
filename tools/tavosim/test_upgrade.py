"""The type-8 upgrade order's body, element by element."""
import unittest

import upgrade


class Body(unittest.TestCase):
    def test_elements(self):
        cases = [
            (dict(server="10.20.0.1", file="fw.rom", method="tftp", mode="fixed"),
             "01040a140001" "0206" + b"fw.rom".hex() + "030101" "040101"),
            (dict(method="ftp", mode="pasv"), "030101" "040102"),
            (dict(method="ftp", mode="none"), "030100" "040102"),
            (dict(), ""),
        ]
        for kw, want in cases:
            self.assertEqual(upgrade.body(**kw).hex(), want, kw)

    def test_send_line(self):
        import io
        import contextlib
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            upgrade.main(["send", "10.20.0.2", "--method", "tftp"])
        self.assertEqual(out.getvalue(), "send 10.20.0.2 8 040101\n")


if __name__ == "__main__":
    unittest.main()
