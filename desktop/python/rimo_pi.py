"""Pi pictures (16 colours, a palette, a comment, a position) in Python, through Pillow.

Importing the module registers the format "PI" with Pillow:

    import rimo_pi
    from PIL import Image
    im = Image.open("picture.pi")        # mode "P": the 16 colours as its palette
    im.info["comment"], im.info["offset"]
    im.save("copy.pi", comment="...", offset=(8, 16))

Image.open reads every Pi file the Pi library reads, by its content (whatever its name); a file
that is not a good Pi file is not taken, and a picture that is damaged or breaks off raises
OSError when it is loaded. Saving takes "P", "L", "RGB" and "RGBA" images (and what converts to
RGB) of at most 16 colours; an image of more raises ValueError naming the count. A "P" image whose
pixels use colours 0 to 15 only keeps its indices and palette; any other gets its colours in the
order of their values. Alpha is not stored: an "RGBA" image is saved as its colours. The comment
and the offset come from the save's options, else from im.info.

rimo_pi.read_info(path) gives what the header says, without decoding the picture.

The work is done by the Pi library librimo-pi.so.0 through ctypes: the one this module was
installed with (by its absolute path), else the one the system's loader finds by that name.
"""

import ctypes
import os

from PIL import Image, ImageChops, ImageFile, ImagePalette

__all__ = ["read_info", "PiImageFile"]

# Set by the install to the library installed with the module; the build sets the build's own.
_LIBRARY_PATH = "@RIMO_PI_LIBRARY@"
_SONAME = "librimo-pi.so.0"
_HEADER_ROOM = 57168
_OK = 0


def _load_library():
    tried = []
    for name in (_LIBRARY_PATH, _SONAME):
        if not name or name.startswith("@") or (os.sep in name and not os.path.exists(name)):
            continue
        try:
            return ctypes.CDLL(name)
        except OSError as error:
            tried.append(str(error))
    raise ImportError("rimo_pi needs the Pi library %s, which cannot be loaded%s" % (
        _SONAME, ": " + "; ".join(tried) if tried else " (it is not installed)"))


class _Info(ctypes.Structure):
    _fields_ = [
        ("struct_size", ctypes.c_size_t),
        ("width", ctypes.c_uint32),
        ("height", ctypes.c_uint32),
        ("palette", ctypes.c_uint8 * 48),
        ("has_palette", ctypes.c_int),
        ("x", ctypes.c_int16),
        ("y", ctypes.c_int16),
        ("has_position", ctypes.c_int),
        ("aspect", ctypes.c_uint8 * 2),
        ("is_200_line", ctypes.c_int),
        ("mode", ctypes.c_uint8),
        ("machine", ctypes.c_char * 4),
        ("comment", ctypes.c_void_p),
        ("comment_size", ctypes.c_size_t),
        ("comment_utf8", ctypes.c_char_p),
        ("header_size", ctypes.c_size_t),
    ]


class _Image(ctypes.Structure):
    _fields_ = [
        ("struct_size", ctypes.c_size_t),
        ("width", ctypes.c_uint32),
        ("height", ctypes.c_uint32),
        ("pixels", ctypes.c_char_p),
        ("stride", ctypes.c_size_t),
        ("palette", ctypes.c_char_p),
        ("comment", ctypes.c_char_p),
        ("comment_size", ctypes.c_size_t),
        ("x", ctypes.c_int16),
        ("y", ctypes.c_int16),
        ("is_200_line", ctypes.c_int),
    ]


_lib = _load_library()
_lib.rimo_pi_version.restype = ctypes.c_uint
_lib.rimo_pi_strerror.restype = ctypes.c_char_p
_lib.rimo_pi_strerror.argtypes = [ctypes.c_int]
_lib.rimo_pi_decoder_new.restype = ctypes.c_void_p
_lib.rimo_pi_decoder_free.argtypes = [ctypes.c_void_p]
_lib.rimo_pi_read_header.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t,
                                     ctypes.c_uint]
_lib.rimo_pi_get_info.restype = ctypes.POINTER(_Info)
_lib.rimo_pi_get_info.argtypes = [ctypes.c_void_p]
_lib.rimo_pi_decoder_message.restype = ctypes.c_char_p
_lib.rimo_pi_decoder_message.argtypes = [ctypes.c_void_p]
_lib.rimo_pi_decode_indexed.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t,
                                        ctypes.c_uint]
