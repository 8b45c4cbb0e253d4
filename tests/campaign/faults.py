"""The simulator's faults as the campaign draws them: how to make one with
random arguments, and which library statuses it can lead to.

The allowed statuses follow from the library's status table (what each
status means and which operation produces it), not from what runs were
seen to do. Every fault may also come to nothing (an occurrence that is
never reached, a retry that succeeds); that ends in 0, which the campaign
accepts only when the flash equals the image.

Besides the library's statuses a fault may lead to one outcome of the
client's own: MISMATCH, the read-back after an acknowledged flash differs
from the image (the client's --help row "read back differs")."""
import re

# The client's outcome of a flash whose read-back differs from the image.
MISMATCH = "mismatch"

# What a malformed image leads to: the reader's refusal, status 3, before
# the port opens (harness.MALFORMED_KINDS makes none that is too long, 5).
MALFORMED = 3

# Commands the job and the read-back send, and some they never send (mass
# erase only after a refused password).
USED_COMMANDS = (0x10, 0x12, 0x14, 0x16, 0x1E, 0x20)
OTHER_COMMANDS = (0x18, 0x1A, 0x1C)

# The job tries one password before it erases and takes an answer other
# than the one due (0xA0 where an acknowledgement or the confirming read's
# data frame was due) as a refusal: the loader has erased the chip, segment
# A included, and without a kept copy the job ends with 16. An answer to TX
# BSL version other than 0xA0 is taken as a loader before 2.00: 7, nothing
# erased. So every fault that can put a wrong byte where a byte was due (a
# symptom of 3) can also end in 16 or 7.
REFUSAL_LOOKALIKE = {16, 7}

# What each symptom leads to, by the status table (its meaning and the
# operations that produce it), for a fault that bites once or every time:
# - a wrong byte where an acknowledgement or a frame head was due: 3; an
#   image block answered wrong is sent again, and only three wrong answers
#   in a row make 8.
WRONG_ANSWER = {3, 8}
# - a byte changed inside a data frame: 6 (its checksum), or 3 when it was
#   the frame's head. One byte changed anywhere else is a wrong answer; when
#   it was the answer to an image block's synchronisation, the host sends no
#   frame and tries the block again, and its next synchronisation byte is
#   taken by the loader, which still waits for that frame, as the frame's
#   head: no answer comes, and the transfer reports 255.
CHANGED_BYTE = {3, 6, 255}
# - no byte within the read timeout: 1; for an image block the transfer
#   reports a block without answer as 255.
SILENCE = {1, 255}
# - a byte lost: silence where it was due, or, when it was a data frame's
#   head, the next byte read in its place: 3.
LOST_BYTE = SILENCE | {3}
# - a host byte changed on its way: the loader refuses the frame (3, or 8
#   for an image block refused three times), or a synchronisation byte goes
#   unanswered (1, 255 in the transfer).
CHANGED_REQUEST = {1, 3, 8, 255}
# - a control line refused: 8 (a line cannot be driven).
LINE_REFUSED = {8}
# - the line goes away: a read that fails (5; 2 in the calibration), a write
#   or a close that fails (8), a flush that fails (2), the speed that cannot
#   be set (-1), or silence before the failure is seen (1, 255).
HANG_UP = {2, 5, 8, -1} | SILENCE
# - the calibration answer wrong on each of the three runs: 11.
APP_TRASH = {11}
# - the host reads its own synchronisation byte back: 3.
ECHO = {3}
# - a block stored other than acknowledged: see "store-wrong" below.
STORED_WRONG = {MISMATCH, 3, 1}

# Two bytes of one frame with all bits flipped at offsets of the same parity
# leave its checksum right: a frame of wrong content is taken as sound. On
# the MCU's side that is a read answer with wrong bytes (a chip id or a
# version that is not the expected one, 7, or a read-back that differs); on
# the host's side a data block or a read request with another address or
# other data, acknowledged (a chip id read elsewhere, 7, or a flash that
# differs from the image). One fault alone cannot do that.
SAME_PARITY_PAIR = {7, MISMATCH}
PAIRED_KINDS = ("corrupt-tx", "corrupt-rx")


