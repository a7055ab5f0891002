#!/usr/bin/env python3
"""A caller with the real telnet client (inetutils) into MCOURIER.COM
under DOSBox, by the recipe of docs/dos.md: DOSBox's null modem listens in
transparent mode and minutecourier-gate takes the telnet call in front
of it, starting the node's DOSBox for each call. The client runs on a
pty, as in a caller's terminal.

    telnet_caller.py --gate MINUTECOURIER-GATE [dosbox_test.py's options] telnet-gate|gate-bytes|gate-command

The client must be in character mode without its own echo (the pty's
ECHO and ICANON off, as telnet sets them), the probe's answer must
reach the door at once (the ANSI screens follow), every key typed must
come back once (the door's echo only), and the call must end in a
transfer with the balances exact and exit status 0. gate-bytes and
gate-command check the gate alone, a socket or a small program
playing the node.
"""
import os
import pty
import select
import shutil
import signal
import socket
import subprocess
import sys
import termios
import time
import types

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dosbox_test as T  # noqa: E402

GATE = None


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def listening(port):
    """Someone listens on TCP port (read from /proc: a probe connection
    would take DOSBox's one call)."""
    for f in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            rows = open(f).read().splitlines()[1:]
        except OSError:
            continue
        for r in rows:
            local, state = r.split()[1], r.split()[3]
            if state == "0A" and int(local.rsplit(":", 1)[1], 16) == port:
                return True
    return False


class Telnet:
    """The real telnet client on a pty, calling the gate on port."""

    def __init__(self, port, limit):
        self.deadline = time.monotonic() + limit
        self.shown = b""     # everything the client put on its terminal
        self.modes = None    # the pty's lflag at the name prompt
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.environ["HOME"] = T.SCRATCH   # no .telnetrc of the runner's
            os.execvp("telnet", ["telnet", "127.0.0.1", str(port)])

    def close(self):
        if self.pid:
            os.kill(self.pid, signal.SIGKILL)
            os.waitpid(self.pid, 0)
            os.close(self.fd)
            self.pid = None

    def check_time(self, what):
        if time.monotonic() > self.deadline:
            raise T.Failure("waited in vain for %s" % what)

    def read(self):
        r, _, _ = select.select([self.fd], [], [], 0.2)
        if not r:
            return True
        try:
            b = os.read(self.fd, 4096)
        except OSError:
            return False
        self.shown += b
        return bool(b)

    def expect(self, text):
        while text not in self.shown:
            self.check_time(repr(text))
            if not self.read():
                raise T.Failure("the client ended before %r" % text)
        return len(self.shown)

    def type(self, keys):
        """Types keys one by one, each echoed before the next."""
        for k in keys:
            mark = len(self.shown)
            os.write(self.fd, bytes([k]))
            while bytes([k]) not in self.shown[mark:]:
                self.check_time("the echo of %r" % bytes([k]))
                self.read()

    def transfer(self, room):
        """Sam Sysop gives Bob Baker 5 minutes; Bob has room for room
        (the bank's maximum less his balance)."""
        self.expect(T.PROBE)
        os.write(self.fd, T.ANSWER)   # the terminal's answer, no Enter
        at = self.expect(b"Name: ")
        self.modes = termios.tcgetattr(self.fd)[3]
        self.type(b"Bob Baker")
        time.sleep(0.5)               # room for a second echo to show
        self.read()
        self.name_echo = self.shown[at:]
        os.write(self.fd, b"\r")
        self.expect(b"Minutes: (0 to %d) " % room)
        self.type(b"5")
        os.write(self.fd, b"\r")
        self.expect(b"Transfer Successful!")
        os.write(self.fd, b" ")
        self.expect(b"Returning to : ")
        while self.read():            # the door hangs up, telnet ends
            self.check_time("the client to end")


def children(pid):
    try:
        with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
            return [int(c) for c in f.read().split()]
    except OSError:
        return []


def wait_idle(gate, limit):
    """Waits until the gate has no COMMAND running."""
    end = time.monotonic() + limit
    while children(gate.pid):
        if time.monotonic() > end:
            raise T.Failure("the node's DOSBox still running %d s after the call" % limit)
        time.sleep(0.1)


# The calls of telnet-gate, in order: how each ends, and the balances
# of Sam Sysop and Bob Baker after it.
CALLS = [("transfer", 115, 255), ("hang-up at once", 115, 255), ("hang-up at the name", 115, 255),
         ("transfer", 110, 260)]


