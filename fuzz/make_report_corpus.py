#!/usr/bin/env python3
"""Writes the seed corpus of report_fuzzer (fuzz/corpus-report_fuzzer): small
logs of the shapes a report must survive, each behind one byte of switches
(see fuzz/report_fuzzer.cc). The dumper's seeds in fuzz/corpus are used as
well; these add hostile texts, forged lines, wide figures and selections.
The files found-* beside them are not written here: they are inputs the
fuzzer once failed on, kept so that every run tries them again.

    python3 fuzz/make_report_corpus.py [FOLDER]
"""
import os
import sys

KINDS = {"S": 0x00, "I": 0x04, "P": 0x10, "D": 0x20, "C": 0x2E}


def record(kind, date, hms, keys=0, text=b""):
    """One record: kind S, I, P, D or C (D with Control-C)."""
    y, mo, d = date
    h, mi, s = hms
    t = (KINDS[kind] << 16) | (h << 12) | (mi << 6) | s
    dd = ((y - 1980) << 10) | (mo << 5) | d
    out = bytes([t >> 16 & 0xFF, t >> 8 & 0xFF, t & 0xFF, dd >> 8, dd & 0xFF,
                 keys & 0xFF, keys >> 8 & 0xFF, keys >> 16 & 0xFF])
    if kind in "SIP":
        out += bytes([len(text)]) + text
    return out


DAY = (1988, 3, 14)
NEXT = (1988, 3, 15)


def day_log(account, programs, day=DAY, start=8):
    """S, I, then P/D pairs, each program an hour."""
    out = record("S", day, (start, 0, 0), 3, b"START")
    out += record("I", day, (start, 1, 0), 5, account)
    h = start
    for i, p in enumerate(programs):
        out += record("P", day, (h, 5, 0), 7, p)
        h += 1
        out += record("C" if i % 2 else "D", day, (h, 0, 0), 1000 + 17 * i)
    return out


def seeds():
    yield "sample_like", day_log(b"OPS/BUDGET", [b"LEDGER.EXE", b"SORT.EXE"]) + \
        day_log(b"ADMIN", [b"WP.EXE", b"DBASE.EXE"], NEXT)
    # Forged dump lines: LF and CR LF inside texts.
    yield "forged_lf", day_log(b"EVIL\r\n1990 05 07  09 00 I>  9999 99.00000 FAKE",
                               [b"A.EXE\n1988 03 14  09 00 P>  1 1.00000 B.EXE"])
    yield "lone_cr", day_log(b"CR\rONLY", [b"X\r", b"\r\n", b"\n"])
    # Terminal escapes, C1, NUL, DEL, code-page letters.
    yield "escapes", day_log(b"\x1b]0;owned\x07\x1b[2J", [b"\x9b31m\x85\x00\x7f.EXE", b"M\x81LLER"])
    yield "codepage", day_log(b"M\x81LLER\xe1\xff", [b"\xb0\xb1\xb2\xdb.COM", b"\xf0\xfe"])
    # Markup and csv/json metacharacters in names.
    yield "markup", day_log(b'<script>alert(1)</script>&amp;"\'', [b'a,b"c.EXE', b"</td><td>"])
    yield "json", day_log(b'{"rows":[1]}\\u0000', [b"\\\"\\n.EXE", b"\t,\t"])
    # Long names that end alike, and case that differs.
    yield "long_names", day_log(b"ACCOUNTS/PAYROLL/NORTH/WEST",
                                [b"C:\\ACCOUNTS\\PAYROLL\\PAYRUN.EXE",
                                 b"C:\\ACCOUNTS\\PAYROLL\\PRINTCHK.EXE",
                                 b"c:\\accounts\\payroll\\payrun.exe", b"LOWER.EXE", b"lower.exe"])
    yield "max_text", day_log(b"U" * 255, [b"P" * 255])
    # Big keystroke counts: thousands, and a lone k (100,000,000 and more).
    big = record("S", DAY, (8, 0, 0), 0, b"S")
    big += record("I", DAY, (8, 0, 1), 0, b"TYPIST")
    big += record("P", DAY, (8, 0, 2), 0, b"WP.EXE")
    for m in range(1, 8):
        big += record("D", DAY, (8, m, 0), 0xFFFFFF)
    big += record("P", DAY, (9, 0, 0), 0xFFFFFF, b"WP.EXE")
    big += record("D", DAY, (9, 30, 0), 0x123456)
    yield "big_keys", big
    # A run that crosses into the next interval; runs before any interval.
    yield "run_crosses", record("S", DAY, (8, 0, 0), 1, b"") + record("P", DAY, (8, 10, 0), 2, b"X.EXE") + \
        record("I", DAY, (8, 20, 0), 3, b"LATE") + record("D", DAY, (9, 0, 0), 4)
    yield "before_any", record("P", DAY, (16, 0, 0), 2, b"X") + record("C", DAY, (17, 0, 0), 2) + \
        day_log(b"AFTER", [b"Y.EXE"], DAY, 18)
    # Days that are no days, over midnight, over years, a bad record.
    yield "odd_dates", day_log(b"A", [b"X.EXE"], (1988, 2, 30)) + day_log(b"B", [b"Y.EXE"], (1988, 13, 1)) + \
        day_log(b"C", [b"Z.EXE"], (1988, 3, 0)) + day_log(b"D", [b"W.EXE"], (2043, 12, 31), 22)
    yield "midnight", record("S", DAY, (23, 30, 0), 1, b"S") + record("I", DAY, (23, 31, 0), 1, b"NIGHT") + \
        record("P", DAY, (23, 40, 0), 1, b"X.EXE") + record("D", NEXT, (0, 20, 0), 9) + \
        record("I", NEXT, (1, 0, 0), 1, b"DAWN")
    yield "bad_record", day_log(b"OK", [b"X.EXE"]) + b"\x40" + day_log(b"LOST", [b"Y.EXE"])
    yield "cut_record", day_log(b"CUT", [b"X.EXE"])[:-3]
    yield "wildcards", day_log(b"A*B?[x]", [b"*.EXE", b"?", b"[A-Z].COM"])
    yield "dashes", day_log(b"--from", [b"-h", b"--all"])


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "corpus-report_fuzzer")
    os.makedirs(folder, exist_ok=True)
    # Switch bytes: plain; dates and a user; a program as a file name, code
    # page 850, from the end; named twice with everything.
    switches = [0x00, 0x07, 0xBB, 0x5F]
    for name, log in seeds():
        for bits in switches:
            with open(os.path.join(folder, "%s-%02x" % (name, bits)), "wb") as f:
                f.write(bytes([bits]) + log)


if __name__ == "__main__":
    main()
