#!/usr/bin/env python3
"""Writes the fuzz harnesses' seed inputs into fuzz/corpus from the
samples and the test fixtures. Run from the repository's root; seeds
already there are kept."""
import glob, os, re, struct, zlib

root = os.getcwd()
out = os.path.join(root, "fuzz", "corpus")

def put(kind, name, data):
    d = os.path.join(out, kind)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "seed-" + name), "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode("latin-1"))

def crlf(lines):
    return "".join(l + "\r\n" for l in lines)

def rec(name, bal):
    return name.encode("latin-1").ljust(81, b"\0")[:81] + struct.pack("<h", bal)

def journal(entries):
    body = b"".join(struct.pack("<I", off) + before + after for off, before, after in entries)
    head = b"MCJ1" + struct.pack("<HH", 8 + len(body) + 4, len(entries))
    data = head + body
    return data + struct.pack("<I", zlib.crc32(data) & 0xFFFFFFFF)

sample = lambda f: open(os.path.join(root, "samples", f), "rb").read()

# configuration files
put("config", "sample", sample("DOOR.CFG"))
for kw in ["GAP", "PCB", "SF", "RBBS", "WC", "TRIBBS", "WWIV", "gap"]:
    put("config", kw, crlf([kw, "C:\\BBS", "The Test BBS", "Sam Sysop", "19200", "", "C:\\DOORS\\HOURSTOR\\"]))
put("config", "long-line-7", crlf(["GAP", "C:\\BBS", "B", "S", "0", "", "C:\\" + "D" * 252]))

# drop files, the first byte picking the kind
doorsys = ["COM2:", "19200", "8", "3", "N", "Y", "Y", "Y", "Y", "Rick Greer", "Lewisville, Tx.", "214 221-7814",
           "214 221-7814", "PASSWORD", "110", "1021", "07-03-88", "7940", "133", "GR", "23", "Y", "1,2,3,4,5,6,7",
           "7", "01-01-99", "1", "Y", "0", "0", "0", "999999", "10-16-88", "C:\\GAP\\MAIN", "C:\\GAP\\GEN",
           "Michael", "Stud", "00:05", "Y", "N", "Y", "14", "10", "07-07-90", "14:32", "07:30", "6", "3", "23456",
           "76543", "A File Sucker", "10", "10283"]
dorinfo = ["THE TEST BBS", "SAM", "SYSOP", "COM1", "2400 BAUD,N,8,1", "0", "JOHN", "DOE", "SPRINGFIELD, IL", "1",
           "30", "45", "-1"]
callinfo = ["JOHN DOE", "3", "SPRINGFIELD, IL", "50", "58", "COLOR", "SECRET", "12", "2", "14:02", "50400", "0", "0",
            "0", "0", "30", "217-555-1234", "12-31-26", "0", "0", "0", "0", "0", "0", "0", "0", "1", "09:00", "COM2",
            "0", "0", "14:02", "MNP/ARQ Connection", "0", "4", "1"]
sfdoors = ["17", "JOHN DOE", "SECRET", "JOHN", "14400", "1", "87", "50400", "C:\\SF\\", "TRUE", "20", "3", "9", "90",
           "50400", "3", "0", "0", "0", "FALSE", "TRUE", "FALSE", "0", "2", "0", "0", "0"]
chain = ["1", "THE DUDE", "JOHN DOE", "", "33", "M", "0.00", "12/31/26", "80", "25", "100", "0", "0", "1", "1",
         "2400.000", "C:\\WWIV\\GFILES\\", "C:\\WWIV\\DATA\\", "", "19200", "2", "The Test BBS", "Sam Sysop",
         "50400", "120", "0", "0", "0", "0", "8N1", "38400"]
tribbs = ["12", "JOHN DOE", "SECRET", "25", "N", "Y", "75", "217-555-1234", "SPRINGFIELD, IL", "01/01/80", "3", "4",
          "28800", "57600", "Y", "Y", "The Test BBS", "Sam Sysop", "THE DUDE", "N"]
pcboard = b"-1 0 38400 " + b"Y" * 20 + b"JOHN DOE".ljust(25) + b" " * 60
users = b"".join(b"JOHN DOE".ljust(25) + city.ljust(24) + b" " * 80 for city in [b"FIRST CITY", b"SECOND CITY"])
put("drop", "doorsys", b"\x00" + crlf(doorsys).encode())
put("drop", "doorsys-20", b"\x00" + crlf(doorsys[:20]).encode())
put("drop", "dorinfo", b"\x01" + crlf(dorinfo).encode())
put("drop", "callinfo", b"\x02" + crlf(callinfo).encode())
put("drop", "sfdoors", b"\x03" + crlf(sfdoors).encode())
put("drop", "pcboard", b"\x04" + pcboard + b"\n#USERS#\n" + users)
put("drop", "chain", b"\x05" + crlf(chain).encode())
put("drop", "tribbs", b"\x06" + crlf(tribbs).encode())
door32 = ["2", "5", "38400", "Mystic BBS 1.12", "17", "John Doe", "The Dude", "50", "45", "1", "1"]
put("drop", "door32", b"\x07" + crlf(door32).encode())
put("drop", "door32-local", b"\x07" + crlf(["0", "0", "0", "Mystic", "1", "Sam Sysop", "Sam", "255", "120", "0", "1"]).encode())