def telnet_gate(o):
    """The recipe of docs/dos.md: the gate starts the node's DOSBox for each
    call. Transfers with the real telnet client; a caller who hangs up
    at the name prompt (the door ends by itself, status 0); one who
    hangs up at once, before the door has the line: that door would run
    to its idle limit, so the gate ends its DOSBox."""
    node, port = free_port(), free_port()
    line = types.SimpleNamespace(serial="nullmodem port:%d transparent:1 usedtr:1" % node)
    d, lines = T.door_dir("DOOR.CFG", T.remote_files(), caller=line, com=o.com)
    argv, env = T.dosbox_conf(d, lines, line)
    log = open(os.path.join(T.SCRATCH, "gate.log"), "w+b")
    gate = subprocess.Popen([GATE, "127.0.0.1:%d" % port, "127.0.0.1:%d" % node, "--"] + argv, cwd=d, env=env,
                            stdout=subprocess.DEVNULL, stderr=log)
    said = []   # the gate's lines so far

    def gate_said():
        log.seek(0)
        new = [x for x in log.read().split(b"\n") if x.startswith(b"minutecourier-gate:")][len(said):]
        said.extend(new)
        return new
    try:
        while not listening(port):
            time.sleep(0.05)
        room = 50
        for call, (how, sam, bob) in enumerate(CALLS, 1):
            what = "call %d (%s): " % (call, how)
            t0 = time.monotonic()
            if how == "hang-up at once":
                socket.create_connection(("127.0.0.1", port)).close()
                while not children(gate.pid):
                    T.expect(time.monotonic() < t0 + 5, what + "the gate started no DOSBox")
                    time.sleep(0.02)
                wait_idle(gate, 20)
                ended = [b"minutecourier-gate: dosbox still running 10 s after the call: ending it"]
                T.expect(gate_said() == ended, what + "the gate said %r, wanted %r" % (said, ended))
                T.expect(not os.path.exists(os.path.join(d, "RC.TXT")), what + "the door returned")
                T.expect_bank(d, sam, bob)
                print(what + "DOSBox ended after %.1f s" % (time.monotonic() - t0))
                continue
            caller = Telnet(port, 40)
            try:
                if how == "transfer":
                    caller.transfer(room)
                    room -= 5
                else:
                    caller.expect(T.PROBE)
                    os.write(caller.fd, T.ANSWER)
                    caller.expect(b"Name: ")
                    caller.close()
                    t0 = time.monotonic()
                wait_idle(gate, 10)
            except T.Failure as e:
                raise T.Failure(what + "%s; the client showed ...%r" % (e, caller.shown[-300:]))
            finally:
                caller.close()
            status, out = T.door_result(d)
            for f in ("RC.TXT", "OUT.TXT", "VEC1.TXT", "VEC2.TXT"):
                os.remove(os.path.join(d, f))
            T.expect(out == T.SHARE_WARNING, what + "console output %r" % out)
            T.expect(status == 0, what + "exit status %d, wanted 0" % status)
            T.expect(gate_said() == [], what + "the gate said %r" % said)
            T.expect_bank(d, sam, bob)
            if how != "transfer":
                print(what + "DOSBox gone %.1f s after it" % (time.monotonic() - t0))
                continue
            T.expect(caller.modes is not None and not caller.modes & (termios.ECHO | termios.ICANON),
                     what + "telnet left in line mode or echoing itself (lflag %r)" % caller.modes)
            T.expect(b"Hourstore Balance" in caller.shown, what + "the caller got no ANSI title screen")
            T.expect(b"24;80R" not in caller.shown, what + "the probe's answer was shown to the caller")
            T.expect(caller.name_echo == b"Bob Baker", what + "the name came back as %r" % caller.name_echo)
            T.expect(b"Connection closed by foreign host." in caller.shown, what + "telnet did not see the hang-up")
            print(what + "%.1f s" % (time.monotonic() - t0))
    finally:
        for c in children(gate.pid):
            os.kill(c, signal.SIGKILL)
        gate.kill()
        gate.wait()


