"""The failure every end-to-end check raises, and the one allowance of every
wall-clock check."""


class TestFailure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise TestFailure(message)


# Every wall-clock check (a screen's updates, the update rate, an idle limit)
# allows this many seconds either way: room for a trace line or a screenshot
# held up on a busy two-core machine running the suite with -j2 (at load 8 the
# screens kept their lengths within 0.02 s), while 45 updates per second
# instead of 50 moves a 121-update screen by 0.27 s and eight attract screens
# in a row by 2.2 s.
TIMING_TOLERANCE = 0.25


def check_duration(what, seconds, expected, longest=None):
    """`seconds` must be `expected` (or lie between it and `longest`) within
    TIMING_TOLERANCE."""
    longest = expected if longest is None else longest
    wanted = f"{expected:.3f}" + (f"-{longest:.3f}" if longest != expected else "")
    print(f"{what}: {seconds:.3f} s (expected {wanted} s)")
    check(expected - TIMING_TOLERANCE <= seconds <= longest + TIMING_TOLERANCE,
          f"{what} lasted {seconds:.3f} s, expected {wanted} s +-{TIMING_TOLERANCE} s")
