#!/usr/bin/python3
"""Time of a whole `devlift-cli update` against the floor of the same work done
by standard tools, and the update's peak memory.

The update moves two encrypted archives of random members (64 MiB in all by
default) from the loopback HTTP server to a simulated device, passive mode.
The device's idle time between members (from the end of one to the STOR of
the next) and the job's unzip rate against `unzip -P` on the same archives.
Then an update killed (SIGKILL) once half its member bytes are on a device
that reads at a set pace, and run again: the bytes the second run sent,
against all member bytes (goal: at most 0.55).

The floor is curl downloading the same archives, `unzip -P` extracting them
and curl storing every member on the same device (curl -T ftp://...), run one
after another as the update does. Prints figures only; never fails a build.

  bench/update_bench.py [--bin BUILD/bin] [--mib 64] [--rounds 3]
"""

import argparse
import hashlib
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "bench"))

from benchsupport import (ARCHIVE_PASSWORD, DEVICE_PASSWORD, DEVICE_USER, Device, HttpServer, make_update,  # noqa: E402
                          run_timed)


def member_sizes(total_mib):
    """Five members, OS archive first: 25%, 25%, 12.5% | 25%, 12.5% of the total."""
    total = total_mib << 20
    quarter, eighth = total // 4, total // 8
    os_part = [quarter, quarter, eighth]
    app_part = [quarter, total - 3 * quarter - eighth]
    return os_part, app_part