# (what the caller sends, what the gate answers him, what reaches the
# node); PuTTY's opening is its active negotiation
GATE_CASES = [
    ("PuTTY's opening", b"\xff\xfb\x1f\xff\xfb\x20\xff\xfb\x18\xff\xfb\x27\xff\xfd\x01\xff\xfb\x03\xff\xfd\x03",
     b"\xff\xfd\x1f\xff\xfe\x20\xff\xfe\x18\xff\xfe\x27\xff\xfd\x03", b""),
    ("telnet's answer to the offers", b"\xff\xfd\x01\xff\xfd\x03", b"", b""),
    ("a window size, NOP, a 0xFF", b"\xff\xfa\x1f\x00\x50\x00\x18\xff\xf0B\xff\xf1\xff\xffb", b"", b"B\xffb"),
    ("Enter as CR NUL, CR LF, CR", b"a\r\x00b\r\nc\r", b"", b"a\rb\rc\r"),
]


def gate_bytes(o):
    """The gate without DOSBox: its offers, its answers and what it
    passes on, both ways, and a second caller turned away."""
    node = socket.socket()
    node.bind(("127.0.0.1", 0))
    node.listen(1)
    port = free_port()
    gate = subprocess.Popen([GATE, "127.0.0.1:%d" % port, "127.0.0.1:%d" % node.getsockname()[1]])
    try:
        while not listening(port):
            time.sleep(0.02)
        caller = socket.create_connection(("127.0.0.1", port))
        line, _ = node.accept()

        def got(s, n):
            s.settimeout(5)
            b = b""
            try:
                while len(b) < n:
                    more = s.recv(n - len(b))
                    if not more:
                        break
                    b += more
            except socket.timeout:
                return b
            s.settimeout(0.3)   # and nothing after it
            try:
                b += s.recv(100)
            except socket.timeout:
                pass
            return b
        offers = got(caller, 6)
        T.expect(offers == b"\xff\xfb\x01\xff\xfb\x03", "the gate offered %r, wanted WILL ECHO, WILL SGA" % offers)
        for what, sent, answer, data in GATE_CASES:
            caller.sendall(sent)
            if answer:
                a = got(caller, len(answer))
                T.expect(a == answer, "%s: the gate answered %r, wanted %r" % (what, a, answer))
            if data:
                b = got(line, len(data))
                T.expect(b == data, "%s: the node got %r, wanted %r" % (what, b, data))
        # the door's bytes: 0xFF doubled, a bare CR as CR NUL
        line.sendall(b"A\xffB\n\rC\r\n")
        b = got(caller, 10)
        T.expect(b == b"A\xff\xffB\n\r\x00C\r\n", "the caller got %r" % b)
        other = socket.create_connection(("127.0.0.1", port))
        b = got(other, 38)
        T.expect(b == b"This node is busy, call again later.\r\n", "a second caller got %r" % b)
        caller.close()
        line.settimeout(5)
        T.expect(line.recv(10) == b"", "the caller's hang-up did not end the node's connection")
    finally:
        gate.kill()
        gate.wait()


# The node for gate-command: each run takes the next word of the file
# MODES. listen: listens after a while (the gate must try again),
# tells its arguments and answers each read in capitals until the
# hang-up; linger: the same, then runs on; exit3: exits at once;
# mute: never listens.
NODE = """
import socket, sys, time
port, modes = int(sys.argv[1]), sys.argv[2]
with open(modes) as f:
    mode, *rest = f.read().split()
with open(modes, "w") as f:
    f.write(" ".join(rest))
if mode == "exit3":
    sys.exit(3)
time.sleep(100 if mode == "mute" else 0.5)
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", port))
s.listen(1)
c, _ = s.accept()
s.close()
c.sendall(repr(sys.argv[3:]).encode() + b"\\n")
while True:
    b = c.recv(100)
    if not b:
        break
    c.sendall(b.upper())
if mode == "linger":
    time.sleep(100)
"""

NOT_ANSWERING = b"This node is not answering, call again later.\r\n"


def recv_all(s, limit):
    """What s gets until its end."""
    s.settimeout(limit)
    b = b""
    while True:
        more = s.recv(4096)
        if not more:
            return b
        b += more


