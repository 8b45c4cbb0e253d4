"""What the campaign, the parallel jobs and the valgrind cases share: where
the built programs are, the images and their expected bytes, one simulator
process, one client process, the port's settings, and leftover processes.

Python 3 standard library only. The build folder's tests/campaign/paths.json
(written by CMake) names the programs and the peer-image folder."""
import fcntl
import json
import os
import random
import re
import select
import shutil
import signal
import subprocess
import tempfile
import time

# TCGETS2 and TIOCGEXCL from <asm/ioctls.h>: the whole termios2 record (44
# bytes: flags, line discipline, control characters, both speeds) and the
# exclusive-use flag.
TCGETS2 = 0x802C542A
TCGETS2_SIZE = 44
TIOCGEXCL = 0x80045440


class Paths:
    def __init__(self, build_dir):
        path = os.path.join(build_dir, "tests", "campaign", "paths.json")
        try:
            with open(path) as f:
                data = json.load(f)
        except OSError as e:
            raise SystemExit("no %s (build first: scripts/build %s): %s"
                             % (path, build_dir, e))
        self.sim = data["sim"]
        self.cli = data["cli"]
        self.peer_images = data["peer_images"]
        for program in (self.sim, self.cli):
            if not os.access(program, os.X_OK):
                raise SystemExit("not built: %s" % program)


# ---- images -------------------------------------------------------------

def ti_txt_text(sections, line_end="\n", per_line=16):
    out = []
    for address, data in sections:
        out.append("@%04X" % address)
        for i in range(0, len(data), per_line):
            out.append(" ".join("%02X" % b for b in data[i:i + per_line]))
    out.append("q")
    return line_end.join(out) + line_end


def vectors(reset):
    """A vector table whose reset vector (0xFFFE) is programmed."""
    table = []
    for _ in range(16):
        table += [reset & 0xFF, reset >> 8]
    return table


def generated_image(rng, kind, key=None):
    """Images the peer set lacks: several sections, odd section ends, CR LF
    line ends, 48 KiB. Sections start on even addresses and are two bytes or
    more apart, so that no 16-bit word holds the end of one and the start of
    another. `key`, when given, is the word at 0xFFDE (the loader's key),
    written just below the vector table."""
    key_bytes = [] if key is None else [key & 0xFF, key >> 8]
    if kind == "48k":
        data = [rng.randrange(256) for _ in range(0x10000 - 0x4000 - 32)]
        if key_bytes:
            data[-2:] = key_bytes
        return ti_txt_text([(0x4000, data), (0xFFE0, vectors(0x4000))])
    sections = []
    address = 0xC000
    for _ in range(rng.randrange(2, 8)):
        length = rng.randrange(1, 600) | 1  # odd: the end is not on a word
        sections.append((address, [rng.randrange(256) for _ in range(length)]))
        address += length + 1 + 2 * rng.randrange(1, 64)
    sections.append((0xFFE0 - len(key_bytes), key_bytes + vectors(0xC000)))
    return ti_txt_text(sections, line_end="\r\n" if kind == "crlf" else "\n")


GENERATED_KINDS = ("sections", "crlf", "48k")


# ---- malformed images ------------------------------------------------------
# Ordinary mistakes in an image file, each one that the library's reader must
# refuse before the port opens: a run that flashes, or that touches the flash
# it found, is a failure.

def _data_lines(lines):
    """Indexes of the data lines ahead of the "q" line."""
    out = []
    for i, line in enumerate(lines):
        if line.strip() == "q":
            break
        if line and not line.startswith("@"):
            out.append(i)
    return out


def _replace_word(rng, lines, change):
    i = rng.choice(_data_lines(lines))
    words = lines[i].split(" ")
    # A value, not the empty word between two blanks.
    j = rng.choice([k for k, word in enumerate(words) if word])
    words[j] = change(words[j])
    lines[i] = " ".join(words)


def malformed_image(rng, text, kind):
    """The image text with one mistake of the given kind."""
    line_end = "\r\n" if "\r\n" in text else "\n"
    lines = text.split(line_end)
    if kind == "typo":
        # A letter for a digit, as a tired hand or an OCR'd listing has it.
        _replace_word(rng, lines, lambda w: w[:-1] + rng.choice("OoIlSsZzG"))
    elif kind == "wide-value":
        _replace_word(rng, lines, lambda w: rng.choice("01F") + w)
    elif kind == "comment":
        i = rng.choice(_data_lines(lines))
        lines[i] += rng.choice((" ; boot", " // vectors", ",", " #"))
    elif kind == "long-address":
        heads = [i for i, line in enumerate(lines) if line.startswith("@")]
        i = rng.choice(heads)
        lines[i] = "@" + rng.choice(("1", "0", "10000")) + lines[i][1:]
    elif kind == "nul":
        i = rng.choice(_data_lines(lines))
        at = rng.randrange(len(lines[i]) + 1)
        lines[i] = lines[i][:at] + "\0" + lines[i][at:]
    elif kind == "stray-line":
        i = rng.choice(_data_lines(lines))
        lines.insert(i, rng.choice(("zz", "Q", " @C000", "-- end of part 1")))
    elif kind == "bom":
        lines[0] = "\ufeff" + lines[0]
    elif kind == "truncated":
        # A copy in progress: anything up to, not including, the "q" line.
        whole = line_end.join(lines)
        return whole[:rng.randrange(whole.rindex(line_end + "q"))]
    else:
        raise ValueError(kind)
    return line_end.join(lines)


