"""Rimo on the desktop, tested the way the desktop uses it.

The gdk-pixbuf loader is loaded by a real GTK consumer (Python's GdkPixbuf) through a loader
cache made for it; the file type is looked up in a MIME database made in a temporary XDG data
folder; the installed tree is made by `cmake --install` into a temporary prefix and checked file
by file, its manual pages with groff's warnings, its menu entry with desktop-file-validate, its
thumbnailer by running it, and the installed rimo is started under Xvfb.

Run by CTest: python3 desktop_test.py with RIMO_* variables naming the built files (see
tests/CMakeLists.txt). Each test class works in its own temporary folders.
"""

import atexit
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from damaged_pi import damaged  # noqa: E402

BUILD = os.environ["RIMO_BUILD_DIR"]
SOURCE = os.environ["RIMO_SOURCE_DIR"]
LOADER = os.environ["RIMO_LOADER"]
RIMO = os.environ["RIMO_BINARY"]
CONVERT = os.environ["RIMO_CONVERT_BINARY"]
QUERY_LOADERS = os.environ["RIMO_QUERY_LOADERS"]
SYSTEM_MODULEDIR = os.environ["RIMO_SYSTEM_MODULEDIR"]
VERSION = os.environ["RIMO_VERSION"]
SAMPLES = sorted(
    os.path.join(SOURCE, "samples", name)
    for name in os.listdir(os.path.join(SOURCE, "samples"))
    if name.endswith(".pi"))
TESTCARD = os.path.join(SOURCE, "samples", "testcard.pi")
# The library's version has three parts; the project's may have two.
LIBRARY_VERSION = ".".join((VERSION.split(".") + ["0", "0"])[:3])
SANITIZED = os.environ.get("RIMO_SANITIZE") == "1"


def read(path, mode="rb"):
    with open(path, mode) as f:
        return f.read()


def run(command, env=None, check=True, stdin=None, timeout=120):
    result = subprocess.run(command, env=env, stdin=stdin, capture_output=True,
                            timeout=timeout)
    if check and result.returncode != 0:
        raise AssertionError("%s failed (%d): %s" % (
            command, result.returncode, result.stderr.decode(errors="replace")))
    return result


# The home of every program a test runs: an install writes the user's magic file there.
TEST_HOME = tempfile.mkdtemp(prefix="rimo-home-")
atexit.register(shutil.rmtree, TEST_HOME, True)


