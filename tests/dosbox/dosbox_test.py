#!/usr/bin/env python3
"""MCOURIER.COM under DOSBox, one row of the table per run.

    dosbox_test.py --com MCOURIER.COM --keyfeed KEYFEED.COM --vecdump VECDUMP.COM
                   --lineup LINEUP.COM [--systest SYSTEST.COM] ROW

Each row makes a scratch drive C:, writes a DOSBox configuration whose
autoexec runs the door (stdout to OUT.TXT) and writes its exit status
to RC.TXT through an `if errorlevel` ladder (a false `if errorlevel N
echo x > F` still creates F in DOSBox 0.74, hence the gotos), runs
DOSBox headless under a time limit and checks the console output, the
status and the bank file. Remote rows put COM1 on a null modem that
connects to a TCP listener of this script (an ephemeral port), which
plays the caller. Exit status 0 on a pass, 1 on a failure, 77 when
DOSBox is not installed (ctest counts that as skipped).
"""
import argparse
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zlib

SQ = b"\xfe"            # the small square of code page 437
BELLS = b"\a\a"
SHARE_WARNING = SQ + b" WARNING: SHARE is not loaded: HOURSTOR.DAT is not locked against other nodes!\r\n"

CONFIG = "GAP\r\nC:\\BBS\r\nThe Demo BBS\r\nSam Sysop\r\n0\r\n\r\n\r\n"
HOURSTOR_CFG = "Hourstore\r\n0\r\n0\r\n0\r\n0\r\n300\r\n"
ACCOUNTS = [("Sam Sysop", 120), ("Alice Archer", 45), ("Bob Baker", 250)]


def doorsys(port="COM1:", rate="19200", name="Sam Sysop"):
    return (port + "\r\n" + rate + "\r\n8\r\n1\r\nN\r\nY\r\nY\r\nY\r\nY\r\n" + name +
            "\r\nDallas\r\n214\r\n214\r\nPW\r\n110\r\n12\r\n07-03-88\r\n7940\r\n45\r\nGR\r\n")


def bank_bytes(accounts):
    return b"".join(n.encode().ljust(81, b"\0") + struct.pack("<h", b) for n, b in accounts)


def bank_read(path):
    data = open(path, "rb").read()
    if len(data) % 83:
        raise Failure("HOURSTOR.DAT is %d bytes, no whole number of records" % len(data))
    return [(data[i:i + 81].rstrip(b"\0").decode("cp437"), struct.unpack("<h", data[i + 81:i + 83])[0])
            for i in range(0, len(data), 83)]


class Failure(Exception):
    pass


class Caller(threading.Thread):
    """The caller's end of the null modem: a TCP listener on an
    ephemeral port that DOSBox connects to when the door raises DTR.
    steps: ("expect", bytes) waits for bytes from the door, ("send",
    bytes), ("sleep", seconds), ("close",) hangs up."""

    def __init__(self, steps, limit):
        super().__init__(daemon=True)
        self.steps = steps
        self.limit = limit
        self.received = b""
        self.error = None
        self.closed_at = None
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.port = self.listener.getsockname()[1]

    def run(self):
        deadline = time.monotonic() + self.limit
        try:
            self.listener.settimeout(self.limit)
            conn, _ = self.listener.accept()
            conn.settimeout(0.2)
            for step in self.steps:
                if step[0] == "expect":
                    while step[1] not in self.received:
                        if time.monotonic() > deadline:
                            raise Failure("the caller waited in vain for %r" % step[1])
                        self._recv(conn)
                elif step[0] == "send":
                    conn.sendall(step[1])
                elif step[0] == "sleep":
                    end = time.monotonic() + step[1]
                    while time.monotonic() < end:
                        self._recv(conn)
                elif step[0] == "close":
                    conn.close()
                    self.closed_at = time.monotonic()
                    return
            # the door hangs up on us or DOSBox goes away
            while time.monotonic() < deadline:
                if not self._recv(conn):
                    break
            conn.close()
        except Exception as e:  # reported by the row
            self.error = e
        finally:
            self.listener.close()

    def _recv(self, conn):
        try:
            b = conn.recv(4096)
        except socket.timeout:
            return True
        except OSError:
            return False
        if not b:
            return False
        self.received += b
        return True


VECDUMP = None  # VECDUMP.COM
LINEUP = None   # LINEUP.COM
SCRATCH = None  # this run's temp directory, removed at the end unless MCOURIER_KEEP is set


def wrapped(wrap, cwd, argv):
    """argv under the command prefix wrap, which may leave the
    directory (nsenter does), in cwd."""
    return list(wrap) + ["env", "-C", cwd] + argv if wrap else argv


