#!/usr/bin/env python3
"""The module's C reads like kernel C: every header it includes is a
kernel header of the kernel-interface layer (<linux/...>, <asm/...>,
<net/...>, the compiler's <stdarg.h>) or one of its own ("kmod/..."), except in the branch of a
shared header that is compiled outside the kernel (#ifndef __KERNEL__ or
the #else of #ifdef __KERNEL__); and nothing in it names the hosted
platform, nor asks which kernel it runs on (the bridges under platform/
answer that)."""
import pathlib
import re
import sys

root = pathlib.Path(sys.argv[1])
bad = []
for f in sorted(list((root / "kmod").glob("*.c")) + list((root / "kmod").glob("*.h"))):
    stack = []  # per #if level: [kind, in #else]; kind "user", "kernel" or ""
    for n, line in enumerate(f.read_text().splitlines(), 1):
        s = line.strip()
        if re.match(r"#\s*if", s):
            kind = "user" if re.match(r"#\s*ifndef\s+__KERNEL__\b", s) else \
                   "kernel" if re.match(r"#\s*ifdef\s+__KERNEL__\b", s) else ""
            stack.append([kind, False])
            continue
        if re.match(r"#\s*el", s) and stack:
            stack[-1][1] = True
            continue
        if re.match(r"#\s*endif", s) and stack:
            stack.pop()
            continue
        outside = any((k == "user") != e and k for k, e in stack)
        m = re.match(r'#\s*include\s*([<"])([^>"]+)[>"]', s)
        if m and not outside:
            name = m.group(2)
            ok = (m.group(1) == "<" and (re.match(r"(linux|asm|net)/", name) or
                                         name == "stdarg.h")) or \
                 (m.group(1) == '"' and name.startswith("kmod/"))
            if not ok:
                bad.append(f"{f.relative_to(root)}:{n}: includes {m.group(1)}{name}")
        if re.search(r"\bLINUX_VERSION_CODE\b|\bKERNEL_VERSION\s*\(|\bkb_", line):
            bad.append(f"{f.relative_to(root)}:{n}: asks which kernel it runs on: {s}")
        if re.search(r"platform/|\bHOSTED\b|\bhosted\b|\bkh_", line):
            bad.append(f"{f.relative_to(root)}:{n}: names the hosted platform: {s}")
for b in bad:
    print(b)
sys.exit(1 if bad else 0)