def program_env(**extra):
    """The environment of a program run by a test: no user state (a home of the tests' own), no
    window, fixed text. In the sanitizer build, programs that may load the sanitized loader get
    the sanitizer's runtime first (RIMO_CHILD_LD_PRELOAD, RIMO_CHILD_ASAN_OPTIONS)."""
    env = {key: value for key, value in os.environ.items()
           if key not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env.update(USER="tester", LANG="C.UTF-8", RIMO_CONSOLE="raw", RIMO_DISPLAY="headless",
               HOME=TEST_HOME)
    for key in ("LD_PRELOAD", "ASAN_OPTIONS"):
        if os.environ.get("RIMO_CHILD_" + key):
            env[key] = os.environ["RIMO_CHILD_" + key]
    env.update(extra)
    return env


def make_mime_database(data_home):
    """The MIME package of the source tree, alone, in `data_home`."""
    packages = os.path.join(data_home, "mime", "packages")
    os.makedirs(packages, exist_ok=True)
    shutil.copy(os.path.join(SOURCE, "desktop", "rimo.xml"), packages)
    run(["update-mime-database", os.path.join(data_home, "mime")])


def make_loader_cache(folder, loaders):
    cache = os.path.join(folder, "loaders.cache")
    with open(cache, "wb") as out:
        out.write(run([QUERY_LOADERS] + loaders, env=program_env()).stdout)
    return cache


# The child that does the GdkPixbuf work: the module file and the MIME database are read when
# the libraries start, so every check runs in a fresh process with its own environment.
CONSUMER = r"""
import hashlib, json, sys
import gi
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf, GLib

def pixels(pixbuf):
    # The rows without their padding, as RGB.
    width, height = pixbuf.get_width(), pixbuf.get_height()
    channels, stride = pixbuf.get_n_channels(), pixbuf.get_rowstride()
    data = pixbuf.get_pixels()
    rows = []
    for y in range(height):
        row = data[y * stride:y * stride + width * channels]
        if channels == 4:
            row = bytes(b for i, b in enumerate(row) if i % 4 != 3)
        rows.append(bytes(row))
    return b"".join(rows)

def describe(pixbuf):
    return {"width": pixbuf.get_width(), "height": pixbuf.get_height(),
            "alpha": pixbuf.get_has_alpha(),
            "pixels": hashlib.sha256(pixels(pixbuf)).hexdigest(),
            "comment": pixbuf.get_option("comment"),
            "x": pixbuf.get_option("x-offset"), "y": pixbuf.get_option("y-offset")}

def load(how, path):
    if how == "file":
        return GdkPixbuf.Pixbuf.new_from_file(path)
    loader = GdkPixbuf.PixbufLoader.new_with_type("pi")
    data = open(path, "rb").read()
    step = 1 if how == "bytes" else max(1, len(data))
    try:
        for at in range(0, len(data), step):
            loader.write(data[at:at + step])
    finally:
        loader.close()
    return loader.get_pixbuf()

request = json.loads(sys.argv[1])
answer = {}
try:
    if request["do"] == "load":
        answer = describe(load(request["how"], request["path"]))
    elif request["do"] == "save":
        source = GdkPixbuf.Pixbuf.new_from_file(request["path"])
        keys = list(request["options"].keys())
        values = [request["options"][k] for k in keys]
        source.savev(request["out"], "pi", keys, values)
        answer = describe(source)
    elif request["do"] == "save-colours":
        colours = request["colours"]
        width = 64
        data = bytearray()
        for i in range(width * 4):
            c = i % colours
            data += bytes(((c * 37) & 255, (c * 11) & 255, c & 255))
        pixbuf = GdkPixbuf.Pixbuf.new_from_bytes(GLib.Bytes.new(bytes(data)),
            GdkPixbuf.Colorspace.RGB, False, 8, width, 4, width * 3)
        pixbuf.savev(request["out"], "pi", [], [])
        answer = describe(pixbuf)
    elif request["do"] == "formats":
        answer = {"formats": [f.get_name() for f in GdkPixbuf.Pixbuf.get_formats()]}
    elif request["do"] == "type":
        from gi.repository import Gio
        info = Gio.File.new_for_path(request["path"]).query_info(
            "standard::content-type", Gio.FileQueryInfoFlags.NONE, None)
        answer = {"type": info.get_content_type()}
except GLib.Error as error:
    answer = {"error": error.message, "domain": error.domain}
print(json.dumps(answer))
"""


class Consumer:
    """Python's GdkPixbuf in a child process, with our loader's cache and MIME database."""

    def __init__(self, cache, data_home):
        self.env = program_env(GDK_PIXBUF_MODULE_FILE=cache, XDG_DATA_HOME=data_home,
                               XDG_DATA_DIRS="/usr/share")

    def ask(self, **request):
        import json
        result = run(["/usr/bin/python3", "-c", CONSUMER, json.dumps(request)], env=self.env)
        return json.loads(result.stdout.decode().strip().splitlines()[-1])


def png_of(pi, folder):
    """rimo-convert's PNG of a Pi file: the reference for the loader's pixels."""
    out = os.path.join(folder, os.path.basename(pi) + ".png")
    run([CONVERT, "-fo", out, pi], env=program_env())
    return out


MUST_FAIL = ["empty", "not Pi", "text starting Pi", "no comment end", "no dummy end",
             "256 colours", "width 0", "width 1", "width 1281", "height 0", "header cut",
             "picture cut", "only the header", "only the header, ending in zero bytes",
             "cut after zero bytes", "header longer than the read buffer"]
# Refused by the converter too, and for the same reason in both.
REFUSED_BY_BOTH = ["no comment end", "no dummy end", "256 colours", "width 0", "width 1281",
                   "height 0", "header longer than the read buffer"]


class LoaderTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="rimo-loader-")
        png_loader = os.path.join(SYSTEM_MODULEDIR, "libpixbufloader-png.so")
        loaders = [LOADER] + ([png_loader] if os.path.exists(png_loader) else [])
        cache = make_loader_cache(cls.folder, loaders)
        data_home = os.path.join(cls.folder, "data")
        make_mime_database(data_home)
        cls.consumer = Consumer(cache, data_home)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder)

    def test_the_loader_is_known_and_writable(self):
        self.assertIn("pi", self.consumer.ask(do="formats")["formats"])

    def test_every_sample_equals_the_converters_png_whole_and_in_one_byte_pieces(self):
        for sample in SAMPLES:
            with self.subTest(sample=os.path.basename(sample)):
                reference = self.consumer.ask(do="load", how="file",
                                              path=png_of(sample, self.folder))
                self.assertNotIn("error", reference)
                for how in ("file", "whole", "bytes"):
                    got = self.consumer.ask(do="load", how=how, path=sample)
                    self.assertNotIn("error", got, how)
                    self.assertFalse(got["alpha"])
                    for key in ("width", "height", "pixels"):
                        self.assertEqual(got[key], reference[key], (how, key))

    def test_a_renamed_file_is_read_by_its_content(self):
        renamed = os.path.join(self.folder, "picture.bin")
        shutil.copy(TESTCARD, renamed)
        got = self.consumer.ask(do="load", how="file", path=renamed)
        self.assertEqual((got.get("width"), got.get("height")), (640, 400))

    def test_the_comment_comes_as_utf8(self):
        info = run([CONVERT, "--info", TESTCARD], env=program_env()).stdout.decode()
        comment = [line.split(":", 1)[1].strip() for line in info.splitlines()
                   if line.strip().startswith("comment:")][0]
        self.assertEqual(self.consumer.ask(do="load", how="whole", path=TESTCARD)["comment"],
                         comment)

    def test_comments_read_the_same_in_the_converters_info(self):
        # Bytes with no character in Shift-JIS among others, as the library converts them.
        data = read(TESTCARD)
        for comment, expected in ((b"\x8a\x47\x85\x40abc", None),
                                  (b"Hello\xffWorld", "Hello?World")):
            with self.subTest(comment=comment):
                path = os.path.join(self.folder, "comment.pi")
                with open(path, "wb") as out:
                    out.write(b"Pi" + comment + data[data.index(b"\x1a"):])
                info = run([CONVERT, "--info", path], env=program_env()).stdout.decode()
                shown = [line.split(":", 1)[1].strip() for line in info.splitlines()
                         if line.strip().startswith("comment:")][0]
                loaded = self.consumer.ask(do="load", how="whole", path=path)
                self.assertEqual(loaded.get("comment"), shown, loaded)
                if expected is not None:
                    self.assertEqual(shown, expected)

    def test_damaged_files_give_an_error_and_no_picture(self):
        data = read(TESTCARD)
        for name in MUST_FAIL:
            with self.subTest(case=name):
                path = os.path.join(self.folder, "damaged.pi")
                with open(path, "wb") as out:
                    out.write(damaged(name, data))
                for how in ("whole", "bytes"):
                    got = self.consumer.ask(do="load", how=how, path=path)
                    self.assertIn("error", got, (name, how, got))
                    self.assertEqual(got["domain"], "gdk-pixbuf-error-quark", (name, how))
                if name in REFUSED_BY_BOTH:
                    converted = run([CONVERT, "-fo", os.path.join(self.folder, "damaged.png"),
                                     path], env=program_env(), check=False)
                    self.assertEqual(converted.returncode, 1, name)
                    reason = converted.stderr.decode().splitlines()[0].split(": ", 2)[2]
                    self.assertEqual(got["error"], reason, name)

    def test_saving_keeps_pixels_comment_and_position(self):
        # A picture of 16 colours, through the loader's writer and back through the converter.
        source = png_of(TESTCARD, self.folder)
        out = os.path.join(self.folder, "saved.pi")
        saved = self.consumer.ask(do="save", path=source, out=out,
                                  options={"comment": "Tokyo 東京", "x-offset": "8",
                                           "y-offset": "-16"})
        self.assertNotIn("error", saved)
        loaded = self.consumer.ask(do="load", how="whole", path=out)
        self.assertEqual(loaded["pixels"], saved["pixels"])
        self.assertEqual((loaded["comment"], loaded["x"], loaded["y"]),
                         ("Tokyo 東京", "8", "-16"))
        converted = self.consumer.ask(do="load", how="file", path=png_of(out, self.folder))
        self.assertEqual(converted["pixels"], saved["pixels"])
        info = run([CONVERT, "--info", out], env=program_env()).stdout.decode()
        self.assertIn("8, -16", info)
        for bad in ("32768", "-32769", "8px", ""):
            with self.subTest(offset=bad):
                got = self.consumer.ask(do="save", path=source, out=out,
                                        options={"x-offset": bad})
                self.assertIn("x-offset", got.get("error", ""))

    def test_saving_refuses_more_than_16_colours_naming_the_count(self):
        out = os.path.join(self.folder, "colours.pi")
        for colours, refused in ((16, False), (17, True), (40, True)):
            with self.subTest(colours=colours):
                got = self.consumer.ask(do="save-colours", colours=colours, out=out)
                if refused:
                    self.assertIn("%d colours" % colours, got.get("error", ""))
                else:
                    self.assertNotIn("error", got)
                    self.assertEqual(self.consumer.ask(do="load", how="whole", path=out)["pixels"],
                                     got["pixels"])