MALFORMED_KINDS = ("typo", "wide-value", "comment", "long-address", "nul",
                   "stray-line", "bom", "truncated")


def firmware_before(rng):
    """A 64 KiB flash that already holds a firmware, for the simulator's
    --load: a refused image must leave it as it was."""
    flash = bytearray(b"\xff" * 0x10000)
    flash[0xC000:0x10000] = bytes(rng.randrange(256) for _ in range(0x4000))
    return bytes(flash)


def image_bytes(path):
    """The image's bytes by address as srec_cat reads them: the oracle that
    no one here wrote."""
    out = subprocess.run(["srec_cat", path, "-ti-txt", "-o", "-", "-ti-txt"],
                         capture_output=True, text=True, timeout=60)
    if out.returncode != 0:
        raise RuntimeError("srec_cat cannot read %s: %s" % (path, out.stderr))
    result = {}
    address = 0
    for line in out.stdout.splitlines():
        if line.startswith("@"):
            address = int(line[1:], 16)
        elif line.strip() == "q":
            break
        else:
            for token in line.split():
                result[address] = int(token, 16)
                address += 1
    return result


# The part each peer image was made for (the folder's SOURCES.md), whose
# map the simulator takes; a RAM-loaded program is no flash image, and
# flashing refuses it before any line moves (the end-to-end tests show it).
PEER_PARTS = (("NP34-", "G2955"), ("NP25-", "G2553"), ("msptool-", "G2553"),
              ("MSP430-BSL-", "G2553"))
NOT_FLASH_IMAGES = ("python-msp430-tools-BL_150S_14x.txt",)
# Generated images that the default part (F2370, main flash from 0x8000)
# cannot hold.
GENERATED_PARTS = {"48k": "F2410"}


def peer_images(paths):
    folder = paths.peer_images
    if not folder or not os.path.isdir(folder):
        return []
    return sorted(os.path.join(folder, name) for name in os.listdir(folder)
                  if name.endswith(".txt") and name not in NOT_FLASH_IMAGES)


def image_part(source):
    """The part to set the simulator to for an image source, or None for
    the default."""
    kind, what = source
    if kind == "malformed":
        return image_part(what[1])
    if kind == "peer":
        name = os.path.basename(what)
        for prefix, part in PEER_PARTS:
            if name.startswith(prefix):
                return part
        return None
    return GENERATED_PARTS.get(what)


def differences(dump, expected, limit=4):
    """The first addresses where the dump differs from the image."""
    found = []
    for address in sorted(expected):
        got = dump[address] if address < len(dump) else None
        if got != expected[address]:
            found.append("0x%04X: image %02X, flash %s" % (
                address, expected[address],
                "missing" if got is None else "%02X" % got))
            if len(found) == limit:
                break
    return found


# ---- the port's settings --------------------------------------------------

class PortHolder:
    """Holds the simulated device open for the whole run, as a second
    process besides the client would: the simulator then sees no hang-up
    when the client closes the port and keeps the settings the client left,
    so that they can be compared with those from before the client ran."""

    def __init__(self, device):
        self.fd = os.open(device, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)

    def settings(self):
        """The whole termios2 record and the exclusive-use flag, or None
        once the far side is gone."""
        try:
            record = fcntl.ioctl(self.fd, TCGETS2, bytes(TCGETS2_SIZE))
            exclusive = fcntl.ioctl(self.fd, TIOCGEXCL, bytes(4))
        except OSError:
            return None
        return record + exclusive

    def close(self):
        if self.fd >= 0:
            os.close(self.fd)
            self.fd = -1


def describe_settings(before, after):
    if after is None:
        return "the port is gone"
    fields = ["c_iflag", "c_oflag", "c_cflag", "c_lflag"]
    diffs = []
    for i, name in enumerate(fields):
        a = int.from_bytes(before[4 * i:4 * i + 4], "little")
        b = int.from_bytes(after[4 * i:4 * i + 4], "little")
        if a != b:
            diffs.append("%s %#x -> %#x" % (name, a, b))
    if before[16:36] != after[16:36]:
        diffs.append("line discipline or control characters")
    for offset, name in ((36, "ispeed"), (40, "ospeed")):
        a = int.from_bytes(before[offset:offset + 4], "little")
        b = int.from_bytes(after[offset:offset + 4], "little")
        if a != b:
            diffs.append("%s %d -> %d" % (name, a, b))
    if before[44:] != after[44:]:
        diffs.append("exclusive use %d -> %d" % (
            int.from_bytes(before[44:], "little"),
            int.from_bytes(after[44:], "little")))
    return ", ".join(diffs)


# ---- processes ----------------------------------------------------------