def gate_command(o):
    """The gate starting a program for each call: one that listens late
    (its arguments as given, no shell), one that exits before it
    listens, one that runs on after the call, one that never listens,
    then one that listens again; and a program that cannot start."""
    node, port = free_port(), free_port()
    modes = os.path.join(T.SCRATCH, "MODES")
    with open(modes, "w") as f:
        f.write("listen exit3 linger mute listen")
    args = ["a b", "$HOME;*"]
    log = open(os.path.join(T.SCRATCH, "gate.log"), "w+b")
    cmd = [sys.executable, "-c", NODE, str(node), modes] + args
    gate = subprocess.Popen([GATE, "127.0.0.1:%d" % port, "127.0.0.1:%d" % node, "--"] + cmd, stderr=log)
    gate2 = None
    me = b"minutecourier-gate: "
    py = sys.executable.encode()

    def said(*lines):
        log.seek(0)
        got = [x for x in log.read().split(b"\n") if x]
        want = [me + x for x in lines]
        T.expect(got == want, "the gate said %r, wanted %r" % (got, want))
    try:
        while not listening(port):
            time.sleep(0.02)
        opening = b"\xff\xfb\x01\xff\xfb\x03" + repr(args).encode() + b"\n"
        for what, mode in [("listens late", "listen"), ("exits at once", "exit3"), ("runs on", "linger"),
                           ("never listens", "mute"), ("listens again", "listen")]:
            t0 = time.monotonic()
            caller = socket.create_connection(("127.0.0.1", port))
            if mode in ("exit3", "mute"):
                b = recv_all(caller, 40)
                T.expect(b == NOT_ANSWERING, "%s: the caller got %r" % (what, b))
                caller.close()
                continue
            caller.settimeout(10)
            b = b""
            while len(b) < len(opening) and not b.endswith(b"\n"):
                b += caller.recv(100)
            T.expect(b == opening, "%s: the caller got %r, wanted %r" % (what, b, opening))
            caller.sendall(b"hi")
            T.expect(caller.recv(100) == b"HI", "%s: the node's answer did not come back" % what)
            if mode == "listen":
                other = socket.create_connection(("127.0.0.1", port))
                b = recv_all(other, 5)
                T.expect(b == b"This node is busy, call again later.\r\n", "%s: a second caller got %r" % (what, b))
            caller.close()
            while children(gate.pid):
                T.expect(time.monotonic() < t0 + 20, "%s: the program still runs" % what)
                time.sleep(0.05)
        T.expect(gate.poll() is None, "the gate ended")
        said(b"node 127.0.0.1:%d not answering: %s exited with status 3" % (node, py),
             b"%s still running 10 s after the call: ending it" % py,
             b"node 127.0.0.1:%d not answering after 30 s: Connection refused" % node,
             b"ending %s" % py)
        # no such program: the caller told, the gate goes on
        log.seek(0)
        log.truncate()
        port2 = free_port()
        gate2 = subprocess.Popen([GATE, "127.0.0.1:%d" % port2, "127.0.0.1:%d" % node, "--", "/nonexistent/node"],
                                 stderr=log)
        while not listening(port2):
            time.sleep(0.02)
        for _ in range(2):
            b = recv_all(socket.create_connection(("127.0.0.1", port2)), 5)
            T.expect(b == NOT_ANSWERING, "no program: the caller got %r" % b)
        T.expect(gate2.poll() is None, "the gate ended")
        said(*[b"/nonexistent/node: No such file or directory",
               b"node 127.0.0.1:%d not answering: /nonexistent/node exited with status 127" % node] * 2)
        # the command line
        for argv, rc in [(["--help"], 0), (["1", "127.0.0.1:1", "--"], 2), (["1", "127.0.0.1:1", "x", "y"], 2)]:
            r = subprocess.run([GATE] + argv, capture_output=True)
            T.expect(r.returncode == rc and b"[-- COMMAND [ARG...]]" in (r.stdout if rc == 0 else r.stderr),
                     "%r: status %d, %r" % (argv, r.returncode, r.stdout + r.stderr))
    finally:
        for g in (gate, gate2):
            if g:
                for c in children(g.pid):
                    os.kill(c, signal.SIGKILL)
                g.kill()
                g.wait()


if __name__ == "__main__":
    if "--gate" in sys.argv:
        i = sys.argv.index("--gate")
        GATE = sys.argv[i + 1]
        del sys.argv[i:i + 2]
    if not shutil.which("telnet") or not GATE:
        print("no telnet client or no --gate: skipped")
        sys.exit(77)
    T.ROWS["telnet-gate"] = telnet_gate
    T.ROWS["gate-bytes"] = gate_bytes
    T.ROWS["gate-command"] = gate_command
    sys.exit(T.main())
