#!/usr/bin/env python3
"""Writes samples/sample.log: three working days of a small office PC."""
import random
import sys

random.seed(7)
out = bytearray()


def record(kind, t, date, keys, text=None):
    h, m, s = t // 3600, t // 60 % 60, t % 60
    y, mo, d = date
    time_field = (kind & 0xFE) << 16 | h << 12 | m << 6 | s
    date_field = (y - 1980) << 10 | mo << 5 | d
    out.extend(time_field.to_bytes(3, "big") + date_field.to_bytes(2, "big") +
               keys.to_bytes(3, "little"))
    if text is not None:
        out.append(len(text))
        out.extend(text.encode("ascii"))


programs = ["WP.EXE", "LEDGER.EXE", "SORT.EXE", "DBASE.EXE", "LOTUS.COM",
            "EDLIN.COM", "FORMAT.COM"]
users = ["OPS/BUDGET", "OPS/PAYROLL", "SALES/NORTH", "ADMIN"]
for day in (14, 15, 16):
    date = (1988, 3, day)
    t = 8 * 3600 + random.randint(0, 1800)
    record(0x00, t, date, random.randint(0, 40), "START")
    for user in random.sample(users, 2):
        t += random.randint(30, 300)
        record(0x04, t, date, random.randint(0, 50), user)
        for _ in range(random.randint(2, 4)):
            t += random.randint(10, 120)
            record(0x10, t, date, random.randint(0, 30), random.choice(programs))
            t += random.randint(300, 5400)
            kind = 0x2E if random.random() < 0.15 else 0x20
            record(kind, t, date, random.randint(50, 20000))
# The next morning's start closes the last interval of the 16th.
record(0x00, 8 * 3600, (1988, 3, 17), random.randint(0, 40), "START")
sys.stdout.buffer.write(out)
