#!/usr/bin/env python3
"""The Debian package, as `make deb` builds it (scripts/build-deb.sh): its files and control
fields, its programs run from the unpacked tree, the installed server serving the browser
client it finds beside itself, its unit, logrotate snippet and maintainer scripts.

Builds the package once, in $VORDAD_PACKAGE_WORK (a Release tree of its own, kept between
runs so that a later run only rebuilds what changed).
"""

import glob
import gzip
import os
import re
import shlex
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest
import urllib.request

SOURCE = os.path.realpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
WORK = os.environ.get("VORDAD_PACKAGE_WORK") or os.path.join(SOURCE, "build", "package-test")

# Every entry the package must hold, and nothing outside these folders.
EXPECTED = [
    "./usr/bin/vordad", "./usr/bin/vordachat", "./usr/bin/vordactl", "./usr/bin/gif2png",
    "./usr/share/vordad/web/index.html", "./usr/share/vordad/web/style.css",
    "./usr/share/vordad/web/js/app.js", "./usr/share/vordad/web/js/protocol/cipher.js",
    "./usr/share/vordad/site/vorda.conf", "./usr/share/vordad/site/media/gate.rmd",
    "./usr/share/vordad/site/media/gate.png", "./usr/share/vordad/site/media/props/",
    "./usr/share/vordad/site/cgi-bin/",
    "./usr/lib/systemd/system/vordad.service", "./etc/logrotate.d/vordad",
    "./usr/share/doc/vordad/README.md",
    "./usr/share/man/man8/vordad.8.gz", "./usr/share/man/man1/vordachat.1.gz",
    "./usr/share/man/man1/vordactl.1.gz", "./usr/share/man/man1/gif2png.1.gz",
]
ALLOWED = ("./", "./etc/", "./etc/logrotate.d/", "./etc/logrotate.d/vordad", "./usr/",
           "./usr/bin/", "./usr/lib/", "./usr/lib/systemd/", "./usr/lib/systemd/system/",
           "./usr/lib/systemd/system/vordad.service", "./usr/share/", "./usr/share/doc/",
           "./usr/share/man/", "./usr/share/man/man1/", "./usr/share/man/man8/")
ALLOWED_BELOW = ("./usr/bin/", "./usr/share/vordad/", "./usr/share/doc/vordad/",
                 "./usr/share/man/man1/", "./usr/share/man/man8/")

# The run-time libraries dpkg-shlibdeps must have found, by the start of their package names.
LIBRARIES = ["libmicrohttpd", "libwslay", "libnettle", "zlib1g", "libcrypt", "libncursesw",
             "libgif", "libpng", "libstdc++"]

# Each program's -h or bad command line: arguments, exit status, text in its output.
PROGRAMS = [
    ("vordad", ["-h"], 0, "w - Web port"),
    ("vordachat", ["-h"], 0, "usage: vordachat"),
    ("vordactl", ["-h"], 0, "usage: vordactl"),
    ("gif2png", [], 2, "usage: gif2png"),
]
MAN_PAGES = {"vordad": 8, "vordachat": 1, "vordactl": 1, "gif2png": 1}


def run(cmd, **kw):
    return subprocess.run(cmd, capture_output=True, text=True, **kw)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(what, timeout=20):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if what():
            return True
        time.sleep(0.05)
    return False


