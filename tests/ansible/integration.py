#!/usr/bin/python3
"""A rollout by Ansible against three simulated devices on loopback.

Two devices of one model update from a local source and activate; the third
refuses the login. The play runs at -vvv with the collection installed from
its tarball; the device password must appear nowhere in what it prints.
Once devlift-cli has the activate command, the collection's example playbook
also stages on fresh devices and then activates what it staged.

usage: integration.py BIN_DIR COLLECTIONS_DIR WORK_DIR
"""
import json
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "scripts"))
from demo import descriptor, zip_members  # noqa: E402  pylint: disable=wrong-import-position

PASSWORD = "Owl-7f3k-night"
USER = "technician"
GOOD = ("site-a-rec1", "site-a-rec2")
REFUSING = "site-b-rec3"
MEMBERS = {"os": {"kernel.bin": os.urandom(96 << 10), "rootfs.img": os.urandom(160 << 10)},
           "app": {"recorder.bin": os.urandom(64 << 10), "prompts.dat": os.urandom(32 << 10)}}


def write_source(cli, source):
    """A local update source offering OS 5.2.0.0 and application 7.1.0.0 to
    the first model of the first family; that family and model."""
    models = json.loads(subprocess.run([cli, "models", "--json"], check=True, capture_output=True).stdout)
    family = next(f for f in models["families"] if f["DeviceKind"] == 1)
    model = next(m for m in models["models"] if m["DeviceModel"] == 1)
    os.makedirs(source)
    names = {"os": family["OsDescriptorBase"] + "i64hd.ini", "app": model["AppDescriptor"]}
    for part, latest in (("os", "5.2.0.0"), ("app", "7.1.0.0")):
        archive = os.path.join(source, part + ".zip")
        zip_members(archive, MEMBERS[part])
        with open(os.path.join(source, names[part]), "w", newline="", encoding="utf-8") as out:
            out.write(descriptor(latest, archive, ["Night rollout."]).replace(archive, part + ".zip"))
    return family, model


def start_device(work, name, family, model, refuse_login=False):
    root = os.path.join(work, name)
    os.makedirs(root)
    command = ["/usr/bin/python3", os.path.join(ROOT, "tests", "fakes", "sim_device.py"), "--root", root,
               "--user", USER, "--password", PASSWORD, "--os-line", f"{family['OsName']} 5.1.0.3 (build 17)",
               "--cpu-line", "CPU: AT91R40008 64MHz Desktop", "--report-line", "Storage: Hard Disk 80GB",
               "--model", model["ModelNames"][0], "--app-version", "7.0.2.0",
               "--events", os.path.join(work, name + ".events")]
    if refuse_login:
        command.append("--refuse-login")
    device = subprocess.Popen(command, stdout=subprocess.PIPE, text=True)
    return device, int(device.stdout.readline().split()[1])


def write_inventory(work, ports, cli, source):
    lines = ["[devlift]"]
    lines += [f"{name} devlift_address=127.0.0.1:{port}" for name, port in ports.items()]
    lines += ["", "[devlift:vars]", "ansible_connection=local", "ansible_python_interpreter=/usr/bin/python3",
              f"devlift_user={USER}", f"devlift_cli={cli}", f"devlift_source={source}",
              f"devlift_log_dir={os.path.join(work, 'logs')}", ""]
    inventory = os.path.join(work, "inventory")
    os.makedirs(os.path.join(inventory, "group_vars"))
    with open(os.path.join(inventory, "hosts"), "w", encoding="utf-8") as out:
        out.write("\n".join(lines))
    # Where a site keeps it in a vault; never on a command line.
    with open(os.path.join(inventory, "group_vars", "devlift.yml"), "w", encoding="utf-8") as out:
        out.write(f"devlift_password: {PASSWORD}\n")
    return inventory


def run_play(work, collections, inventory, bin_dir, *playbook):
    """ansible-playbook -vvv's exit code and output; devlift-cli is on PATH."""
    config = os.path.join(work, "ansible.cfg")
    with open(config, "w", encoding="utf-8") as out:
        out.write("[defaults]\nstdout_callback = default\n")
    env = dict(os.environ, ANSIBLE_CONFIG=config, ANSIBLE_COLLECTIONS_PATH=collections,
               ANSIBLE_LOCAL_TEMP=os.path.join(work, "ansible-tmp"), ANSIBLE_REMOTE_TEMP=os.path.join(work, "ansible-tmp"),
               ANSIBLE_NOCOLOR="1", XDG_CONFIG_HOME=os.path.join(work, "config"),
               PATH=os.path.abspath(bin_dir) + os.pathsep + os.environ.get("PATH", ""))
    env.pop("DEVLIFT_PASSWORD", None)
    play = subprocess.run(["/usr/bin/ansible-playbook", "-vvv", "-i", inventory, *playbook],
                          env=env, cwd=work, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, check=False)
    return play.returncode, play.stdout