class MimeTest(unittest.TestCase):
    def test_pi_files_are_known_by_name_and_by_content(self):
        folder = tempfile.mkdtemp(prefix="rimo-mime-")
        try:
            data_home = os.path.join(folder, "data")
            make_mime_database(data_home)
            consumer = Consumer("", data_home)
            files = {
                "picture.pi": read(TESTCARD),
                "PICTURE.PI": read(TESTCARD),
                "renamed.bin": read(TESTCARD),
                "notes": b"Pi is about 3.14159, and more.\n",
                "ctrlz": b"Pi\x1a but no zero byte follows in this text\n",
            }
            expected = {"picture.pi": "image/x-pi", "PICTURE.PI": "image/x-pi",
                        "renamed.bin": "image/x-pi", "notes": "text/plain"}
            for name, data in files.items():
                path = os.path.join(folder, name)
                with open(path, "wb") as out:
                    out.write(data)
                with self.subTest(file=name):
                    got = consumer.ask(do="type", path=path)["type"]
                    if name in expected:
                        self.assertEqual(got, expected[name])
                    else:
                        self.assertNotEqual(got, "image/x-pi")
        finally:
            shutil.rmtree(folder)


class StagedInstallTest(unittest.TestCase):
    def test_a_staged_system_install_puts_the_loader_in_gdk_pixbufs_folder(self):
        # A package's install: DESTDIR with the prefix /usr; no cache of the system is touched.
        stage = tempfile.mkdtemp(prefix="rimo-stage-")
        try:
            env = program_env(DESTDIR=stage)
            run(["cmake", "--install", BUILD, "--prefix", "/usr"], env=env)
            loader = stage + SYSTEM_MODULEDIR + "/libpixbufloader-pi.so"
            self.assertTrue(os.path.isfile(loader), loader)
            self.assertFalse(os.path.exists(os.path.join(stage, "usr/lib/rimo/gdk-pixbuf")))
            thumbnailer = read(os.path.join(stage, "usr/share/thumbnailers/rimo.thumbnailer"), "r")
            self.assertIn("\nExec=/usr/bin/gdk-pixbuf-thumbnailer -s %s %u %o\n", thumbnailer)
            # At a system prefix the menu finds rimo on PATH.
            entry = read(os.path.join(stage, "usr/share/applications/rimo.desktop"), "r")
            self.assertIn("\nExec=rimo --open %f\n", entry)
            self.assertFalse(os.path.exists(os.path.join(stage, "etc/magic")))
            for name in ("usr/bin/rimo", "usr/share/mime/packages/rimo.xml",
                         "usr/share/man/man1/rimo.1", "usr/include/rimo/pi.h",
                         "usr/lib/librimo-pi.a", "usr/lib/librimo-pi.so.0"):
                self.assertTrue(os.path.isfile(os.path.join(stage, name)), name)
            self.assertFalse(os.path.exists(os.path.join(stage, "usr/share/mime/mime.cache")))
            # The pkg-config file names the prefix, not the stage.
            pc = read(os.path.join(stage, "usr/lib/pkgconfig/rimo-pi.pc"), "r")
            self.assertIn("\nprefix=/usr\n", "\n" + pc)
            self.assertNotIn(stage, pc)
        finally:
            shutil.rmtree(stage)


