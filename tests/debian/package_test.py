"""The Debian packages as ./build.sh makes them into build/deb, against what they must be.

Each package's files (dpkg-deb -c) and the names it depends on (dpkg-deb -f) against the table
below; the folders in the table against where gdk-pixbuf, Qt and Python look; the version against
the commit; the library's soname, symbols and links; the files that name other files (the
pkg-config file, the Python module, the thumbnailer) against the packages' contents; the control
files, so that every cache is left to the triggers of the packages that own it; and lintian's
verdict (no error; the rest is printed). Run by ./build.sh test after the packages are made:

    python3 tests/debian/package_test.py build/deb
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.path.realpath(os.path.join(os.path.dirname(__file__), "..", ".."))
DEBS = None  # the folder of packages, from the command line


def run(*command, cwd=None):
    result = subprocess.run(command, capture_output=True, text=True, cwd=cwd)
    if result.returncode != 0:
        raise AssertionError("%s failed (%d): %s" % (" ".join(command), result.returncode,
                                                      result.stderr))
    return result.stdout


MA = run("dpkg-architecture", "-qDEB_HOST_MULTIARCH").strip()
ARCH = run("dpkg-architecture", "-qDEB_HOST_ARCH").strip()
LIB = "/usr/lib/" + MA
PIXBUF_LOADERS = LIB + "/gdk-pixbuf-2.0/2.10.0/loaders"
QT5_PLUGINS = LIB + "/qt5/plugins"
QT6_PLUGINS = LIB + "/qt6/plugins"
PYTHON_MODULES = "/usr/lib/python3/dist-packages"


def read(path):
    with open(path) as f:
        return f.read()


def docs(package):
    return ["/usr/share/doc/%s/changelog.gz" % package, "/usr/share/doc/%s/copyright" % package]


# Each package: its architecture, every file and link it holds (a link as "path -> target"),
# the names its Depends and Recommends must hold (exactly; the versions the build works out are
# not compared), and its control files (none of the maintainer scripts refresh a cache).
PACKAGES = {
    "rimo": dict(
        arch=ARCH,
        files=[
            "/usr/bin/rimo",
            "/usr/bin/rimo-convert",
            "/usr/lib/rimo/librimo-window.so",
            "/usr/share/applications/rimo.desktop",
            "/usr/share/icons/hicolor/256x256/apps/rimo.png",
            "/usr/share/icons/hicolor/48x48/apps/rimo.png",
            "/usr/share/man/man1/rimo-convert.1.gz",
            "/usr/share/man/man1/rimo.1.gz",
            "/usr/share/mime/packages/rimo.xml",
            "/usr/share/thumbnailers/rimo.thumbnailer",
        ] + docs("rimo"),
        # libspng0: opened at run time; libsdl2: the window module's.
        depends=["libc6", "libgcc-s1", "libsdl2-2.0-0", "libspng0", "libstdc++6",
                 "shared-mime-info"],
        recommends=["gdk-pixbuf-loader-pi", "libgdk-pixbuf2.0-bin", "unifont"],
        control=["control", "md5sums"]),
    "librimo-pi0": dict(
        arch=ARCH,
        files=[
            LIB + "/librimo-pi.so.0 -> librimo-pi.so.0.23.0",
            LIB + "/librimo-pi.so.0.23.0",
        ] + docs("librimo-pi0"),
        depends=["libc6", "libgcc-s1", "libstdc++6"],
        recommends=[],
        control=["control", "md5sums", "shlibs", "symbols", "triggers"]),
    "librimo-pi-dev": dict(
        arch=ARCH,
        files=[
            "/usr/include/rimo/pi.h",
            LIB + "/librimo-pi.a",
            LIB + "/librimo-pi.so -> librimo-pi.so.0",
            LIB + "/pkgconfig/rimo-pi.pc",
            "/usr/share/man/man3/rimo_pi.3.gz",
        ] + docs("librimo-pi-dev"),
        depends=["librimo-pi0"],
        recommends=[],
        control=["control", "md5sums"]),
    "gdk-pixbuf-loader-pi": dict(
        arch=ARCH,
        files=[PIXBUF_LOADERS + "/libpixbufloader-pi.so"] + docs("gdk-pixbuf-loader-pi"),
        depends=["libc6", "libgcc-s1", "libgdk-pixbuf-2.0-0", "libglib2.0-0", "libstdc++6"],
        recommends=[],
        control=["control", "md5sums"]),
    "qt5-image-format-pi": dict(
        arch=ARCH,
        files=[QT5_PLUGINS + "/imageformats/libqpi.so"] + docs("qt5-image-format-pi"),
        # libqt5gui5 or its OpenGL ES build.
        depends=["libc6", "libgcc-s1", "libqt5core5a", "libqt5gui5", "libqt5gui5-gles",
                 "libstdc++6"],
        recommends=[],
        control=["control", "md5sums"]),
    "qt6-image-format-pi": dict(
        arch=ARCH,
        files=[QT6_PLUGINS + "/imageformats/libqpi.so"] + docs("qt6-image-format-pi"),
        depends=["libc6", "libgcc-s1", "libqt6core6", "libqt6gui6", "libstdc++6"],
        recommends=[],
        control=["control", "md5sums"]),
    "python3-rimo-pi": dict(
        arch="all",
        files=[PYTHON_MODULES + "/rimo_pi.py"] + docs("python3-rimo-pi"),
        # librimo-pi0: loaded through ctypes, which dpkg-shlibdeps cannot see.
        depends=["librimo-pi0", "python3-pil", "python3:any"],
        recommends=[],
        # dh_python3's byte-compiling and the removal of what it compiled.
        control=["control", "md5sums", "postinst", "prerm"]),
}


def deb(package):
    names = [name for name in os.listdir(DEBS) if name.startswith(package + "_")
             and name.endswith(".deb")]
    if len(names) != 1:
        raise AssertionError("%s: %d packages named %s_*.deb" % (DEBS, len(names), package))
    return os.path.join(DEBS, names[0])


def field(package, name):
    return run("dpkg-deb", "-f", deb(package), name).strip()


def relation_names(text):
    """The package names of a Depends or Recommends field, every alternative."""
    names = set()
    for relation in filter(None, (part.strip() for part in text.split(","))):
        for alternative in relation.split("|"):
            names.add(re.match(r"\s*([^\s(\[]+)", alternative).group(1))
    return names


def contents(package):
    """Every file and link of the package (folders left out), links as "path -> target"."""
    entries = []
    for line in run("dpkg-deb", "-c", deb(package)).splitlines():
        mode, path = line[0], line.split(None, 5)[5]
        if mode == "d":
            continue
        entries.append(path[1:] if path.startswith("./") else path)
    return sorted(entries)


def extract(package, path):
    data = subprocess.run("dpkg-deb --fsys-tarfile '%s' | tar -xO '.%s'" % (deb(package), path),
                          shell=True, capture_output=True, check=True)
    return data.stdout.decode()


def git(*arguments):
    return run("git", *arguments, cwd=SOURCE).strip()


class ContentsTest(unittest.TestCase):
    def test_the_folder_holds_the_packages_and_nothing_else(self):
        names = sorted(name.split("_")[0] for name in os.listdir(DEBS) if name.endswith(".deb"))
        self.assertEqual(names, sorted(PACKAGES))

    def test_each_package_holds_its_files(self):
        for package, want in PACKAGES.items():
            with self.subTest(package=package):
                self.assertEqual(contents(package), sorted(want["files"]))
                self.assertEqual(field(package, "Architecture"), want["arch"])

    def test_each_package_depends_on_what_its_files_need(self):
        for package, want in PACKAGES.items():
            with self.subTest(package=package):
                self.assertEqual(relation_names(field(package, "Depends")),
                                 set(want["depends"]))
                self.assertEqual(relation_names(field(package, "Recommends")),
                                 set(want["recommends"]))

    def test_the_version_carries_the_commit(self):
        project = re.search(r"project\(rimo VERSION ([0-9.]+)",
                            read(os.path.join(SOURCE, "CMakeLists.txt"))).group(1)
        # The changelog's version is the project's.
        changelog = run("dpkg-parsechangelog", "-l", os.path.join(SOURCE, "debian/changelog"),
                        "-SVersion").strip()
        self.assertEqual(changelog, project)
        top = subprocess.run(["git", "rev-parse", "--show-toplevel"], cwd=SOURCE,
                             capture_output=True, text=True).stdout.strip()
        if os.path.realpath(top or "/nowhere") != SOURCE:
            version = changelog  # not a checkout: the changelog's version alone
        else:
            count = int(git("rev-list", "--count", "HEAD"))
            version = "%s+git%d.%s" % (project, count, git("rev-parse", "--short=7", "HEAD"))
            # A build of a later commit (one more commit to count) upgrades this one.
            run("dpkg", "--compare-versions",
                "%s+git%d.%s" % (project, count + 1, "0000000"), "gt", version)
        for package in PACKAGES:
            with self.subTest(package=package):
                self.assertEqual(field(package, "Version"), version)
        # The development files go with the library of the same build only.
        self.assertIn("librimo-pi0 (= %s)" % version, field("librimo-pi-dev", "Depends"))


class PlacesTest(unittest.TestCase):
    """The folders of the table are the ones the consumers read."""

    def test_gdk_pixbuf_reads_the_loader_folder(self):
        self.assertEqual(run("pkg-config", "--variable=gdk_pixbuf_moduledir",
                             "gdk-pixbuf-2.0").strip(), PIXBUF_LOADERS)

    def test_each_qt_reads_its_plugin_folder(self):
        for qmake, folder in (("/usr/lib/qt5/bin/qmake", QT5_PLUGINS),
                              ("/usr/lib/qt6/bin/qmake", QT6_PLUGINS)):
            with self.subTest(qmake=qmake):
                self.assertEqual(run(qmake, "-query", "QT_INSTALL_PLUGINS").strip(), folder)

    def test_python_reads_the_module_folder(self):
        self.assertIn(PYTHON_MODULES, run("/usr/bin/python3", "-c",
                                          "import sys; print('\\n'.join(sys.path))").split())


class LinksTest(unittest.TestCase):
    """Files that name other files name those of the packages."""

    def test_the_library_soname_is_the_package_s(self):
        with tempfile.TemporaryDirectory() as folder:
            run("dpkg-deb", "-x", deb("librimo-pi0"), folder)
            dynamic = run("readelf", "-d", folder + LIB + "/librimo-pi.so.0.23.0")
        self.assertIn("Library soname: [librimo-pi.so.0]", dynamic)
        with tempfile.TemporaryDirectory() as folder:
            run("dpkg-deb", "-e", deb("librimo-pi0"), folder)
            shlibs = read(os.path.join(folder, "shlibs"))
            symbols = read(os.path.join(folder, "symbols"))
            triggers = read(os.path.join(folder, "triggers"))
        self.assertRegex(shlibs, r"^librimo-pi 0 librimo-pi0\b")
        self.assertTrue(symbols.startswith("librimo-pi.so.0 librimo-pi0 #MINVER#\n"), symbols)
        # Every function of the header is in the symbols file, with the version node.
        header = read(os.path.join(SOURCE, "codec/include/rimo/pi.h"))
        functions = set(re.findall(r"\b(rimo_pi_[a-z0-9_]+)\s*\(", header))
        listed = set(re.findall(r"^ (rimo_pi_[a-z0-9_]+)@RIMO_PI_0 ", symbols, re.M))
        self.assertTrue(functions, "no function found in rimo/pi.h")
        self.assertEqual(functions - listed, set())
        # The library cache is refreshed by libc-bin's trigger, not by a script of ours.
        self.assertEqual([line for line in triggers.splitlines() if not line.startswith("#")],
                         ["activate-noawait ldconfig"])

    def test_the_pkg_config_file_names_the_library_folder(self):
        pc = extract("librimo-pi-dev", LIB + "/pkgconfig/rimo-pi.pc")
        variables = dict(re.findall(r"^(\w+)=(.*)$", pc, re.M))
        libdir = variables["libdir"].replace("${prefix}", variables["prefix"])
        includedir = variables["includedir"].replace("${prefix}", variables["prefix"])
        self.assertEqual(libdir, LIB)
        self.assertEqual(includedir, "/usr/include")
        files = contents("librimo-pi-dev")
        self.assertIn(LIB + "/librimo-pi.so -> librimo-pi.so.0", files)
        self.assertIn(includedir + "/rimo/pi.h", files)
        self.assertIn(LIB + "/librimo-pi.so.0 -> librimo-pi.so.0.23.0", contents("librimo-pi0"))

    def test_the_python_module_names_the_installed_library(self):
        module = extract("python3-rimo-pi", PYTHON_MODULES + "/rimo_pi.py")
        path = re.search(r'^_LIBRARY_PATH = "([^"]*)"', module, re.M).group(1)
        self.assertEqual(path, LIB + "/librimo-pi.so.0")
        self.assertIn(path + " -> librimo-pi.so.0.23.0", contents("librimo-pi0"))

    def test_the_thumbnailer_runs_the_system_s_thumbnailer(self):
        entry = extract("rimo", "/usr/share/thumbnailers/rimo.thumbnailer")
        self.assertIn("TryExec=/usr/bin/gdk-pixbuf-thumbnailer\n", entry)
        self.assertIn("Exec=/usr/bin/gdk-pixbuf-thumbnailer -s %s %u %o\n", entry)

    def test_the_copyright_file_is_the_licence(self):
        copyright = extract("rimo", "/usr/share/doc/rimo/copyright")
        self.assertTrue(copyright.startswith(
            "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"))
        self.assertIn("License: Expat\n", copyright)
        licence = read(os.path.join(SOURCE, "LICENSE"))
        first = licence.index("Permission is hereby granted")
        words = lambda text: re.sub(r"[\s.]+", " ", text).strip()
        self.assertIn(words(licence[first:]), words(copyright))


class ControlTest(unittest.TestCase):
    """No maintainer script of ours: the caches are the triggers' of the packages that own them
    (gdk-pixbuf's loader folder, shared-mime-info, desktop-file-utils, hicolor-icon-theme,
    man-db, ldconfig)."""

    def test_each_package_s_control_files(self):
        for package, want in PACKAGES.items():
            with self.subTest(package=package):
                with tempfile.TemporaryDirectory() as folder:
                    run("dpkg-deb", "-e", deb(package), folder)
                    self.assertEqual(sorted(os.listdir(folder)), sorted(want["control"]))
                    if "postinst" in want["control"]:
                        script = read(os.path.join(folder, "postinst"))
                        self.assertIn("py3compile -p python3-rimo-pi", script)
                        # Nothing but debhelper's snippets.
                        body = re.sub(r"# Automatically added by dh_python3.*?# End automatically"
                                      r" added section\n", "", script, flags=re.S)
                        self.assertEqual(body.strip(), "#!/bin/sh\nset -e")


class LintianTest(unittest.TestCase):
    def test_lintian_finds_no_error(self):
        changes = [name for name in os.listdir(DEBS) if name.endswith(".changes")]
        self.assertEqual(len(changes), 1, changes)
        result = subprocess.run(["lintian", "--display-info", "--pedantic",
                                 "--tag-display-limit", "0", os.path.join(DEBS, changes[0])],
                                capture_output=True, text=True)
        tags = [line for line in result.stdout.splitlines() if re.match(r"^[EWIPX]: ", line)]
        if tags:
            print("\nlintian:\n  " + "\n  ".join(tags), file=sys.stderr)
        self.assertEqual([tag for tag in tags if tag.startswith("E: ")], [])
        self.assertIn(result.returncode, (0, 1), result.stderr)  # 2: lintian itself failed


if __name__ == "__main__":
    if len(sys.argv) < 2 or not os.path.isdir(sys.argv[1]):
        sys.exit("usage: package_test.py DEBS [unittest options]")
    DEBS = os.path.realpath(sys.argv.pop(1))
    if not shutil.which("lintian"):
        sys.exit("package_test.py: lintian is missing (Debian package lintian)")
    unittest.main(verbosity=2)
