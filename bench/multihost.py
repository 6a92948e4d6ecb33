#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
# Rows of a board on several machines, run inside tests/multihost/rig by
# bench/multihost: one request's cost on a GlusterFS mount against the
# local disk and tmpfs, and voltriev-queue --take on 100,000 requests.
#   bench/multihost.py BUILD SETTINGS MOUNT
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

build, settings, mount = sys.argv[1], sys.argv[2], sys.argv[3]
door = os.path.join(build, 'voltriev')
queue = os.path.join(build, 'voltriev-queue')
CONFIG = b'Night Owl\r\nJo\r\n\r\nC:\\RESTORE\r\nBBS\\FILES\r\nRESTORE.BAT\r\nscreens\r\n\r\n\r\n1\r\nN\r\nNUL\r\n'


def board(where):
    work = tempfile.mkdtemp(prefix='voltriev-bench-mh-', dir=where)
    with open(os.path.join(work, 'door.cfg'), 'wb') as f:
        f.write(CONFIG)
    return work


def request_cost(where, n=1000):
    work = board(where)
    try:
        with open(os.path.join(work, 'in'), 'wb') as f:
            for i in range(n):
                f.write(b'F%d.ZIP\r\n%d\r\n' % (i, i % 999 + 1))
            f.write(b'\r\n')
        best, filed = None, 0
        for _ in range(3):
            batch = os.path.join(work, 'RESTORE.BAT')
            if os.path.exists(batch):
                os.remove(batch)
            with open(os.path.join(work, 'in'), 'rb') as i:
                t0 = time.perf_counter()
                out = subprocess.run([door, 'door.cfg'], stdin=i, capture_output=True, cwd=work)
                t = (time.perf_counter() - t0) / n
            filed = out.stdout.count(b'will be restored.')
            best = t if best is None else min(best, t)
        return best, filed
    finally:
        shutil.rmtree(work, ignore_errors=True)


def take_cost(where, n=100000):
    work = board(where)
    try:
        rng = random.Random(1)
        data = b''.join(b'tape restore \\BBS\\FILES\\F%07d.ZIP C:\\RESTORE\\ /P/V=%d\r\n'
                        % (rng.randrange(n), rng.randrange(1, 200)) for _ in range(n))
        best = None
        for _ in range(3):
            for name in ('RUN.BAT', 'RUN.ORG'):
                if os.path.exists(os.path.join(work, name)):
                    os.remove(os.path.join(work, name))
            with open(os.path.join(work, 'RESTORE.BAT'), 'wb') as f:
                f.write(data)
            t0 = time.perf_counter()
            r = subprocess.run([queue, '--take', 'RUN.BAT', 'door.cfg'], capture_output=True,
                               cwd=work)
            t = time.perf_counter() - t0
            ok = r.returncode != 2
            best = t if best is None else min(best, t)
        return best, ok
    finally:
        shutil.rmtree(work, ignore_errors=True)


rows = []
for label, where in (('GlusterFS, ' + settings, mount), ('local disk', tempfile.gettempdir()),
                     ('tmpfs', '/dev/shm')):
    if not os.path.isdir(where):
        continue
    per, filed = request_cost(where)
    rows.append(('one request, %s' % label, '%.1f us' % (per * 1e6),
                 '%d of 1000 filed' % filed))
    took, ok = take_cost(where)
    rows.append(('queue --take, 100,000 requests, %s' % label, '%.0f ms' % (took * 1000),
                 'taken' if ok else 'refused'))
for r in rows:
    print('| %-52s | %s | %s |' % r)
