#!/usr/bin/env python3
"""A long run of many short sessions, for the host's memory: the host with
--results and --http, a field of ovalhub-sim cars, and the operator's
`practice` typed again and again (each one ends the session before, whose
results are written and join the archive). Prints the host's resident memory
after the first sessions and at the end, and what the API holds.

  tools/soak/results_memory.py --host build/release/ovalhub \
      --sim build/release/tools/ovalhub-sim/ovalhub-sim [--sessions 300] [--cars 6]
"""
import argparse
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return -1


def get(url):
    with urllib.request.urlopen(url, timeout=10) as r:
        return json.load(r)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--host", required=True)
    p.add_argument("--sim", required=True)
    p.add_argument("--sessions", type=int, default=300)
    p.add_argument("--cars", type=int, default=6)
    p.add_argument("--session-seconds", type=float, default=0.6)
    a = p.parse_args()

    work = tempfile.mkdtemp(prefix="ovalhub-results-memory-")
    results = os.path.join(work, "results")
    game, web = free_port(), free_port()
    token = os.path.join(work, "token")
    with open(os.open(token, os.O_WRONLY | os.O_CREAT, 0o600), "w") as f:
        f.write("results-memory-run-token-0123456789abcdef\n")
    host = subprocess.Popen([a.host, "-p", str(game), "--listen", "127.0.0.1", "--http", str(web),
                             "--admin-token-file", token, "--results", results,
                             "--track-length", "6000"],
                            stdin=subprocess.PIPE, stdout=open(os.path.join(work, "host.log"), "w"),
                            stderr=subprocess.STDOUT, text=True)
    time.sleep(0.5)
    sim = subprocess.Popen([a.sim, "--port", str(game), "--cars", str(a.cars), "--track-length", "6000",
                            "--speed", "100", "--seconds", str(int(a.sessions * a.session_seconds + 60))],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    base = f"http://127.0.0.1:{web}"
    try:
        deadline = time.time() + 20
        while len(get(base + "/api/state")["cars"]) < a.cars:
            if time.time() > deadline:
                sys.exit("the cars did not connect")
            time.sleep(0.2)
        host.stdin.write("track SPEEDWY\n")
        host.stdin.flush()
        time.sleep(1)
        figures = {}
        for n in range(1, a.sessions + 2):  # the last practice ends session n = sessions
            host.stdin.write("practice\n")
            host.stdin.flush()
            time.sleep(a.session_seconds)
            ended = n - 1
            if ended in (20, 100, 200, a.sessions):
                time.sleep(0.3)
                figures[ended] = rss_kib(host.pid)
                print(f"after {ended:4d} sessions: host RSS {figures[ended] / 1024:.1f} MiB", flush=True)
        time.sleep(0.5)
        unpaged = get(base + "/api/results")
        oldest = get(base + f"/api/results?page={(a.sessions + 19) // 20}&per_page=20")
        archive = get(base + "/api/archive?per_page=1")
        print(f"/api/results: {len(unpaged['sessions'])} sessions in memory; "
              f"page {oldest['page']} of {oldest['pages']} holds sessions "
              f"{[s['number'] for s in oldest['sessions']][:3]}... from the folder")
        print(f"/api/archive: {archive['total']} sessions listed; "
              f"rows in the newest: {len(get(base + '/api/archive/' + archive['sessions'][0]['id'])['rows'])}")
        first, last = figures[20], figures[a.sessions]
        print(f"growth from session 20 to {a.sessions}: {(last - first) / 1024:.2f} MiB "
              f"({(last - first) * 1024 / max(1, a.sessions - 20):.0f} bytes a session)")
    finally:
        host.stdin.write("quit\n")
        host.stdin.flush()
        host.wait(timeout=10)
        sim.kill()
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
