"""The Python module rimo_pi under Debian's own Python with its Pillow (python3-pil).

Run by CTest: /usr/bin/python3 python_module_test.py with RIMO_PYTHON_DIR (the folder of the
build's rimo_pi.py), RIMO_SOURCE_DIR and RIMO_CONVERT_BINARY set (see tests/CMakeLists.txt).
The reference for the pixels is rimo-convert's PNG of each file, read by Pillow's own PNG reader.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.environ["RIMO_PYTHON_DIR"])
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from PIL import Image  # noqa: E402

import rimo_pi  # noqa: E402
from damaged_pi import damaged  # noqa: E402

SOURCE = os.environ["RIMO_SOURCE_DIR"]
CONVERT = os.environ["RIMO_CONVERT_BINARY"]
SAMPLES = sorted(os.path.join(SOURCE, "samples", name)
                 for name in os.listdir(os.path.join(SOURCE, "samples")) if name.endswith(".pi"))
TESTCARD = os.path.join(SOURCE, "samples", "testcard.pi")


def converted_png(pi, folder):
    out = os.path.join(folder, os.path.basename(pi) + ".png")
    env = dict(os.environ, RIMO_CONSOLE="raw", LANG="C.UTF-8")
    for key in ("LD_PRELOAD",):  # the converter is not the sanitized library's host
        env.pop(key, None)
    subprocess.run([CONVERT, "-fo", out, pi], env=env, check=True, capture_output=True)
    return out


def stored_comment(pi):
    """The comment as rimo-convert --info shows it."""
    env = dict(os.environ, RIMO_CONSOLE="raw", LANG="C.UTF-8")
    env.pop("LD_PRELOAD", None)
    info = subprocess.run([CONVERT, "--info", pi], env=env, check=True,
                          capture_output=True).stdout.decode()
    return [line.split(":", 1)[1].strip() for line in info.splitlines()
            if line.strip().startswith("comment:")][0]


def bands(colours, mode="RGB"):
    """A picture of `colours` different colours in bands of columns, as `mode`."""
    colour = [(c * 5, 255 - c * 3, (c * 37) % 256) for c in range(colours)]
    numbers = [x % colours for _ in range(8) for x in range(64)]
    if mode == "P":
        # Colour c as palette entry 16 + c: the indices are not the file's.
        im = Image.new("P", (64, 8))
        im.putpalette([0, 0, 0] * 16 + [v for rgb in colour for v in rgb])
        im.putdata([16 + c for c in numbers])
        return im
    im = Image.new("RGB", (64, 8))
    im.putdata([colour[c] for c in numbers])
    return im if mode == "RGB" else im.convert(mode)


HEADER_FAULTS = ["empty", "not Pi", "text starting Pi", "no comment end", "no dummy end",
                 "256 colours", "width 0", "width 1", "width 1281", "height 0", "header cut"]


class PythonModuleTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="rimo-python-")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder)

    def path(self, name):
        return os.path.join(self.folder, name)

    def test_every_sample_opens_as_P_with_the_converters_pixels(self):
        for sample in SAMPLES:
            with self.subTest(sample=os.path.basename(sample)):
                with Image.open(sample) as im:
                    self.assertEqual((im.format, im.mode), ("PI", "P"))
                    reference = Image.open(converted_png(sample, self.folder)).convert("RGB")
                    self.assertEqual(im.size, reference.size)
                    self.assertEqual(im.convert("RGB").tobytes(), reference.tobytes())
                    info = rimo_pi.read_info(sample)
                    self.assertEqual(bytes(im.getpalette()[:48]), info["palette"])
                    self.assertEqual(im.info["comment"], info["comment"])
                    self.assertEqual(im.info["comment"], stored_comment(sample))
                    self.assertEqual(im.info["offset"], info["offset"])

    def test_read_info_reads_the_header_only(self):
        info = rimo_pi.read_info(TESTCARD)
        self.assertEqual((info["width"], info["height"]), (640, 400))
        self.assertIsInstance(info["comment"], str)
        # A file cut right after its header still has one.
        with open(TESTCARD, "rb") as f:
            data = f.read()
        cut = self.path("header-only.pi")
        with open(cut, "wb") as f:
            f.write(data[:info["header_size"]])
        self.assertEqual(rimo_pi.read_info(cut), info)

    def test_a_renamed_file_is_read_by_its_content(self):
        for name in ("picture.bin", "picture.png"):
            with self.subTest(name=name):
                shutil.copy(TESTCARD, self.path(name))
                with Image.open(self.path(name)) as im:
                    self.assertEqual((im.format, im.size), ("PI", (640, 400)))

    def test_damaged_files_are_refused(self):
        with open(TESTCARD, "rb") as f:
            data = f.read()
        for name in HEADER_FAULTS + ["picture cut"]:
            with self.subTest(case=name):
                path = self.path("damaged.pi")
                with open(path, "wb") as f:
                    f.write(damaged(name, data))
                if name in HEADER_FAULTS:
                    # Not a Pi file for Pillow: no plug-in takes it.
                    with self.assertRaises(Image.UnidentifiedImageError):
                        Image.open(path)
                    with self.assertRaises(SyntaxError):
                        rimo_pi.read_info(path)
                else:
                    # The header is good; the picture breaks off: nothing is shown in part.
                    with Image.open(path) as im:
                        with self.assertRaisesRegex(OSError, "damaged Pi file"):
                            im.load()

    def test_save_and_reopen_keeps_pixels_comment_and_offset(self):
        with Image.open(TESTCARD) as im:
            im.load()
            out = self.path("saved.pi")
            im.save(out, comment="Tokyo 東京", offset=(8, -16))
            with Image.open(out) as back:
                self.assertEqual(back.tobytes(), im.tobytes())  # the indices kept
                self.assertEqual(back.getpalette()[:48], im.getpalette()[:48])
                self.assertEqual(back.info, {"comment": "Tokyo 東京", "offset": (8, -16)})
            # Without options, what the image's info holds.
            back2 = self.path("again.pi")
            Image.open(out).save(back2)
            self.assertEqual(rimo_pi.read_info(back2)["comment"], "Tokyo 東京")
            self.assertEqual(rimo_pi.read_info(back2)["offset"], (8, -16))
            # The converter reads what the module wrote.
            self.assertEqual(Image.open(converted_png(out, self.folder)).convert("RGB").tobytes(),
                             im.convert("RGB").tobytes())

    def test_each_mode_is_saved_by_its_colours(self):
        for mode in ("RGB", "RGBA", "L", "P"):
            with self.subTest(mode=mode):
                source = bands(16, mode)
                out = self.path("mode.pi")
                source.save(out)
                with Image.open(out) as back:
                    self.assertEqual(back.convert("RGB").tobytes(),
                                     source.convert("RGB").tobytes())

    def test_a_P_image_of_indices_0_to_15_keeps_them_in_a_larger_palette(self):
        im = Image.new("P", (4, 2))
        im.putpalette([v for i in range(256) for v in (i, 0, 255 - i)])
        im.putdata([15, 3, 3, 0, 7, 15, 1, 2])
        out = self.path("indices.pi")
        im.save(out)
        with Image.open(out) as back:
            self.assertEqual(list(back.getdata()), [15, 3, 3, 0, 7, 15, 1, 2])
            self.assertEqual(back.getpalette()[:48], im.getpalette()[:48])
        # A pixel above 15: the colours are counted and numbered instead.
        im.putpixel((0, 0), 200)
        im.save(out)
        with Image.open(out) as back:
            self.assertEqual(back.convert("RGB").tobytes(), im.convert("RGB").tobytes())

    def test_more_than_16_colours_are_refused_naming_the_count(self):
        for colours in (17, 40):
            with self.subTest(colours=colours):
                out = self.path("colours.pi")
                with self.assertRaisesRegex(ValueError, r"\b%d colours" % colours):
                    bands(colours).save(out)

    def test_a_comment_holding_the_end_mark_is_refused(self):
        with self.assertRaisesRegex(ValueError, "comment"):
            bands(2).save(self.path("mark.pi"), comment="a\x1ab")

    def test_the_readmes_batch_script_converts_a_folder_of_pngs(self):
        with open(os.path.join(SOURCE, "README.md"), encoding="utf-8") as f:
            readme = f.read()
        section = readme[readme.index("## In Python"):]
        start = section.index("```python\n") + len("```python\n")
        script = section[start:section.index("\n```", start)]
        self.assertEqual(len(script.splitlines()), 5)
        folder = self.path("batch")
        os.makedirs(folder)
        shutil.copy(converted_png(TESTCARD, self.folder), os.path.join(folder, "card.png"))
        bands(16).save(os.path.join(folder, "bands.png"))
        result = subprocess.run([sys.executable, "-c", script], cwd=folder, capture_output=True,
                                env=dict(os.environ, PYTHONPATH=os.environ["RIMO_PYTHON_DIR"]))
        self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
        for name in ("card", "bands"):
            with Image.open(os.path.join(folder, name + ".pi")) as im, \
                    Image.open(os.path.join(folder, name + ".png")) as png:
                self.assertEqual(im.info["comment"], name + ".png")
                self.assertEqual(im.convert("RGB").tobytes(), png.convert("RGB").tobytes())

    def test_without_the_library_the_import_names_it(self):
        # The module alone in a folder, its library's path gone and none on the loader's path.
        folder = self.path("alone")
        os.makedirs(folder, exist_ok=True)
        with open(rimo_pi.__file__) as f:
            text = f.read().replace(rimo_pi._LIBRARY_PATH, "/nonexistent/librimo-pi.so.0")
        with open(os.path.join(folder, "rimo_pi.py"), "w") as f:
            f.write(text)
        env = {k: v for k, v in os.environ.items() if k != "LD_LIBRARY_PATH"}
        result = subprocess.run([sys.executable, "-c", "import rimo_pi"], cwd=folder, env=env,
                                capture_output=True)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn(b"ImportError", result.stderr)
        self.assertIn(b"librimo-pi.so.0", result.stderr)


if __name__ == "__main__":
    unittest.main()