def dosbox_conf(d, lines, caller=None, cycles=20000):
    """Writes d's dosbox.conf, whose autoexec is lines; the command
    line and environment that run DOSBox on it headless."""
    serial = "disabled"
    if caller:
        # a caller may have DOSBox listen instead (its own line)
        serial = getattr(caller, "serial", None) or \
            "nullmodem server:127.0.0.1 port:%d transparent:1 usedtr:1" % caller.port
    conf = "\n".join([
        "[sdl]", "output=surface", "[dosbox]", "memsize=16", "[cpu]", "cycles=fixed %d" % cycles,
        "[mixer]", "nosound=true", "[speaker]", "pcspeaker=false", "tandy=off",
        "[serial]", "serial1=" + serial, "serial2=disabled",
        "[autoexec]"] + lines) + "\n"
    with open(os.path.join(d, "dosbox.conf"), "w") as f:
        f.write(conf)
    env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy", HOME=d)
    return ["dosbox", "-conf", os.path.join(d, "dosbox.conf"), "-exit"], env


def dosbox(d, lines, caller=None, cycles=20000, wrap=()):
    """Starts a headless DOSBox in d whose autoexec is lines, under the
    command prefix wrap."""
    argv, env = dosbox_conf(d, lines, caller, cycles)
    return subprocess.Popen(wrapped(wrap, d, argv), cwd=d, env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)


class Link:
    """A file of run_door's that is a symbolic link (DOSBox follows it)."""
    def __init__(self, target):
        self.target = target


def door_dir(args, files, stdin=None, keys=None, caller=None, com=None, keyfeed=None, sizes=None):
    """A scratch drive with the door and files; returns it and the
    autoexec lines that run the door there once. sizes: files made
    that long after their bytes are written (a sparse hole after them)."""
    d = tempfile.mkdtemp(prefix="run-", dir=SCRATCH)
    shutil.copy(com, os.path.join(d, "MCOURIER.COM"))
    for name, content in files.items():
        p = os.path.join(d, *name.split("/"))
        os.makedirs(os.path.dirname(p), exist_ok=True)
        if isinstance(content, Link):
            os.symlink(content.target, p)
            continue
        with open(p, "wb") as f:
            f.write(content if isinstance(content, bytes) else content.encode("cp437"))
    for name, size in (sizes or {}).items():
        os.truncate(os.path.join(d, *name.split("/")), size)
    shutil.copy(VECDUMP, os.path.join(d, "VECDUMP.COM"))
    lines = ["mount c %s" % d, "c:", "VECDUMP.COM > VEC1.TXT"]
    if keys is not None:
        shutil.copy(keyfeed, os.path.join(d, "KEYFEED.COM"))
        lines.append("KEYFEED.COM " + keys)
    if caller:
        shutil.copy(LINEUP, os.path.join(d, "LINEUP.COM"))
        lines.append("LINEUP.COM")
    run = "MCOURIER.COM" + ("" if not args else " " + args)
    if stdin is not None:
        with open(os.path.join(d, "IN.TXT"), "wb") as f:
            f.write(stdin)
        run += " < IN.TXT"
    lines.append(run + " > OUT.TXT")
    ladder = []
    for n in (99, 2, 1):
        lines.append("if errorlevel %d goto rc%d" % (n, n))
        ladder += [":rc%d" % n, "echo %d> RC.TXT" % n, "goto end"]
    lines += ["echo 0> RC.TXT", "goto end"] + ladder + [":end", "VECDUMP.COM > VEC2.TXT", "exit"]
    return d, lines


def door_result(d):
    """The exit status and console output of the run in d."""
    rc_path = os.path.join(d, "RC.TXT")
    if not os.path.exists(rc_path):
        raise Failure("no exit status written (the door never returned?)")
    status = int(open(rc_path).read().strip())
    out = open(os.path.join(d, "OUT.TXT"), "rb").read()
    before = open(os.path.join(d, "VEC1.TXT"), "rb").read()
    after = open(os.path.join(d, "VEC2.TXT"), "rb").read()
    # every row: the door leaves the vectors it took as it found them
    expect(len(before) == 5 * 11 and before == after,
           "vectors 0Bh 0Ch 1Bh 23h 24h were %r before the door, %r after" % (before, after))
    return status, out


def run_door(args, files, stdin=None, keys=None, caller=None, limit=40, com=None, keyfeed=None, sizes=None):
    """Runs the door once; returns (status, console output, directory,
    seconds)."""
    d, lines = door_dir(args, files, stdin, keys, caller, com, keyfeed, sizes)
    if caller:
        caller.start()
    t0 = time.monotonic()
    try:
        dosbox(d, lines, caller).wait(timeout=limit)
    except subprocess.TimeoutExpired:
        raise Failure("DOSBox still running after %d s" % limit)
    t1 = time.monotonic()
    if caller:
        caller.join(5)
        if caller.error:
            raise Failure(str(caller.error))
    status, out = door_result(d)
    return status, out, d, t1 - t0


def expect(cond, what):
    if not cond:
        raise Failure(what)


def startup_error(args, files, message, stdin=None):
    def row(o):
        status, out, _, _ = run_door(args, files, stdin=stdin, com=o.com)
        expect(out == SHARE_WARNING + message, "console output %r, wanted %r" % (out, SHARE_WARNING + message))
        expect(status == 1, "exit status %d, wanted 1" % status)
    return row


def bank_files():
    return {"HOURSTOR.DAT": bank_bytes(ACCOUNTS), "HOURSTOR.CFG": HOURSTOR_CFG}


