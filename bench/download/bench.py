#!/usr/bin/env python3
"""Runs the download benchmark; see run.sh. Prints medians and ratios."""

import argparse
import hashlib
import json
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import time

SIZE = 1 << 30
PKG = "/Version+Files/QS_LatestVersion_OSX.pkg"
MD5 = "/Version+Files/QS_PKG_MD5.txt"


def measure(argv, stdout=None):
    """Wall seconds, CPU seconds (user + system, children included) and peak RSS in MiB.

    GNU time starts the command: a child forked from this Python process would
    report Python's own resident size as its peak.
    """
    report = os.path.join(os.environ.get("TMPDIR", "/tmp"), "qs-bench-time.txt")
    start = time.perf_counter()
    done = subprocess.run(["/usr/bin/time", "-q", "-f", "%U %S %M", "-o", report, *argv], stdout=stdout)
    wall = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit("bench: %s failed with %d" % (argv[0], done.returncode))
    with open(report) as f:
        user, system, rss_kib = f.read().split()[-3:]
    return wall, float(user) + float(system), int(rss_kib) / 1024.0


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def openssl(*args):
    subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def prepare(work):
    certs = os.path.join(work, "certs")
    os.makedirs(certs, exist_ok=True)
    ca, ca_key = os.path.join(certs, "ca.pem"), os.path.join(certs, "ca.key")
    cert, key = os.path.join(certs, "server.pem"), os.path.join(certs, "server.key")
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"]
    openssl("req", "-x509", *ec, "-keyout", ca_key, "-out", ca, "-days", "2", "-subj", "/CN=QS Bench CA",
            "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign")
    ext = os.path.join(certs, "server.ext")
    with open(ext, "w") as f:
        f.write("basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\nsubjectAltName=IP:127.0.0.1\n")
    csr = os.path.join(certs, "server.csr")
    openssl("req", *ec, "-keyout", key, "-out", csr, "-subj", "/CN=127.0.0.1")
    openssl("x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-set_serial", "2", "-days", "2",
            "-extfile", ext, "-out", cert)

    www = os.path.join(work, "www")
    files = os.path.join(www, "Version+Files")
    os.makedirs(files, exist_ok=True)
    package = os.path.join(files, os.path.basename(PKG))
    if not os.path.exists(package) or os.path.getsize(package) != SIZE:
        print("bench: writing a 1 GiB package", flush=True)
        openssl("rand", "-out", package, str(SIZE))
    digest = hashlib.md5()
    with open(package, "rb") as f:
        while block := f.read(1 << 22):
            digest.update(block)
    with open(os.path.join(files, os.path.basename(MD5)), "w") as f:
        f.write(digest.hexdigest() + "  QuorelStudioInstaller.pkg\n")
    for root, dirs, names in os.walk(work):
        for n in dirs + names:
            os.chmod(os.path.join(root, n), 0o755 if n in dirs else 0o644)
    os.chmod(work, 0o755)
    return ca, cert, key, www, package, digest.hexdigest()


def start_nginx(work, cert, key, www, port, limit_rate=None):
    temp = os.path.join(work, "nginx-temp")
    os.makedirs(temp, exist_ok=True)
    conf = os.path.join(work, "nginx.conf")
    with open(conf, "w") as f:
        f.write("""
worker_processes 1;
pid {w}/nginx.pid;
error_log {w}/nginx-error.log;
events {{ worker_connections 64; }}
http {{
  access_log off;
  default_type application/octet-stream;
  client_body_temp_path {t}/body;
  proxy_temp_path {t}/proxy;
  fastcgi_temp_path {t}/fastcgi;
  uwsgi_temp_path {t}/uwsgi;
  scgi_temp_path {t}/scgi;
  server {{
    listen 127.0.0.1:{p} ssl;
    ssl_certificate {c};
    ssl_certificate_key {k};
    root {r};
    {limit}
  }}
}}
""".format(w=work, t=temp, p=port, c=cert, k=key, r=www, limit="limit_rate %s;" % limit_rate if limit_rate else ""))
    proc = subprocess.Popen(["nginx", "-p", work, "-c", conf, "-g", "daemon off;" + (" user root;" if os.getuid() == 0 else "")])
    for _ in range(100):
        try:
            socket.create_connection(("127.0.0.1", port), timeout=0.1).close()
            return proc
        except OSError:
            time.sleep(0.05)
    proc.kill()
    sys.exit("bench: nginx did not start; see " + os.path.join(work, "nginx-error.log"))


