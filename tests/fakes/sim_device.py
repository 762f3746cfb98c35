#!/usr/bin/python3
"""Simulated device: a real FTP server (pyftpdlib) that answers like the
network devices Devlift updates, for tests and demos.

It binds 127.0.0.1 on a free port and prints "PORT <n>" as the first line of
standard output. Its folder (--root) holds the files it serves ("boot",
optionally "B.19" and "I.COPY") and receives uploads. Faults are switched on
by options; --events FILE records what happened, one JSON object a line.

Run it with Debian's /usr/bin/python3, which carries python3-pyftpdlib.
"""

import argparse
import errno
import hashlib
import json
import logging
import os
import socket
import sys
import time
import zlib

from pyftpdlib.authorizers import AuthenticationFailed, DummyAuthorizer
from pyftpdlib.handlers import ActiveDTP, DTPHandler, FTPHandler, PassiveDTP
from pyftpdlib.ioloop import AsyncChat, RetryError
from pyftpdlib.servers import FTPServer

try:
    from OpenSSL import SSL
    from OpenSSL._util import lib as openssl_lib
    from pyftpdlib.handlers import TLS_DTPHandler, TLS_FTPHandler
except ImportError:  # --tls needs python3-openssl
    SSL = None

# Any six bytes: the reader of the boot file skips them.
BOOT_HEADER = b"\x7fBOOT\x01"
# Typographic quotes around Rack, as the device sends them (Windows-1252).
RACK_MARKER = "\x93Rack\x94"
# Reply lines travel as single bytes so the marker's 0x93/0x94 survive.
WIRE_ENCODING = "latin-1"
# What --hash offers, with the algorithm HASH uses until OPTS HASH changes it
# first (draft-bryan-ftpext-hash).
HASH_ALGORITHMS = {"SHA-1": "sha1", "SHA-256": "sha256"}
# What --hash-crc32 adds, as ProFTPD's mod_digest offers it.
HASH_CRC32 = "CRC32"


class EventLog:
    """Appends one JSON line per event; flushed at once so a test reads it live."""

    def __init__(self, path, times=False):
        self.path = path
        self.times = times

    def write(self, event, **fields):
        if not self.path:
            return
        record = {"event": event}
        record.update(fields)
        if self.times:
            record["time"] = time.time()
        with open(self.path, "a", encoding="utf-8") as out:
            out.write(json.dumps(record) + "\n")


def masked(line):
    """The command line as the event log shows it: never the password."""
    if line[:4].upper() == "PASS":
        return "PASS ****"
    return line


def filler_line(opts, number):
    return ("Report line %05d: status ok, counters 0 0 0" % number).ljust(opts.report_width, ".")


def report_lines(opts):
    cpu = opts.cpu_line
    if opts.rack_marker:
        cpu += " " + RACK_MARKER
    lines = [opts.os_line, cpu]
    if opts.bare_report:
        return lines
    lines += opts.report_line if opts.report_line is not None else ["Hard Disk 40 GB"]
    lines += [filler_line(opts, i + 1) for i in range(opts.report_lines)]
    return lines


class EndlessReport:
    """A producer of report bytes that never runs out (--endless-report)."""

    def __init__(self, opts, head):
        self.opts = opts
        self.pending = head.encode(WIRE_ENCODING, "replace")
        self.number = 0

    def _fill(self, size):
        while len(self.pending) < size:
            self.number += 1
            if self.opts.endless_report == "preliminary":
                line = "125 Still sending the report (%d)." % self.number
            else:
                line = wire_line(filler_line(self.opts, self.number))
            self.pending += (line + "\r\n").encode(WIRE_ENCODING, "replace")

    def take(self, size):
        self._fill(size)
        chunk, self.pending = self.pending[:size], self.pending[size:]
        return chunk

    def more(self):
        return self.take(16384)


def wire_line(text):
    # An inner line that starts with digits could pass for a reply line; a
    # leading space keeps it inside the reply (RFC 959 4.2).
    return " " + text if text[:3].isdigit() else text