def read(path):
    try:
        with open(path, errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return ""


def unit_value(unit, key):
    """The last value of KEY in a unit, its continued lines joined as systemd joins them."""
    values = re.findall(r"^%s=(.*)$" % key, unit.replace("\\\n", " "), re.M)
    return values[-1] if values else None


class Package(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        env = dict(os.environ, JOBS=os.environ.get("JOBS", "2"))
        built = run([os.path.join(SOURCE, "scripts", "build-deb.sh"), os.path.join(WORK, "tree"),
                     os.path.join(WORK, "out")], env=env)
        if built.returncode != 0:
            raise AssertionError("build-deb.sh failed:\n" + built.stdout + built.stderr)
        cls.deb = built.stdout.strip().splitlines()[-1]
        cls.root = os.path.join(WORK, "root")
        shutil.rmtree(cls.root, ignore_errors=True)
        subprocess.run(["dpkg-deb", "-x", cls.deb, cls.root], check=True)
        cls.control = os.path.join(WORK, "control")
        shutil.rmtree(cls.control, ignore_errors=True)
        subprocess.run(["dpkg-deb", "-e", cls.deb, cls.control], check=True)
        listing = run(["dpkg-deb", "-c", cls.deb], check=True).stdout.splitlines()
        # "drwxr-xr-x root/root 0 2024-01-01 00:00 ./usr/bin/" (a link adds " -> TARGET")
        cls.entries = {}
        for line in listing:
            fields = line.split(None, 5)
            cls.entries[fields[5].split(" -> ")[0]] = (fields[0], fields[1])

    def installed(self, path):
        return os.path.join(self.root, path.lstrip("/"))

    def field(self, name):
        return run(["dpkg-deb", "-f", self.deb, name], check=True).stdout.strip()

    def test_file_list(self):
        for path in EXPECTED:
            self.assertIn(path, self.entries)
        for path, (mode, owner) in self.entries.items():
            self.assertEqual(owner, "root/root", path)
            self.assertTrue(path in ALLOWED or path.startswith(ALLOWED_BELOW), path)
            self.assertNotIn("/test", path)  # the web client's tests and their node_modules
            self.assertFalse(path.endswith("/.keep"), path)
            if path.startswith("./usr/bin/") and not path.endswith("/"):
                self.assertEqual(mode, "-rwxr-xr-x", path)
        # The programs are the optimised build, stripped of their symbols.
        described = run(["file", "-L", self.installed("/usr/bin/vordad")]).stdout
        self.assertIn("stripped", described)
        self.assertNotIn("not stripped", described)
        self.assertNotIn("libasan", run(["ldd", self.installed("/usr/bin/vordad")]).stdout)

    def test_control(self):
        self.assertEqual(self.field("Package"), "vordad")
        version, arch = self.field("Version"), self.field("Architecture")
        self.assertEqual(arch, run(["dpkg", "--print-architecture"]).stdout.strip())
        self.assertEqual(os.path.basename(self.deb), "vordad_%s_%s.deb" % (version, arch))
        project = re.search(r"project\(vordad VERSION ([0-9.]+)",
                            read(os.path.join(SOURCE, "CMakeLists.txt")))
        self.assertEqual(version, project.group(1))
        depends = [d.strip().split(" ")[0] for d in self.field("Depends").split(",")]
        for library in LIBRARIES:
            self.assertTrue(any(d.startswith(library) for d in depends), (library, depends))
        self.assertIn("passwd", depends)  # useradd, for the postinst
        self.assertEqual(read(os.path.join(self.control, "conffiles")).split(),
                         ["/etc/logrotate.d/vordad"])
        for script in ("postinst", "prerm", "postrm"):
            path = os.path.join(self.control, script)
            self.assertTrue(os.access(path, os.X_OK), script)
            self.assertEqual(run(["sh", "-n", path]).returncode, 0, script)

    def test_programs_run_from_the_unpacked_tree(self):
        for program, args, status, text in PROGRAMS:
            with self.subTest(program=program):
                got = run([self.installed("/usr/bin/" + program)] + args, timeout=20)
                self.assertEqual(got.returncode, status, got.stderr)
                self.assertIn(text, got.stdout + got.stderr)

    def test_man_pages(self):
        groff = shutil.which("groff")
        for name, section in MAN_PAGES.items():
            with self.subTest(page=name):
                path = self.installed("/usr/share/man/man%d/%s.%d.gz" % (section, name, section))
                with gzip.open(path, "rt") as f:
                    page = f.read()
                self.assertTrue(page.startswith(".TH %s %d " % (name.upper(), section)))
                self.assertRegex(page, r"\.SH NAME\n%s \\- " % re.escape(name))
                if groff:
                    shown = run([groff, "-man", "-Tutf8", "-ww", "-z"], input=page,
                                env=dict(os.environ, LC_ALL="C.UTF-8"))
                    self.assertEqual((shown.returncode, shown.stderr), (0, ""))
        if not groff:
            self.skipTest("groff is not installed: the pages' rendering is not checked")

    def test_unit_configuration_and_logrotate_agree(self):
        unit = read(self.installed("/usr/lib/systemd/system/vordad.service"))
        conf = read(self.installed("/usr/share/vordad/site/vorda.conf"))
        rotate = read(self.installed("/etc/logrotate.d/vordad"))
        postinst = read(os.path.join(self.control, "postinst"))
        self.assertEqual(unit_value(unit, "Type"), "forking")
        pid_file = unit_value(unit, "PIDFile")
        self.assertIn("<pidfile>%s</pidfile>" % pid_file, conf)
        self.assertEqual(pid_file, "/run/%s/vordad.pid" % unit_value(unit, "RuntimeDirectory"))
        site = unit_value(unit, "WorkingDirectory")
        self.assertEqual(site, "/var/lib/" + unit_value(unit, "StateDirectory"))
        self.assertIn("\nsite=%s\n" % site, postinst)
        start = unit_value(unit, "ExecStart").split()
        self.assertEqual(start[0], "/usr/bin/vordad")
        log = start[start.index("-l") + 1]
        self.assertEqual(os.path.dirname(log), "/var/log/" + unit_value(unit, "LogsDirectory"))
        self.assertIn("\nlogs=%s\n" % os.path.dirname(log), postinst)
        self.assertRegex(rotate, r"(?m)^%s \{$" % re.escape(log))
        self.assertEqual(unit_value(unit, "ExecReload"), "/bin/kill -HUP $MAINPID")
        self.assertIn("systemctl reload vordad.service", rotate)
        self.assertEqual(unit_value(unit, "User"), "vordad")
        for setting in ("NoNewPrivileges=yes", "ProtectSystem=strict", "PrivateTmp=yes"):
            self.assertIn("\n%s\n" % setting, unit)
        # Loopback only, until the operator has given Lord a password of their own.
        self.assertTrue(conf.startswith("<sitename address=127.0.0.1 "), conf)

    def test_unit_refuses_a_site_without_its_pid_file(self):
        unit = read(self.installed("/usr/lib/systemd/system/vordad.service"))
        check = shlex.split(unit_value(unit, "ExecStartPre"))
        starter = read(self.installed("/usr/share/vordad/site/vorda.conf"))
        other_pid_file = starter.replace("/run/vordad/vordad.pid", "vordad.pid")
        # the configuration in the working folder, or None for none; the check's exit status
        cases = [(starter, 0), (other_pid_file, 1), (re.sub("<pidfile>.*\n", "", starter), 1),
                 (None, 1)]
        for conf, status in cases:
            with self.subTest(conf=conf and conf[:80]), tempfile.TemporaryDirectory() as site:
                if conf is not None:
                    with open(os.path.join(site, "vorda.conf"), "w") as f:
                        f.write(conf)
                got = run(check, cwd=site)
                self.assertEqual(got.returncode, status)
                if status:
                    self.assertIn("must hold <pidfile>/run/vordad/vordad.pid</pidfile>", got.stderr)

    def test_unit_verifies(self):
        analyze = shutil.which("systemd-analyze")
        if not analyze:
            self.skipTest("systemd-analyze is not installed: the unit is not verified")
        unit = read(self.installed("/usr/lib/systemd/system/vordad.service"))
        with tempfile.TemporaryDirectory() as tmp:
            # The program the unit starts is in the unpacked tree, not yet in /usr/bin; its
            # man page too.
            path = os.path.join(tmp, "vordad.service")
            with open(path, "w") as f:
                f.write(unit.replace("/usr/bin/vordad", self.installed("/usr/bin/vordad")))
            got = run([analyze, "verify", path], timeout=60,
                      env=dict(os.environ, MANPATH=self.installed("/usr/share/man")))
            # A setting it cannot parse is only a warning, with status 0.
            self.assertEqual((got.returncode, got.stdout + got.stderr), (0, ""))

    def test_installed_server_serves_the_web_client_and_its_log_rotates(self):
        with tempfile.TemporaryDirectory() as tmp:
            site, logs = os.path.join(tmp, "site"), os.path.join(tmp, "log")
            shutil.copytree(self.installed("/usr/share/vordad/site"), site)
            os.mkdir(logs)
            log = os.path.join(logs, "vorda.log")
            web = free_port()
            server = subprocess.Popen(
                [self.installed("/usr/bin/vordad"), "-f", "-l", log, "-p", str(free_port()),
                 "-w", str(web)], cwd=site, stdin=subprocess.DEVNULL,
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                self.assertTrue(wait_for(lambda: "Listening socket established" in read(log)
                                         or server.poll() is not None), read(log))
                self.assertIsNone(server.poll(), read(log))
                client = os.path.realpath(self.installed("/usr/share/vordad/web"))
                self.assertIn("Web client files from %s/\n" % client, read(log))
                for path, file in (("/", "/usr/share/vordad/web/index.html"),
                                   ("/media/gate.png", "/usr/share/vordad/site/media/gate.png")):
                    with urllib.request.urlopen("http://127.0.0.1:%d%s" % (web, path),
                                                timeout=10) as answer:
                        self.assertEqual(answer.status, 200)
                        with open(self.installed(file), "rb") as f:
                            self.assertEqual(answer.read(), f.read(), path)
                rotated = self.rotate(log, logs, server.pid)
                server.send_signal(signal.SIGTERM)
                self.assertEqual(server.wait(timeout=20), 0)
            finally:
                if server.poll() is None:
                    server.kill()
                    server.wait()
            if rotated:
                self.assertIn("Listening socket established", read(rotated))
                self.assertNotIn("Server Stop", read(rotated))
                self.assertIn("Server Stop", read(log))
                self.assertEqual(sorted(os.listdir(logs)),
                                 sorted(["vorda.log", os.path.basename(rotated)]))

    # Runs the packaged logrotate snippet on the test's log folder, with a systemctl that
    # reloads the test's server as the unit would: logrotate renames the log, the server's
    # SIGHUP finds it gone and starts a new one. The dated copy, or None without logrotate.
    def rotate(self, log, logs, pid):
        logrotate = shutil.which("logrotate") or shutil.which("/usr/sbin/logrotate")
        if not logrotate:
            print("logrotate is not installed: the snippet is not run")
            return None
        snippet = read(self.installed("/etc/logrotate.d/vordad"))
        user, group = run(["id", "-un"]).stdout.strip(), run(["id", "-gn"]).stdout.strip()
        snippet = snippet.replace("/var/log/vordad/", logs + "/")
        snippet = snippet.replace("su vordad vordad", "su %s %s" % (user, group))
        bindir = os.path.join(os.path.dirname(logs), "bin")
        os.mkdir(bindir)
        with open(os.path.join(bindir, "systemctl"), "w") as f:
            f.write('#!/bin/sh\n[ "$*" = "reload vordad.service" ] && exec kill -HUP %d\n'
                    'exit 1\n' % pid)
        os.chmod(os.path.join(bindir, "systemctl"), 0o755)
        conf = os.path.join(os.path.dirname(logs), "logrotate.conf")
        with open(conf, "w") as f:
            f.write(snippet)
        got = run([logrotate, "-f", "-s", conf + ".state", conf],
                  env=dict(os.environ, PATH=bindir + ":" + os.environ["PATH"]))
        self.assertEqual((got.returncode, got.stderr), (0, ""))
        dated = glob.glob(log + "-[0-9]*")
        self.assertEqual(len(dated), 1, os.listdir(logs))
        self.assertTrue(wait_for(lambda: os.path.exists(log)), "the server started no new log")
        return dated[0]

    def test_install_into_a_scratch_root(self):
        if os.geteuid() != 0:
            self.skipTest("not root: dpkg cannot install into a scratch root")
        with tempfile.TemporaryDirectory() as tmp:
            root = os.path.join(tmp, "root")
            for folder in ("var/lib/dpkg/info", "var/lib/dpkg/updates", "etc"):
                os.makedirs(os.path.join(root, folder))
            open(os.path.join(root, "var/lib/dpkg/status"), "w").close()
            for name in ("passwd", "group", "shadow", "gshadow", "login.defs"):
                if os.path.exists("/etc/" + name):
                    shutil.copy("/etc/" + name, os.path.join(root, "etc"))
            dpkg = ["dpkg", "--root=" + root, "--force-script-chrootless", "--force-depends",
                    "--log=/dev/null"]
            site = os.path.join(root, "var/lib/vordad")

            got = run(dpkg + ["-i", self.deb])
            self.assertEqual(got.returncode, 0, got.stdout + got.stderr)
            passwd = read(os.path.join(root, "etc/passwd")).splitlines()
            vordad = [line.split(":") for line in passwd if line.startswith("vordad:")]
            self.assertEqual(len(vordad), 1)
            self.assertNotIn("\nvordad:", "\n" + read("/etc/passwd"))  # the host is left alone
            starter = read(self.installed("/usr/share/vordad/site/vorda.conf"))
            self.assertEqual(read(os.path.join(site, "vorda.conf")), starter)
            self.assertEqual(os.readlink(os.path.join(site, "gif2png")), "/usr/bin/gif2png")
            logs = os.path.join(root, "var/log/vordad")
            for path in (site, os.path.join(site, "media/props"), logs):
                self.assertEqual(os.stat(path).st_uid, int(vordad[0][2]), path)
            self.assertEqual(os.stat(site).st_mode & 0o777, 0o750)

            # Installed again (an upgrade), the operator's site stays as it is.
            with open(os.path.join(site, "vorda.conf"), "a") as f:
                f.write("<description>changed</description>\n")
            got = run(dpkg + ["-i", self.deb])
            self.assertEqual(got.returncode, 0, got.stdout + got.stderr)
            self.assertEqual(read(os.path.join(site, "vorda.conf")),
                             starter + "<description>changed</description>\n")

            # Purged, the logs go and the site stays.
            got = run(dpkg + ["--purge", "vordad"])
            self.assertEqual(got.returncode, 0, got.stdout + got.stderr)
            self.assertFalse(os.path.exists(logs))
            self.assertFalse(os.path.exists(os.path.join(root, "usr/bin/vordad")))
            self.assertTrue(os.path.exists(os.path.join(site, "vorda.conf")))


if __name__ == "__main__":
    unittest.main(verbosity=2)
