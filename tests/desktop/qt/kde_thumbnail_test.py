"""KDE's thumbnails of Pi files, made the way Dolphin asks for them.

kde_preview (a KIO::PreviewJob with kio-extras' image thumbnailer, which reads through
QImageReader) runs in a D-Bus session of its own (dbus-run-session) on an Xvfb display of its
own, with a MIME database that holds only rimo.xml besides the system's, and the build's Qt 5
plug-in on QT_PLUGIN_PATH. Its thumbnails are compared with rimo-convert's PNG of the same file,
scaled by Pillow.

Run by CTest with RIMO_KDE_PREVIEW, RIMO_QT5_PLUGINS, RIMO_SOURCE_DIR and RIMO_CONVERT_BINARY
(see tests/desktop/qt/CMakeLists.txt).
"""

import glob
import os
import shutil
import subprocess
import tempfile
import time
import unittest

from PIL import Image, ImageChops, ImageStat

PREVIEW = os.environ["RIMO_KDE_PREVIEW"]
PLUGINS = os.environ["RIMO_QT5_PLUGINS"]
SOURCE = os.environ["RIMO_SOURCE_DIR"]
CONVERT = os.environ["RIMO_CONVERT_BINARY"]
TESTCARD = os.path.join(SOURCE, "samples", "testcard.pi")
SIZE = 128


def run(command, env, timeout=120):
    return subprocess.run(command, env=env, capture_output=True, timeout=timeout)


class KdeThumbnailTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        for tool in ("Xvfb", "dbus-run-session", "update-mime-database"):
            if not shutil.which(tool):
                raise AssertionError("%s is needed for KDE's thumbnails" % tool)
        cls.folder = tempfile.mkdtemp(prefix="rimo-kde-")
        home = os.path.join(cls.folder, "home")
        data = os.path.join(cls.folder, "data")
        os.makedirs(os.path.join(data, "mime", "packages"))
        os.makedirs(os.path.join(home, "runtime"), mode=0o700)
        shutil.copy(os.path.join(SOURCE, "desktop", "rimo.xml"),
                    os.path.join(data, "mime", "packages"))
        subprocess.run(["update-mime-database", os.path.join(data, "mime")], check=True,
                       capture_output=True)
        cls.display = ":%d" % (700 + os.getpid() % 200)
        cls.xvfb = subprocess.Popen(["Xvfb", cls.display, "-screen", "0", "640x480x24",
                                     "-nolisten", "tcp"],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.time() + 20
        while not os.path.exists("/tmp/.X11-unix/X" + cls.display[1:]):
            if time.time() > deadline or cls.xvfb.poll() is not None:
                raise AssertionError("Xvfb did not start")
            time.sleep(0.1)
        # No state of the user's: a home, caches and settings of the test's own.
        cls.env = {key: value for key, value in os.environ.items()
                   if not key.startswith(("XDG_", "QT_", "KDE", "DBUS_"))}
        cls.env.update(HOME=home, XDG_DATA_HOME=data, XDG_DATA_DIRS="/usr/share",
                       XDG_CACHE_HOME=os.path.join(home, "cache"),
                       XDG_CONFIG_HOME=os.path.join(home, "config"),
                       XDG_RUNTIME_DIR=os.path.join(home, "runtime"),
                       DISPLAY=cls.display, QT_PLUGIN_PATH=PLUGINS, LANG="C.UTF-8")
        if os.environ.get("LD_PRELOAD"):  # the sanitizer build: the worker loads the plug-in
            cls.env["ASAN_OPTIONS"] = "detect_leaks=0"

    @classmethod
    def tearDownClass(cls):
        cls.xvfb.terminate()
        cls.xvfb.wait()
        shutil.rmtree(cls.folder)

    def previews(self, names, env=None):
        """KDE's thumbnails of the files `names` (in the test's folder): {name: image or None}."""
        out = tempfile.mkdtemp(dir=self.folder)
        result = run(["dbus-run-session", "--", PREVIEW, str(SIZE), out] +
                     [os.path.join(self.folder, name) for name in names], env or self.env)
        got = {}
        for line in result.stdout.decode().splitlines():
            words = line.split(" ")
            name = os.path.basename(words[1])
            got[name] = Image.open(words[2]).convert("RGB") if words[0] == "preview" else None
        self.assertEqual(sorted(got), sorted(names), result.stderr.decode(errors="replace"))
        return got

    def reference(self, pi, size):
        """rimo-convert's PNG of `pi`, scaled to `size`."""
        png = os.path.join(self.folder, "reference.png")
        env = dict(os.environ, RIMO_CONSOLE="raw")
        env.pop("LD_PRELOAD", None)
        subprocess.run([CONVERT, "-fo", png, pi], env=env, check=True, capture_output=True)
        return Image.open(png).convert("RGB").resize(size, Image.BILINEAR, reducing_gap=3.0)

    def put(self, name, data):
        with open(os.path.join(self.folder, name), "wb") as f:
            f.write(data)

    def test_pi_files_get_thumbnails_of_their_picture_by_name_and_by_content(self):
        with open(TESTCARD, "rb") as f:
            data = f.read()
        self.put("testcard.pi", data)
        self.put("renamed.bin", data)
        self.put("cut.pi", data[:len(data) // 2])
        got = self.previews(["testcard.pi", "renamed.bin", "cut.pi"])
        for name in ("testcard.pi", "renamed.bin"):
            with self.subTest(name=name):
                thumbnail = got[name]
                self.assertIsNotNone(thumbnail)
                self.assertEqual(thumbnail.size, (SIZE, SIZE * 400 // 640))
                # The same picture, scaled by another hand: close everywhere, not equal.
                difference = ImageChops.difference(
                    thumbnail, self.reference(TESTCARD, thumbnail.size))
                # Here 4 on average; the same shifted by 2 pixels: 22.
                self.assertLess(max(ImageStat.Stat(difference).mean), 8)
        # A picture that breaks off gets no thumbnail, not half of one.
        self.assertIsNone(got["cut.pi"])

    def test_without_the_plug_in_there_is_no_thumbnail(self):
        # What makes the thumbnail above is the plug-in: Qt's own folders alone have no Pi.
        installed = glob.glob("/usr/lib/*/qt5/plugins/imageformats/libqpi.so")
        if installed:
            self.skipTest("a Pi plug-in is installed in Qt's own folder: %s" % installed[0])
        with open(TESTCARD, "rb") as f:
            self.put("alone.pi", f.read())
        env = dict(self.env)
        del env["QT_PLUGIN_PATH"]
        self.assertIsNone(self.previews(["alone.pi"], env)["alone.pi"])


if __name__ == "__main__":
    unittest.main()