def expect_bank(d, sam, bob):
    got = bank_read(os.path.join(d, "HOURSTOR.DAT"))
    want = [("Sam Sysop", sam), ("Alice Archer", 45), ("Bob Baker", bob)]
    expect(got == want, "HOURSTOR.DAT holds %r, wanted %r" % (got, want))


def local_transfer(o):
    files = dict(bank_files(), **{"DOOR.CFG": CONFIG})
    status, out, d, secs = run_door("DOOR.CFG LOCAL", files, stdin=b"Sam Sysop\r\n",
                                    keys="Bob Baker!5!_", com=o.com, keyfeed=o.keyfeed)
    want = SHARE_WARNING + SQ + b" Local Logon\r\n" + SQ + b" Please enter your name: "
    expect(out == want, "console output %r, wanted %r" % (out, want))
    expect(status == 0, "exit status %d, wanted 0" % status)
    expect_bank(d, 115, 255)


def dos_shell(o):
    """Alt-D: COMMAND.COM runs, the sysop changes directory in it, and
    the door carries on where it was (the bank's path is relative)."""
    files = dict(bank_files(), **{"DOOR.CFG": CONFIG, "SUB/README.TXT": "x\r\n"})
    # the name is typed too: the shell must not inherit a redirected stdin
    status, out, d, secs = run_door("DOOR.CFG LOCAL", files, keys="Sam Sysop!@@#@cd SUB!exit!@Bob Baker!7!_",
                                    com=o.com, keyfeed=o.keyfeed)
    expect(b"Type EXIT to return to the door.....\r\n" in out, "no shell hint in %r" % out)
    expect(status == 0, "exit status %d, wanted 0" % status)
    expect(not os.path.exists(os.path.join(d, "SUB", "HOURSTOR.DAT")), "the door stayed in the shell's directory")
    expect_bank(d, 113, 257)


def bank_created(o):
    """No HOURSTOR.DAT yet: the door creates it with the caller's empty
    account (DOS create-new, then the share-mode open); Enter cancels."""
    files = {"DOOR.CFG": CONFIG, "HOURSTOR.CFG": HOURSTOR_CFG}
    status, out, d, secs = run_door("DOOR.CFG LOCAL", files, stdin=b"Nina New\r\n", keys="!_",
                                    com=o.com, keyfeed=o.keyfeed)
    expect(status == 0, "exit status %d, wanted 0" % status)
    got = bank_read(os.path.join(d, "HOURSTOR.DAT"))
    expect(got == [("Nina New", 0)], "HOURSTOR.DAT holds %r" % got)


def journal_bytes(entries):
    """HOURSTOR.JNL as the door writes it: entries of (offset, before, after)."""
    body = b"".join(struct.pack("<I", at) + was + now for at, was, now in entries)
    head = b"MCJ1" + struct.pack("<HH", 8 + len(body) + 4, len(entries))
    return head + body + struct.pack("<I", zlib.crc32(head + body))


def journal_pending(path):
    """HOURSTOR.JNL holds a whole entry not marked done."""
    if not os.path.exists(path):
        return False
    with open(path, "rb") as f:
        j = f.read()
    if len(j) < 8 or j[:4] != b"MCJ1":
        return False
    length, count = struct.unpack("<HH", j[4:8])
    return count in (1, 2) and length == len(j) == 12 + 170 * count and \
        struct.unpack("<I", j[-4:])[0] == zlib.crc32(j[:-4])


def journal_left(sam_now):
    """A run of Bob Baker giving Sam Sysop 5 died after writing Bob's
    record; meanwhile Sam's record came to hold sam_now minutes. The
    next door, Sam's, cancels at once and finds the bank as checked:
    rolled forward, or (Sam changed) both records left and named."""
    def row(o):
        accounts = [("Sam Sysop", sam_now), ("Alice Archer", 45), ("Bob Baker", 245)]
        jnl = journal_bytes([(166, bank_bytes([("Bob Baker", 250)]), bank_bytes([("Bob Baker", 245)])),
                             (0, bank_bytes([("Sam Sysop", 120)]), bank_bytes([("Sam Sysop", 125)]))])
        files = {"DOOR.CFG": CONFIG, "HOURSTOR.CFG": HOURSTOR_CFG, "HOURSTOR.DAT": bank_bytes(accounts),
                 "HOURSTOR.JNL": jnl}
        status, out, d, secs = run_door("DOOR.CFG LOCAL", files, stdin=b"Sam Sysop\r\n", keys="!_",
                                        com=o.com, keyfeed=o.keyfeed)
        expect(status == 0, "exit status %d, wanted 0" % status)
        expect(not journal_pending(os.path.join(d, "HOURSTOR.JNL")), "the journal is still to be done")
        got = bank_read(os.path.join(d, "HOURSTOR.DAT"))
        line = b"HOURSTOR.JNL: Bob Baker and Sam Sysop changed since; left as found\r\n"
        if sam_now == 120:
            # rolled forward: Sam gets the 5 minutes Bob already gave
            expect(got == [("Sam Sysop", 125), ("Alice Archer", 45), ("Bob Baker", 245)], "HOURSTOR.DAT holds %r" % got)
            expect(line not in out, "a record named as changed: %r" % out)
        else:
            expect(got == accounts, "HOURSTOR.DAT holds %r, wanted %r" % (got, accounts))
            expect(line in out, "no line naming Sam's record in %r" % out)
    return row


