#!/usr/bin/env python3
"""bench/web_page_bench.py [SITE]: the web page's size and its time from a dropped file to the
picture, in headless Chromium (the page's test runner serves it: tests/web/run_page_tests.py).
SITE defaults to build/web. Prints the size of each file of the site, as served and compressed
(gzip -9; brotli too when the brotli program is there), and the time bench/web_page.js measures.
"""
import gzip
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
sys.dont_write_bytecode = True  # no cache files in the source tree
sys.path.insert(0, os.path.join(SOURCE, 'tests', 'web'))
import run_page_tests  # noqa: E402


def sizes(site):
    total_raw = total_gzip = total_brotli = 0
    brotli = shutil.which('brotli')
    print(f"{'file':16} {'bytes':>9} {'gzip -9':>9}" + (f" {'brotli':>9}" if brotli else ''))
    for name in sorted(os.listdir(site)):
        data = open(os.path.join(site, name), 'rb').read()
        packed = len(gzip.compress(data, 9))
        line = f'{name:16} {len(data):9} {packed:9}'
        total_raw += len(data)
        total_gzip += packed
        if brotli:
            b = len(subprocess.run([brotli, '-c', '-q', '11'], input=data,
                                   stdout=subprocess.PIPE, check=True).stdout)
            total_brotli += b
            line += f' {b:9}'
        print(line)
    print(f"{'whole page':16} {total_raw:9} {total_gzip:9}" + (f' {total_brotli:9}' if brotli else ''))


def main():
    site = sys.argv[1] if len(sys.argv) > 1 else os.path.join(SOURCE, 'build', 'web')
    sizes(site)
    root = tempfile.mkdtemp(prefix='rimo-web-bench-')
    profile = tempfile.mkdtemp(prefix='rimo-web-profile-')
    browser = None
    try:
        for name in os.listdir(site):
            shutil.copy(os.path.join(site, name), root)
        bench = os.path.join(root, 'bench')
        os.makedirs(os.path.join(bench, 'fixtures'))
        for name in ('web_page.html', 'web_page.js'):
            shutil.copy(os.path.join(HERE, name), bench)
        shutil.copy(os.path.join(SOURCE, 'samples', 'scene.pi'), os.path.join(bench, 'fixtures'))
        server, report, done, _ = run_page_tests.serve(root, '/bench/report')
        url = 'http://127.0.0.1:%d/bench/web_page.html' % server.server_address[1]
        browser = subprocess.Popen(run_page_tests.chromium_command(url, profile),
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                   start_new_session=True)
        if not done.wait(120):
            print('no report from the page within 120 s')
            return 1
        print(report['text'])
        return 0
    finally:
        if browser is not None:
            run_page_tests.stop_browser(browser)
        shutil.rmtree(root, ignore_errors=True)
        shutil.rmtree(profile, ignore_errors=True)


if __name__ == '__main__':
    sys.exit(main())
