"""The must-fail Pi files of the desktop tests, made from a good one: each named case breaks
one rule of the format or cuts the file short."""


def damaged(name, data):
    """The case `name` made from `data`, a good Pi file with a palette and no position."""
    header_end = data.index(b"\x1a") + 2  # "Pi", comment, 1Ah, 00h
    planes, width, height = header_end + 3, header_end + 10, header_end + 12

    def patch(at, new):
        return data[:at] + new + data[at + len(new):]

    stream = header_end + 14 + 48  # no position, a palette
    black_last = patch(stream - 3, b"\0\0\0")  # the header ends in three zero bytes
    return {
        "empty": b"",
        "not Pi": b"Px" + data[2:],
        "text starting Pi": b"Pi is about 3.14159\n" * 4,
        "no comment end": b"Pi" + b"A" * 200,
        "no dummy end": b"Pi" + b"comment\x1a" + b"\x01" * 200,
        "256 colours": patch(planes, b"\x08"),
        "width 0": patch(width, b"\x00\x00"),
        "width 1": patch(width, b"\x00\x01"),
        "width 1281": patch(width, b"\x05\x01"),
        "height 0": patch(height, b"\x00\x00"),
        "header cut": data[:header_end + 8],
        "picture cut": data[:len(data) // 2],
        "only the header": data[:stream],
        "only the header, ending in zero bytes": black_last[:stream],
        "cut after zero bytes": black_last[:stream] + b"\0" * 3,
        "header longer than the read buffer": b"Pi" + b"a" * 57168 + data[header_end - 2:],
    }[name]