def _count(rng, most, sometimes):
    return rng.randrange(1, most + 1) if rng.random() < 0.8 else \
        rng.randrange(1, sometimes + 1)


def _command(rng):
    pool = USED_COMMANDS if rng.random() < 0.85 else OTHER_COMMANDS
    return rng.choice(pool)


def _maybe_limit(rng, text, most):
    return text if rng.random() < 0.3 else "%s:%d" % (text, rng.randrange(1, most + 1))


# kind -> (maker(rng) -> fault text, allowed statuses)
CATALOGUE = {
    "nak": (lambda r: _maybe_limit(r, "nak:%02X" % _command(r), 4), WRONG_ANSWER),
    "wrong-ack": (lambda r: _maybe_limit(
        r, "wrong-ack:%02X:%02X" % (_command(r), r.randrange(256)), 4), WRONG_ANSWER),
    "silent": (lambda r: _maybe_limit(r, "silent:%02X" % _command(r), 4), SILENCE),
    "silent-loader": (lambda r: "silent-loader", {1}),
    "bad-checksum": (lambda r: _maybe_limit(
        r, "bad-checksum:%02X" % r.choice((0x14, 0x14, 0x1E, 0x12)), 3), {6}),
    "corrupt-tx": (lambda r: "corrupt-tx:%d" % _count(r, 40, 400), CHANGED_BYTE),
    "drop-tx": (lambda r: "drop-tx:%d" % _count(r, 40, 400), LOST_BYTE),
    "refuse-line": (lambda r: "refuse-line:%d%s" % (
        _count(r, 20, 40), "" if r.random() < 0.5 else ":%d" % r.randrange(1, 256)),
        LINE_REFUSED),
    "app-trash": (lambda r: "app-trash:%d" % r.randrange(1, 5), APP_TRASH),
    "app-silent": (lambda r: "app-silent", {1}),
    "hangup": (lambda r: "hangup:%d" % _count(r, 8, 60), HANG_UP),
    "password-erase": (lambda r: "password-erase", set()),
    # A host byte that reaches the MCU changed: the loader refuses the frame
    # or, for a synchronisation byte, never answers.
    "corrupt-rx": (lambda r: "corrupt-rx:%d" % _count(r, 60, 2000), CHANGED_REQUEST),
    # A block stored wrong but acknowledged: the read-back sees it. When the
    # block held the vector table, the read-back's password (the image's own
    # table) no longer matches what the MCU holds and is refused (3); a reset
    # vector that the flip leaves unprogrammed starts no application (1).
    "store-wrong": (lambda r: "store-wrong:%d" % _count(r, 8, 60), STORED_WRONG),
    # Wiring faults: the loader is never entered, so nothing answers the
    # first synchronisation.
    "swap-lines": (lambda r: "swap-lines", {1}),
    "invert-reset": (lambda r: "invert-reset", {1}),
    "invert-test": (lambda r: "invert-test", {1}),
    "dead-rx": (lambda r: "dead-rx", {1}),
    # The host's own bytes come back: a synchronisation answered by 0x80.
    "echo": (lambda r: "echo", ECHO),
}


def listed(help_text):
    """The fault kinds that the simulator's --help lists, in its order: the
    lines of its "Faults" paragraph that start with a kind's form."""
    kinds = []
    in_faults = False
    for line in help_text.splitlines():
        if line.startswith("Faults"):
            in_faults = True
            continue
        if in_faults:
            # The paragraph's heading may run over several lines.
            if kinds and line and not line.startswith(" "):
                break
            m = re.match(r"^  ([a-z][a-z-]*)(?::|\s|$)", line)
            if m:
                kinds.append(m.group(1))
    return kinds


def allowed_statuses(texts):
    """Every status and outcome the faults `texts` can lead to together."""
    allowed = set()
    for text in texts:
        allowed |= CATALOGUE[kind_of(text)][1]
    for kind in PAIRED_KINDS:
        if sum(1 for text in texts if kind_of(text) == kind) >= 2:
            allowed |= SAME_PARITY_PAIR
    if 3 in allowed:
        allowed |= REFUSAL_LOOKALIKE
    return allowed


def kind_of(text):
    return text.split(":", 1)[0]