class InstalledTreeTest(unittest.TestCase):
    EXPECTED = [
        "bin/rimo",
        "bin/rimo-convert",
        "include/rimo/pi.h",
        "lib/librimo-pi.a",
        "lib/librimo-pi.so",
        "lib/librimo-pi.so.0",
        "lib/librimo-pi.so.%s" % LIBRARY_VERSION,
        "lib/pkgconfig/rimo-pi.pc",
        "lib/python3/dist-packages/rimo_pi.py",
        "lib/rimo/gdk-pixbuf/loaders.cache",
        "lib/rimo/gdk-pixbuf/loaders/libpixbufloader-pi.so",
        "share/applications/rimo.desktop",
        "share/icons/hicolor/256x256/apps/rimo.png",
        "share/icons/hicolor/48x48/apps/rimo.png",
        "share/man/man1/rimo-convert.1",
        "share/man/man1/rimo.1",
        "share/man/man3/rimo_pi.3",
        "share/mime/packages/rimo.xml",
        "share/thumbnailers/rimo.thumbnailer",
    ]

    @classmethod
    def setUpClass(cls):
        cls.prefix = tempfile.mkdtemp(prefix="rimo-install-")
        cls.scratch = tempfile.mkdtemp(prefix="rimo-installed-run-")
        cls.install = run(["cmake", "--install", BUILD, "--prefix", cls.prefix],
                          env=program_env())

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.prefix)
        shutil.rmtree(cls.scratch)

    def path(self, name):
        return os.path.join(self.prefix, name)

    def test_the_tree_holds_every_file(self):
        found = []
        for root, _, files in os.walk(self.prefix):
            found += [os.path.relpath(os.path.join(root, f), self.prefix) for f in files]
        expected = list(self.EXPECTED)
        if os.environ.get("RIMO_WINDOW_MODULE"):
            expected.append("lib/rimo/librimo-window.so")
        expected += ["lib/qt%s/plugins/imageformats/libqpi.so" % major
                     for major in os.environ.get("RIMO_QT_MAJORS", "").split()]
        self.assertEqual(sorted(found), sorted(expected))
        for program in ("bin/rimo", "bin/rimo-convert"):
            self.assertTrue(os.access(self.path(program), os.X_OK), program)

    def test_nothing_installed_needs_a_library_path_for_librimo_pi(self):
        # Our programs and plug-ins link the static archive: none loads the shared library,
        # which a prefix outside the loader's search would not find.
        binaries = ["bin/rimo", "bin/rimo-convert",
                    "lib/rimo/gdk-pixbuf/loaders/libpixbufloader-pi.so"]
        if os.environ.get("RIMO_WINDOW_MODULE"):
            binaries.append("lib/rimo/librimo-window.so")
        binaries += ["lib/qt%s/plugins/imageformats/libqpi.so" % major
                     for major in os.environ.get("RIMO_QT_MAJORS", "").split()]
        for binary in binaries:
            with self.subTest(binary=binary):
                dynamic = run(["readelf", "-d", self.path(binary)]).stdout.decode()
                self.assertNotIn("librimo-pi", dynamic)

    def test_the_steps_for_gdk_pixbuf_are_printed(self):
        text = self.install.stdout.decode()
        self.assertIn(QUERY_LOADERS + " --update-cache", text)
        self.assertIn("GDK_PIXBUF_MODULE_FILE=" + self.path("lib/rimo/gdk-pixbuf/loaders.cache"),
                      text)

    def test_the_installed_programs_answer_version(self):
        for program, name in (("bin/rimo", "rimo"), ("bin/rimo-convert", "rimo-convert")):
            with self.subTest(program=program):
                got = run([self.path(program), "--version"], env=program_env()).stdout
                self.assertEqual(got, ("%s %s\n" % (name, VERSION)).encode())

    def test_manual_pages_have_no_groff_warning(self):
        for page in ("man1/rimo.1", "man1/rimo-convert.1", "man3/rimo_pi.3"):
            with self.subTest(page=page):
                result = run(["groff", "-man", "-ww", "-z", self.path("share/man/" + page)])
                self.assertEqual(result.stderr, b"")

    def test_the_menu_entry_validates_and_opens_one_file(self):
        entry = self.path("share/applications/rimo.desktop")
        self.assertEqual(run(["desktop-file-validate", entry]).stdout, b"")
        text = read(entry, "r")
        # Anywhere but /usr and /usr/local, by its whole path: the menu's PATH need not hold it.
        self.assertIn("\nExec=%s --open %%f\n" % self.path("bin/rimo"), text)
        self.assertIn("\nMimeType=image/x-pi;\n", text)
        self.assertIn("\nName=Rimo Pi viewer\n", text)

    def test_the_icons_are_pngs_of_their_size(self):
        for size in (48, 256):
            with self.subTest(size=size):
                data = read(self.path("share/icons/hicolor/%dx%d/apps/rimo.png" % (size, size)))
                self.assertEqual(data[:8], b"\x89PNG\r\n\x1a\n")
                self.assertEqual(int.from_bytes(data[16:20], "big"), size)
                self.assertEqual(int.from_bytes(data[20:24], "big"), size)

    def test_the_thumbnailer_makes_a_thumbnail(self):
        text = read(self.path("share/thumbnailers/rimo.thumbnailer"), "r")
        self.assertIn("\nMimeType=image/x-pi;\n", text)
        exec_line = [line[5:] for line in text.splitlines() if line.startswith("Exec=")][0]
        data_home = os.path.join(self.scratch, "data")
        make_mime_database(data_home)
        out = os.path.join(self.scratch, "thumb.png")
        source = os.path.join(self.scratch, "holiday.pi")
        shutil.copy(TESTCARD, source)
        command = []
        for word in exec_line.split():
            command.append({"%s": "128", "%u": "file://" + source, "%o": out}.get(word, word))
        run(command, env=program_env(XDG_DATA_HOME=data_home, XDG_DATA_DIRS="/usr/share"))
        data = read(out)
        self.assertEqual(data[:8], b"\x89PNG\r\n\x1a\n")
        self.assertEqual(int.from_bytes(data[16:20], "big"), 128)  # 640 x 400 to 128 x 80
        self.assertEqual(int.from_bytes(data[20:24], "big"), 80)

    def test_the_installed_rimo_opens_its_window_under_xvfb(self):
        if not (shutil.which("Xvfb") and shutil.which("xdotool")):
            if os.environ.get("CI") == "true":
                self.fail("Xvfb and xdotool are needed under CI")
            self.skipTest("no Xvfb or xdotool")
        display = ":%d" % (200 + os.getpid() % 500)
        xvfb = subprocess.Popen(["Xvfb", display, "-screen", "0", "1600x1000x24", "-nolisten",
                                 "tcp"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            env = program_env(DISPLAY=display, RIMO_DISPLAY="window",
                              RIMO_SCREEN=os.path.join(self.scratch, "screen.png"))
            env.pop("SDL_VIDEODRIVER", None)
            deadline = time.time() + 20
            while run(["xdotool", "getmouselocation"], env=env, check=False).returncode != 0:
                self.assertLess(time.time(), deadline, "Xvfb did not start")
                time.sleep(0.1)
            picture = os.path.join(self.scratch, "x.bin")  # no name rule applies to --open
            shutil.copy(TESTCARD, picture)
            rimo = subprocess.Popen([self.path("bin/rimo"), "--open", picture], env=env,
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            window = b""
            while not window and time.time() < deadline and rimo.poll() is None:
                window = run(["xdotool", "search", "--name", "^Rimo( - |$)"], env=env,
                             check=False).stdout.split(b"\n")[0]
                time.sleep(0.1)
            self.assertNotEqual(window, b"", "no window")
            # A key ends the wait; the window stays on show until Esc.
            for key in ("x", "Escape"):
                time.sleep(0.5)
                run(["xdotool", "key", "--window", window.decode(), key], env=env, check=False)
            out, _ = rimo.communicate(timeout=20)
            self.assertEqual(rimo.returncode, 0)
            self.assertIn(picture.encode() + b"\tTest card", out)
        finally:
            xvfb.terminate()
            xvfb.wait()


class LibraryInstallTest(unittest.TestCase):
    """librimo-pi as a C program finds it after `cmake --install` into a prefix: through its
    pkg-config file, its header, the shared library (by its soname) and the static archive."""

    @classmethod
    def setUpClass(cls):
        cls.prefix = tempfile.mkdtemp(prefix="rimo-library-")
        cls.scratch = tempfile.mkdtemp(prefix="rimo-library-run-")
        run(["cmake", "--install", BUILD, "--prefix", cls.prefix], env=program_env())
        cls.libdir = os.path.join(cls.prefix, "lib")
        cls.env = program_env(PKG_CONFIG_PATH=os.path.join(cls.libdir, "pkgconfig"))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.prefix)
        shutil.rmtree(cls.scratch)

    def pkg_config(self, *arguments):
        return run(["pkg-config"] + list(arguments) + ["rimo-pi"],
                   env=self.env).stdout.decode().split()

    def compile(self, source, name, static):
        """`source` built as C99 with every warning an error, against the installed files."""
        flags = self.pkg_config("--cflags")
        if static:
            # The archive, and what it needs of the C++ runtime, as pkg-config names them.
            libs = ["-l:librimo-pi.a" if word == "-lrimo-pi" else word
                    for word in self.pkg_config("--static", "--libs")]
        else:
            libs = self.pkg_config("--libs") + ["-Wl,-rpath," + self.libdir]
        if SANITIZED:
            flags = flags + ["-fsanitize=address,undefined"]
        binary = os.path.join(self.scratch, name)
        run(["cc", "-std=c99", "-Wall", "-Wextra", "-Werror", "-o", binary, source] + flags + libs)
        return binary

    def needed(self, binary):
        dynamic = run(["readelf", "-d", binary]).stdout.decode()
        return [line.split("[")[1].rstrip("]") for line in dynamic.splitlines()
                if "(NEEDED)" in line]

    def test_the_pkg_config_file_names_the_prefix(self):
        self.assertEqual(self.pkg_config("--variable=prefix"), [self.prefix])
        self.assertEqual(self.pkg_config("--cflags"),
                         ["-I" + os.path.join(self.prefix, "include")])
        self.assertEqual(self.pkg_config("--libs"), ["-L" + self.libdir, "-lrimo-pi"])
        self.assertEqual(self.pkg_config("--static", "--libs"),
                         ["-L" + self.libdir, "-lrimo-pi", "-lstdc++", "-lm"])
        self.assertEqual(self.pkg_config("--modversion"), [LIBRARY_VERSION])

    def test_the_shared_library_exports_rimo_pi_only(self):
        real = os.path.join(self.libdir, "librimo-pi.so." + LIBRARY_VERSION)
        self.assertEqual(os.readlink(os.path.join(self.libdir, "librimo-pi.so")),
                         "librimo-pi.so.0")
        self.assertEqual(os.readlink(os.path.join(self.libdir, "librimo-pi.so.0")),
                         os.path.basename(real))
        dynamic = run(["readelf", "-d", real]).stdout.decode()
        self.assertIn("Library soname: [librimo-pi.so.0]", dynamic)
        symbols = run(["nm", "-D", "--defined-only", real]).stdout.decode().split("\n")
        names = [line.split()[-1] for line in symbols if line.strip()]
        self.assertIn("RIMO_PI_0", names)
        names.remove("RIMO_PI_0")
        # Every function the installed header declares, at the version node, and nothing else.
        header = read(os.path.join(self.prefix, "include", "rimo", "pi.h"), "r")
        declared = set(re.findall(r"\b(rimo_pi_[a-z0-9_]+)\(", header))
        self.assertEqual(len(declared), 18)
        self.assertEqual(sorted(names), sorted(name + "@@RIMO_PI_0" for name in declared))
        # Nothing of the C++ runtime either, in whatever form.
        every = run(["nm", "-D", "-C", "--defined-only", real]).stdout.decode()
        self.assertNotIn("std::", every)

    def test_a_c_program_decodes_and_encodes_the_samples_with_either_library(self):
        source = os.path.join(SOURCE, "tests", "desktop", "library_check.c")
        results = {}
        for static in (False, True):
            with self.subTest(static=static):
                binary = self.compile(source, "check-%s" % ("static" if static else "shared"),
                                      static)
                linked = [name for name in self.needed(binary) if name.startswith("librimo-pi")]
                self.assertEqual(linked, [] if static else ["librimo-pi.so.0"])
                got = run([binary, "version"], env=program_env()).stdout.decode().split()
                self.assertEqual(got[1], LIBRARY_VERSION)
                major, minor, patch = (int(part) for part in LIBRARY_VERSION.split("."))
                self.assertEqual(int(got[0]), major << 16 | minor << 8 | patch)
                arguments = []
                for sample in SAMPLES:
                    arguments += [sample, os.path.join(self.scratch, "%s-%s.idx" % (
                        os.path.basename(sample), static))]
                run([binary] + arguments, env=program_env())
                results[static] = [read(path) for path in arguments[1::2]]
        self.assertEqual(results[False], results[True])

    def test_the_readme_example_builds_and_writes_the_ppm(self):
        text = read(os.path.join(SOURCE, "README.md"), "r")
        start = text.index("```c\n") + len("```c\n")
        example = os.path.join(self.scratch, "example.c")
        with open(example, "w") as out:
            out.write(text[start:text.index("```", start)])
        # As the README builds it: cc -std=c99 -Wall -Wextra -Werror example.c $(pkg-config ...)
        flags = ["-fsanitize=address,undefined"] if SANITIZED else []
        binary = os.path.join(self.scratch, "example")
        run(["cc", "-std=c99", "-Wall", "-Wextra", "-Werror", example] + flags +
            self.pkg_config("--cflags", "--libs") + ["-o", binary], env=self.env)
        check = self.compile(os.path.join(SOURCE, "tests", "desktop", "library_check.c"),
                             "check-for-example", True)
        env = program_env(LD_LIBRARY_PATH=self.libdir)
        for sample in SAMPLES:
            with self.subTest(sample=os.path.basename(sample)):
                ppm = os.path.join(self.scratch, "out.ppm")
                idx = os.path.join(self.scratch, "out.idx")
                run([binary, sample, ppm], env=env)
                run([check, sample, idx], env=env)
                decoded = read(idx)
                palette, pixels = decoded[:48], decoded[48:]
                header = read(ppm)[:32].split(b"\n")[:3]
                width, height = (int(n) for n in header[1].split())
                self.assertEqual(width * height, len(pixels))
                expected = b"P6\n%d %d\n255\n" % (width, height) + b"".join(
                    palette[3 * p:3 * p + 3] for p in pixels)
                self.assertEqual(read(ppm), expected)
        # A file that is not a Pi file is refused with the library's words.
        not_pi = os.path.join(self.scratch, "not.pi")
        with open(not_pi, "wb") as out:
            out.write(b"GIF89a")
        result = run([binary, not_pi, os.path.join(self.scratch, "x.ppm")], env=env,
                     check=False)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr.decode(), not_pi + ": not a Pi file\n")


# A picture of 16 upright bars, 40 pixels each, in colours no desktop draws: found on the screen
# only when a program shows the picture itself at a scale of at least a half (a thumbnail or an
# icon is smaller).
BAR_COLOURS = [(23 + 13 * i, 211 - 11 * i, 61 + 7 * i) for i in range(16)]


def write_bars_pi(folder, name):
    rows = b"".join(b"\0" + bytes(x // 40 for x in range(640)) for _ in range(400))

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    png = os.path.join(folder, name + ".png")
    with open(png, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 640, 400, 8, 3, 0,
                                                                       0, 0)) +
                  chunk(b"PLTE", b"".join(bytes(c) for c in BAR_COLOURS)) +
                  chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
    pi = os.path.join(folder, name)
    run([CONVERT, "-fo", pi, png], env=program_env())
    return pi


class Screen:
    """An Xvfb display of its own, its framebuffer read from the XWD file it keeps."""

    def __init__(self, folder):
        self.folder = os.path.join(folder, "fb")
        os.makedirs(self.folder, exist_ok=True)
        self.display = ":%d" % (300 + os.getpid() % 400)
        self.server = subprocess.Popen(
            ["Xvfb", self.display, "-screen", "0", "1400x1000x24", "-fbdir", self.folder,
             "-nolisten", "tcp"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.time() + 20
        while run(["xdpyinfo"], env=dict(os.environ, DISPLAY=self.display),
                  check=False).returncode != 0:
            if time.time() > deadline:
                raise AssertionError("Xvfb did not start")
            time.sleep(0.1)

    def close(self):
        self.server.terminate()
        self.server.wait()

    def shows_bars(self):
        """True when one row of the screen holds all 16 bars, in order, each at least 20 pixels
        wide in exactly its colour."""
        data = read(os.path.join(self.folder, "Xvfb_screen0"))
        card = lambda at: struct.unpack(">I", data[at:at + 4])[0]
        width, height, lsb_first = card(16), card(20), card(28) == 0
        per_line, offset = card(48), card(0) + card(76) * 12
        # The byte of each pixel's four that holds red, green and blue.
        where = []
        for mask in (card(56), card(60), card(64)):
            shift = {0xFF: 0, 0xFF00: 8, 0xFF0000: 16, 0xFF000000: 24}[mask]
            where.append(shift // 8 if lsb_first else 3 - shift // 8)
        for y in range(0, height, 2):
            row = data[offset + y * per_line:offset + y * per_line + width * 4]
            channels = [row[k::4] for k in where]
            at = 0
            for colour in BAR_COLOURS:
                runs = [bytes([c]) * 20 for c in colour]
                found = channels[0].find(runs[0], at)
                while found >= 0 and not (channels[1].startswith(runs[1], found) and
                                          channels[2].startswith(runs[2], found)):
                    found = channels[0].find(runs[0], found + 1)
                if found < 0:
                    break
                at = found + 20
            else:
                return True
        return False


class UserInstallTest(unittest.TestCase):
    """An install into a prefix of the user's own (with a blank in its path), as a user makes it:
    the menu entry runs the installed rimo by its path, libmagic learns the type from the user's
    magic file (the user's own lines kept), and ristretto and gthumb show Pi pictures, given the
    loader as the printed steps say."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="rimo-user-install-")
        cls.prefix = os.path.join(cls.folder, "my apps")
        cls.home = os.path.join(cls.folder, "home")
        os.makedirs(cls.home)
        cls.own_lines = "# the user's own\n0\tstring\tMYFORMAT\tmy format\n"
        with open(os.path.join(cls.home, ".magic"), "w") as out:
            out.write(cls.own_lines)
        for _ in range(2):  # a second install replaces the block
            run(["cmake", "--install", BUILD, "--prefix", cls.prefix],
                env=program_env(HOME=cls.home))
        run(["update-mime-database", os.path.join(cls.prefix, "share", "mime")],
            env=program_env(HOME=cls.home))
        cls.bars = write_bars_pi(cls.folder, "bars.pi")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder)

    def test_the_menu_entry_runs_the_installed_rimo_by_its_path(self):
        entry = os.path.join(self.prefix, "share/applications/rimo.desktop")
        self.assertEqual(run(["desktop-file-validate", entry]).stdout, b"")
        self.assertIn('\nExec="%s/bin/rimo" --open %%f\n' % self.prefix, read(entry, "r"))
        # The command as the desktop reads it (GLib's key file, then its shell quoting).
        argv = run(["/usr/bin/python3", "-c", "import json, sys, gi\n"
                    "from gi.repository import Gio, GLib\n"
                    "info = Gio.DesktopAppInfo.new_from_filename(sys.argv[1])\n"
                    "print(json.dumps(GLib.shell_parse_argv(info.get_commandline())[1]))",
                    entry], env=program_env()).stdout.decode()
        import json
        self.assertEqual(json.loads(argv), [os.path.join(self.prefix, "bin/rimo"), "--open", "%f"])
        self.assertTrue(os.access(os.path.join(self.prefix, "bin/rimo"), os.X_OK))

    def test_the_thumbnailer_runs_by_its_quoted_words(self):
        # As the file manager's thumbnail factory reads it: the key file's string, the macros,
        # then the shell's words.
        path = os.path.join(self.prefix, "share/thumbnailers/rimo.thumbnailer")
        out = os.path.join(self.folder, "thumb.png")
        import json
        argv = json.loads(run(["/usr/bin/python3", "-c", "import json, sys, gi\n"
                               "from gi.repository import GLib\n"
                               "keys = GLib.KeyFile()\n"
                               "keys.load_from_file(sys.argv[1], GLib.KeyFileFlags.NONE)\n"
                               "line = keys.get_string('Thumbnailer Entry', 'Exec')\n"
                               "print(json.dumps(GLib.shell_parse_argv(line)[1]))", path],
                              env=program_env()).stdout.decode())
        cache = os.path.join(self.prefix, "lib/rimo/gdk-pixbuf/loaders.cache")
        self.assertEqual(argv[:2], ["/usr/bin/env", "GDK_PIXBUF_MODULE_FILE=" + cache])
        command = [{"%s": "128", "%u": "file://" + TESTCARD, "%o": out}.get(word, word)
                   for word in argv]
        data_home = os.path.join(self.folder, "data")
        make_mime_database(data_home)
        run(command, env=program_env(XDG_DATA_HOME=data_home, XDG_DATA_DIRS="/usr/share"))
        self.assertEqual(read(out)[:8], b"\x89PNG\r\n\x1a\n")

    def test_libmagic_reports_image_x_pi_through_the_users_magic_file(self):
        files = {"picture.pi": read(TESTCARD), "renamed.bin": read(TESTCARD),
                 "notes": b"Pi is about 3.14159, and more.\n",
                 "ctrlz": b"Pi\x1a but no zero byte follows in this text\n"}
        for name, data in files.items():
            with open(os.path.join(self.folder, name), "wb") as out:
                out.write(data)
        empty_home = os.path.join(self.folder, "empty-home")
        os.makedirs(empty_home, exist_ok=True)

        def mime(name, home):
            return run(["file", "--brief", "--mime-type", os.path.join(self.folder, name)],
                       env=program_env(HOME=home)).stdout.decode().strip()

        for name in files:
            with self.subTest(file=name):
                if name in ("picture.pi", "renamed.bin"):
                    self.assertEqual(mime(name, self.home), "image/x-pi")
                    self.assertEqual(mime(name, empty_home), "application/octet-stream")
                else:
                    self.assertNotEqual(mime(name, self.home), "image/x-pi")
        magic = read(os.path.join(self.home, ".magic"), "r")
        self.assertTrue(magic.startswith(self.own_lines), magic)
        self.assertEqual(magic.count("image/x-pi"), 1, magic)

    def viewer_env(self, display, **extra):
        env = program_env(DISPLAY=display, HOME=self.home,
                          XDG_DATA_DIRS=os.path.join(self.prefix, "share") + ":/usr/share",
                          XDG_CONFIG_HOME=os.path.join(self.folder, "config"),
                          XDG_CACHE_HOME=os.path.join(self.folder, "cache"),
                          XDG_RUNTIME_DIR=self.folder,
                          GDK_PIXBUF_MODULE_FILE=os.path.join(
                              self.prefix, "lib/rimo/gdk-pixbuf/loaders.cache"),
                          # No session bus, no portals: nothing outlives the program.
                          DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent", GTK_USE_PORTAL="0",
                          NO_AT_BRIDGE="1")
        env.pop("LD_PRELOAD", None)  # the viewers are not sanitized programs
        env.update(extra)
        return {key: value for key, value in env.items() if value is not None}

    def shows(self, screen, program, env, wait):
        viewer = subprocess.Popen([program, self.bars], env=env, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        try:
            deadline = time.time() + wait
            while time.time() < deadline and viewer.poll() is None:
                if screen.shows_bars():
                    return True
                time.sleep(0.3)
            return False
        finally:
            viewer.terminate()
            try:
                viewer.wait(timeout=10)
            except subprocess.TimeoutExpired:
                viewer.kill()
                viewer.wait()

    def test_ristretto_and_gthumb_show_pi_pictures(self):
        missing = [p for p in ("Xvfb", "xdpyinfo", "ristretto", "gthumb") if not shutil.which(p)]
        if missing:
            if os.environ.get("CI") == "true":
                self.fail("needed under CI: %s" % ", ".join(missing))
            self.skipTest("not installed: %s" % ", ".join(missing))
        if os.environ.get("RIMO_SANITIZE"):
            self.skipTest("the viewers load the sanitized loader only with its runtime")
        screen = Screen(self.folder)
        try:
            for program in ("ristretto", "gthumb"):
                with self.subTest(program=program):
                    self.assertTrue(self.shows(screen, program, self.viewer_env(screen.display), 30),
                                    "%s does not show the picture" % program)
            # What each needs: ristretto takes the type from libmagic, and refuses the file
            # without the magic file's lines; gthumb's viewer decodes through gdk-pixbuf in its
            # own process, and shows only the file's thumbnail without the loader.
            without = {"ristretto": {"HOME": os.path.join(self.folder, "empty-home")},
                       "gthumb": {"GDK_PIXBUF_MODULE_FILE": None}}
            os.makedirs(os.path.join(self.folder, "empty-home"), exist_ok=True)
            for program, change in without.items():
                with self.subTest(program=program, without=list(change)):
                    self.assertFalse(self.shows(screen, program,
                                                self.viewer_env(screen.display, **change), 8))
        finally:
            screen.close()


class UninstallTest(unittest.TestCase):
    def test_the_uninstall_takes_out_what_the_install_put_there(self):
        folder = tempfile.mkdtemp(prefix="rimo-uninstall-")
        try:
            prefix, home = os.path.join(folder, "prefix"), os.path.join(folder, "home")
            os.makedirs(home)
            own = "# the user's own\n0\tstring\tMYFORMAT\tmy format\n"
            with open(os.path.join(home, ".magic"), "w") as out:
                out.write(own)
            env = program_env(HOME=home)
            run(["cmake", "--install", BUILD, "--prefix", prefix], env=env)
            manifest = os.path.join(folder, "manifest.txt")
            shutil.copy(os.path.join(BUILD, "install_manifest.txt"), manifest)
            installed = read(manifest, "r").split("\n")
            self.assertIn(os.path.join(prefix, "lib/rimo/gdk-pixbuf/loaders.cache"), installed)
            self.assertIn(os.path.join(prefix, "share/applications/rimo.desktop"), installed)
            self.assertIn(os.path.join(prefix, "share/thumbnailers/rimo.thumbnailer"), installed)
            run(["update-mime-database", os.path.join(prefix, "share/mime")], env=env)
            self.assertIn("image/x-pi", read(os.path.join(prefix, "share/mime/types"), "r"))

            run(["cmake", "-DPREFIX=" + prefix, "-DMANIFEST=" + manifest, "-P",
                 os.path.join(BUILD, "uninstall.cmake")], env=env)
            left = [f for f in installed if f and os.path.lexists(f)]
            self.assertEqual(left, [])
            self.assertFalse(os.path.exists(os.path.join(prefix, "lib/rimo")))
            self.assertEqual(read(os.path.join(home, ".magic"), "r"), own)
            # The file types the user's step made are made again, without Pi pictures.
            self.assertNotIn("image/x-pi", read(os.path.join(prefix, "share/mime/types"), "r"))
            # A magic file that held only Rimo's lines goes with them.
            os.remove(os.path.join(home, ".magic"))
            run(["cmake", "--install", BUILD, "--prefix", prefix], env=env)
            shutil.copy(os.path.join(BUILD, "install_manifest.txt"), manifest)
            self.assertTrue(os.path.exists(os.path.join(home, ".magic")))
            run(["cmake", "-DPREFIX=" + prefix, "-DMANIFEST=" + manifest, "-P",
                 os.path.join(BUILD, "uninstall.cmake")], env=env)
            self.assertFalse(os.path.exists(os.path.join(home, ".magic")))
        finally:
            shutil.rmtree(folder)


if __name__ == "__main__":
    unittest.main(verbosity=2)
