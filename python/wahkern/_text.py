"""Text that reaches a terminal: names and values the user gave, shown so that no byte in
them can move the cursor, change colours or fake another line."""


def _shown_utf8_length(data, i):
    """The length of the UTF-8 sequence at data[i] when it is a well-formed character that
    a terminal shows rather than obeys; 0 otherwise (overlong forms, surrogates, values
    past U+10FFFF, the C1 controls, the line and paragraph separators and the
    bidirectional controls)."""
    lead = data[i]
    length = 2 if 0xC2 <= lead <= 0xDF else 3 if 0xE0 <= lead <= 0xEF else 4 if 0xF0 <= lead <= 0xF4 else 0
    if length == 0 or i + length > len(data):
        return 0
    code = lead & (0x7F >> length)
    for k in range(1, length):
        c = data[i + k]
        if c >> 6 != 0x2:
            return 0
        code = (code << 6) | (c & 0x3F)
    smallest = (0, 0, 0x80, 0x800, 0x10000)
    if code < smallest[length] or code > 0x10FFFF or 0xD800 <= code <= 0xDFFF:
        return 0
    if (code <= 0x9F or code in (0x2028, 0x2029, 0x200E, 0x200F) or 0x202A <= code <= 0x202E
            or 0x2066 <= code <= 0x2069):
        return 0
    return length


def printable(text):
    """`text` with every byte a terminal would obey written as an escape (\\n, \\t, \\\\,
    \\xHH); well-formed UTF-8 that shows as a character is kept. File names that are not
    UTF-8 (held by Python as surrogate escapes) show their bytes."""
    if isinstance(text, bytes):
        data = text
    else:
        data = str(text).encode("utf-8", "surrogateescape")
    out = []
    i = 0
    while i < len(data):
        c = data[i]
        length = 0 if c < 0x80 else _shown_utf8_length(data, i)
        if length:
            out.append(data[i:i + length].decode("utf-8"))
            i += length
            continue
        if c == 0x0A:
            out.append("\\n")
        elif c == 0x09:
            out.append("\\t")
        elif c == 0x5C:
            out.append("\\\\")
        elif c < 0x20 or c >= 0x7F:
            out.append(f"\\x{c:02x}")
        else:
            out.append(chr(c))
        i += 1
    return "".join(out)


def in_quotes(text):
    return "'" + printable(text) + "'"


def plain_name(what, name):
    """Refuses a name that is not text or that holds a NUL (which C would read as its
    end: "classic\\0junk" would be "classic"). Returns the name."""
    if not isinstance(name, str):
        raise TypeError(f"{what} name {name!r}: must be a str, not {type(name).__name__}")
    if "\0" in name:
        raise ValueError(f"{what} name {in_quotes(name)}: holds a NUL character")
    return name
