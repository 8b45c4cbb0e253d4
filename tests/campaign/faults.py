"""The simulator's faults as the campaign draws them: how to make one with
random arguments, and which library statuses it can lead to.

The allowed statuses follow from the library's status table (what each
status means and which operation produces it), not from what runs were
seen to do. Every fault may also come to nothing (an occurrence that is
never reached, a retry that succeeds); that ends in 0, which the campaign
accepts only when the flash equals the image."""

# Commands the job and the read-back send, and some they never send.
USED_COMMANDS = (0x10, 0x12, 0x14, 0x18, 0x20)
OTHER_COMMANDS = (0x16, 0x1A, 0x1C, 0x1E)

# Symptoms, each with the statuses that the status table gives for it:
# - a wrong byte where an answer was due: 3 (another byte than 0x90 or a
#   header other than 0x80), 6 (a data frame's checksum), 7 (an identity
#   read that differs), 8 (an image block refused three times), 11 (the
#   calibration got a byte other than 0xDB on every run), and the silence
#   that follows when the host and the loader no longer agree on the frame:
SILENCE = {1, 255}  # no byte within the read timeout; 255 for an image block
WRONG_BYTE = {3, 6, 7, 8, 11} | SILENCE
# - a control line refused: 8 (a line cannot be driven).
LINE_REFUSED = {8}
# - the line goes away: a read that fails (5, 2 in the calibration), a write
#   that fails or a close that fails (8), a flush that fails (2), the speed
#   that cannot be set (-1), or silence before the failure is seen.
HANG_UP = {2, 5, 8, -1} | SILENCE
# - the calibration answer wrong on each of the three runs: 11.
APP_TRASH = {11}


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
    "nak": (lambda r: _maybe_limit(r, "nak:%02X" % _command(r), 4), WRONG_BYTE),
    "wrong-ack": (lambda r: _maybe_limit(
        r, "wrong-ack:%02X:%02X" % (_command(r), r.randrange(256)), 4), WRONG_BYTE),
    "silent": (lambda r: _maybe_limit(r, "silent:%02X" % _command(r), 4), SILENCE),
    "silent-loader": (lambda r: "silent-loader", SILENCE),
    "bad-checksum": (lambda r: _maybe_limit(
        r, "bad-checksum:%02X" % r.choice((0x14, 0x14, 0x1E, 0x12)), 3), WRONG_BYTE),
    "corrupt-tx": (lambda r: "corrupt-tx:%d" % _count(r, 40, 400), WRONG_BYTE),
    "drop-tx": (lambda r: "drop-tx:%d" % _count(r, 40, 400), WRONG_BYTE),
    "refuse-line": (lambda r: "refuse-line:%d%s" % (
        _count(r, 20, 40), "" if r.random() < 0.5 else ":%d" % r.randrange(1, 256)),
        LINE_REFUSED),
    "app-trash": (lambda r: "app-trash:%d" % r.randrange(1, 5), APP_TRASH),
    "app-silent": (lambda r: "app-silent", SILENCE),
    "hangup": (lambda r: "hangup:%d" % _count(r, 8, 60), HANG_UP),
    "password-erase": (lambda r: "password-erase", set()),
    # A host byte that reaches the MCU changed: the loader refuses the frame
    # or, for a synchronisation byte, never answers.
    "corrupt-rx": (lambda r: "corrupt-rx:%d" % _count(r, 60, 2000), WRONG_BYTE),
    # A block stored wrong but acknowledged: only a read-back can see it,
    # and the client's verification then fails on its own status.
    "store-wrong": (lambda r: "store-wrong:%d" % _count(r, 8, 60), set()),
    # Wiring faults: the loader is never entered, so nothing answers.
    "swap-lines": (lambda r: "swap-lines", SILENCE | {3}),
    "invert-reset": (lambda r: "invert-reset", SILENCE | {3}),
    "invert-test": (lambda r: "invert-test", SILENCE | {3}),
    "dead-rx": (lambda r: "dead-rx", SILENCE),
    # The host's own bytes come back: a synchronisation answered by 0x80.
    "echo": (lambda r: "echo", WRONG_BYTE | {5}),
}


def available(help_text):
    """The kinds of CATALOGUE that this simulator's --help lists."""
    return [kind for kind in CATALOGUE
            if ("  " + kind + ":") in help_text or ("  " + kind + " ") in help_text
            or ("  " + kind + "\n") in help_text]


def kind_of(text):
    return text.split(":", 1)[0]