def recap(output):
    """host -> {'ok': n, 'changed': n, 'failed': n, ...} from the PLAY RECAP."""
    counts = {}
    for host, rest in re.findall(r"^(\S+)\s+: (ok=.*)$", output[output.rfind("PLAY RECAP"):], re.MULTILINE):
        counts[host] = {name: int(value) for name, value in re.findall(r"(\w+)=(\d+)", rest)}
    return counts


def events(work, name):
    path = os.path.join(work, name + ".events")
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8") as lines:
        return [json.loads(line) for line in lines]


def check(work, rc, output, activated=True):
    """The faults found after a play that uploaded (and, if activated, activated)
    on the good devices, one line each."""
    faults = []
    counts = recap(output)
    if rc == 0:
        faults.append("ansible-playbook succeeded although one device refused the login")
    for name in GOOD:
        got = counts.get(name, {})
        if got.get("failed") != 0 or got.get("changed") != 1:
            faults.append(f"{name}: recap {got}, wanted changed=1 failed=0")
        for members in MEMBERS.values():
            for member, data in members.items():
                path = os.path.join(work, name, member)
                if not os.path.exists(path) or open(path, "rb").read() != data:
                    faults.append(f"{name}: {member} missing or different on the device")
        if any(e.get("event") == "activation" for e in events(work, name)) != activated:
            faults.append(f"{name}: the activation {'did not reach' if activated else 'reached'} the device")
    if counts.get(REFUSING, {}).get("failed") != 1:
        faults.append(f"{REFUSING}: recap {counts.get(REFUSING)}, wanted failed=1")
    if not re.search(r"^fatal: \[%s( -> localhost)?\]: FAILED! => .*?\"msg\": \"[^\"]*Login refused" % REFUSING, output, re.M | re.S):
        faults.append("the task of " + REFUSING + " did not fail with the login error")
    seen = [place for place, text in [("the play's output", output)] + logs(work) if PASSWORD in text]
    faults += ["the password appears in " + place for place in seen]
    return faults


def logs(work):
    folder = os.path.join(work, "logs")
    found = []
    for name in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
        with open(os.path.join(folder, name), encoding="utf-8", errors="replace") as log:
            found.append(("job log " + name, log.read()))
    return found


class Sites:
    """Three simulated devices and their inventory below work, for one scenario."""

    def __init__(self, bin_dir, work):
        self.cli = os.path.join(os.path.abspath(bin_dir), "devlift-cli")
        self.work = work
        self.devices = []
        self.inventory = None

    def __enter__(self):
        source = os.path.join(self.work, "updates")
        family, model = write_source(self.cli, source)
        ports = {}
        for name in GOOD + (REFUSING,):
            device, ports[name] = start_device(self.work, name, family, model, refuse_login=name == REFUSING)
            self.devices.append(device)
        self.inventory = write_inventory(self.work, ports, self.cli, source)
        return self

    def __exit__(self, *exc):
        for device in self.devices:
            device.terminate()
            device.wait()


def rollout(bin_dir, collections, work):
    """Update and activate in one play (rollout.yml, serial 2)."""
    with Sites(bin_dir, work) as sites:
        rc, output = run_play(work, collections, sites.inventory, bin_dir, os.path.join(HERE, "rollout.yml"))
    return [(output, check(work, rc, output))]


def night_rollout(bin_dir, collections, work):
    """The collection's example playbook: stage by day, activate at night."""
    plays = []
    with Sites(bin_dir, work) as sites:
        for tag in ("stage", "activate"):
            rc, output = run_play(work, collections, sites.inventory, bin_dir, "merolux.devlift.night_rollout",
                                  "--tags", tag)
            plays.append((output, [tag + ": " + fault for fault in check(work, rc, output, tag == "activate")]))
    return plays


def has_activate(bin_dir):
    """Whether this devlift-cli has the activate command yet. An unknown
    command's --help shows the general help and succeeds too."""
    probe = subprocess.run([os.path.join(bin_dir, "devlift-cli"), "activate", "--help"], capture_output=True,
                           text=True, check=False)
    return probe.returncode == 0 and probe.stdout.startswith("usage: devlift-cli activate")


def main(bin_dir, collections, work):
    plays = rollout(bin_dir, collections, os.path.join(work, "rollout"))
    if has_activate(bin_dir):
        plays += night_rollout(bin_dir, collections, os.path.join(work, "night"))
    else:
        print("devlift-cli has no activate command: the stage-and-activate rollout is not run")
    failed = False
    for output, faults in plays:
        if faults:
            failed = True
            print(output)
            print("\n".join("FAULT: " + fault for fault in faults))
        else:
            print(output[output.rfind("PLAY RECAP"):])
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:4]))