def group_alive(pgid):
    try:
        os.killpg(pgid, 0)
        return True
    except ProcessLookupError:
        return False
    except PermissionError:
        return True


def end_group(pgid):
    """Kills whatever is left of a process group; True when something was."""
    if not group_alive(pgid):
        return False
    try:
        os.killpg(pgid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    return True


class Simulator:
    """One vandrel-mcu-sim in a scratch folder of its own, in its own
    process group. Its standard input is a pipe held here, so that it also
    stops when the driver goes away."""

    def __init__(self, paths, args, scratch=None):
        self.dir = scratch or tempfile.mkdtemp(prefix="vandrel-campaign-")
        os.makedirs(self.dir, exist_ok=True)
        self.device = os.path.join(self.dir, "cu.mcu-bsl0")
        self.registry = os.path.join(self.dir, "registry")
        self.dump_path = os.path.join(self.dir, "flash.bin")
        self.trace_path = os.path.join(self.dir, "trace.txt")
        command = [paths.sim, "--link", self.device, "--registry",
                   self.registry, "--dump", self.dump_path, "--trace",
                   self.trace_path] + list(args)
        self.command = command
        self.proc = subprocess.Popen(command, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE,
                                     start_new_session=True)
        deadline = time.monotonic() + 10
        line = b""
        while time.monotonic() < deadline and not line.endswith(b"\n"):
            ready, _, _ = select.select([self.proc.stdout], [], [], 0.2)
            if ready:
                chunk = os.read(self.proc.stdout.fileno(), 64)
                if not chunk:
                    break
                line += chunk
        if line.strip() != b"ready":
            self.proc.kill()
            errors = self.proc.stderr.read().decode(errors="replace")
            self.stop()
            raise RuntimeError("simulator not ready: %r %s" % (line, errors))

    def running(self):
        return self.proc.poll() is None

    def stop(self):
        """Ends the simulator (SIGTERM, then SIGKILL after 10 s) and returns
        its dump, or None when it wrote none."""
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        for stream in (self.proc.stdin, self.proc.stdout, self.proc.stderr):
            try:
                stream.close()
            except OSError:
                pass
        try:
            with open(self.dump_path, "rb") as f:
                return f.read()
        except OSError:
            return None

    def dump_now(self, timeout=5.0):
        """The memory as it is now (SIGUSR1 asks for the dump without a
        stop), or None when none came within `timeout` seconds."""
        try:
            before = os.stat(self.dump_path).st_mtime_ns
        except OSError:
            before = None
        self.proc.send_signal(signal.SIGUSR1)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                if os.stat(self.dump_path).st_mtime_ns != before:
                    with open(self.dump_path, "rb") as f:
                        data = f.read()
                    if len(data) == 0x10000:
                        return data
            except OSError:
                pass
            time.sleep(0.01)
        return None

    def remove(self):
        end_group(self.proc.pid)
        shutil.rmtree(self.dir, ignore_errors=True)


# Information segment A, the chip's factory calibration.
SEGMENT_A = range(0x10C0, 0x1100)


def writes_segment_a(expected):
    return any(a in expected for a in SEGMENT_A)


def foreign_chip(blank, rng, erase_segment_a=False):
    """A chip as another tool left it: the blank chip's memory (its own
    factory segment A) with code of its own and a vector table that no job
    here wrote. Returns the memory and that table."""
    flash = bytearray(blank)
    flash[0xE000:0xE200] = bytes(rng.randrange(256) for _ in range(0x200))
    table = bytes(rng.randrange(256) for _ in range(30)) + bytes((0x00, 0xE0))
    flash[0xFFE0:0x10000] = table
    if erase_segment_a:
        flash[0x10C0:0x1100] = b"\xff" * 0x40
    return bytes(flash), table


def state_record(device, password, segment_a):
    """The board's state record as the library keeps it (docs/calibration.md),
    for a run that finds one: its file name and text."""
    name = device.strip("/").replace("/", "_") + ".state"
    text = "vandrel-board-state 1\npassword %s\n" % password.hex().upper()
    if segment_a is not None:
        text += "segment-a %s\n" % bytes(segment_a).hex().upper()
    return name, text


def exit_code_table(paths):
    """The client's exit codes as its --help shows them: the code for each
    library status, and the other rows by their text."""
    text = subprocess.run([paths.cli, "--help"], capture_output=True,
                          text=True, timeout=30).stdout
    by_status, rows = {}, {}
    for line in text.splitlines():
        m = re.match(r"^\s+(\d+)\s+(.*)$", line)
        if not m:
            continue
        code, meaning = int(m.group(1)), m.group(2)
        s = re.match(r"library status (-?\d+)\b", meaning)
        if s:
            by_status[int(s.group(1))] = code
        else:
            rows[meaning] = code
    if not by_status:
        raise SystemExit("vandrel --help shows no exit status table")
    return by_status, rows


def find_row(rows, *words):
    """The exit code of the --help row whose text holds all the words."""
    for meaning, code in rows.items():
        if all(w in meaning for w in words):
            return code
    return None


def random_seed():
    return random.SystemRandom().randrange(1, 2**31)