BUNDLE = "com.quorel.studio.mini-installer"
IDLE_SECONDS = 3.0


def process_cpu(pid):
    """utime + stime of one process (all its threads), in seconds."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def descendants_cpu(pid):
    """utime + stime of the living descendants (the web and network processes)."""
    parents = {}
    for name in os.listdir("/proc"):
        if name.isdigit():
            try:
                with open("/proc/%s/stat" % name) as f:
                    parents.setdefault(int(f.read().rsplit(")", 1)[1].split()[1]), []).append(int(name))
            except OSError:
                pass
    total, todo = 0.0, list(parents.get(pid, []))
    while todo:
        child = todo.pop()
        todo.extend(parents.get(child, []))
        try:
            total += process_cpu(child)
        except OSError:
            pass
    return total


class Display:
    """An Xvfb of our own for the installer's window."""

    def __enter__(self):
        read, write = os.pipe()
        self.proc = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x800x24", "-nolisten",
                                      "tcp"], pass_fds=(write,), stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as f:
            self.name = ":" + f.readline().strip()
        return self

    def __exit__(self, *exc):
        self.proc.terminate()
        self.proc.wait()


def window_run(installer, display, base, ca, home):
    """The installer as a user starts it: its page asks for the package at
    load. Returns the installer process's CPU while the package downloaded
    (from the first byte on disk to the published file: fetch, MD5, flush),
    the whole process's CPU from start to the published file, the wall time
    of the download, the web and network processes' CPU, and the window's
    idle CPU per second once the download is over."""
    clean(home)
    folder = os.path.join(home, "Library", "Caches", BUNDLE)
    published = os.path.join(folder, "QuorelStudioInstaller.pkg")
    env = dict(os.environ, DISPLAY=display, HOME=home, GSETTINGS_BACKEND="memory",
               QS_TEST_STORAGE_BASE_URL=base, QS_TEST_EXTRA_CA_FILE=ca)
    proc = subprocess.Popen([installer], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # QS_BENCH_PROFILE=FILE records where the installer process spends its
    # CPU while it downloads (perf record; read with perf report -i FILE).
    profile, perf = os.environ.get("QS_BENCH_PROFILE"), None
    try:
        started = None
        deadline = time.monotonic() + 300
        while not os.path.exists(published):
            if proc.poll() is not None:
                sys.exit("bench: the installer ended with %d before its download did" % proc.returncode)
            if time.monotonic() > deadline:
                sys.exit("bench: the installer's download did not end in 300 s")
            if started is None and os.path.isdir(folder) and os.listdir(folder):
                started = (time.perf_counter(), process_cpu(proc.pid))
                if profile:
                    perf = subprocess.Popen(["perf", "record", "-q", "-F", "997", "-g", "-p", str(proc.pid), "-o",
                                             profile], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            time.sleep(0.005)
        ended = (time.perf_counter(), process_cpu(proc.pid))
        if perf:
            perf.send_signal(signal.SIGINT)
            perf.wait()
        helpers = descendants_cpu(proc.pid)
        time.sleep(IDLE_SECONDS)
        idle = (process_cpu(proc.pid) - ended[1]) / IDLE_SECONDS
    finally:
        proc.terminate()
        proc.wait()
    if started is None:
        sys.exit("bench: the installer's download ended before it was seen starting")
    return {"download_cpu": ended[1] - started[1], "total_cpu": ended[1], "wall": ended[0] - started[0],
            "helpers_cpu": helpers, "idle_per_s": idle, "file": published}


def print_window(label, runs, reference_cpu, reference_name):
    pick = lambda key: median([r[key] for r in runs])
    print("  installer window (%s, %d run(s), medians): download wall %.2f s, installer process cpu %.2f s "
          "while downloading (%.2f s from its start), idle window %.3f s/s, web+network processes %.2f s" %
          (label, len(runs), pick("wall"), pick("download_cpu"), pick("total_cpu"), pick("idle_per_s"),
           pick("helpers_cpu")))
    print("  ratio cpu  installer process/(%s) = %.3f   (goal <= 1.0)" %
          (reference_name, pick("download_cpu") / reference_cpu))


def clean(path):
    shutil.rmtree(path, ignore_errors=True)
    subprocess.run(["sync"], check=True)  # the deletion's write-back stays out of the next run


def median(values):
    return statistics.median(values)


FLAKY_SIZE = 256 << 20
FLAKY_DROP = 32 << 20


LIMITED_SIZE = 256 << 20


def limited(driver, work, ca, cert, key, installer=None):
    """nginx sending at most 8 MiB/s per connection, a 256 MiB package: our
    engine against aria2c with four connections and against curl."""
    root = os.path.join(work, "limited")
    www = os.path.join(root, "www")
    files = os.path.join(www, "Version+Files")
    os.makedirs(files, exist_ok=True)
    package = os.path.join(files, os.path.basename(PKG))
    if not os.path.exists(package) or os.path.getsize(package) != LIMITED_SIZE:
        openssl("rand", "-out", package, str(LIMITED_SIZE))
    with open(package, "rb") as f:
        digest = hashlib.md5(f.read()).hexdigest()
    with open(os.path.join(files, os.path.basename(MD5)), "w") as f:
        f.write(digest + "  QuorelStudioInstaller.pkg\n")
    for r, dirs, names in os.walk(root):
        for n in dirs + names:
            os.chmod(os.path.join(r, n), 0o755 if n in dirs else 0o644)
    port = free_port()
    base = "https://127.0.0.1:%d" % port
    nginx = start_nginx(root, cert, key, www, port, limit_rate="8m")
    out = os.path.join(root, "out")
    runs = {
        "ours": ([driver, "fetch", base, out, ca], os.path.join(out, "QuorelStudioInstaller.pkg")),
        # Each reference flushes its file as ours does before it calls a
        # download complete: otherwise the kernel's write-back of the same
        # bytes is paid later, off its account.
        "aria2c": (["sh", "-c", 'aria2c -q -x4 -s4 -k1M --ca-certificate="$1" --file-allocation=none -d "$2" '
                    '-o aria.pkg "$3" && sync "$2/aria.pkg"', "sh", ca, out, base + PKG],
                   os.path.join(out, "aria.pkg")),
        "curl": (["sh", "-c", 'curl -sS --fail --cacert "$1" -o "$2" "$3" && sync "$2"', "sh", ca,
                  os.path.join(out, "curl.pkg"), base + PKG], os.path.join(out, "curl.pkg")),
    }
    result = {}
    try:
        for name, (cmd, made) in runs.items():
            clean(out)
            os.makedirs(out)
            result[name] = measure(cmd)
            with open(made, "rb") as f:
                if hashlib.md5(f.read()).hexdigest() != digest:
                    sys.exit("bench: %s fetched a file with another digest" % name)
        windows = []
        if installer:
            with Display() as display:
                run = window_run(installer, display.name, base, ca, os.path.join(root, "home"))
            with open(run["file"], "rb") as f:
                if hashlib.md5(f.read()).hexdigest() != digest:
                    sys.exit("bench: the installer published a file with another digest")
            windows.append(run)
    finally:
        nginx.terminate()
        nginx.wait()
        clean(out)
    # CPU of one MD5 pass over the file, from the page cache.
    subprocess.run(["cat", package], check=True, stdout=subprocess.DEVNULL)
    md5_pass = measure(["openssl", "dgst", "-md5", package], stdout=subprocess.DEVNULL)[1]
    ours, aria, curl = result["ours"], result["aria2c"], result["curl"]
    print()
    print("per-connection limit: 256 MiB, nginx limit_rate 8 MiB/s per connection, one run each "
          "(ours with its default 4 connections):")
    for name in ("ours", "aria2c", "curl"):
        print("  %-6s wall %.2f s, cpu %.2f s, peak rss %.1f MiB" % ((name,) + result[name]))
    print("  ratio wall ours/aria2c = %.3f   (goal <= 1.0)" % (ours[0] / aria[0]))
    print("  speed-up ours over curl = %.2fx   (goal >= 3.5)" % (curl[0] / ours[0]))
    print("  ratio cpu  ours/(aria2c + one MD5 pass of %.2f s) = %.3f   (goal <= 1.0)" %
          (md5_pass, ours[1] / (aria[1] + md5_pass)))
    if windows:
        print_window("4 connections", windows, aria[1] + md5_pass, "aria2c + one MD5 pass")
        clean(os.path.join(root, "home"))


def flaky(driver, work, connections, drop):
    """The storage stand-in resets every connection after `drop` bytes of
    body; the engine (with `connections` connections) must finish unattended,
    resuming each time, and fetch at most 5 % more than the file."""
    root = os.path.join(work, "flaky")
    clean(root)
    os.makedirs(root)
    payload = os.path.join(root, "payload.bin")
    openssl("rand", "-out", payload, str(FLAKY_SIZE))
    with open(payload, "rb") as f:
        digest = hashlib.md5(f.read()).hexdigest()
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "support",
                          "storage_server.py")
    server = subprocess.Popen([sys.executable, script, os.path.join(root, "server")], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, text=True)

    def command(request):
        server.stdin.write(json.dumps(request) + "\n")
        server.stdin.flush()
        return json.loads(server.stdout.readline())

    try:
        hello = json.loads(server.stdout.readline())
        base = "https://127.0.0.1:%d" % hello["ports"]["good"]
        command({"op": "route", "path": PKG, "responses": [{"file": payload, "reset_after": drop}]})
        command({"op": "route", "path": MD5, "responses": [{"md5_of": payload}]})
        out = os.path.join(root, "out")
        os.environ["QS_BENCH_CONNECTIONS"] = str(connections)
        try:
            wall, cpu, rss = measure([driver, "fetch", base, out, hello["ca"]])
        finally:
            del os.environ["QS_BENCH_CONNECTIONS"]
        with open(os.path.join(out, "QuorelStudioInstaller.pkg"), "rb") as f:
            if hashlib.md5(f.read()).hexdigest() != digest:
                sys.exit("bench: the flaky download does not match its digest")
        log = [r for r in command({"op": "log"})["log"] if r["path"] == PKG]
    finally:
        server.stdin.close()
        server.wait()
    fetched = sum(r["sent"] for r in log)
    print()
    print("flaky line: 256 MiB, every answer reset after %d MiB (storage stand-in), %d connection(s):" %
          (drop >> 20, connections))
    print("  completed unattended, MD5 verified, %d requests, wall %.2f s, cpu %.2f s, peak rss %.1f MiB" %
          (len(log), wall, cpu, rss))
    print("  bytes fetched / file size = %.4f   (goal <= 1.05)" % (fetched / FLAKY_SIZE))
    clean(root)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--driver", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--pairs", type=int, default=5)
    parser.add_argument("--installer", default=None, help="the installer executable (test build), measured in its window")
    parser.add_argument("--only", choices=["clean", "flaky", "limited"], default=None)
    args = parser.parse_args()
    work = os.path.abspath(args.work)
    if args.only in (None, "flaky"):
        flaky(args.driver, work, 1, FLAKY_DROP)
        # Over several connections each span is 8 MiB: break every answer twice.
        flaky(args.driver, work, 4, 3 << 20)
    if args.only == "flaky":
        return
    ca, cert, key, www, package, digest = prepare(work)
    if args.only in (None, "limited"):
        limited(args.driver, work, ca, cert, key, args.installer)
    if args.only == "limited":
        return
    port = free_port()
    base = "https://127.0.0.1:%d" % port
    nginx = start_nginx(work, cert, key, www, port)
    try:
        out = os.path.join(work, "out")
        curl_file = os.path.join(out, "curl.pkg")
        ours_cmd = [args.driver, "fetch", base, out, ca]
        curl_cmd = ["sh", "-c", 'curl -sS --fail --cacert "$1" -o "$2" "$3" && sync "$2"', "sh", ca, curl_file,
                    base + PKG]
        # Warm the server's page cache for both contenders.
        subprocess.run(["curl", "-sS", "--cacert", ca, "-o", "/dev/null", base + PKG], check=True)

        rows = []
        for i in range(args.pairs):
            order = [("ours", ours_cmd), ("curl", curl_cmd)]
            if i % 2:
                order.reverse()
            result = {}
            for name, cmd in order:
                clean(out)
                os.makedirs(out)
                result[name] = measure(cmd)
            rows.append(result)
            print("pair %d: ours %.2f s wall %.2f s cpu %.0f MiB | curl %.2f s wall %.2f s cpu %.0f MiB" %
                  ((i + 1,) + result["ours"] + result["curl"]), flush=True)
        clean(out)
        windows = []
        if args.installer:
            home = os.path.join(work, "home")
            with Display() as display:
                for i in range(args.pairs):
                    windows.append(window_run(args.installer, display.name, base, ca, home))
                    print("window %d: download wall %.2f s, installer process cpu %.2f s" %
                          (i + 1, windows[-1]["wall"], windows[-1]["download_cpu"]), flush=True)
            got = subprocess.run([args.driver, "md5", windows[-1]["file"]], check=True, capture_output=True,
                                 text=True).stdout.strip()
            if got != digest:
                sys.exit("bench: the installer published a file with another digest")
            clean(home)

        # MD5 of a cached file: the package is in the page cache by now.
        subprocess.run(["cat", package], check=True, stdout=subprocess.DEVNULL)
        got = subprocess.run([args.driver, "md5", package], check=True, capture_output=True, text=True).stdout.strip()
        if got != digest:
            sys.exit("bench: driver digest %s differs from %s" % (got, digest))
        md5_rows = []
        for i in range(args.pairs):
            order = [("ours", [args.driver, "md5", package]), ("openssl", ["openssl", "dgst", "-md5", package])]
            if i % 2:
                order.reverse()
            result = {}
            for name, cmd in order:
                result[name] = measure(cmd, stdout=subprocess.DEVNULL)
            md5_rows.append(result)
    finally:
        nginx.terminate()
        nginx.wait()

    def ratio(kind):
        index = {"wall": 0, "cpu": 1, "rss": 2}[kind]
        return median([r["ours"][index] / r["curl"][index] for r in rows])

    md5_cpu = median([r["openssl"][1] for r in md5_rows])  # CPU of one MD5 pass
    cpu_budget = median([r["ours"][1] / (r["curl"][1] + md5_cpu) for r in rows])
    print()
    print("download of 1 GiB over loopback HTTPS (nginx), %d alternated pairs, medians:" % args.pairs)
    print("  ours: wall %.2f s, cpu %.2f s, peak rss %.1f MiB" %
          tuple(median([r["ours"][k] for r in rows]) for k in range(3)))
    print("  curl -o f && sync f: wall %.2f s, cpu %.2f s, peak rss %.1f MiB" %
          tuple(median([r["curl"][k] for r in rows]) for k in range(3)))
    print("  ratio wall  ours/curl = %.3f   (goal <= 1.02)" % ratio("wall"))
    print("  ratio cpu   ours/curl = %.3f;  ours/(curl + one MD5 pass) = %.3f   (goal <= 1.0)" %
          (ratio("cpu"), cpu_budget))
    print("  ratio rss   ours/curl = %.3f   (goal <= 1.5)" % ratio("rss"))
    if windows:
        print_window("1 GiB", windows, median([r["curl"][1] for r in rows]) + md5_cpu, "curl + one MD5 pass")
    print("md5 of a cached 1 GiB file, medians: ours %.2f s, openssl dgst -md5 %.2f s, ratio wall %.3f (goal <= 1.0)" %
          (median([r["ours"][0] for r in md5_rows]), median([r["openssl"][0] for r in md5_rows]),
           median([r["ours"][0] / r["openssl"][0] for r in md5_rows])))


if __name__ == "__main__":
    main()
