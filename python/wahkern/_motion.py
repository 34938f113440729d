"""How the command line moves the pedal in manual mode, as `wahwah process` moves it: a
rocking foot (an LFO) or a pedal file of time,position lines. Either gives the pedal's
travel at a time; the effect maps it through the design's taper once a block."""

import bisect
import math
import re

from ._text import in_quotes


class MotionError(Exception):
    """One line naming the file and line, or the value."""


def lfo(rate_hz, depth):
    """travel = 0.5 - depth/2 * cos(2 pi rate t)."""
    return lambda seconds: 0.5 - 0.5 * depth * math.cos(2 * math.pi * rate_hz * seconds)


def curve(points):
    """Positions over time from (seconds, travel) points, times ascending, interpolated
    linearly; held at the ends."""
    times = [t for t, _ in points]

    def travel_at(seconds):
        if seconds <= points[0][0]:
            return points[0][1]
        if seconds >= points[-1][0]:
            return points[-1][1]
        after = bisect.bisect_right(times, seconds)
        (t0, p0), (t1, p1) = points[after - 1], points[after]
        span = t1 - t0
        if span <= 0:
            return p1
        return p0 + (p1 - p0) * (seconds - t0) / span

    return travel_at


_HEX = re.compile(r"[+-]?0[xX]")


def _number(text):
    """A whole field as a finite number, as C's strtod reads it (hexadecimal included,
    no digit separators), or None."""
    text = text.rstrip(" \t\r")
    if not text or "_" in text or not text.isascii():
        return None
    try:
        value = float.fromhex(text) if _HEX.match(text.lstrip()) else float(text)
    except ValueError:
        return None
    return value if math.isfinite(value) else None


def _trim(text):
    return text.strip(" \t\r")


def read_pedal_file(path, notes):
    """The points of a pedal file: lines "time_seconds,position" (0 heel to 1 toe), times
    ascending; the two fields separated by a comma, semicolon, tab or blanks, with blanks
    allowed around them; '#' starts a comment; a UTF-8 byte-order mark is skipped. A first
    line that holds no digit at all is a header, said through `notes`; any other line
    that is not two numbers is refused, naming the file and the line."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as e:
        raise MotionError(f"cannot read pedal file {in_quotes(path)}: {e.strerror}") from None
    points = []
    first_content = True
    lines = data.split(b"\n")
    if lines and lines[-1] == b"":
        lines.pop()
    for number, raw in enumerate(lines, start=1):
        if number == 1 and raw.startswith(b"\xef\xbb\xbf"):
            raw = raw[3:]
        line = raw.decode("utf-8", "surrogateescape")
        hash_at = line.find("#")
        if hash_at >= 0:
            line = line[:hash_at]
        line = _trim(line)
        if not line:
            continue
        # "t,p", "t ; p", "t<tab>p" or "t p": a comma or semicolon if there is one, else
        # a tab, else the first blank.
        separator = min((i for i in (line.find(","), line.find(";")) if i >= 0), default=-1)
        if separator < 0:
            separator = line.find("\t")
        if separator < 0:
            separator = line.find(" ")
        time_text = line if separator < 0 else _trim(line[:separator])
        position_text = "" if separator < 0 else _trim(line[separator + 1:])
        t, p = _number(time_text), _number(position_text)
        where = f"pedal file {in_quotes(path)} line {number}"
        if t is None or p is None:
            if first_content and not any(c.isdigit() and c.isascii() for c in line):
                first_content = False
                notes(f"{where} ({in_quotes(line)}) holds no number: read as a header")
                continue
            raise MotionError(f"{where}: expected 'time,position', got {in_quotes(line)}")
        first_content = False
        if t < 0:
            raise MotionError(f"{where}: time {in_quotes(time_text)} is negative")
        if not 0 <= p <= 1:
            raise MotionError(f"{where}: position {in_quotes(position_text)} is outside 0 to 1")
        if points and t < points[-1][0]:
            raise MotionError(f"{where}: time {in_quotes(time_text)} goes back in time")
        points.append((t, p))
    if not points:
        raise MotionError(f"pedal file {in_quotes(path)}: no 'time,position' lines")
    return points
