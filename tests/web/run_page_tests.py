#!/usr/bin/env python3
"""The web page's tests in headless Chromium, without the network.

run_page_tests.py SITE NATIVE_BUILD
  SITE          the built site (build/web)
  NATIVE_BUILD  the native release build (rimo, rimo-convert, tests/rimo-canvas-reference)

The native programs first make what the page must match: the canvas of each scripted run
(rimo-canvas-reference, with the same runs chained on one screen file), the file /s saves and
the conversions of rimo-convert. Then the site, the test page (tests/web/page_test.*) and those
files are served from 127.0.0.1 by this script, and Chromium opens the test page, which drives
the real page in a frame and posts its results back here. Every request the browser makes is
logged: one for anything the served folder does not hold fails the run. Prints the page's
report, "N passed, N failed"; the exit status is 0 only when nothing failed.
"""
import http.server
import json
import os
import shutil
import signal
import socketserver
import subprocess
import sys
import tempfile
import struct
import threading
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
SAMPLES = os.path.join(SOURCE, 'samples')
TIMEOUT_S = int(os.environ.get('RIMO_WEB_TEST_TIMEOUT', '240'))
# RIMO_WEB_TEST_VERBOSE=1: the browser's own messages and the page's console on standard error.
VERBOSE = os.environ.get('RIMO_WEB_TEST_VERBOSE') == '1'

# The page's runs in order, on one screen: (name, arguments, key script and standard input for
# the native run). The page types the same keys (page_test.js), each when the program waits for
# it; its copy prompt is typed on the screen where the native run reads standard input. The
# "doc" run ends as a break: natively when its script is used up, on the page by Run.
RUNS = [
    ('all', ['*.pi'], '', ''),
    ('doc', ['/k', 'scene.pi'], 'wait:20 d wait:30', ''),
    ('keys', ['/k', '*.pi'],
     'wait:20 c wait:20 down wait:20 b wait:20 x wait:20 x wait:20 x wait:20 right wait:20 '
     'hold:esc esc wait:30', 'out\n'),
    ('save', ['/s', 'saved.pi'], '', ''),
]


def png_chunk(kind, data):
    return (struct.pack('>I', len(data)) + kind + data +
            struct.pack('>I', zlib.crc32(kind + data) & 0xFFFFFFFF))


def filtered(raw, bpp, previous, kind):
    """One scanline with filter `kind` (0 to 4) against the line before it."""
    out = bytearray([kind])
    for i, x in enumerate(raw):
        a = raw[i - bpp] if i >= bpp else 0
        b = previous[i]
        c = previous[i - bpp] if i >= bpp else 0
        if kind == 1:
            x -= a
        elif kind == 2:
            x -= b
        elif kind == 3:
            x -= (a + b) // 2
        elif kind == 4:
            p = a + b - c
            pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
            x -= a if pa <= pb and pa <= pc else (b if pb <= pc else c)
        out.append(x & 0xFF)
    return bytes(out)