def journal_planted(o):
    """Someone who may make files beside the bank made HOURSTOR.JNL (a
    checksum is all that guards one): the door never applies one that
    is no transfer, but sets it aside and says why; the caller's logon
    leaves the bank as it was. (Who made a journal DOS cannot tell: a
    forged transfer's shape passes, as docs/dos.md says.)"""
    rec = lambda name, minutes: bank_bytes([(name, minutes)])
    rich = [("Sam Sysop", 120), ("Alice Archer", 32700), ("Bob Baker", 250)]
    forged = [
        ("the balances' sum changes", ACCOUNTS,
         [(83, rec("Alice Archer", 45), rec("Alice Archer", 32767)), (0, rec("Sam Sysop", 120), rec("Sam Sysop", 121))]),
        ("a name changes", ACCOUNTS,
         [(166, rec("Bob Baker", 250), rec("Bob Baker", 200)), (0, rec("Sam Sysop", 120), rec("Sam Sysoq", 170))]),
        # 32700 + 100 wraps to -32736: the sum kept only in 16 bits
        ("the balances' sum changes", rich,
         [(0, rec("Sam Sysop", 120), rec("Sam Sysop", 20)), (83, rec("Alice Archer", 32700), rec("Alice Archer", -32736))]),
    ]
    for why, accounts, entries in forged:
        jnl = journal_bytes(entries)
        files = {"DOOR.CFG": CONFIG, "HOURSTOR.CFG": HOURSTOR_CFG, "HOURSTOR.DAT": bank_bytes(accounts),
                 "HOURSTOR.JNL": jnl}
        status, out, d, secs = run_door("DOOR.CFG LOCAL", files, stdin=b"Sam Sysop\r\n", keys="!_",
                                        com=o.com, keyfeed=o.keyfeed)
        expect(status == 0, "%s: exit status %d, wanted 0" % (why, status))
        got = bank_read(os.path.join(d, "HOURSTOR.DAT"))
        expect(got == accounts, "%s: HOURSTOR.DAT holds %r, wanted %r" % (why, got, accounts))
        line = b"HOURSTOR.JNL: not applied: " + why.encode() + b"; set aside as HOURSTOR.BAD\r\n"
        expect(out.count(line) == 1, "no line %r in %r" % (line, out))
        with open(os.path.join(d, "HOURSTOR.BAD"), "rb") as f:
            expect(f.read() == jnl, "%s: HOURSTOR.BAD is not the journal as planted" % why)


def journal_linked(o):
    """HOURSTOR.JNL a link to HOURSTOR.DAT, or to a user's private file
    elsewhere: DOS cannot see a link, so the door reads what the link
    names, which is no journal; it never writes through the link, and
    the transfer is made exactly."""
    private = os.path.join(SCRATCH, "private")
    with open(private, "wb") as f:
        f.write(b"a private file of the door's user\n")
    for target in ("HOURSTOR.DAT", private):
        files = dict(bank_files(), **{"DOOR.CFG": CONFIG, "HOURSTOR.JNL": Link(target)})
        status, out, d, secs = run_door("DOOR.CFG LOCAL", files, stdin=b"Sam Sysop\r\n",
                                        keys="Bob Baker!5!_", com=o.com, keyfeed=o.keyfeed)
        expect(status == 0, "%s: exit status %d, wanted 0" % (target, status))
        expect_bank(d, 115, 255)
        line = b"HOURSTOR.JNL: not a journal; set aside as HOURSTOR.BAD\r\n"
        expect(out.count(line) == 1, "no line setting the journal aside in %r" % out)
        expect(os.path.islink(os.path.join(d, "HOURSTOR.BAD")), "the link was not set aside")
    with open(private, "rb") as f:
        expect(f.read() == b"a private file of the door's user\n", "the private file was written")


def remote_files():
    # DOOR.SYS as some BBSes write it: bare LFs and a ^Z at the end
    drop = doorsys("COM1:", "19200").replace("\r\n", "\n") + "\x1a"
    return dict(bank_files(), **{"DOOR.CFG": CONFIG, "BBS/DOOR.SYS": drop})


PROBE = b"\x1b[6n"
ANSWER = b"\x1b[24;80R"


def remote_call(o, steps, limit=40):
    caller = Caller(steps, limit)
    status, out, d, secs = run_door("DOOR.CFG", remote_files(), caller=caller, com=o.com, limit=limit)
    expect(out == SHARE_WARNING, "console output %r" % out)
    return status, d, caller