# the renderer: the byte streams of the renderer's test scripts
for path in sorted(glob.glob(os.path.join(root, "tests", "data", "render", "*.test"))):
    stream = []
    for line in open(path, encoding="latin-1"):
        if line.startswith("push "):
            t = line[5:].rstrip("\n")
            t = re.sub(r"\\x([0-9A-Fa-f]{2})", lambda m: chr(int(m.group(1), 16)), t)
            t = t.replace("\\e", "\x1b").replace("\\r", "\r").replace("\\n", "\n").replace("\\b", "\b")
            t = t.replace("\\t", "\t").replace("\\\\", "\\")
            stream.append(t)
    put("render", os.path.basename(path), "".join(stream))
put("render", "title", "\x1b[40m\n\x1b[21C\x1b[0;1;36m" + "\xdb" * 28 + "\xb2\n\x1b[2J\x1b[10;53H\x1b[0;36mHi\x1b[K")

# the bank and a journal
bank = rec("Ann", 250) + rec("Bob", 100) + rec("Cy", 7)
moved = rec("Ann", 280) + rec("Bob", 70) + rec("Cy", 7)
j = journal([(0, bank[0:83], moved[0:83]), (83, bank[83:166], moved[83:166])])
def bank_input(amount, b, jnl=b""):
    return struct.pack("<hH", amount, len(b)) + b + jnl
put("bank", "sample", bank_input(10, sample("HOURSTOR.DAT")))
put("bank", "transfer", bank_input(30, bank))
put("bank", "journal", bank_input(30, bank, j))
put("bank", "journal-half-done", bank_input(5, moved[:83] + bank[83:], j))
put("bank", "journal-cut", bank_input(5, bank, j[:100]))
put("bank", "torn-tail", bank_input(1, bank + b"torn"))

# the caller's bytes: a byte of flags (1 telnet, 2 UTF-8), where to cut
# them in two, then the bytes
for name, data in [("transfer", b"Ann Lee\r30\r "), ("cr-nul", b"Ann Lee\r\x0030\r\x00 "),
                   ("editing", b"Ann Leex\b\x7f\bee\r3\b30\r "), ("escape", b"\x1b[A\x1b[1;5HBob\r\xff\xfe\r "),
                   ("cancel", b"\r "), ("long", b"A" * 100 + b"\r" + b"9" * 20 + b"\r ")]:
    put("input", name, b"\x00\x05" + data)
IAC, SB, SE, WILL, WONT, DO, DONT = 255, 250, 240, 251, 252, 253, 254
telnet = bytes([IAC, DO, 1, IAC, DO, 3, IAC, WILL, 31, IAC, SB, 31, 0, 80, 0, 24, IAC, SE, IAC, WILL, 0, IAC, DO, 0,
                IAC, DONT, 1, IAC, WONT, 24])
put("input", "telnet", b"\x01\x07" + telnet + b"Ann Lee\r\x0030\r\n \xff\xff")
put("input", "telnet-split-sb", b"\x01\x0d" + bytes([IAC, SB, 31, 0, 80, IAC, IAC, 0, 24, IAC, SE]) + b"Bob\r\x00 ")
put("input", "utf8", b"\x02\x04" + "Ann L\u00e9e \u2592\u00c7\r30\r ".encode() + b"\xc3\xff\xe2\x94\r")
put("input", "telnet-utf8", b"\x03\x03" + bytes([IAC, DO, 0]) + "L\u00e9e\r\x00\r ".encode() + bytes([IAC, IAC]))

# scripts
for name, text in [
        ("transfer", "key Ann\\r\nexpect-screen Name:\nkey bob\\r\nexpect-screen Minutes:\nkey 10\\r\n"
                     "expect-screen Press [SPACE]\nkey  \n"),
        ("keys", "key Ann\\r\nkey {F6}{F7}{Home}{Alt-D}\nwait 1\nscreen\nkey {F9}\n"),
        ("escapes", "# comment\n\nsend \\x00\\xff\\e[2J\\{\nexpect-line x\nexpect-console y\ncarrier off\n"),
        ("wait", "wait 0.5\nwait 200\nkey {scan:3B}\n")]:
    put("script", name, text)
