"""What the benchmark scripts share: the simulated device, the test update
server and an update source of random members in encrypted archives.

Run under Debian's /usr/bin/python3, whose modules the fakes need.
"""

import os
import shutil
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PYTHON = "/usr/bin/python3"
ARCHIVE_PASSWORD = "marsh_lotuskeys"
DEVICE_USER = "tech"
DEVICE_PASSWORD = "bench-pw"

# A Callvault 110 on CVA-OS 4.1.0.0 with application 6.0.0.0: descriptors CVAi64hd.ini and CV110.ini.
DEVICE_OPTIONS = ["--os-line", "CVA-OS 4.1.0.0 build 42", "--cpu-line", "CPU AT91R40008 64MHz Desktop",
                  "--model", "Callvault 110", "--app-version", "6.0.0.0"]
OS_DESCRIPTOR, APP_DESCRIPTOR = "CVAi64hd.ini", "CV110.ini"


class _Served:
    """A fake started from its script; its first line is "PORT <n>"."""

    def __init__(self, argv):
        self.process = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        first = self.process.stdout.readline()
        if not first.startswith("PORT "):
            self.close()
            raise RuntimeError("%s did not start" % argv[1])
        self.port = int(first.split()[1])

    def close(self):
        self.process.terminate()
        self.process.wait()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class Device(_Served):
    """The simulated device with its own folder."""

    def __init__(self, root, extra=()):
        os.makedirs(root, exist_ok=True)
        self.root = root
        super().__init__([PYTHON, os.path.join(ROOT, "tests", "fakes", "sim_device.py"), "--root", root,
                          "--user", DEVICE_USER, "--password", DEVICE_PASSWORD, *DEVICE_OPTIONS, *extra])

    @property
    def address(self):
        return "127.0.0.1:%d" % self.port


class HttpServer(_Served):
    """tests/fakes/http_server.py serving root."""

    def __init__(self, root):
        os.makedirs(root, exist_ok=True)
        super().__init__([PYTHON, os.path.join(ROOT, "tests", "fakes", "http_server.py"), "--root", root])
        self.base = "http://127.0.0.1:%d/" % self.port

    def url(self, path):
        return self.base + path


def _descriptor(latest, base, archive, size):
    lines = ["[General]", "LatestVersion=" + latest, "VersionCount=1", "VersionSection0=Upgrade", "",
             "[Upgrade]", "Mask=*", "FileCount=1", "FileSection0=Archive", "DescriptionCount=0", "",
             "[Archive]", "Source=%sfiles/%s" % (base, archive), "Target=%MAIN_DIR%\\" + archive,
             "Size=%d" % size, ""]
    return "\r\n".join(lines)


def make_update(serve_root, base, os_sizes, app_sizes):
    """Random members (so nothing compresses) zipped with `zip -P` into
    serve_root/files, descriptors into serve_root/softwupd. Returns
    [(archive name, [(member name, path of its original)])]."""
    staging = serve_root + "-members"
    for folder in (staging, os.path.join(serve_root, "files"), os.path.join(serve_root, "softwupd")):
        os.makedirs(folder, exist_ok=True)
    result = []
    for part, sizes, descriptor, latest in (("os", os_sizes, OS_DESCRIPTOR, "4.2.0.0"),
                                            ("app", app_sizes, APP_DESCRIPTOR, "6.1.0.0")):
        archive = part + ".zip"
        members = []
        for i, size in enumerate(sizes):
            name = "%s-part%d.bin" % (part, i)
            with open(os.path.join(staging, name), "wb") as out:
                left = size
                while left:
                    block = min(left, 1 << 20)
                    out.write(os.urandom(block))
                    left -= block
            members.append((name, os.path.join(staging, name)))
        path = os.path.join(serve_root, "files", archive)
        subprocess.run(["zip", "-q", "-X", "-P", ARCHIVE_PASSWORD, path] + [m for m, _ in members], cwd=staging,
                       check=True)
        with open(os.path.join(serve_root, "softwupd", descriptor), "w", newline="") as out:
            out.write(_descriptor(latest, base, archive, os.path.getsize(path)))
        result.append((archive, members))
    return result


def run_timed(argv, env=None):
    """Runs a program to its end: (seconds, exit code). A failure is reported, not raised."""
    start = time.monotonic()
    done = subprocess.run(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    took = time.monotonic() - start
    if done.returncode != 0:
        sys.stderr.write("%s exited with %d: %s\n" % (argv[0], done.returncode,
                                                      done.stderr.decode("utf-8", "replace").strip()))
    return took, done.returncode


def fresh_folder(path):
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path
