#!/usr/bin/env python3
"""Writes samples/office/*.LOG: ten weeks of the four PCs of a small office.

The same bytes on every run (fixed seed, no clock). Working days only, a
lunch break (the PC is left at the DOS prompt and a new S record opens the
afternoon), several accounts per PC, some Control-C, long path names and an
account name with a code-page 437 byte (9Ah is U with diaeresis there).

The fourth PC, in the stores, is mostly used under STORES, but now and then
someone there logs in as MANAGER (a password passed on), often while the
manager works under it at MANAGER.LOG: `tavixrpt --report overlaps` has a
shared account to show. It is written after the other three from the same
random numbers, so that theirs stay as they were.

Usage: python3 samples/make_office.py [OUTPUT_FOLDER]   (default samples/office)
"""
import datetime
import os
import random
import sys

FIRST_DAY = datetime.date(1989, 2, 1)
LAST_DAY = datetime.date(1989, 4, 14)
HOLIDAYS = {datetime.date(1989, 3, 24), datetime.date(1989, 3, 27)}  # Easter

# program: (keystrokes per hour low, high, run minutes low, high)
PROGRAMS = {
    "WP.EXE": (2500, 6000, 15, 90),
    "C:\\WP51\\WP.EXE": (2500, 6000, 15, 90),
    "LOTUS.COM": (900, 2600, 10, 75),
    "DBASE.EXE": (1200, 3000, 10, 60),
    "C:\\ACCOUNTS\\PAYROLL\\PAYRUN.EXE": (600, 1500, 20, 70),
    "C:\\ACCOUNTS\\PAYROLL\\PRINTCHK.EXE": (20, 120, 5, 25),
    "LEDGER.EXE": (1000, 2200, 15, 80),
    "LIST.COM": (80, 400, 2, 15),
    "PKZIP.EXE": (5, 30, 2, 10),
    "TELIX.EXE": (150, 700, 5, 30),
    "MAILMRG.EXE": (300, 900, 5, 20),
    "CHKDSK.COM": (0, 10, 1, 3),
    "C:\\STOCK\\STOCKTAK.EXE": (400, 1400, 15, 60),
}

# Each PC: its log's name, its accounts with the programs they use (weights)
# and how often each account takes its turn at the PC.
PCS = [
    ("RECEPT.LOG", [
        ("RECEPTION", {"WP.EXE": 6, "MAILMRG.EXE": 2, "LIST.COM": 2, "TELIX.EXE": 2}, 3),
        ("SALES/NORTH", {"LOTUS.COM": 4, "WP.EXE": 2, "DBASE.EXE": 2}, 2),
    ]),
    ("ACCOUNTS.LOG", [
        ("ACCOUNTS/PAYROLL", {"C:\\ACCOUNTS\\PAYROLL\\PAYRUN.EXE": 4,
                              "C:\\ACCOUNTS\\PAYROLL\\PRINTCHK.EXE": 2, "LOTUS.COM": 2}, 2),
        ("ACCOUNTS/LEDGER", {"LEDGER.EXE": 5, "LOTUS.COM": 3, "LIST.COM": 1}, 3),
        (b"M\x9aLLER", {"LEDGER.EXE": 2, "DBASE.EXE": 3, "WP.EXE": 1}, 2),
    ]),
    ("MANAGER.LOG", [
        ("MANAGER", {"C:\\WP51\\WP.EXE": 4, "LOTUS.COM": 4, "TELIX.EXE": 1, "LIST.COM": 1}, 4),
        ("SALES/EXPORT/SCANDINAVIA", {"DBASE.EXE": 3, "LOTUS.COM": 2, "MAILMRG.EXE": 2}, 2),
        ("ADMIN", {"PKZIP.EXE": 3, "CHKDSK.COM": 2, "LIST.COM": 1}, 1),
    ]),
    ("STORES.LOG", [
        ("STORES", {"C:\\STOCK\\STOCKTAK.EXE": 4, "DBASE.EXE": 2, "LIST.COM": 1}, 14),
        ("MANAGER", {"LOTUS.COM": 3, "C:\\WP51\\WP.EXE": 1}, 1),
    ]),
]


class Log:
    def __init__(self):
        self.out = bytearray()

    def record(self, kind, t, date, keys, text=None):
        h, m, s = t // 3600, t // 60 % 60, t % 60
        time_field = (kind & 0xFE) << 16 | h << 12 | m << 6 | s
        date_field = (date.year - 1980) << 10 | date.month << 5 | date.day
        self.out += time_field.to_bytes(3, "big") + date_field.to_bytes(2, "big")
        self.out += min(keys, 0xFFFFFF).to_bytes(3, "little")
        if text is not None:
            raw = text if isinstance(text, bytes) else text.encode("ascii")
            self.out.append(len(raw))
            self.out += raw


def pick(rng, weights):
    names = list(weights)
    return rng.choices(names, [weights[n] for n in names])[0]


def work_session(rng, log, date, t, end, accounts):
    """Accounts take turns at the PC from t until about end; returns the time."""
    while t < end - 600:
        account, programs, _ = rng.choices(accounts, [a[2] for a in accounts])[0]
        t += rng.randint(20, 240)
        log.record(0x04, t, date, rng.randint(0, 40), account)
        for _ in range(rng.randint(1, 4)):
            if t >= end - 300:
                break
            program = pick(rng, programs)
            low_rate, high_rate, low_min, high_min = PROGRAMS[program]
            t += rng.randint(10, 180)  # at the DOS prompt, typing the command
            log.record(0x10, t, date, rng.randint(4, 40), program)
            seconds = min(rng.randint(low_min * 60, high_min * 60), max(60, end - t))
            t += seconds
            keys = int(seconds / 3600 * rng.randint(low_rate, high_rate))
            control_c = rng.random() < 0.04
            log.record(0x2E if control_c else 0x20, t, date, keys)
    return t


def write_pc(rng, accounts):
    log = Log()
    day = FIRST_DAY
    while day <= LAST_DAY:
        working = day.weekday() < 5 and day not in HOLIDAYS
        # Now and then nobody uses the PC, or a Saturday morning is worked.
        used = rng.random() < 0.93 if working else (day.weekday() == 5 and rng.random() < 0.1)
        if used:
            start = 8 * 3600 + rng.randint(0, 50 * 60)
            log.record(0x00, start, day, rng.randint(0, 20), "START")
            if working:
                lunch = 12 * 3600 + rng.randint(0, 40 * 60)
                t = work_session(rng, log, day, start, lunch, accounts)
                after = max(t + 600, 13 * 3600 + rng.randint(0, 30 * 60))
                log.record(0x00, after, day, rng.randint(0, 20), "START")
                work_session(rng, log, day, after, 16 * 3600 + rng.randint(0, 100 * 60), accounts)
            else:
                work_session(rng, log, day, start, 11 * 3600, accounts)
        day += datetime.timedelta(days=1)
    # The morning after the last day closes its last interval.
    log.record(0x00, 8 * 3600, LAST_DAY + datetime.timedelta(days=3), 0, "START")
    return bytes(log.out)


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "office")
    os.makedirs(folder, exist_ok=True)
    rng = random.Random(1989)
    for name, accounts in PCS:
        with open(os.path.join(folder, name), "wb") as f:
            f.write(write_pc(rng, accounts))


if __name__ == "__main__":
    main()
