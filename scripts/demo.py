"""Updates a simulated device from a local update source and shows what the device received."""
import hashlib
import json
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
PASSWORD = os.environ.get("DEVLIFT_ARCHIVE_PASSWORD", "marsh_lotuskeys")


def zip_members(archive, members):
    with tempfile.TemporaryDirectory() as staging:
        for name, data in members.items():
            with open(os.path.join(staging, name), "wb") as f:
                f.write(data)
        subprocess.run(["zip", "-q", "-X", "-P", PASSWORD, archive, *members], cwd=staging, check=True)


def descriptor(latest, archive, description):
    lines = ["[General]", f"LatestVersion={latest}", "VersionCount=1", "VersionSection0=Upgrade", "",
             "[Upgrade]", "Mask=*", "FileCount=1", "FileSection0=Archive", f"DescriptionCount={len(description)}"]
    lines += [f"Description{i}={text}" for i, text in enumerate(description)]
    lines += ["", "[Archive]", f"Source=http://127.0.0.1:9/{archive}", f"Target=%MAIN_DIR%\\{archive}",
              f"Size={os.path.getsize(archive) if os.path.exists(archive) else 0}", ""]
    return "\r\n".join(lines)


def main():
    bindir = os.path.abspath(sys.argv[1])
    cli = os.path.join(bindir, "devlift-cli")
    models = json.loads(subprocess.run([cli, "models", "--json"], check=True, capture_output=True).stdout)
    family = next(f for f in models["families"] if f["DeviceKind"] == 1)
    model = next(m for m in models["models"] if m["DeviceModel"] == 1)

    work = tempfile.mkdtemp(prefix="devlift-demo-")
    device_root = os.path.join(work, "device")
    source = os.path.join(work, "updates")
    os.makedirs(device_root)
    os.makedirs(source)
    os_descriptor = family["OsDescriptorBase"] + "i64hd.ini"
    app_descriptor = model["AppDescriptor"]
    members = {
        "os": {"kernel.bin": os.urandom(3 << 20), "rootfs.img": os.urandom(5 << 20)},
        "app": {"recorder.bin": os.urandom(2 << 20), "prompts.dat": os.urandom(1 << 20)},
    }
    for part, name, latest, notes in (("os", os_descriptor, "5.2.0.0", ["Faster boot.", "New network stack."]),
                                      ("app", app_descriptor, "7.1.0.0", ["Longer recordings."])):
        archive = os.path.join(source, part + ".zip")
        zip_members(archive, members[part])
        with open(os.path.join(source, name), "w", newline="") as f:
            f.write(descriptor(latest, archive, notes).replace(archive, part + ".zip"))

    events = os.path.join(work, "device-events.jsonl")
    device = subprocess.Popen(
        ["/usr/bin/python3", os.path.join(ROOT, "tests", "fakes", "sim_device.py"), "--root", device_root,
         "--user", "technician", "--password", "demo-pw",
         "--os-line", f"{family['OsName']} 5.1.0.3 (build 17)",
         "--cpu-line", "CPU: AT91R40008 64MHz Desktop", "--report-line", "Storage: Hard Disk 80GB",
         "--model", model["ModelNames"][0], "--app-version", "7.0.2.0", "--events", events],
        stdout=subprocess.PIPE, text=True)
    try:
        port = device.stdout.readline().split()[1]
        print(f"Simulated device on 127.0.0.1:{port}; local update source {source}\n", flush=True)
        env = dict(os.environ, DEVLIFT_PASSWORD="demo-pw", XDG_CONFIG_HOME=os.path.join(work, "config"))
        run = subprocess.run([cli, "update", "--ip", f"127.0.0.1:{port}", "--user", "technician",
                              "--source", source, "--activate", "yes"], env=env)
        print(f"\ndevlift-cli update exited with {run.returncode}\n")
    finally:
        device.terminate()
        device.wait()

    received = [json.loads(line) for line in open(events)] if os.path.exists(events) else []
    ok = run.returncode == 0
    print("The device received:")
    for part in ("os", "app"):
        for name, data in members[part].items():
            path = os.path.join(device_root, name)
            same = os.path.exists(path) and hashlib.sha256(open(path, "rb").read()).digest() == hashlib.sha256(data).digest()
            ok &= same
            print(f"  {name:14} {len(data):>9} bytes  {'identical' if same else 'MISSING OR DIFFERENT'}")
    keys = [e.get("key") for e in received if e.get("event") == "activation"]
    print(f"  activation     {keys[0] if keys else 'NOT RECEIVED'}")
    ok &= bool(keys)
    print("\nDemo " + ("succeeded." if ok else "FAILED."))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