def remote_transfer(o, name=b"Bob Baker\r"):
    """A whole call on COM1: the probe answered, a name, an amount."""
    status, d, caller = remote_call(o, [
        ("expect", PROBE), ("send", ANSWER),
        ("expect", b"Name: "), ("send", name),
        ("expect", b"Minutes: (0 to 50) "), ("send", b"5\r"),
        ("expect", b"Transfer Successful!"), ("send", b" "),
        ("expect", b"Returning to : "),
    ])
    expect(status == 0, "exit status %d, wanted 0" % status)
    expect(b"Hourstore Balance" in caller.received and b"\x1b[" in caller.received,
           "the caller got no ANSI title screen")
    expect_bank(d, 115, 255)


def paste_at_name(o):
    """2000 bytes pasted at the name prompt (995 X and backspace pairs,
    then the name and Enter) arrive whole: echoing them takes the door
    longer than they take to arrive, and a full receive ring leaves the
    bytes in the UART, so the null modem keeps the rest in its socket."""
    remote_transfer(o, name=b"X\b" * 995 + b"Bob Baker\r")


def caller_keys(o, steps, echoes):
    """A call whose caller types as today's clients do: steps after the
    name prompt, the transfer of 5 minutes made, each of echoes seen
    whole in what the door sent back."""
    status, d, caller = remote_call(o, [("expect", PROBE), ("send", ANSWER), ("expect", b"Name: ")] + steps + [
        ("expect", b"Transfer Successful!"), ("send", b" "), ("expect", b"Returning to : ")])
    expect(status == 0, "exit status %d, wanted 0" % status)
    for e in echoes:
        expect(e in caller.received, "no echo %r in %r" % (e, caller.received[-600:]))
    expect_bank(d, 115, 255)
    return caller


def keys_arrows(o):
    """Cursor keys at both prompts, as xterm and a VT100 send them: one
    key each, neither stored nor echoed."""
    caller = caller_keys(o, [("send", b"Bob\x1b[A Baker\x1bOD\x1b[1~\r"), ("expect", b"Minutes: (0 to 50) "),
                             ("send", b"\x1b[C5\x1b[24;80R\r")], [b"Bob Baker\n\r", b"5\n\r"])
    at = caller.received.index(b"Minutes: (0 to 50) ")
    expect(b"\x1bO" not in caller.received and b"[A" not in caller.received[at - 200:],
           "a key sequence came back")


def keys_del(o):
    """DEL, the rub-out of PuTTY and telnet, rubs out."""
    caller_keys(o, [("send", b"Bob BakerX\x7f\r"), ("expect", b"Minutes: (0 to 50) "), ("send", b"5\r")],
                [b"Bob BakerX\b \b\n\r"])


def keys_enter(o):
    """CR NUL (telnet) and CR LF are one Enter each: the NUL or LF after
    a name not found is no key for "Press Any Key", or the next key
    would land in the name prompt."""
    caller_keys(o, [("send", b"Nobody\r\x00"), ("expect", b"Press Any Key"), ("sleep", 1), ("send", b"x"),
                    ("expect", b"Name: "), ("send", b"Nobody2\r\n"), ("expect", b"Nobody2 does not have"),
                    ("expect", b"Press Any Key"), ("sleep", 1), ("send", b"y"),
                    ("expect", b"Name: "), ("send", b"Bob Baker\r\n"), ("expect", b"Minutes: (0 to 50) "),
                    ("send", b"5\r\n")], [b"Bob Baker\n\r"])


def clear_homes(o):
    """Every cleared screen sends the cursor home too (ESC [2J ESC [H):
    a terminal that does not home on ESC [2J draws the title from
    row 1."""
    caller = caller_keys(o, [("send", b"Bob Baker\r"), ("expect", b"Minutes: (0 to 50) "), ("send", b"5\r")], [])
    got = caller.received
    clears = got.count(b"\x1b[2J")
    expect(clears >= 3, "%d clears" % clears)
    expect(got.count(b"\x1b[2J\x1b[H") == clears, "a clear without the cursor home: %r" % got[:300])


def carrier_loss(o):
    """The caller hangs up at the name prompt: status 0, promptly."""
    status, d, caller = remote_call(o, [("expect", PROBE), ("send", ANSWER), ("expect", b"Name: "), ("close",)])
    expect(status == 0, "exit status %d, wanted 0" % status)
    gone = time.monotonic() - caller.closed_at
    expect(gone < 6, "the door took %.1f s to end after the hang-up" % gone)
    print("DOSBox gone %.1f s after the hang-up" % gone)
    expect_bank(d, 120, 250)


def bank_error(o):
    """HOURSTOR.DAT cannot be opened (a directory of that name) during a
    remote call: the caller is told, status 1, and the UART's vector is
    given back on this path too (every row checks the vectors)."""
    files = remote_files()
    del files["HOURSTOR.DAT"]
    files["HOURSTOR.DAT/X"] = ""
    caller = Caller([("expect", PROBE), ("send", ANSWER), ("expect", b"File Access Error: HOURSTOR.DAT")], 40)
    status, out, d, secs = run_door("DOOR.CFG", files, caller=caller, com=o.com)
    expect(status == 1, "exit status %d, wanted 1" % status)
    expect(b"Returning to : " in caller.received, "no exit screen after the error")