def sha(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def floor_run(server, device, archives, work):
    """curl downloads, unzip, curl uploads: seconds for each step."""
    downloads = os.path.join(work, "floor-downloads")
    extracted = os.path.join(work, "floor-data")
    shutil.rmtree(downloads, ignore_errors=True)
    shutil.rmtree(extracted, ignore_errors=True)
    os.makedirs(downloads)
    os.makedirs(extracted)
    steps = {"download": 0.0, "unzip": 0.0, "upload": 0.0}
    for name, members in archives:
        local = os.path.join(downloads, name)
        steps["download"] += run_timed(["curl", "-sS", "-o", local, server.url("files/" + name)])[0]
        steps["unzip"] += run_timed(["unzip", "-q", "-o", "-P", ARCHIVE_PASSWORD, local, "-d", extracted])[0]
        for member in members:
            url = "ftp://%s:%s@127.0.0.1:%d/%s" % (DEVICE_USER, DEVICE_PASSWORD, device.port, member)
            steps["upload"] += run_timed(["curl", "-sS", "-T", os.path.join(extracted, member), url])[0]
    return steps


def idle_between_members(events_path, members):
    """Seconds the device waited between the end of one member and the STOR of the next, from its event log,
    and each wait by the member that followed it."""
    ended, idle, waits = None, 0.0, []
    with open(events_path, encoding="utf-8") as log:
        for line in log:
            event = json.loads(line)
            if event["event"] == "command" and event.get("line", "").startswith("STOR "):
                if ended is not None and event["line"][5:] in members:
                    idle += event["time"] - ended
                    waits.append((event["line"][5:], event["time"] - ended))
                ended = None
            elif event["event"] == "upload" and event.get("name") in members:
                ended = event["time"]
    return idle, waits


def unzip_rates(bench_bin, archives, serve, work, mib):
    """Seconds to unpack every archive: the job's way, its one-core way, and `unzip -P`."""
    unzip_tool = os.path.join(bench_bin, "unzip_bench")
    seconds = {"job": 0.0, "one-core": 0.0, "unzip -P": 0.0}
    if not os.access(unzip_tool, os.X_OK):
        return None
    out = os.path.join(work, "unzip-rate")
    for name, _ in archives:
        archive = os.path.join(serve, "files", name)
        ran = subprocess.run([unzip_tool, archive, ARCHIVE_PASSWORD, out], stdout=subprocess.PIPE, check=True,
                             text=True)
        for line in ran.stdout.splitlines():
            label, value = line.split()
            seconds[label] += float(value)
        shutil.rmtree(out, ignore_errors=True)
        os.makedirs(out)
        seconds["unzip -P"] += run_timed(["unzip", "-q", "-o", "-P", ARCHIVE_PASSWORD, archive, "-d", out])[0]
        shutil.rmtree(out, ignore_errors=True)
    return {label: mib / took for label, took in seconds.items()}


def update_run(cli, server, device, work, extra=()):
    """One whole devlift-cli update: (seconds, peak RSS in KiB, exit code, output)."""
    home = os.path.join(work, "home")
    shutil.rmtree(home, ignore_errors=True)
    os.makedirs(home)
    env = dict(os.environ, XDG_CONFIG_HOME=home, HOME=home, DEVLIFT_PASSWORD=DEVICE_PASSWORD)
    for name in ("DEVLIFT_UPDATE_SERVER", "DEVLIFT_ARCHIVE_PASSWORD"):
        env.pop(name, None)
    argv = [cli, "update", "--ip", "127.0.0.1:%d" % device.port, "--user", DEVICE_USER, "--passive",
            "--server", server.base, "--activate", "no", "--json", *extra]
    start = time.monotonic()
    child = subprocess.Popen(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    out = child.stdout.read()
    _, status, usage = os.wait4(child.pid, 0)
    took = time.monotonic() - start
    child.returncode = os.waitstatus_to_exitcode(status)
    return took, usage.ru_maxrss, child.returncode, out.decode("utf-8", "replace")


def make_certificate(work):
    """A self-signed device certificate and its key in one PEM file, for the device's --tls."""
    key, crt = os.path.join(work, "device.key"), os.path.join(work, "device.crt")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                    "-keyout", key, "-out", crt, "-days", "2", "-subj", "/CN=bench device"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    pem = os.path.join(work, "device.pem")
    with open(pem, "wb") as out:
        for part in (crt, key):
            with open(part, "rb") as source:
                out.write(source.read())
    return pem


def tls_runs(cli, server, work, rounds, wanted):
    """The same update to a device in plain FTP and to one inside TLS, in turns: (plain seconds, TLS seconds)."""
    pem = make_certificate(work)
    plain_times, tls_times = [], []
    with Device(os.path.join(work, "plain-device")) as plain, \
            Device(os.path.join(work, "tls-device"), ["--tls", pem]) as secure:
        for round_number in range(rounds):
            for device, options, times in ((plain, ["--tls", "off"], plain_times),
                                           (secure, ["--tls", "required"], tls_times)):
                took, _, code, out = update_run(cli, server, device, work, options)
                same = all(sha(os.path.join(device.root, m)) == h for m, h in wanted.items())
                if code != 0 or '"updated"' not in out or not same:
                    print("TLS round %d (%s): the update did not complete (exit %d, members %s)"
                          % (round_number + 1, options[1], code, "identical" if same else "DIFFERENT"))
                times.append(took)
    return plain_times, tls_times


def last_check_run(cli, server, device, work):
    """Stages the update, then times `activate`, whose last check asks or reads back every member:
    (update seconds, activate seconds, activate exit code)."""
    took_update, _, _, _ = update_run(cli, server, device, work)
    home = os.path.join(work, "home")
    env = dict(os.environ, XDG_CONFIG_HOME=home, HOME=home, DEVLIFT_PASSWORD=DEVICE_PASSWORD)
    argv = [cli, "activate", "--ip", "127.0.0.1:%d" % device.port, "--user", DEVICE_USER, "--passive"]
    took_activate, code = run_timed(argv, env)
    return took_update, took_activate, code


def sent_by(out):
    """Member bytes a run's JSON says it sent: whole, from the offset it continued at, or none."""
    sent = 0
    for member in json.loads(out).get("Uploaded", []):
        if member.get("Transfer") == "continued":
            sent += member["Size"] - member["ContinuedFrom"]
        elif member.get("Transfer") != "skipped":
            sent += member["Size"]
    return sent


def resume_run(cli, server, device, work, wanted):
    """An update killed at half its member bytes, run again: (bytes sent again, exit code)."""
    home = os.path.join(work, "resume-home")
    shutil.rmtree(home, ignore_errors=True)
    os.makedirs(home)
    env = dict(os.environ, XDG_CONFIG_HOME=home, HOME=home, XDG_STATE_HOME=os.path.join(home, "state"),
               DEVLIFT_PASSWORD=DEVICE_PASSWORD)
    for name in ("DEVLIFT_UPDATE_SERVER", "DEVLIFT_ARCHIVE_PASSWORD"):
        env.pop(name, None)
    argv = [cli, "update", "--ip", device.address, "--user", DEVICE_USER, "--passive",
            "--server", server.base, "--activate", "no", "--json"]
    total = sum(wanted.values())

    def on_device():
        held = 0
        for member in wanted:
            try:
                held += os.path.getsize(os.path.join(device.root, member))
            except OSError:
                pass
        return held

    child = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    while child.poll() is None and on_device() < total // 2:
        time.sleep(0.005)
    child.send_signal(signal.SIGKILL)
    child.wait()
    # What the kernel had queued still arrives: wait until the device holds still.
    held, settled = on_device(), 0
    while settled < 20:
        time.sleep(0.05)
        now = on_device()
        settled = settled + 1 if now == held else 0
        held = now
    again = subprocess.run(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=False)
    out = again.stdout.decode("utf-8", "replace")
    return (sent_by(out) if again.returncode == 0 else total), held, total, again.returncode


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bin", default=os.environ.get("DEVLIFT_BIN_DIR", os.path.join(ROOT, "build", "bin")))
    parser.add_argument("--mib", type=int, default=64)
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    cli = os.path.join(args.bin, "devlift-cli")
    if not os.access(cli, os.X_OK):
        print("no devlift-cli in %s (use --bin)" % args.bin)
        return 0

    work = tempfile.mkdtemp(prefix="devlift-update-bench-")
    try:
        os_sizes, app_sizes = member_sizes(args.mib)
        serve = os.path.join(work, "serve")
        print("Preparing %d MiB of random members in two encrypted archives..." % args.mib, flush=True)
        with HttpServer(serve) as server:
            members = make_update(serve, server.base, os_sizes, app_sizes)
            archives = [(name, [m for m, _ in contents]) for name, contents in members]
            wanted = {m: sha(path) for _, contents in members for m, path in contents}
            archive_bytes = sum(os.path.getsize(os.path.join(serve, "files", name)) for name, _ in archives)

            events = os.path.join(work, "device-events")
            with Device(os.path.join(work, "device"), ["--events", events, "--event-times"]) as device:
                updates, floors, idles = [], [], []
                for round_number in range(args.rounds):
                    open(events, "w").close()
                    took, rss, code, out = update_run(cli, server, device, work)
                    idles.append(idle_between_members(events, wanted))
                    if os.environ.get("BENCH_WAITS"):
                        print(idles[-1][1])
                    same = all(sha(os.path.join(device.root, m)) == h for m, h in wanted.items())
                    if code != 0 or '"updated"' not in out or not same:
                        print("round %d: the update did not complete (exit %d, members %s)"
                              % (round_number + 1, code, "identical" if same else "DIFFERENT"))
                    updates.append((took, rss))
                    floors.append(floor_run(server, device, archives, work))

            rates = unzip_rates(os.path.join(os.path.dirname(os.path.abspath(args.bin)), "bench"), archives, serve,
                                work, args.mib)
            checks = {}
            for label, options in (("with HASH", ["--hash"]), ("read back", [])):
                with Device(os.path.join(work, "check-" + label.replace(" ", "-")), options) as checked:
                    checks[label] = last_check_run(cli, server, checked, work)

            plain_times, tls_times = tls_runs(cli, server, work, args.rounds, wanted)

            sizes = {m: os.path.getsize(path) for _, contents in members for m, path in contents}
            # About 3 s for all members: the kill lands near half of them.
            pace = str(max(1, (args.mib << 20) // 3))
            with Device(os.path.join(work, "paced-device"), ["--throttle-read", pace]) as paced:
                resent, held, total, resume_code = resume_run(cli, server, paced, work, sizes)
                resumed_same = all(sha(os.path.join(paced.root, m)) == h for m, h in wanted.items())

        best_round = min(range(len(updates)), key=lambda i: updates[i][0])
        best_update = updates[best_round][0]
        peak = max(r for _, r in updates)
        best_floor = min(floors, key=lambda s: sum(s.values()))
        floor_total = sum(best_floor.values())
        print()
        print("archives: %.1f MiB on the server, %d MiB of members, %d members" %
              (archive_bytes / 2**20, args.mib, len(wanted)))
        print("devlift-cli update      %7.3f s  (%6.1f MiB/s of members; rounds: %s)" %
              (best_update, args.mib / best_update, ", ".join("%.3f" % t for t, _ in updates)))
        print("floor: curl + unzip     %7.3f s  (download %.3f, unzip %.3f, upload %.3f)" %
              (floor_total, best_floor["download"], best_floor["unzip"], best_floor["upload"]))
        print("ratio update / floor    %7.2f" % (best_update / floor_total))
        print("peak memory of update   %7.1f MiB (max resident set, %d rounds)" % (peak / 1024, len(updates)))
        print("device idle between members %5.3f s  (%.1f %% of the best update; rounds: %s; goal <= 5 %%)" %
              (idles[best_round][0], 100 * idles[best_round][0] / best_update,
               ", ".join("%.3f" % t for t, _ in idles)))
        if rates:
            print("unzip rate of the job   %7.1f MiB/s of members (one member after another on one core: %.1f; "
                  "unzip -P: %.1f; job / unzip -P %.2f)" %
                  (rates["job"], rates["one-core"], rates["unzip -P"], rates["job"] / rates["unzip -P"]))
        else:
            print("unzip rate of the job   (no unzip_bench beside devlift-cli's folder)")
        for label, (took_update, took_activate, code) in checks.items():
            print("last check, %-10s %7.3f s  (the whole activate, exit %d: %.2f of the update's %.3f s)" %
                  (label, took_activate, code, took_activate / took_update, took_update))
        print("update over TLS         %7.3f s  (plain FTP %.3f s in the same run; TLS / plain %.2f, goal <= 1.15; "
              "rounds TLS: %s; plain: %s)" %
              (min(tls_times), min(plain_times), min(tls_times) / min(plain_times),
               ", ".join("%.3f" % t for t in tls_times), ", ".join("%.3f" % t for t in plain_times)))
        print("resume after a kill     %7.2f of the member bytes sent again (goal <= 0.55; %.1f of %.1f MiB "
              "were on the device, run again: exit %d, members %s)" %
              (resent / total, held / 2**20, total / 2**20, resume_code,
               "identical" if resumed_same else "DIFFERENT"))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
