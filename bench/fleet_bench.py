#!/usr/bin/python3
"""Wall time of `devlift-cli fleet` updating 16 simulated devices with
--jobs 8, against 16 single `devlift-cli update` runs one after another, in
the same run and against the same devices and update server. Prints figures
only; never fails a build.

  bench/fleet_bench.py [--bin BUILD/bin] [--devices 16] [--jobs 8] [--mib 4] [--rounds 1]
"""

import argparse
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "bench"))

from benchsupport import DEVICE_PASSWORD, DEVICE_USER, Device, HttpServer, fresh_folder, make_update  # noqa: E402


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def clear_uploads(devices, names):
    for device in devices:
        for name in names:
            try:
                os.remove(os.path.join(device.root, name))
            except FileNotFoundError:
                pass


def complete_devices(devices, wanted):
    return sum(all(os.path.exists(os.path.join(d.root, name)) and digest(os.path.join(d.root, name)) == sha
                   for name, sha in wanted.items())
               for d in devices)


def cli_env(home):
    env = dict(os.environ, XDG_CONFIG_HOME=home, HOME=home, DEVLIFT_PASSWORD=DEVICE_PASSWORD)
    for name in ("DEVLIFT_UPDATE_SERVER", "DEVLIFT_ARCHIVE_PASSWORD"):
        env.pop(name, None)
    return env


def fleet_run(cli, server, devices, jobs, work):
    home = fresh_folder(os.path.join(work, "home-fleet"))
    csv = os.path.join(work, "fleet.csv")
    with open(csv, "w") as out:
        out.write("address,user\n")
        for device in devices:
            out.write("%s,%s\n" % (device.address, DEVICE_USER))
    argv = [cli, "fleet", csv, "--jobs", str(jobs), "--passive", "--server", server.base, "--activate", "no"]
    start = time.monotonic()
    done = subprocess.run(argv, env=cli_env(home), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.monotonic() - start, [done.returncode]


def sequential_run(cli, server, devices, work):
    home = fresh_folder(os.path.join(work, "home-single"))
    codes = []
    start = time.monotonic()
    for device in devices:
        argv = [cli, "update", "--ip", device.address, "--user", DEVICE_USER, "--passive", "--server", server.base,
                "--activate", "no"]
        done = subprocess.run(argv, env=cli_env(home), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        codes.append(done.returncode)
    return time.monotonic() - start, codes


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bin", default=os.environ.get("DEVLIFT_BIN_DIR", os.path.join(ROOT, "build", "bin")))
    parser.add_argument("--devices", type=int, default=16)
    parser.add_argument("--jobs", type=int, default=8)
    parser.add_argument("--mib", type=int, default=4, help="MiB of members each device receives")
    parser.add_argument("--rounds", type=int, default=1)
    args = parser.parse_args()
    cli = os.path.join(args.bin, "devlift-cli")
    if not os.access(cli, os.X_OK):
        print("no devlift-cli in %s (use --bin)" % args.bin)
        return 0

    work = tempfile.mkdtemp(prefix="devlift-fleet-bench-")
    devices = []
    try:
        serve = os.path.join(work, "serve")
        quarter = (args.mib << 20) // 4
        with HttpServer(serve) as server:
            members = make_update(serve, server.base, [quarter, quarter], [(args.mib << 20) - 2 * quarter])
            wanted = {name: digest(path) for _, contents in members for name, path in contents}
            for i in range(args.devices):
                devices.append(Device(os.path.join(work, "device%02d" % i)))
            print("%d simulated devices, %d MiB of members each, %d CPU cores" %
                  (len(devices), args.mib, os.cpu_count() or 0), flush=True)

            results = {"fleet": [], "single": []}
            for _ in range(args.rounds):
                for kind, run in (("fleet", lambda: fleet_run(cli, server, devices, args.jobs, work)),
                                  ("single", lambda: sequential_run(cli, server, devices, work))):
                    clear_uploads(devices, wanted)
                    took, codes = run()
                    complete = complete_devices(devices, wanted)
                    if any(codes) or complete != len(devices):
                        print("%s run: exit codes %s, %d of %d devices complete" %
                              (kind, sorted(set(codes)), complete, len(devices)))
                    results[kind].append(took)

        fleet, single = min(results["fleet"]), min(results["single"])
        print()
        print("fleet --jobs %-2d          %7.3f s" % (args.jobs, fleet))
        print("%2d single updates        %7.3f s  (%.3f s each)" % (len(devices), single, single / len(devices)))
        print("ratio single / fleet     %7.2f" % (single / fleet))
    finally:
        for device in devices:
            device.close()
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
