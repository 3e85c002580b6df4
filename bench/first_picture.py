#!/usr/bin/python3
"""Time to the first picture of a converted volume, as a user meets it, with the benchmark's
512^3 16-bit TIFF stack (LUMETRA_BENCH_TIFF) and lumetra-cli (LUMETRA_CLI):
- "lumetra-cli run STACK": the conversion, then the picture step (from the line that ends the
  conversion's summary to the end of the program, which writes the PNG picture);
- "lumetra-cli view PROJECT" on the project it wrote: from the start of the program to the
  first frame that shows every block the view wants (the program closes its window then when
  LUMETRA_VIEW_CLOSE_WHEN_SHOWN is set and prints that time).
Each is run three times, taking turns; prints the medians with the goals (each under 2 s)."""
import os
import re
import subprocess
import sys
import tempfile
import time

RUNS = 3


def timed_lines(command, environment):
    """Runs command; returns (exit status, [(seconds since start, line)], total seconds)."""
    start = time.monotonic()
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                               env=environment, bufsize=1)
    lines = [(time.monotonic() - start, line.rstrip("\n")) for line in process.stdout]
    status = process.wait()
    return status, lines, time.monotonic() - start


def picture_step(cli, stack, folder, environment):
    """Seconds of the picture step of one run, and the project it wrote (None on failure)."""
    status, lines, total = timed_lines([cli, "run", stack, "--output", folder], environment)
    if status != 0:
        print("first picture: lumetra-cli run failed:", "\n".join(l for _, l in lines[-10:]))
        return None, None
    # The conversion's summary ends with its memory line; the picture is written after it.
    ends = [t for t, line in lines if re.match(r"^\s*Memory\b", line)]
    projects = [line.split(None, 1)[1].strip() for _, line in lines if re.match(r"^\s*Project\b", line)]
    if not ends or not projects:
        print("first picture: the end of the conversion is not in the output of lumetra-cli run")
        return None, None
    return total - ends[-1], projects[-1]


def first_frame(cli, project, environment):
    """Seconds from the start of lumetra-cli view to its first complete frame (None on failure)."""
    environment = dict(environment, LUMETRA_VIEW_CLOSE_WHEN_SHOWN="1")
    command = [cli, "view", project]
    if not environment.get("DISPLAY"):
        command = ["xvfb-run", "-a", "-s", "-screen 0 1280x1024x24"] + command
    status, lines, total = timed_lines(command, environment)
    shown = [float(m.group(1)) for _, line in lines
             for m in [re.search(r"First full-quality frame ([0-9.]+) s after start", line)] if m]
    if status != 0 or not shown:
        print("first picture: lumetra-cli view did not report its first complete frame:",
              "\n".join(l for _, l in lines[-10:]))
        return None
    return shown[-1]


def median(values):
    values = sorted(values)
    n = len(values)
    return values[n // 2] if n % 2 else 0.5 * (values[n // 2 - 1] + values[n // 2])


def main():
    cli = os.environ.get("LUMETRA_CLI")
    stack = os.environ.get("LUMETRA_BENCH_TIFF")
    if not cli or not os.path.exists(cli) or not stack or not os.path.exists(stack):
        print("first picture: LUMETRA_CLI or LUMETRA_BENCH_TIFF names no file; skipped")
        return 0
    environment = dict(os.environ)
    pictures, frames = [], []
    with tempfile.TemporaryDirectory() as folder:
        for run in range(RUNS):
            seconds, project = picture_step(cli, stack, os.path.join(folder, "run%d" % run), environment)
            if seconds is None:
                break
            pictures.append(seconds)
            seconds = first_frame(cli, project, environment)
            if seconds is not None:
                frames.append(seconds)
    print("first picture of the 512^3 16-bit stack:")
    if pictures:
        print("  lumetra-cli run, picture step: %.2f s (median of %d; goal: under 2 s)" %
              (median(pictures), len(pictures)))
    if frames:
        print("  lumetra-cli view, first full-quality frame: %.2f s after start (median of %d; goal: under 2 s)" %
              (median(frames), len(frames)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