def make_png(width, height, colour_type, depth, sample, interlace, text=None):
    """A PNG of our own making: sample(x, y) gives a pixel's samples; every filter in turn."""
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[colour_type]
    bits = depth * channels
    bpp = max(1, bits // 8)
    passes = ([(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2),
               (0, 1, 1, 2)] if interlace else [(0, 0, 1, 1)])
    stream = bytearray()
    line_number = 0
    for x0, y0, dx, dy in passes:
        xs = range(x0, width, dx)
        if not xs or y0 >= height:
            continue
        previous = bytes((len(xs) * bits + 7) // 8)
        for y in range(y0, height, dy):
            acc, nbits, raw = 0, 0, bytearray()
            for x in xs:
                for v in sample(x, y):
                    if depth == 16:
                        raw += struct.pack('>H', v)
                    elif depth == 8:
                        raw.append(v)
                    else:
                        acc = acc << depth | v
                        nbits += depth
                        if nbits == 8:
                            raw.append(acc)
                            acc, nbits = 0, 0
            if nbits:
                raw.append(acc << (8 - nbits))
            stream += filtered(bytes(raw), bpp, previous, line_number % 5)
            previous = bytes(raw)
            line_number += 1
    png = b'\x89PNG\r\n\x1a\n' + png_chunk(b'IHDR', struct.pack(
        '>IIBBBBB', width, height, depth, colour_type, 0, 0, 1 if interlace else 0))
    if text:
        png += png_chunk(b'zTXt', b'Comment\x00\x00' + zlib.compress(text))
    png += png_chunk(b'IDAT', zlib.compress(bytes(stream), 9)) + png_chunk(b'IEND', b'')
    return png


def made_pngs():
    """PNGs of the forms a palette encoder never writes: true colour with alpha, interlaced, 16
    bits; grey of 2 bits, interlaced; a zTXt comment."""
    colours = [(0, 0, 0), (255, 255, 255), (200, 30, 40), (20, 180, 60), (30, 40, 220)]
    def rgba(x, y):
        r, g, b = colours[(x // 7 + y // 5) % len(colours)]
        return (r * 257, g * 257, b * 257, 65535 if (x + y) % 3 else 0)
    def grey(x, y):
        return ((x * 3 + y) // 11 % 4,)
    return {
        'rgba16-interlaced.png': make_png(83, 61, 6, 16, rgba, True, b'Made in Latin-1: caf\xe9'),
        'grey2-interlaced.png': make_png(37, 29, 0, 2, grey, True),
    }


def native_fixtures(build, out):
    """What the native programs make of the samples, into `out`."""
    work = tempfile.mkdtemp(prefix='rimo-web-native-')
    build = os.path.abspath(build)
    try:
        for name in os.listdir(SAMPLES):
            shutil.copy(os.path.join(SAMPLES, name), work)
        os.mkdir(os.path.join(work, 'out'))
        env = dict(os.environ, RIMO_SCREEN=os.path.join(work, 'state', 'screen.png'),
                   RIMO_DISPLAY='headless', LANG='C.UTF-8')
        # As on the page: no user name for the saver's comment.
        for name in ('RIMO_KEYS_FILE', 'USER', 'user'):
            env.pop(name, None)
        reference = os.path.join(build, 'tests', 'rimo-canvas-reference')
        codes = {}
        for name, arguments, keys, answer in RUNS:
            env['RIMO_KEYS'] = keys
            result = subprocess.run([reference, os.path.join(out, name + '.rgba')] + arguments,
                                    cwd=work, env=env, input=answer.encode(),
                                    stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=60)
            codes[name] = result.returncode
        shutil.copy(os.path.join(work, 'saved.pi'), os.path.join(out, 'saved.pi'))
        copies = sorted(os.listdir(os.path.join(work, 'out')))
        for copy in copies:
            shutil.copy(os.path.join(work, 'out', copy), os.path.join(out, 'copy-' + copy))
        # Conversions both ways, as rimo-convert makes them.
        convert = os.path.join(build, 'rimo-convert')
        os.makedirs(os.path.join(work, 'png'))
        os.makedirs(os.path.join(work, 'back'))
        for sample in ('scene.pi', 'wide.pi'):
            subprocess.run([convert, '-o', os.path.join(work, 'png'), os.path.join(work, sample)],
                           check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for name, data in made_pngs().items():
            with open(os.path.join(work, 'png', name), 'wb') as f:
                f.write(data)
        corpus = os.path.join(SOURCE, '..', 'shared', 'corpus')
        if os.path.isdir(corpus):
            for name in sorted(os.listdir(corpus)):
                if name.endswith('.png'):
                    shutil.copy(os.path.join(corpus, name), os.path.join(work, 'png'))
        for png in sorted(os.listdir(os.path.join(work, 'png'))):
            shutil.copy(os.path.join(work, 'png', png), out)
            subprocess.run([convert, '-o', os.path.join(work, 'back'),
                            os.path.join(work, 'png', png)],
                           check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for pi in sorted(os.listdir(os.path.join(work, 'back'))):
            shutil.copy(os.path.join(work, 'back', pi), os.path.join(out, 'back-' + pi))
        with open(os.path.join(out, 'native.json'), 'w') as f:
            json.dump({'codes': codes, 'copies': copies,
                       'pngs': sorted(os.listdir(os.path.join(work, 'png'))),
                       'runs': [[n, ' '.join(a)] for n, a, _, _ in RUNS]}, f)
    finally:
        shutil.rmtree(work, ignore_errors=True)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


def serve(root, report_path='/test/report'):
    report = {}
    done = threading.Event()
    requests = []

    class Handler(http.server.SimpleHTTPRequestHandler):
        def __init__(self, *args, **kwargs):
            super().__init__(*args, directory=root, **kwargs)

        def log_message(self, *args):
            pass

        def do_GET(self):
            requests.append(self.path)
            super().do_GET()

        def do_POST(self):
            requests.append(self.path)
            length = int(self.headers.get('Content-Length', '0'))
            body = self.rfile.read(length)
            if self.path.startswith('/test/dump/') and VERBOSE:
                # What a failing check saw, for a look at it: into the temporary folder.
                name = os.path.basename(self.path)
                with open(os.path.join(tempfile.gettempdir(), 'rimo-web-' + name), 'wb') as f:
                    f.write(body)
            if self.path == '/test/log' and VERBOSE:
                print('page: ' + body.decode('utf-8', 'replace'), file=sys.stderr, flush=True)
            if self.path == report_path:
                report['text'] = body.decode('utf-8', 'replace')
                done.set()
            self.send_response(204)
            self.end_headers()

    server = Server(('127.0.0.1', 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, report, done, requests


def chromium_command(url, profile):
    command = ['chromium', '--headless', '--disable-gpu', '--no-first-run',
               '--disable-background-networking', '--disable-component-update', '--disable-sync',
               '--disable-default-apps', '--disable-extensions', '--no-default-browser-check',
               '--metrics-recording-only', '--mute-audio', '--window-size=1400,1000',
               '--disable-dev-shm-usage',  # containers give /dev/shm little room
               '--user-data-dir=' + profile, '--remote-debugging-port=0']
    if VERBOSE:
        command += ['--enable-logging=stderr', '--v=0']
    if os.geteuid() == 0:
        command.append('--no-sandbox')  # Chromium refuses to start its sandbox as root
    return command + [url]


def stop_browser(browser):
    """Ends the browser started with chromium_command and everything it started."""
    try:
        os.killpg(browser.pid, signal.SIGTERM)
    except ProcessLookupError:
        pass
    try:
        browser.wait(10)
    except subprocess.TimeoutExpired:
        os.killpg(browser.pid, signal.SIGKILL)
        browser.wait()


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    site, build = sys.argv[1], sys.argv[2]
    root = tempfile.mkdtemp(prefix='rimo-web-test-')
    profile = tempfile.mkdtemp(prefix='rimo-web-profile-')
    browser = None
    try:
        for name in os.listdir(site):
            shutil.copy(os.path.join(site, name), root)
        test = os.path.join(root, 'test')
        fixtures = os.path.join(test, 'fixtures')
        expected = os.path.join(test, 'expected')
        os.makedirs(fixtures)
        os.makedirs(expected)
        for name in ('page_test.html', 'page_test.js'):
            shutil.copy(os.path.join(HERE, name), test)
        for name in os.listdir(SAMPLES):
            shutil.copy(os.path.join(SAMPLES, name), fixtures)
        native_fixtures(build, expected)
        served = set()
        for folder, _, files in os.walk(root):
            for name in files:
                served.add('/' + os.path.relpath(os.path.join(folder, name), root))

        server, report, done, requests = serve(root)
        url = 'http://127.0.0.1:%d/test/page_test.html' % server.server_address[1]
        browser = subprocess.Popen(chromium_command(url, profile), stdout=subprocess.DEVNULL,
                                   stderr=None if VERBOSE else subprocess.DEVNULL,
                                   start_new_session=True)
        finished = done.wait(TIMEOUT_S)
        text = report.get('text', '')
        print(text if finished else text + '\nno report from the page within %d s' % TIMEOUT_S)
        strays = sorted({r for r in requests
                         if r.split('?')[0] not in served
                         and r not in ('/test/report', '/test/log') and not r.startswith('/test/dump/')
                         and r != '/favicon.ico'})
        if VERBOSE:
            print('requests: ' + ' '.join(requests), file=sys.stderr)
        if strays:
            print('requests for files the site does not hold: ' + ', '.join(strays))
        failed = not finished or strays or ' 0 failed' not in text
        return 1 if failed else 0
    finally:
        if browser is not None:
            stop_browser(browser)
        shutil.rmtree(root, ignore_errors=True)
        shutil.rmtree(profile, ignore_errors=True)


if __name__ == '__main__':
    sys.exit(main())
