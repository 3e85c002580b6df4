#!/usr/bin/python3
"""Time to the first picture of a converted volume, as a user meets it, with the benchmark's
512^3 16-bit TIFF stack (LUMETRA_BENCH_TIFF) and lumetra-cli (LUMETRA_CLI):
- "lumetra-cli run STACK": the conversion, then the picture step (from the line that ends the
  conversion's summary to the end of the program, which writes the PNG picture);
- "lumetra-cli view PROJECT" on the project it wrote: from the launch of the program to the
  first frame that shows every block the view wants (the program prints a line then and closes
  its window when LUMETRA_VIEW_CLOSE_WHEN_SHOWN is set).
Each is run three times, taking turns; prints the medians with the goals (each under 1.5 s), and
the whole run of "lumetra-cli run" (conversion, the program's start and the picture).
With LUMETRA_CLI_BASELINE naming another build of lumetra-cli (an earlier one), each round runs
it too, just before the current one on the same input, and its medians are printed beside."""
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
    return (total - ends[-1], total), projects[-1]


def first_frame(cli, project, environment):
    """Seconds from the start of lumetra-cli view to its first complete frame (None on failure)."""
    environment = dict(environment, LUMETRA_VIEW_CLOSE_WHEN_SHOWN="1")
    command = [cli, "view", project]
    if not environment.get("DISPLAY"):
        command = ["xvfb-run", "-a", "-s", "-screen 0 1280x1024x24"] + command
    status, lines, total = timed_lines(command, environment)
    # The time at which the line arrived, from the program's launch (the loading of the program
    # and its libraries included, whatever the program counts from).
    shown = [t for t, line in lines if re.search(r"First full-quality frame [0-9.]+ s after start", line)]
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
    baseline = os.environ.get("LUMETRA_CLI_BASELINE")
    if baseline and not os.path.exists(baseline):
        print("first picture: LUMETRA_CLI_BASELINE names no file; measured without it")
        baseline = None
    environment = dict(os.environ)
    results = {cli: [[], [], []]}
    if baseline:
        results[baseline] = [[], [], []]
    with tempfile.TemporaryDirectory() as folder:
        # Rounds of one run each, the baseline just before the current build.
        for run in range(RUNS):
            for program in ([baseline] if baseline else []) + [cli]:
                tag = "base" if program == baseline else "cur"
                seconds, project = picture_step(program, stack, os.path.join(folder, "%s%d" % (tag, run)),
                                                environment)
                if seconds is None:
                    continue
                results[program][0].append(seconds[0])
                results[program][1].append(seconds[1])
                frame = first_frame(program, project, environment)
                if frame is not None:
                    results[program][2].append(frame)
    def figure(values):
        return "%.2f s (median of %d)" % (median(values), len(values)) if values else "no figure"

    def beside(index):
        if not baseline or not results[baseline][index]:
            return ""
        return "; baseline %s" % figure(results[baseline][index])

    pictures, totals, frames = results[cli]
    print("first picture of the 512^3 16-bit stack:")
    print("  lumetra-cli run, picture step: %s (goal: under 1.5 s)%s" % (figure(pictures), beside(0)))
    print("  lumetra-cli run, whole run: %s%s" % (figure(totals), beside(1)))
    print("  lumetra-cli view, first full-quality frame after the program's start: %s (goal: under 1.5 s)%s" %
          (figure(frames), beside(2)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
