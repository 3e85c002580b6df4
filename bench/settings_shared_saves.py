#!/usr/bin/python3
"""Several processes saving the user's settings at once (LUMETRA_PYTHON_DIR, the folder holding
_lumetra and lumetra.py). Two rounds kinds, in a settings folder of their own:
- 100 rounds of two new processes that each import the module (loading config.xml), set one
  setting of their own and save once, at the same moment;
- 100 rounds of two processes that each save their setting 20 times in a row.
After every round config.xml must parse whole and hold both processes' last values, and no
config.xml.corrupt may exist. Prints the rounds that went wrong (0 expected) and the seconds
each kind took. Then two figures of waiting:
- a program that holds the lock of config.xml and does not go on (a process stopped while it
  holds it): how long an import of the module and 10 saves of a change take beside it, and
  whether the change is in the file once the holder lets go;
- a script saving in a loop beside a program that saves 40 times, 20 ms apart: that program's
  longest and mean save, and whether its last value is in the file when it has ended."""
import fcntl
import glob
import os
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ET

ROUNDS = 100

# set_int(name, value) sets a setting and saves, through the flat API of the loaded engine.
SCRIPT = r"""
import ctypes, sys
import lumetra
engine = ctypes.CDLL(next(line.split()[-1] for line in open("/proc/self/maps")
                          if line.rstrip().endswith("/libLumetra.so")))
name, first, saves = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
print("ready", flush=True)
sys.stdin.readline()  # the start of the round
for value in range(first, first + saves):
    engine.CSharp_ConfigManager_SetIntVariable(name.encode(), ctypes.c_int(value))
"""


def check(path, expected):
    try:
        root = ET.parse(path).getroot()
    except ET.ParseError as e:
        return "not whole: %s" % e
    values = {e.get("name"): e.get("value") for e in root if e.tag == "int"}
    for name, value in expected.items():
        if values.get(name) != str(value):
            return "%s is %s, not %s" % (name, values.get(name), value)
    if glob.glob(path + ".corrupt*"):
        return "a file was set aside"
    return None


def rounds(home, saves):
    environment = dict(os.environ, LUMETRA_HOME=home,
                       PYTHONPATH=os.environ["LUMETRA_PYTHON_DIR"] + os.pathsep + os.environ.get("PYTHONPATH", ""))
    path = os.path.join(home, "LocalAppData", "Voxaria", "config.xml")
    wrong = []
    start = time.perf_counter()
    for round in range(ROUNDS):
        first = round * saves
        processes = [subprocess.Popen([sys.executable, "-c", SCRIPT, name, str(first), str(saves)], env=environment,
                                      stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                     for name in ("firstProcess", "secondProcess")]
        # Both have imported the module (loaded the settings) before either starts saving.
        for process in processes:
            process.stdout.readline()
        for process in processes:
            process.stdin.write("go\n")
            process.stdin.flush()
        outputs = [process.communicate(timeout=300) for process in processes]
        failed = [out + err for (out, err), process in zip(outputs, processes) if process.returncode != 0]
        problem = failed[0] if failed else check(path, {"firstProcess": first + saves - 1,
                                                        "secondProcess": first + saves - 1})
        if problem:
            wrong.append((round, problem))
    return wrong, time.perf_counter() - start


WAITING = r"""
import ctypes, sys, time
start = time.perf_counter()
import lumetra
imported = time.perf_counter() - start
engine = ctypes.CDLL(next(line.split()[-1] for line in open("/proc/self/maps")
                          if line.rstrip().endswith("/libLumetra.so")))
name, saves, pause = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
if name == "loopingScript":
    print("ready", flush=True)
waits = []
for value in range(1, saves + 1):
    if name == "loopingScript" and value % 100 == 0 and open(sys.argv[4]).read():  # told to stop
        break
    at = time.perf_counter()
    engine.CSharp_ConfigManager_SetIntVariable(name.encode(), ctypes.c_int(value))
    waits.append(time.perf_counter() - at)
    time.sleep(pause)
print("%.3f %.3f %.3f %d" % (imported, max(waits), sum(waits) / len(waits), len(waits)), flush=True)
"""


def holder_figures(home):
    """An import and 10 saves beside a holder of the lock that does not go on."""
    environment = dict(os.environ, LUMETRA_HOME=home,
                       PYTHONPATH=os.environ["LUMETRA_PYTHON_DIR"] + os.pathsep + os.environ.get("PYTHONPATH", ""))
    subprocess.run([sys.executable, "-c", "import lumetra"], env=environment, check=True)
    path = os.path.join(home, "LocalAppData", "Voxaria", "config.xml")
    lock = os.open(path + ".lock", os.O_RDONLY)
    fcntl.flock(lock, fcntl.LOCK_EX)
    start = time.perf_counter()
    done = subprocess.run([sys.executable, "-c", WAITING, "heldProgram", "10", "0", ""], env=environment,
                          capture_output=True, text=True, timeout=600)
    seconds = time.perf_counter() - start
    os.close(lock)
    imported, longest, mean, count = done.stdout.split()
    print("settings, beside a holder of the lock that does not go on: import %s s, longest of %s saves %s s, the "
          "process with its exit %.1f s; the change %s" %
          (imported, count, longest, seconds, "was told unsaved at exit" if "not saved" in done.stderr else
           "reached the file" if check(path, {"heldProgram": 10}) is None else "was lost silently"))


def looping_figures(home):
    """Saves of a program beside a script that saves in a loop."""
    environment = dict(os.environ, LUMETRA_HOME=home,
                       PYTHONPATH=os.environ["LUMETRA_PYTHON_DIR"] + os.pathsep + os.environ.get("PYTHONPATH", ""))
    subprocess.run([sys.executable, "-c", "import lumetra"], env=environment, check=True)
    path = os.path.join(home, "LocalAppData", "Voxaria", "config.xml")
    stop = os.path.join(home, "stop")
    open(stop, "w").close()
    loop = subprocess.Popen([sys.executable, "-c", WAITING, "loopingScript", "100000000", "0", stop], env=environment,
                            stdout=subprocess.PIPE, text=True)
    loop.stdout.readline()
    other = subprocess.run([sys.executable, "-c", WAITING, "otherProgram", "40", "0.02", ""], env=environment,
                           capture_output=True, text=True, timeout=600)
    with open(stop, "w") as f:
        f.write("stop")
    loop.communicate(timeout=600)
    imported, longest, mean, count = other.stdout.split()
    print("settings, beside a script saving in a loop: %s saves 20 ms apart, longest %s s, mean %s s; the last value "
          "%s" % (count, longest, mean, "is in the file" if check(path, {"otherProgram": 40}) is None else "is lost"))


def main():
    folder = os.environ.get("LUMETRA_PYTHON_DIR")
    if not folder or not os.path.isdir(folder):
        print("settings_shared_saves: LUMETRA_PYTHON_DIR is not a folder; skipped")
        return 0
    status = 0
    for saves in (1, 20):
        with tempfile.TemporaryDirectory() as home:
            wrong, seconds = rounds(home, saves)
        print("settings, two processes saving %d time(s) each at once: %d of %d rounds wrong, %.1f s" %
              (saves, len(wrong), ROUNDS, seconds))
        for round, problem in wrong[:5]:
            print("  round %d: %s" % (round, problem.strip().splitlines()[-1] if problem.strip() else problem))
        status |= bool(wrong)
    with tempfile.TemporaryDirectory() as home:
        holder_figures(home)
    with tempfile.TemporaryDirectory() as home:
        looping_figures(home)
    return status


if __name__ == "__main__":
    sys.exit(main())