def planted_call(o, files, sizes=None):
    """A remote call on a bank the door must refuse (a planted file
    beside it, a size past its offsets): the caller gets the file error,
    status 1, the accounts' bytes as they were, no journal. (status,
    console output, directory)"""
    caller = Caller([("expect", PROBE), ("send", ANSWER), ("expect", b"File Access Error: HOURSTOR.DAT")], 40)
    status, out, d, secs = run_door("DOOR.CFG", files, caller=caller, com=o.com, sizes=sizes)
    expect(status == 1, "exit status %d, wanted 1" % status)
    expect(b"Returning to : " in caller.received, "no exit screen after the error")
    with open(os.path.join(d, "HOURSTOR.DAT"), "rb") as f:
        head = f.read(len(bank_bytes(ACCOUNTS)))
    expect(head == bank_bytes(ACCOUNTS), "HOURSTOR.DAT's accounts changed: %r" % head)
    expect(not os.path.exists(os.path.join(d, "HOURSTOR.JNL")), "a journal was written")
    return status, out, d


def lock_not_dir(o):
    """A plain file HOURSTOR.LCK where the lock directory goes: the
    sysop is told which file and what to do, once for the whole wait;
    no DOS node goes on without its lock; the file is left as found."""
    files = remote_files()
    files["HOURSTOR.LCK"] = b"planted\r\n"
    status, out, d = planted_call(o, files)
    line = b"HOURSTOR.LCK: not a directory; remove it: until then no DOS node can use the bank\r\n"
    expect(out == SHARE_WARNING + line, "console output %r, wanted %r" % (out, SHARE_WARNING + line))
    with open(os.path.join(d, "HOURSTOR.LCK"), "rb") as f:
        expect(f.read() == b"planted\r\n", "HOURSTOR.LCK changed")
    expect_bank(d, 120, 250)


def bank_2gb(o):
    """HOURSTOR.DAT of 2 GB (its accounts, then a hole): DOSBox's 42h
    gives DX:AX 80000000h and the open refuses it before any dialogue.
    The size stays; no lock directory is left behind."""
    status, out, d = planted_call(o, remote_files(), sizes={"HOURSTOR.DAT": 1 << 31})
    said = b"HOURSTOR.DAT: 2 GB or more, past what the door can address; the bank is not used\r\n"
    expect(out == SHARE_WARNING + said, "console output %r, wanted %r" % (out, SHARE_WARNING + said))
    expect(os.path.getsize(os.path.join(d, "HOURSTOR.DAT")) == 1 << 31, "HOURSTOR.DAT's size changed")
    expect(not os.path.exists(os.path.join(d, "HOURSTOR.LCK")), "the lock directory is left")


FILLERS = 300


def native_door_runs(o, boxes, bank, config, wrap=()):
    """The native door giving Bob Baker 1 minute a run, over a TCP
    caller, until the DOSBox nodes are done: (runs, console output)."""
    native = tempfile.mkdtemp(prefix="native-", dir=SCRATCH)
    os.makedirs(os.path.join(native, "BBS"))
    with open(os.path.join(native, "DOOR.CFG"), "w") as f:
        f.write(config)
    with open(os.path.join(native, "BBS", "DOOR.SYS"), "w") as f:
        f.write(doorsys("COM1:", "19200"))
    native_runs, said = 0, b""
    deadline = time.monotonic() + 80
    while any(p.poll() is None for _, p in boxes):
        expect(time.monotonic() < deadline, "the DOSBox nodes still running after 80 s")
        caller = Caller([("expect", PROBE), ("send", ANSWER), ("expect", b"Name: "), ("send", b"Bob Baker\r"),
                         ("expect", b"Minutes: (0 to "), ("send", b"1\r"), ("expect", b"Transfer Successful!"),
                         ("send", b" "), ("expect", b"Returning to : ")], 30)
        caller.start()
        door = subprocess.run(wrapped(wrap, native, [os.path.abspath(o.native), "--drive", "C=" + native,
                                                     "--drive", "D=" + bank,
                                                     "--com1", "tcp:127.0.0.1:%d" % caller.port, "DOOR.CFG"]),
                              cwd=native, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=40)
        caller.join(5)
        said += door.stdout
        expect(door.returncode == 0 and not caller.error,
               "the native door's run %d: status %d, %s: %r" % (native_runs + 1, door.returncode, caller.error, door.stdout))
        native_runs += 1
    return native_runs, said


