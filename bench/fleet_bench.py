#!/usr/bin/python3
"""How `devlift-cli fleet` scales, against simulated devices that take uploads
at a set rate (1 MiB/s unless told), so the link bounds an update:

  1. 16 devices with --jobs 8, against one device updated alone: two waves
     make 2.0 the ideal ratio fleet / one device;
  2. devlift-cli's own CPU time in that fleet, against 16 single updates;
  3. 64 devices with --jobs 16: wall time and devlift-cli's peak memory.

The CPU time and memory are devlift-cli's alone, taken with os.wait4 on its
process: the devices and the update server are children of this script too,
so getrusage(RUSAGE_CHILDREN) would count them as well. Prints figures only;
never fails.

  bench/fleet_bench.py [--bin BUILD/bin] [--mib 2] [--rate 1048576]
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


class Run:
    """One devlift-cli run to its end: wall seconds, exit code, and from
    wait4 on its own process its CPU seconds and peak resident KiB."""

    def __init__(self, argv, env):
        start = time.monotonic()
        process = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(process.pid, 0)
        self.wall = time.monotonic() - start
        process.returncode = os.waitstatus_to_exitcode(status)  # Popen must not wait for it again
        self.code = process.returncode
        self.cpu = usage.ru_utime + usage.ru_stime
        self.maxrss_kib = usage.ru_maxrss


def fleet(cli, server, devices, jobs, work):
    home = fresh_folder(os.path.join(work, "home-fleet"))
    csv = os.path.join(work, "fleet.csv")
    with open(csv, "w") as out:
        out.write("address,user\n")
        for device in devices:
            out.write("%s,%s\n" % (device.address, DEVICE_USER))
    return Run([cli, "fleet", csv, "--jobs", str(jobs), "--passive", "--server", server.base, "--activate", "no"],
               cli_env(home))


def single(cli, server, device, work):
    # A home of its own, as each device of a fleet has a working folder of its own.
    home = fresh_folder(os.path.join(work, "home-single"))
    return Run([cli, "update", "--ip", device.address, "--user", DEVICE_USER, "--passive", "--server", server.base,
                "--activate", "no"], cli_env(home))


def checked(kind, runs, devices, wanted):
    """Says when a run did not update every device: its figures mean less then."""
    codes = sorted({r.code for r in runs})
    complete = complete_devices(devices, wanted)
    if codes != [0] or complete != len(devices):
        print("  note: %s: exit codes %s, %d of %d devices complete" % (kind, codes, complete, len(devices)))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bin", default=os.environ.get("DEVLIFT_BIN_DIR", os.path.join(ROOT, "build", "bin")))
    parser.add_argument("--mib", type=int, default=2, help="MiB of members each device receives")
    parser.add_argument("--rate", type=int, default=1 << 20, help="bytes a second each device takes")
    parser.add_argument("--devices", type=int, default=16)
    parser.add_argument("--jobs", type=int, default=8)
    parser.add_argument("--many", type=int, default=64, help="devices of the large fleet")
    parser.add_argument("--many-jobs", type=int, default=16)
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
            # Every peer starts before the first measurement.
            for i in range(max(args.devices, args.many)):
                devices.append(Device(os.path.join(work, "device%02d" % i), ["--throttle-read", str(args.rate)]))
            small = devices[:args.devices]
            print("%d MiB of members a device, uploads at %.2f MiB/s a device, %d CPU cores" %
                  (args.mib, args.rate / (1 << 20), os.cpu_count() or 0), flush=True)

            clear_uploads(small, wanted)
            singles = []
            for device in small:
                singles.append(single(cli, server, device, work))
            checked("%d single updates" % len(small), singles, small, wanted)

            clear_uploads(small, wanted)
            few = fleet(cli, server, small, args.jobs, work)
            checked("fleet of %d" % len(small), [few], small, wanted)

            many_devices = devices[:args.many]
            clear_uploads(many_devices, wanted)
            many = fleet(cli, server, many_devices, args.many_jobs, work)
            checked("fleet of %d" % len(many_devices), [many], many_devices, wanted)

        one = sorted(r.wall for r in singles)[len(singles) // 2]
        single_cpu = sum(r.cpu for r in singles)
        waves = -(-len(small) // args.jobs)
        many_waves = -(-len(many_devices) // args.many_jobs)
        print()
        print("one device alone (median of %d)      %7.2f s wall" % (len(singles), one))
        print("fleet of %d, --jobs %-2d               %7.2f s wall" % (len(small), args.jobs, few.wall))
        print("ratio fleet / one device             %7.2f  (%d waves: %.1f is the ideal)" %
              (few.wall / one, waves, float(waves)))
        print()
        print("devlift-cli CPU, fleet of %d          %7.3f s" % (len(small), few.cpu))
        print("devlift-cli CPU, %d single updates    %7.3f s  (%.3f s each)" %
              (len(singles), single_cpu, single_cpu / len(singles)))
        print("ratio fleet / singles                %7.2f" % (few.cpu / single_cpu if single_cpu else 0.0))
        print()
        print("fleet of %d, --jobs %-2d               %7.2f s wall  (%d waves: %.1f s ideal)" %
              (len(many_devices), args.many_jobs, many.wall, many_waves, many_waves * one))
        print("devlift-cli CPU                      %7.3f s" % many.cpu)
        print("devlift-cli peak memory              %7.1f MiB  (fleet of %d: %.1f MiB; one device: %.1f MiB)" %
              (many.maxrss_kib / 1024, len(small), few.maxrss_kib / 1024,
               sorted(r.maxrss_kib for r in singles)[len(singles) // 2] / 1024))
    finally:
        for device in devices:
            device.close()
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
