"""Where `cmake --install` puts the Qt image plug-ins and the Python module, and that what it
installs works from there.

A prefix of the user's: PREFIX/lib/qt5/plugins and PREFIX/lib/qt6/plugins, the module under
PREFIX/lib/python3/dist-packages, and the steps (QT_PLUGIN_PATH naming both, PYTHONPATH)
printed. ~/.local: the module in the user site, which python3 reads unasked. A system prefix
staged for a package (DESTDIR, /usr): each Qt's own plug-in folder and Debian's dist-packages,
the module naming the library by its final path.

Run by CTest with RIMO_BUILD_DIR, RIMO_SOURCE_DIR, RIMO_QT_MAJORS ("5 6") and, in the sanitizer
build, RIMO_CHILD_LD_PRELOAD (see tests/CMakeLists.txt).
"""

import filecmp
import glob
import os
import shutil
import subprocess
import tempfile
import unittest

BUILD = os.environ["RIMO_BUILD_DIR"]
SOURCE = os.environ["RIMO_SOURCE_DIR"]
MAJORS = os.environ["RIMO_QT_MAJORS"].split()
TESTCARD = os.path.join(SOURCE, "samples", "testcard.pi")


def install(prefix, home, destdir=None):
    env = dict(os.environ, HOME=home)
    env.pop("LD_PRELOAD", None)
    if destdir:
        env["DESTDIR"] = destdir
    result = subprocess.run(["cmake", "--install", BUILD, "--prefix", prefix], env=env,
                            capture_output=True, timeout=300)
    if result.returncode != 0:
        raise AssertionError("cmake --install failed: " + result.stderr.decode(errors="replace"))
    return result.stdout.decode()


def python(code, **extra):
    """Debian's python3 running `code` in an environment of the test's: no build folders."""
    env = {key: value for key, value in os.environ.items()
           if key not in ("PYTHONPATH", "LD_LIBRARY_PATH", "LD_PRELOAD")}
    if os.environ.get("RIMO_CHILD_LD_PRELOAD"):
        env.update(LD_PRELOAD=os.environ["RIMO_CHILD_LD_PRELOAD"], ASAN_OPTIONS="detect_leaks=0")
    env.update(extra)
    return subprocess.run(["/usr/bin/python3", "-c", code], env=env, capture_output=True,
                          timeout=120)


OPEN = """
import rimo_pi
from PIL import Image
im = Image.open(%r)
im.load()
print(rimo_pi._lib._name, im.mode, im.size, im.info["comment"], rimo_pi.__file__)
""" % TESTCARD


class PluginInstallTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="rimo-plugins-")
        self.home = os.path.join(self.folder, "home")
        os.makedirs(self.home)

    def tearDown(self):
        shutil.rmtree(self.folder)

    def built_plugin(self, major):
        return os.path.join(BUILD, "desktop", "qt" + major, "imageformats", "libqpi.so")

    def test_a_prefix_of_the_users_holds_both_plugins_and_the_module_and_prints_the_steps(self):
        prefix = os.path.join(self.folder, "prefix")
        output = install(prefix, self.home)
        folders = []
        for major in MAJORS:
            folder = os.path.join(prefix, "lib", "qt" + major, "plugins")
            self.assertTrue(filecmp.cmp(os.path.join(folder, "imageformats", "libqpi.so"),
                                        self.built_plugin(major), shallow=False), major)
            folders.append(folder)
        if folders:  # a build without Qt has no plug-ins to name
            self.assertIn("export QT_PLUGIN_PATH=" + ":".join(folders), output)
        module_folder = os.path.join(prefix, "lib", "python3", "dist-packages")
        self.assertIn("export PYTHONPATH=" + module_folder, output)
        # From there, the module opens Pi files with the library installed beside it.
        result = python(OPEN, PYTHONPATH=module_folder)
        self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
        library = glob.glob(os.path.join(prefix, "lib*", "**", "librimo-pi.so.0"), recursive=True)
        self.assertEqual(len(library), 1)
        self.assertEqual(result.stdout.decode().split()[:4],
                         [library[0], "P", "(640,", "400)"])
        # The build's own copy, which the tests use, still names the build's library.
        with open(os.path.join(BUILD, "desktop", "python", "rimo_pi.py")) as f:
            self.assertIn('_LIBRARY_PATH = "%s/lib/librimo-pi.so.0"' % BUILD, f.read())

    def test_the_user_site_holds_the_module_for_a_home_install(self):
        prefix = os.path.join(self.home, ".local")
        output = install(prefix, self.home)
        self.assertNotIn("PYTHONPATH", output)
        result = python(OPEN, HOME=self.home)
        self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
        user_site = python("import site; print(site.getusersitepackages())", HOME=self.home)
        self.assertEqual(result.stdout.decode().split()[-1],
                         os.path.join(user_site.stdout.decode().strip(), "rimo_pi.py"))

    def test_a_staged_system_install_uses_each_qts_folder_and_debians_dist_packages(self):
        staged = os.path.join(self.folder, "staged")
        output = install("/usr", self.home, destdir=staged)
        self.assertNotIn("QT_PLUGIN_PATH", output)
        self.assertNotIn("PYTHONPATH", output)
        for major in MAJORS:
            found = glob.glob(os.path.join(staged, "usr", "lib", "*", "qt" + major, "plugins",
                                           "imageformats", "libqpi.so"))
            self.assertEqual(len(found), 1, major)
            self.assertTrue(filecmp.cmp(found[0], self.built_plugin(major), shallow=False))
        self.assertFalse(os.path.exists(os.path.join(staged, "usr", "lib", "qt5")))
        with open(os.path.join(staged, "usr", "lib", "python3", "dist-packages",
                               "rimo_pi.py")) as f:
            text = f.read()
        library = glob.glob(os.path.join(staged, "usr", "lib*", "**", "librimo-pi.so.0"),
                            recursive=True)
        self.assertEqual(len(library), 1)
        final = library[0][len(staged):]
        self.assertIn('_LIBRARY_PATH = "%s"' % final, text)


if __name__ == "__main__":
    unittest.main()