_lib.rimo_pi_encode_alloc.argtypes = [ctypes.POINTER(_Image),
                                      ctypes.POINTER(ctypes.POINTER(ctypes.c_uint8)),
                                      ctypes.POINTER(ctypes.c_size_t)]
_lib.rimo_pi_free.argtypes = [ctypes.c_void_p]
for _name in ("rimo_pi_sjis_to_utf8", "rimo_pi_utf8_to_sjis"):
    getattr(_lib, _name).restype = ctypes.c_size_t
    getattr(_lib, _name).argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_char_p,
                                     ctypes.c_size_t]
if _lib.rimo_pi_version() >> 16 != 0:
    raise ImportError("rimo_pi was written for version 0 of %s, not %d" % (
        _SONAME, _lib.rimo_pi_version() >> 16))


class _Decoder:
    """One file's bytes and the library's decoder over them (which keeps a pointer to them)."""

    def __init__(self, data):
        self.data = bytes(data)
        self.handle = _lib.rimo_pi_decoder_new()
        if not self.handle:
            raise MemoryError("no memory for a Pi decoder")

    def __del__(self):
        if getattr(self, "handle", None) and _lib is not None:
            _lib.rimo_pi_decoder_free(self.handle)
            self.handle = None

    def message(self):
        return _lib.rimo_pi_decoder_message(self.handle).decode("utf-8", "replace")

    def read_header(self):
        """The header as a dict; SyntaxError when the bytes are not a good Pi file."""
        if _lib.rimo_pi_read_header(self.handle, self.data, len(self.data), 0) != _OK:
            raise SyntaxError("not a Pi file: " + self.message())
        info = _lib.rimo_pi_get_info(self.handle).contents
        if info.struct_size < ctypes.sizeof(_Info):
            raise OSError("%s is older than this module" % _SONAME)
        return {
            "width": info.width,
            "height": info.height,
            "comment": (info.comment_utf8 or b"").decode("utf-8", "replace"),
            "offset": (info.x, info.y),
            "palette": bytes(info.palette),
            "has_palette": bool(info.has_palette),
            "is_200_line": bool(info.is_200_line),
            "header_size": info.header_size,
        }

    def decode(self, width, height):
        pixels = ctypes.create_string_buffer(width * height)
        if _lib.rimo_pi_decode_indexed(self.handle, pixels, width, 0) != _OK:
            raise OSError("damaged Pi file: " + self.message())
        return pixels.raw


def read_info(path):
    """What the header of the Pi file at `path` says, without decoding its picture: a dict of
    width, height, comment (str), offset (x, y), palette (48 bytes: red, green, blue of each
    colour), has_palette, is_200_line and header_size. SyntaxError when the file is not a good
    Pi file."""
    with open(path, "rb") as f:
        start = f.read(_HEADER_ROOM)
    return _Decoder(start).read_header()


def _accept(prefix):
    return prefix[:2] == b"Pi"


class PiImageFile(ImageFile.ImageFile):
    format = "PI"
    format_description = "Pi picture"

    def _open(self):
        # The header from the file's start, so that another file that begins with "Pi" is
        # turned down without being read whole; then the whole file for the decode.
        self.fp.seek(0)
        start = self.fp.read(_HEADER_ROOM)
        header = _Decoder(start).read_header()
        pi = _Decoder(start + self.fp.read())
        pi.read_header()
        self._size = (header["width"], header["height"])
        if isinstance(getattr(type(self), "mode", None), property):
            self._mode = "P"
        else:
            self.mode = "P"
        self.palette = ImagePalette.raw("RGB", header["palette"])
        self.info["comment"] = header["comment"]
        self.info["offset"] = header["offset"]
        self.tile = [("rimo_pi", (0, 0) + self._size, 0, (pi,))]


class _PiDecoder(ImageFile.PyDecoder):
    """The whole picture at once, from the bytes read by _open."""
    _pulls_fd = True

    def __init__(self, mode, pi):
        super().__init__(mode)
        self.pi = pi

    def decode(self, buffer):
        width, height = self.state.xsize, self.state.ysize
        self.set_as_raw(self.pi.decode(width, height), "P")
        return -1, 0