def nodes_at_once(o, runs=4, bank=None, wrap=()):
    """Two DOSBox nodes without SHARE and a native door on one bank
    directory (D: to the DOSBox nodes), at once and on the same two
    accounts: one DOSBox node gives Bob Baker 1 minute per run, the
    other gives Sam Sysop 1 back, the native door gives Bob 1 per run
    until both DOSBox nodes are done. Every run ends with status 0
    (no false File Access Error) and the balances come out exact.
    Bob's record lies past FILLERS others, so that each update holds
    the bank long enough for the nodes to meet. With wrap, bank is a
    directory shared with another machine that has its own mount of it,
    and the second DOSBox node and the native door run there, under
    the command prefix wrap; the bank then reads the same through both
    mounts."""
    bank = bank or tempfile.mkdtemp(prefix="bank-", dir=SCRATCH)
    os.makedirs(bank, exist_ok=True)
    fillers = [("Filler %d" % i, 10) for i in range(FILLERS)]
    with open(os.path.join(bank, "HOURSTOR.DAT"), "wb") as f:
        f.write(bank_bytes(ACCOUNTS[:2] + fillers + ACCOUNTS[2:]))
    with open(os.path.join(bank, "HOURSTOR.CFG"), "w") as f:
        f.write(HOURSTOR_CFG.replace("300", "0"))
    config = CONFIG.replace("\r\n\r\n\r\n", "\r\n\r\nD:\\\r\n")
    boxes = []
    for user, dest, prefix in (("Sam Sysop", "Bob Baker", ()), ("Bob Baker", "Sam Sysop", wrap)):
        d = tempfile.mkdtemp(prefix="node-", dir=SCRATCH)
        for tool in (o.com, o.keyfeed):
            shutil.copy(tool, os.path.join(d, os.path.basename(tool).upper()))
        with open(os.path.join(d, "DOOR.CFG"), "w") as f:
            f.write(config)
        with open(os.path.join(d, "IN.TXT"), "w") as f:
            f.write(user + "\r\n")
        lines = ["mount c %s" % d, "mount d %s" % bank, "c:"]
        for _ in range(runs):
            # a false `if errorlevel` may still make the file, never write to it
            lines += ["KEYFEED.COM %s!1!_" % dest, "MCOURIER.COM DOOR.CFG LOCAL < IN.TXT >> OUT.TXT",
                      "if errorlevel 1 echo failed>> RC.TXT", "echo ran>> RUNS.TXT"]
        boxes.append((d, dosbox(d, lines + ["exit"], wrap=prefix)))
    try:
        native_runs, said = native_door_runs(o, boxes, bank, config, wrap)
    finally:
        for _, p in boxes:
            if p.poll() is None:
                p.kill()
                p.wait()
    for d, _ in boxes:
        def lines_of(name):
            p = os.path.join(d, name)
            return open(p).read().split() if os.path.exists(p) else []
        expect(lines_of("RUNS.TXT") == ["ran"] * runs, "a DOSBox node ran %r" % lines_of("RUNS.TXT"))
        expect(lines_of("RC.TXT") == [], "a DOSBox node's runs: %r" % lines_of("RC.TXT"))
        out = open(os.path.join(d, "OUT.TXT"), "rb").read()
        expect(b"broken" not in out, "a DOSBox node broke a lock: %r" % out)
    expect(b"broken" not in said, "the native door broke a lock: %r" % said)
    got = bank_read(os.path.join(bank, "HOURSTOR.DAT"))
    want = [("Sam Sysop", 120 - native_runs), ("Alice Archer", 45)] + fillers + [("Bob Baker", 250 + native_runs)]
    expect(got == want, "HOURSTOR.DAT holds %r (%d minutes), wanted %r after %d native runs"
           % ([a for a in got if not a[0].startswith("Filler")], sum(b for _, b in got),
              [a for a in want if not a[0].startswith("Filler")], native_runs))
    expect(not os.path.exists(os.path.join(bank, "HOURSTOR.LCK")), "the lock directory is left")
    if wrap:
        there = subprocess.run(list(wrap) + ["cat", os.path.join(bank, "HOURSTOR.DAT")], stdout=subprocess.PIPE)
        expect(there.stdout == open(os.path.join(bank, "HOURSTOR.DAT"), "rb").read(),
               "HOURSTOR.DAT reads differently through the other machine's mount")
    print("%d runs on each DOSBox node, %d native runs" % (runs, native_runs))


def cpu_seconds(pid):
    """User and system time of a process so far."""
    fields = open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def idle_cpu(o, window=6, cycles=3000):
    """A benchmark row, not a timed test: the processor time DOSBox
    takes at its own C:\\> prompt, and with the door waiting at its
    destination prompt (then the transfer is finished there)."""
    shares = []
    for name, files, keys in (("its own prompt", {}, None),
                              ("the door's prompt", dict(bank_files(), **{"DOOR.CFG": CONFIG}),
                               "@" * (window + 6) + "Bob Baker!5!_")):
        d = tempfile.mkdtemp(prefix="idle-", dir=SCRATCH)
        for n, content in files.items():
            with open(os.path.join(d, n), "wb") as f:
                f.write(content.encode("cp437") if isinstance(content, str) else content)
        lines = ["mount c %s" % d, "c:"]
        if keys:
            shutil.copy(o.com, os.path.join(d, "MCOURIER.COM"))
            shutil.copy(o.keyfeed, os.path.join(d, "KEYFEED.COM"))
            with open(os.path.join(d, "IN.TXT"), "w") as f:
                f.write("Sam Sysop\r\n")
            lines += ["KEYFEED.COM " + keys, "MCOURIER.COM DOOR.CFG LOCAL < IN.TXT > OUT.TXT", "exit"]
        p = dosbox(d, lines, cycles=cycles)
        time.sleep(4)           # DOSBox up, the door at its prompt
        c0, t0 = cpu_seconds(p.pid), time.monotonic()
        time.sleep(window)
        c1, t1 = cpu_seconds(p.pid), time.monotonic()
        shares.append((name, 100 * (c1 - c0) / (t1 - t0)))
        if keys:
            p.wait(timeout=60)
            expect_bank(d, 115, 255)
        else:
            p.kill()
            p.wait()
    print("DOSBox at %d cycles: %s" % (cycles, "; ".join("%.1f%% of a core at %s" % (share, name) for name, share in shares)))


