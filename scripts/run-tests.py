#!/usr/bin/python3
"""Runs the test suite of a build folder with ctest, then once more, alone, the tests that failed,
and says which failures count.

Usage: run-tests.py BUILD_DIR [--jobs N] [--timeout SECONDS] [--ctest PROGRAM]

LeakSanitizer's own tracer can crash at the exit of a test process whose tests all passed (more
often the busier the machine). Such a test is run again: when it passes then, the run passes.
Any other failure fails the run, even when the test passes when run again: a test that failed by
its own check and passed the second time failed by chance, and is named as such. A failure
counts as the sanitizer's own only when the first run's output holds LeakSanitizer's report of
its own fatal error, a GoogleTest or pytest summary of tests that all passed, and no finding of a
sanitizer. The last lines name the tests that passed only when run again, and why the run fails.

Exits 0 when every test passed (the first time, or the second after a sanitizer's own failure),
1 otherwise.
"""
import argparse
import os
import re
import subprocess
import sys
import xml.etree.ElementTree as ElementTree

# What LeakSanitizer prints when its leak check itself could not run (its tracer died): no leak
# was found or missed in the program's own code, the check did not happen.
SANITIZER_OWN_FAILURE = "LeakSanitizer has encountered a fatal error"
# Findings of a sanitizer: faults of the program, whatever else the output holds.
SANITIZER_FINDINGS = re.compile(r"ERROR: (AddressSanitizer|LeakSanitizer: detected)|runtime error:|"
                                r"WARNING: ThreadSanitizer|ERROR: ThreadSanitizer")
# GoogleTest's summary of a program whose tests passed, and its line for a failed test.
GTEST_PASSED = re.compile(r"^\[  PASSED  \] \d+ tests?\.$", re.M)
GTEST_FAILED = "[  FAILED  ]"
# pytest's last line: counts of outcomes and the time ("12 passed, 1 warning in 3.40s").
PYTEST_SUMMARY = re.compile(r"^=*\s*(\d+ \w+(?:, \d+ \w+)*) in [\d.]+s\b.*$", re.M)

# Characters that XML 1.0 cannot hold, which a test's raw output may give ctest's report.
NOT_XML = re.compile("[\x00-\x08\x0b\x0c\x0e-\x1f]")


def failed_only_at_sanitizer_exit(output):
    """Whether a failed test's output shows its tests passed and only LeakSanitizer's own check
    failed at the process's exit."""
    if SANITIZER_OWN_FAILURE not in output or SANITIZER_FINDINGS.search(output):
        return False
    gtest_passed = GTEST_PASSED.search(output) is not None and GTEST_FAILED not in output
    summaries = PYTEST_SUMMARY.findall(output)
    pytest_passed = bool(summaries) and all(
        "passed" in counts and not re.search(r"\b(failed|errors?|xpassed)\b", counts) for counts in summaries)
    return gtest_passed or pytest_passed


def read_results(path):
    """The tests of a ctest JUnit report: name -> (passed, output). None when there is no report
    that can be read."""
    try:
        with open(path, "rb") as report:
            text = report.read().decode("utf-8", errors="replace")
    except OSError:
        return None
    try:
        root = ElementTree.fromstring(NOT_XML.sub("?", text))
    except ElementTree.ParseError as error:
        print("run-tests: the test report %s does not parse: %s" % (path, error), file=sys.stderr)
        return None
    results = {}
    for case in root.iter("testcase"):
        out = case.find("system-out")
        # Failed: ctest's "fail" (a test skipped or disabled is no failure).
        failed = case.get("status") == "fail" or case.find("failure") is not None or case.find("error") is not None
        results[case.get("name", "")] = (not failed, (out.text or "") if out is not None else "")
    return results


def run_ctest(ctest, build_dir, arguments, report):
    if os.path.exists(report):
        os.remove(report)
    command = [ctest, "--output-on-failure", "--output-junit", report,
               # The whole output of a failed test is kept in the report (ctest keeps 300 kB by
               # default, and a sanitizer's report comes last).
               "--test-output-size-failed", str(64 << 20)] + arguments
    return subprocess.run(command, cwd=build_dir).returncode


def names(tests):
    return ", ".join(sorted(tests))


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("build_dir")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 1)
    parser.add_argument("--timeout", type=int, default=900)
    parser.add_argument("--ctest", default="ctest")
    options = parser.parse_args(argv[1:])
    build_dir = os.path.abspath(options.build_dir)
    first_report = os.path.join(build_dir, "Testing", "run-tests-first.xml")
    second_report = os.path.join(build_dir, "Testing", "run-tests-again.xml")
    os.makedirs(os.path.dirname(first_report), exist_ok=True)

    timeout = ["--timeout", str(options.timeout)]
    if run_ctest(options.ctest, build_dir, ["-j", str(options.jobs)] + timeout, first_report) == 0:
        return 0
    first = read_results(first_report)
    failed = sorted(name for name, (passed, _) in (first or {}).items() if not passed)
    if not failed:
        print("run-tests: ctest failed, and its report names no failed test")
        return 1

    print("Tests failed; running the failed ones once more, alone, to tell a sanitizer's own crash at "
          "exit from a fault:")
    run_ctest(options.ctest, build_dir, ["--rerun-failed"] + timeout, second_report)
    again = read_results(second_report) or {}

    at_exit = [name for name in failed if failed_only_at_sanitizer_exit(first[name][1])]
    passed_again = [name for name in failed if again.get(name, (False, ""))[0]]
    forgiven = [name for name in passed_again if name in at_exit]
    by_chance = [name for name in passed_again if name not in at_exit]
    twice = [name for name in failed if name not in passed_again]
    if forgiven:
        print("Passed only when run again (LeakSanitizer's own check failed at exit the first time): " +
              names(forgiven))
    if by_chance:
        print("Passed only when run again, after failing by a check of their own the first time "
              "(they fail this run): " + names(by_chance))
    if twice:
        print("Failed twice: " + names(twice))
    return 1 if by_chance or twice else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