def closed_port():
    """A loopback port nothing listens on (bound, then released)."""
    probe = socket.socket()
    probe.bind(("127.0.0.1", 0))
    port = probe.getsockname()[1]
    probe.close()
    return port


def without_faults(opts):
    """The options of a healthy session: every fault switched off."""
    healthy = argparse.Namespace(**vars(opts))
    for name in FAULTS:
        setattr(healthy, name, None if name in COUNTED_FAULTS else False)
    return healthy


class RefusingAuthorizer(DummyAuthorizer):
    """Refuses every login after the first `allowed` ones."""

    def __init__(self, allowed=0):
        super().__init__()
        self.allowed = allowed

    def validate_authentication(self, username, password, handler):
        if self.allowed <= 0:
            raise AuthenticationFailed("Login refused.")
        self.allowed -= 1
        super().validate_authentication(username, password, handler)


class SlowReceiver:
    """With --throttle-read the data socket gets a small receive buffer before
    it connects, so the window it offers is small from the start: the client's
    bytes wait on its side and move at the reading pace, as on a slow link."""

    def create_socket(self, family, type):
        super().create_socket(family, type)
        if self.cmd_channel.options.throttle_read:
            self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)


class DevicePassiveDTP(SlowReceiver, PassiveDTP):
    pass


class DeviceActiveDTP(SlowReceiver, ActiveDTP):
    pass