def _indexed(im):
    """The image as (palette of 48 bytes, one index per pixel); ValueError for more than 16
    colours."""
    if im.mode == "P":
        low, high = im.getextrema()
        if high < 16:
            palette = bytes(im.getpalette("RGB") or b"")[:48]
            return palette.ljust(48, b"\0"), im.tobytes()
    if im.mode != "RGB":
        im = im.convert("RGB")
    colours = im.getcolors(16)
    if colours is None:
        count = len(im.getcolors(im.width * im.height))
        raise ValueError("the picture has %d colours; a Pi file holds 16 at most" % count)
    colours = sorted(colour for _, colour in colours)
    # Each pixel's colour number, worked out by Pillow's own table look-ups: each band's values
    # numbered, then pairs of numbers (at most 16 pairs) numbered, then the last band added.
    bands = im.split()
    codes = []
    for band in range(3):
        values = sorted({colour[band] for colour in colours})
        table = [0] * 256
        for number, value in enumerate(values):
            table[value] = number
        codes.append((bands[band].point(table), {v: n for n, v in enumerate(values)}))

    def number(colour, band):
        return codes[band][1][colour[band]]

    pairs = sorted({number(c, 0) * 16 + number(c, 1) for c in colours})
    pair_table = [0] * 256
    for n, pair in enumerate(pairs):
        pair_table[pair] = n
    red_green = ImageChops.add(codes[0][0].point([16 * v for v in range(16)] + [0] * 240),
                               codes[1][0]).point(pair_table)
    key = ImageChops.add(red_green.point([16 * v for v in range(16)] + [0] * 240), codes[2][0])
    final = [0] * 256
    for index, c in enumerate(colours):
        final[pair_table[number(c, 0) * 16 + number(c, 1)] * 16 + number(c, 2)] = index
    palette = b"".join(bytes(c) for c in colours).ljust(48, b"\0")
    return palette, key.point(final).tobytes()


def _sjis(text):
    data = text.encode("utf-8")
    size = _lib.rimo_pi_utf8_to_sjis(data, len(data), None, 0)
    out = ctypes.create_string_buffer(size + 1)
    _lib.rimo_pi_utf8_to_sjis(data, len(data), out, size + 1)
    return out.raw[:size]


def _save(im, fp, filename):
    width, height = im.size
    if not (2 <= width <= 1280 and 1 <= height <= 65535):
        raise ValueError("a picture of %d x %d pixels does not fit a Pi file (widths 2 to 1280, "
                         "heights 1 to 65535)" % (width, height))
    comment = im.encoderinfo.get("comment", im.info.get("comment", ""))
    if isinstance(comment, bytes):
        comment = comment.decode("utf-8", "replace")
    x, y = im.encoderinfo.get("offset", im.info.get("offset", (0, 0)))
    if not all(-32768 <= value <= 32767 for value in (x, y)):
        raise ValueError("the offset %r is outside -32768 to 32767" % ((x, y),))
    palette, pixels = _indexed(im)
    stored = _sjis(comment) if comment else b""
    image = _Image(struct_size=ctypes.sizeof(_Image), width=width, height=height, pixels=pixels,
                   stride=width, palette=palette, comment=stored or None,
                   comment_size=len(stored), x=x, y=y, is_200_line=0)
    out = ctypes.POINTER(ctypes.c_uint8)()
    size = ctypes.c_size_t()
    result = _lib.rimo_pi_encode_alloc(ctypes.byref(image), ctypes.byref(out), ctypes.byref(size))
    if result != _OK:
        raise ValueError("the picture cannot be written as Pi: " +
                         _lib.rimo_pi_strerror(result).decode("utf-8", "replace"))
    try:
        fp.write(ctypes.string_at(out, size.value))
    finally:
        _lib.rimo_pi_free(out)


Image.register_open(PiImageFile.format, PiImageFile, _accept)
Image.register_decoder("rimo_pi", _PiDecoder)
Image.register_save(PiImageFile.format, _save)
Image.register_extension(PiImageFile.format, ".pi")
Image.register_mime(PiImageFile.format, "image/x-pi")