def runtime(o):
    """SYSTEST.COM: the runtime's own checks on DOS (tests/dosbox/systest.cpp)."""
    status, out, d, secs = run_door("one two", {"SUB/X.TXT": "x"}, com=o.systest)
    lines = out.split(b"\r\n")
    expect(b"FAIL" not in out and lines[1:] == [b"checks done", b"handler registered last",
                                                 b"handler registered first", b""],
           "SYSTEST.COM said %r" % out)
    expect(status == 0, "exit status %d, wanted 0" % status)


ROWS = {
    "no-config": startup_error("", {}, SQ + b" ERROR: Config file name not specified on command line!" + BELLS + b"\r\n"),
    "config-missing": startup_error("nope.cfg", {}, SQ + b" ERROR: Unable to open file: NOPE.CFG!" + BELLS + b"\r\n"),
    "config-short": startup_error("SHORT.CFG", {"SHORT.CFG": "GAP\r\nC:\\BBS\r\nBBS\r\n"},
                                  SQ + b" Error reading file: SHORT.CFG!\r\n" + BELLS),
    "bbs-type": startup_error("BAD.CFG", {"BAD.CFG": CONFIG.replace("GAP", "gap ")},
                              SQ + b" Invalid BBS type GAP !" + BELLS + b"\r\n"),
    "drop-missing": startup_error("DOOR.CFG", {"DOOR.CFG": CONFIG},
                                  SQ + b" ERROR: C:\\BBS\\DOOR.SYS not found!" + BELLS + b"\r\n"),
    "irq-invalid": startup_error("DOOR.CFG 16", {"DOOR.CFG": CONFIG, "BBS/DOOR.SYS": doorsys()},
                                 SQ + b" ERROR: Invalid Nonstandard IRQ!" + BELLS + b"\r\n"),
    "no-name": startup_error("DOOR.CFG LOCAL", {"DOOR.CFG": CONFIG},
                             SQ + b" Local Logon\r\n" + SQ + b" Please enter your name: " +
                             SQ + b" ERROR: No name given!" + BELLS + b"\r\n", stdin=b""),
    "local-transfer": local_transfer,
    "dos-shell": dos_shell,
    "bank-created": bank_created,
    "remote-transfer": remote_transfer,
    "carrier-loss": carrier_loss,
    "bank-error": bank_error,
    "lock-not-dir": lock_not_dir,
    "bank-2gb": bank_2gb,
    "runtime": runtime,
    "nodes-at-once": nodes_at_once,
    # the same across two machines: --bank on a shared file system,
    # --wrap the prefix that runs a command on the other machine
    "nodes-on-two-machines": lambda o: nodes_at_once(o, 1, o.bank, o.wrap.split()),
    "idle-cpu": idle_cpu,
    "journal-recovered": journal_left(120),
    "journal-changed": journal_left(130),
    "journal-planted": journal_planted,
    "journal-linked": journal_linked,
    # Ctrl-C from the line is a character like any other: rubbed out
    # again, the name still finds Bob Baker
    "line-ctrl-c": lambda o: remote_transfer(o, name=b"Bob\x03\x08 Baker\r"),
    "paste-at-name": paste_at_name,
    "keys-arrows": keys_arrows,
    "keys-del": keys_del,
    "keys-enter": keys_enter,
    "clear-homes": clear_homes,
}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--com", required=True)
    ap.add_argument("--keyfeed")
    ap.add_argument("--vecdump", required=True)
    ap.add_argument("--lineup", required=True)
    ap.add_argument("--systest")
    ap.add_argument("--native", help="the native door, for the rows that share a bank with it")
    ap.add_argument("--bank", help="the shared bank directory of nodes-on-two-machines")
    ap.add_argument("--wrap", default="", help="the command prefix that runs on the other machine")
    ap.add_argument("row", choices=sorted(ROWS))
    o = ap.parse_args()
    if not shutil.which("dosbox"):
        print("dosbox is not installed: skipped")
        return 77
    global SCRATCH, VECDUMP, LINEUP
    VECDUMP, LINEUP = o.vecdump, o.lineup
    SCRATCH = tempfile.mkdtemp(prefix="mcourier-dosbox-")
    t0 = time.monotonic()
    try:
        ROWS[o.row](o)
    except Failure as e:
        print("FAIL %s: %s" % (o.row, e))
        return 1
    finally:
        if os.environ.get("MCOURIER_KEEP"):
            print("kept", SCRATCH)
        else:
            shutil.rmtree(SCRATCH, ignore_errors=True)
    print("ok %s (%.1f s)" % (o.row, time.monotonic() - t0))
    return 0


if __name__ == "__main__":
    sys.exit(main())