class DeviceDTPHandler(DTPHandler):
    """Data channel that can drop everything in the middle of a transfer, read
    or send at a set pace, and cut what it stores."""

    def __init__(self, sock, cmd_channel):
        opts = cmd_channel.options
        # Per session: the first sessions of --faults-after-sessions run at full speed.
        self.read_rate = opts.throttle_read or 0
        self.send_rate = opts.throttle_send or 0
        self.peer_reset = False
        self._resume_at = 0.0
        self._pause = None
        super().__init__(sock, cmd_channel)
        if self.read_rate:
            self.ac_in_buffer_size = max(256, self.read_rate // 10)
        if self.send_rate:
            self.ac_out_buffer_size = max(256, self.send_rate // 10)

    def _pace(self, count, rate):
        """Rests the channel so that count bytes take count / rate seconds:
        small steps, never a long silence."""
        now = time.monotonic()
        # A late wake-up is made up for, within a fifth of a second.
        self._resume_at = max(self._resume_at, now - 0.2) + count / rate
        delay = self._resume_at - now
        if delay <= 0 or self._closed:
            return

        def resume():
            self._pause = None
            if not self._closed:
                self.add_channel(events=self.ioloop.READ if self.receive else self.ioloop.WRITE)

        self.del_channel()
        self._pause = self.ioloop.call_later(delay, resume, _errback=self.handle_error)

    def send(self, data):
        if not self.cmd_channel.options.drop_mid_transfer or self.receive:
            sent = super().send(data)
            if self.send_rate and sent:
                self._pace(sent, self.send_rate)
            return sent
        # Half of the first chunk, then both connections go away unanswered.
        sent = super().send(data[: max(1, len(data) // 2)])
        self.cmd_channel.drop("drop mid-transfer (RETR)")
        return sent

    def recv(self, buffer_size):
        # A reset is the client's abort (linger 0); pyftpdlib would take it for
        # the orderly close that ends a complete upload and answer 226.
        try:
            chunk = self.socket.recv(buffer_size)
        except ConnectionResetError:
            self.peer_reset = True
            chunk = b""
        except (BlockingIOError, InterruptedError):
            raise RetryError
        if not chunk:
            self.handle_close()
            return b""
        if self.read_rate:
            self._pace(len(chunk), self.read_rate)
        return chunk

    def handle_close(self):
        if self.receive and not self.peer_reset and not self._closed:
            # The poll loop also calls this on an error or hang-up event alone
            # (the channel was not waiting to read): the reset is still pending.
            self.peer_reset = self.socket.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR) == errno.ECONNRESET
        if self.receive and self.peer_reset and not self._closed:
            self._resp = ("426 Connection reset; transfer aborted.", logging.debug)
            self.close()
            return
        super().handle_close()

    def handle_read(self):
        super().handle_read()
        if self.cmd_channel.options.drop_mid_transfer and self.tot_bytes_received > 0 and not self._closed:
            self.cmd_channel.drop("drop mid-transfer (STOR)")

    handle_read_event = handle_read  # the base class binds its own

    def close(self):
        # pyftpdlib reports a received file only after its 226 went out; a test
        # that reads the event log on that reply must find the upload there.
        if not self._closed and self.receive and self.transfer_finished and self.file_obj is not None:
            self.file_obj.flush()
            keep = self.cmd_channel.options.truncate_stores
            if keep is not None and os.fstat(self.file_obj.fileno()).st_size > keep:
                self.file_obj.truncate(keep)
            self.cmd_channel.events.write("upload", name=self.cmd_channel.relative(self.file_obj.name),
                                          size=os.fstat(self.file_obj.fileno()).st_size,
                                          received=self.tot_bytes_received)
        if self._pause is not None and not self._pause.cancelled:
            self._pause.cancel()
        super().close()


class DeviceHandler(FTPHandler):
    options = None
    events = None
    report = []
    sessions = 0

    dtp_handler = DeviceDTPHandler
    passive_dtp = DevicePassiveDTP
    active_dtp = DeviceActiveDTP
    banner = "Device FTP server ready."
    auth_failed_timeout = 0
    use_sendfile = False
    proto_cmds = dict(FTPHandler.proto_cmds)
    proto_cmds["TEST"] = dict(perm=None, auth=True, arg=True, help="Syntax: TEST <SP> REPORT2 (device report).")
    proto_cmds["HASH"] = dict(perm="r", auth=True, arg=True, help="Syntax: HASH <SP> file-name (file digest).")
    proto_cmds["XCRC"] = dict(perm="r", auth=True, arg=True, help="Syntax: XCRC <SP> file-name (CRC-32).")

    def __init__(self, conn, server, ioloop=None):
        super().__init__(conn, server, ioloop)
        self._commands = 0
        self._stalled = False
        self._hash_algorithm = "SHA-1"
        type(self).sessions += 1
        if type(self).sessions <= self.options.faults_after_sessions:
            self.options = without_faults(self.options)

    # --- wire

    def push(self, s):
        AsyncChat.push(self, s.encode(WIRE_ENCODING, "replace"))

    def respond(self, resp, logfun=logging.debug):
        if self._stalled:
            return
        super().respond(resp, logfun)

    def drop(self, why):
        self.events.write("drop", why=why)
        if self.data_channel is not None:
            self.data_channel._resp = ()
        self._stalled = True
        self.close()

    # --- commands

    def pre_process_command(self, line, cmd, arg):
        if self._closed:
            return
        self._commands += 1
        # tls: whether the line came inside TLS; a password before AUTH would show here.
        self.events.write("command", line=masked(line), tls=bool(getattr(self, "_ssl_established", False)))
        if cmd == "AUTH" and self.options.silent_auth:
            return
        limit = self.options.drop_after_commands
        if limit is not None and self._commands > limit:
            self.drop("drop after %d commands" % limit)
            return
        if self._stalled:
            return
        super().pre_process_command(line, cmd, arg)

    def ftp_TYPE(self, line):
        if self.options.refuse_type_i and line.upper().replace(" ", "") in ("I", "L8"):
            self.respond("504 Binary mode not supported.")
            return
        super().ftp_TYPE(line)
        if self.options.stall_after_login and self.authenticated:
            self._stalled = True

    def ftp_FEAT(self, line):
        extra = []
        if self.options.hash:
            extra.append("HASH " + ";".join(name + ("*" if name == self._hash_algorithm else "")
                                            for name in self._hash_algorithms()))
        if self.options.xcrc:
            extra.append("XCRC")
        self._extra_feats = extra
        super().ftp_FEAT(line)

    def ftp_OPTS(self, line):
        command, _, algorithm = line.strip().partition(" ")
        if command.upper() != "HASH" or not self.options.hash:
            return super().ftp_OPTS(line)
        algorithm = algorithm.strip().upper()
        if algorithm not in self._hash_algorithms():
            self.respond("501 Unknown algorithm %s." % algorithm)
            return
        self._hash_algorithm = algorithm
        self.respond("200 " + algorithm)

    def ftp_HASH(self, path):
        if not self.options.hash:
            self.respond("500 Command HASH not understood.")
            return
        content = self._read_whole(path)
        if content is not None:
            if self._hash_algorithm == HASH_CRC32:
                digest = "%08x" % (zlib.crc32(content) & 0xFFFFFFFF)
            else:
                digest = hashlib.new(HASH_ALGORITHMS[self._hash_algorithm], content).hexdigest()
            self.respond("213 %s 0-%d %s %s" % (self._hash_algorithm, len(content), digest,
                                                self.relative(path)))

    def ftp_XCRC(self, path):
        if not self.options.xcrc:
            self.respond("500 Command XCRC not understood.")
            return
        content = self._read_whole(path)
        if content is not None:
            self.respond("250 %08X" % (zlib.crc32(content) & 0xFFFFFFFF))

    def _hash_algorithms(self):
        return list(HASH_ALGORITHMS) + ([HASH_CRC32] if self.options.hash_crc32 else [])

    def _read_whole(self, path):
        """The bytes of a file for its digest; None once the error went out."""
        try:
            with open(path, "rb") as source:
                return source.read()
        except OSError as err:
            self.respond("550 %s." % err.strerror)
            return None

    def ftp_REST(self, line):
        if self.options.refuse_rest:
            self.respond("502 Command REST not implemented.")
            return
        super().ftp_REST(line)

    def ftp_SIZE(self, path):
        code = self.options.size_reply
        if code is None:
            return super().ftp_SIZE(path)
        if code == "none":
            self._stalled = True
            return
        self.respond("%d SIZE not available." % code)

    def ftp_TEST(self, arg):
        if arg.strip().upper() != "REPORT2":
            self.respond("501 Unknown test.")
            return
        if self.options.endless_report:
            return self._endless_report()
        fail_after = self.options.fail_report_after
        if fail_after is None:
            lines, code, last = self.report, "226", "226 Report complete."
        else:
            lines, code, last = self.report[:fail_after], "550", "550 Report failed."
        out = ["125 Sending report."]
        for i, text in enumerate(lines):
            out.append(code + "-" + text if i == 0 else wire_line(text))
        cut = self.options.drop_in_report
        if cut is not None:
            # The lines go out, the final reply never does.
            self.events.write("drop", why="drop in report after %d lines" % cut)
            self._stalled = True
            self.push("\r\n".join(out[: 1 + cut]) + "\r\n")
            self.close_when_done()
            return
        out.append(last)
        self.push("\r\n".join(out) + "\r\n")

    def ftp_RETR(self, file):
        if self.options.stall_after_150:
            return self._stall_with_150(file)
        return super().ftp_RETR(file)

    def ftp_STOR(self, file, mode="w"):
        if self.options.refuse_stor_after_rest and self._restart_position:
            # As a server that takes REST but allows no restarted store.
            self._restart_position = 0
            self.respond("451 %s: Append/Restart not permitted, try again" % self.relative(file))
            return None
        result = super().ftp_STOR(file, mode)
        if self.options.stall_after_150 and result:
            # Takes the data but never sends the final reply.
            self._stalled = True
        return result

    def ftp_LIST(self, path):
        name = os.path.basename(path)
        if name.startswith("[K]"):
            if self.options.refuse_activation:
                self.events.write("activation_refused", key=name)
                self.respond("550 Activation key not accepted.")
                return None
            self.events.write("activation", key=name, held=self._held_files())
            if self.options.stall_after_150:
                return self._stall_with_150(path)
            self.push_dtp_data(("Activation key %s accepted\r\n" % name).encode(WIRE_ENCODING), cmd="LIST")
            return path
        if self.options.stall_after_150:
            return self._stall_with_150(path)
        return super().ftp_LIST(path)

    # --refuse-data: no data connection can be made, whichever side opens it.

    def ftp_EPSV(self, line):
        if not self.options.refuse_data:
            return super().ftp_EPSV(line)
        self.respond("229 Entering extended passive mode (|||%d|)." % closed_port())

    def ftp_PASV(self, line):
        if not self.options.refuse_data:
            return super().ftp_PASV(line)
        port = closed_port()
        self.respond("227 Entering passive mode (127,0,0,1,%d,%d)." % (port >> 8, port & 0xFF))

    def ftp_PORT(self, line):
        if not self.options.refuse_data:
            return super().ftp_PORT(line)
        self.respond("425 Can't connect to specified address.")

    def ftp_EPRT(self, line):
        if not self.options.refuse_data:
            return super().ftp_EPRT(line)
        self.respond("425 Can't connect to specified address.")

    def ftp_QUIT(self, line):
        self.events.write("quit")
        super().ftp_QUIT(line)

    def _held_files(self):
        """Every file the device holds as the activation arrives: its size and SHA-256."""
        held = {}
        for folder, _, files in os.walk(self.options.root):
            for name in files:
                path = os.path.join(folder, name)
                with open(path, "rb") as data:
                    held[self.relative(path)] = {"size": os.path.getsize(path),
                                                 "sha256": hashlib.sha256(data.read()).hexdigest()}
        return held

    def _endless_report(self):
        head = "125 Sending report.\r\n"
        if self.options.endless_report != "preliminary":
            head += "226-" + "\r\n".join(wire_line(text) for text in self.report) + "\r\n"
        source = EndlessReport(self.options, head)
        self.events.write("endless_report", mode=self.options.endless_report)
        if self.options.endless_report != "trickle":
            self.push_with_producer(source)
            return

        def trickle():
            if self._closed:
                return
            AsyncChat.push(self, source.take(1))
            self.ioloop.call_later(self.options.trickle_interval, trickle, _errback=self.handle_error)

        trickle()

    def _stall_with_150(self, path):
        self.respond("150 Opening data connection.")
        self._stalled = True
        return path

    # --- what happened

    def on_login(self, username):
        self.events.write("login", user=username)

    def on_login_failed(self, username, password):
        self.events.write("login_failed", user=username)

    def relative(self, file):
        return os.path.relpath(file, self.options.root)

    def on_incomplete_file_received(self, file):
        self.events.write("upload_incomplete", name=self.relative(file))

    def on_file_sent(self, file):
        self.events.write("download", name=self.relative(file))


if SSL is not None:

    class DeviceTlsDTPHandler(TLS_DTPHandler, DeviceDTPHandler):
        """A data channel inside TLS that, as vsftpd, ProFTPD and Pure-FTPd
        do, takes only one that resumes the control connection's session."""

        def handle_ssl_established(self):
            if not openssl_lib.SSL_session_reused(self.socket._ssl):
                self.cmd_channel.events.write("data_tls_refused", why="no session reuse")
                self._resp = ("522 SSL connection failed: session reuse required", logging.debug)
                self._error = True  # no TLS shutdown: the channel goes at once
                self.close()

    class DeviceTlsHandler(TLS_FTPHandler, DeviceHandler):
        """--tls: AUTH TLS before USER, PROT P before any data connection."""

        dtp_handler = DeviceTlsDTPHandler
        tls_control_required = True
        tls_data_required = True
        proto_cmds = dict(DeviceHandler.proto_cmds)
        proto_cmds.update({name: TLS_FTPHandler.proto_cmds[name] for name in ("AUTH", "PBSZ", "PROT")})

        @classmethod
        def get_ssl_context(cls):
            # Read for every session: a test that replaces the file changes
            # the certificate of the sessions that follow.
            context = SSL.Context(SSL.TLS_SERVER_METHOD)
            context.use_certificate_chain_file(cls.options.tls)
            context.use_privatekey_file(cls.options.tls)
            context.set_options(SSL.OP_NO_SSLv2 | SSL.OP_NO_SSLv3 | SSL.OP_NO_COMPRESSION)
            context.set_session_id(b"sim-device")
            if cls.options.tls_max_version == "1.2":
                context.set_max_proto_version(SSL.TLS1_2_VERSION)
            return context


# The options that make a session misbehave; those with a count are None when off.
FAULTS = ("fail_report_after", "drop_after_commands", "drop_in_report", "drop_mid_transfer", "stall_after_login",
          "stall_after_150", "refuse_data", "refuse_type_i", "truncate_stores", "size_reply", "endless_report",
          "throttle_read", "throttle_send", "refuse_rest", "refuse_stor_after_rest")
COUNTED_FAULTS = ("fail_report_after", "drop_after_commands", "drop_in_report", "truncate_stores", "size_reply",
                  "endless_report", "throttle_read", "throttle_send")


def size_reply(text):
    if text == "none":
        return text
    if text.isdigit() and 100 <= int(text) <= 599:
        return int(text)
    raise argparse.ArgumentTypeError("wants a reply code from 100 to 599 or none, not %r" % text)


def parse_args(argv):
    p = argparse.ArgumentParser(description="Simulated device for Devlift tests and demos.")
    p.add_argument("--root", required=True, help="the device's folder: served files, uploads land here")
    p.add_argument("--user", default="tech")
    p.add_argument("--password", default="secret")
    p.add_argument("--os-line", default="MLXOS 4.20 build 1187 (simulated)",
                   help='first report line: "NAME VERSION more text"')
    p.add_argument("--cpu-line", default="CPU AT91R40008 -32MHz Desktop")
    p.add_argument("--report-line", action="append",
                   help='report line after the CPU line (repeatable), e.g. a storage or feature marker; '
                        'replaces the default "Hard Disk 40 GB"')
    p.add_argument("--bare-report", action="store_true", help="report only the OS line and the CPU line")
    p.add_argument("--report-lines", type=int, default=0, help="this many filler lines after the others")
    p.add_argument("--rack-marker", action="store_true", help='adds 0x93 "Rack" 0x94 to the CPU line')
    p.add_argument("--model", default="SIMREC 2000")
    p.add_argument("--app-version", default="5.12a")
    p.add_argument("--no-boot", action="store_true", help='serve no "boot" file')
    p.add_argument("--with-b19", action="store_true", help='serve "B.19"')
    p.add_argument("--with-icopy", action="store_true", help='serve "I.COPY"')
    p.add_argument("--refuse-login", action="store_true")
    p.add_argument("--refuse-login-after", type=int, help="take the first N logins, refuse every later one")
    p.add_argument("--fail-report-after", type=int, help="the report fails with 550 after N lines")
    p.add_argument("--drop-after-commands", type=int, help="drop the connection at command N+1")
    p.add_argument("--drop-mid-transfer", action="store_true", help="drop both connections during RETR/STOR")
    p.add_argument("--stall-after-login", action="store_true", help="answer the login and TYPE, then nothing")
    p.add_argument("--stall-after-150", action="store_true",
                   help="RETR/LIST: 150 then nothing; STOR: take the data, never answer")
    p.add_argument("--drop-in-report", type=int, help="the report stops after N lines and the connection drops")
    p.add_argument("--refuse-data", action="store_true",
                   help="passive replies name a closed port; PORT/EPRT are answered 425")
    p.add_argument("--faults-after-sessions", type=int, default=0,
                   help="the first N sessions (connections) run without faults, e.g. 1: interrogation works, "
                        "the upload meets the fault")
    p.add_argument("--no-epsv", action="store_true", help="answer EPSV with 500, as old servers do")
    p.add_argument("--refuse-type-i", action="store_true", help="log in, then answer TYPE I with 504")
    p.add_argument("--truncate-stores", type=int, metavar="N",
                   help="keep only the first N bytes of every stored file, still answering 226")
    p.add_argument("--refuse-activation", action="store_true", help="answer the activation listing with 550")
    p.add_argument("--size-reply", type=size_reply, metavar="CODE|none",
                   help="answer SIZE with this code, e.g. 500; none: never answer it (nor anything after it)")
    p.add_argument("--endless-report", nargs="?", const="lines", choices=("lines", "preliminary", "trickle"),
                   help="the report's reply never ends: endless inner lines (default), endless 125 replies, or "
                        "inner lines one byte every --trickle-interval seconds")
    p.add_argument("--trickle-interval", type=float, default=0.2, help="seconds between bytes of a trickle")
    p.add_argument("--report-width", type=int, default=0, help="pad filler report lines to this many characters")
    p.add_argument("--throttle-read", type=int, metavar="BYTES_PER_SEC", help="read STOR data at this rate")
    p.add_argument("--throttle-send", type=int, metavar="BYTES_PER_SEC", help="send RETR/LIST data at this rate")
    p.add_argument("--hash", action="store_true",
                   help="answer HASH (SHA-1, selected at first, and SHA-256 through OPTS HASH); FEAT lists it")
    p.add_argument("--hash-crc32", action="store_true", help="with --hash: HASH also offers CRC32")
    p.add_argument("--xcrc", action="store_true", help="answer XCRC with the file's CRC-32; FEAT lists it")
    p.add_argument("--refuse-rest", action="store_true", help="answer REST with 502")
    p.add_argument("--refuse-stor-after-rest", action="store_true",
                   help="accept REST, then refuse the STOR behind it with 451")
    p.add_argument("--ipv6", action="store_true", help="listen on ::1 instead of 127.0.0.1")
    p.add_argument("--tls", metavar="PEM",
                   help="offer AUTH TLS with the certificate and key in PEM (read anew for every session), "
                        "require it before USER and PROT P before data, and refuse a data connection that "
                        "does not resume the control connection's TLS session")
    p.add_argument("--tls-max-version", choices=("1.2", "1.3"), default="1.3")
    p.add_argument("--silent-auth", action="store_true", help="never answer AUTH")
    p.add_argument("--events", help="append one JSON line per event to this file")
    p.add_argument("--event-times", action="store_true", help="each event gives its wall-clock time in seconds")
    p.add_argument("--verbose", action="store_true", help="log the FTP session to standard error")
    opts = p.parse_args(argv)
    for name in ("report_lines", "fail_report_after", "drop_after_commands", "drop_in_report", "faults_after_sessions",
                 "truncate_stores", "report_width"):
        value = getattr(opts, name)
        if value is not None and value < 0:
            p.error("--%s must not be negative" % name.replace("_", "-"))
    for name in ("throttle_read", "throttle_send"):
        value = getattr(opts, name)
        if value is not None and value <= 0:
            p.error("--%s must be positive" % name.replace("_", "-"))
    if not os.path.isdir(opts.root):
        p.error("--root %s is not a folder" % opts.root)
    opts.root = os.path.realpath(opts.root)
    return opts


def write_device_files(opts):
    def put(name, content):
        with open(os.path.join(opts.root, name), "wb") as out:
            out.write(content)

    if not opts.no_boot:
        text = "%s %s\n" % (opts.model, opts.app_version)
        put("boot", BOOT_HEADER + text.encode(WIRE_ENCODING, "replace"))
    if opts.with_b19:
        put("B.19", b"19 inch\n")
    if opts.with_icopy:
        put("I.COPY", b"cd files\n")


def main(argv):
    opts = parse_args(argv)
    logging.basicConfig(stream=sys.stderr, level=logging.DEBUG if opts.verbose else logging.CRITICAL)
    write_device_files(opts)

    if opts.refuse_login or opts.refuse_login_after is not None:
        authorizer = RefusingAuthorizer(opts.refuse_login_after or 0)
    else:
        authorizer = DummyAuthorizer()
    authorizer.add_user(opts.user, opts.password, opts.root, perm="elradfmwMT")

    if opts.tls and SSL is None:
        sys.exit("--tls needs python3-openssl")

    class Handler(DeviceTlsHandler if opts.tls else DeviceHandler):
        pass

    Handler.options = opts
    Handler.events = EventLog(opts.events, opts.event_times)
    Handler.report = report_lines(opts)
    Handler.authorizer = authorizer
    if opts.no_epsv:
        Handler.proto_cmds = dict(Handler.proto_cmds)
        del Handler.proto_cmds["EPSV"]

    server = FTPServer(("::1" if opts.ipv6 else "127.0.0.1", 0), Handler)
    sys.stdout.write("PORT %d\n" % server.address[1])
    sys.stdout.flush()
    try:
        server.serve_forever(handle_exit=True)
    finally:
        server.close_all()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
