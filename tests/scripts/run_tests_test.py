# The test run of make test (scripts/run-tests.py) against a stand-in for ctest that writes the
# JUnit reports ctest writes: a failed test runs once more; passing then forgives only
# LeakSanitizer's own crash at the exit of a process whose tests had passed; a failure of a check
# of the test's own, a sanitizer's finding or a second failure fails the run, and the last lines
# name each test that passed only when run again.
import importlib.util
import json
import os
import subprocess
import sys
import textwrap

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "..", "..", "scripts", "run-tests.py")
PLAIN_ENVIRONMENT = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "ASAN_OPTIONS", "LSAN_OPTIONS")}

loader_spec = importlib.util.spec_from_file_location("run_tests", SCRIPT)
run_tests = importlib.util.module_from_spec(loader_spec)
loader_spec.loader.exec_module(run_tests)

LSAN_CRASH = ("Tracer caught signal 11: addr=0x5b7 pc=0x7f00 sp=0x7f10\n"
              "==4242==LeakSanitizer has encountered a fatal error.\n"
              "==4242==HINT: For debugging, try setting environment variable LSAN_OPTIONS=verbosity=1:log_threads=1\n")
GTEST_PASSED = "[==========] 3 tests from 1 test suite ran. (12 ms total)\n[  PASSED  ] 3 tests.\n"
GTEST_ONE_PASSED = "[  PASSED  ] 1 test.\n"
GTEST_FAILED = ("x_test.cpp:12: Failure\nExpected equality of these values:\n[  FAILED  ] X.Y (3 ms)\n"
                "[  PASSED  ] 2 tests.\n[  FAILED  ] 1 test, listed below:\n[  FAILED  ] X.Y\n")
LEAK = "==4242==ERROR: LeakSanitizer: detected memory leaks\n\nDirect leak of 8 byte(s) in 1 object(s)\n"


@pytest.mark.parametrize("output, forgiven", [
    (GTEST_PASSED + LSAN_CRASH, True),
    (GTEST_ONE_PASSED + LSAN_CRASH, True),
    ("....\n3 passed in 0.52s\n" + LSAN_CRASH, True),
    ("3 passed, 1 warning in 0.52s\n" + LSAN_CRASH, True),
    # A check of the test's own failed.
    (GTEST_FAILED + LSAN_CRASH, False),
    ("F..\n1 failed, 2 passed in 0.52s\n" + LSAN_CRASH, False),
    ("E..\n2 passed, 1 error in 0.52s\n" + LSAN_CRASH, False),
    # The program ended before its summary (a crash, a time-out).
    ("[ RUN      ] X.Y\n" + LSAN_CRASH, False),
    # A finding of a sanitizer is a fault, whatever else is said.
    (GTEST_PASSED + LEAK + LSAN_CRASH, False),
    (GTEST_PASSED + "a.cpp:3:5: runtime error: signed integer overflow\n" + LSAN_CRASH, False),
    (GTEST_PASSED + "==1==ERROR: AddressSanitizer: heap-use-after-free\n" + LSAN_CRASH, False),
    # Not the sanitizer's own failure.
    (GTEST_PASSED, False),
    (GTEST_PASSED + LEAK, False),
    ("", False),
])
def test_only_the_sanitizers_own_crash_after_passed_tests_is_forgiven(output, forgiven):
    assert run_tests.failed_only_at_sanitizer_exit(output) == forgiven


FAKE_CTEST = textwrap.dedent("""\
    #!/usr/bin/python3
    # Writes the JUnit report of one run of the plan: the first run, or the second (--rerun-failed).
    import json, os, sys
    from xml.sax.saxutils import escape, quoteattr
    args = sys.argv[1:]
    plan = json.load(open(os.environ["FAKE_CTEST_PLAN"]))
    run = "again" if "--rerun-failed" in args else "first"
    with open(os.environ["FAKE_CTEST_PLAN"] + ".calls", "a") as calls:
        calls.write(" ".join(args) + "\\n")
    tests = [t for t in plan if run == "first" or not t["first"][0]]
    failed = 0
    cases = []
    for t in tests:
        passed, output = t[run]
        failed += not passed
        cases.append('<testcase name=%s classname=%s time="0.1" status="%s">%s<system-out>%s</system-out></testcase>'
                     % (quoteattr(t["name"]), quoteattr(t["name"]), "run" if passed else "fail",
                        "" if passed else '<failure message=""/>', escape(output)))
    report = args[args.index("--output-junit") + 1]
    with open(report, "w") as out:
        out.write('<?xml version="1.0" encoding="UTF-8"?>\\n<testsuite name="t" tests="%d" failures="%d">%s</testsuite>\\n'
                  % (len(tests), failed, "".join(cases)))
    sys.exit(1 if failed else 0)
    """)


def run(tmp_path, plan):
    """Runs the script against the stand-in for ctest; returns (exit status, output lines, ctest's
    arguments per run)."""
    ctest = tmp_path / "ctest"
    ctest.write_text(FAKE_CTEST)
    ctest.chmod(0o755)
    plan_path = tmp_path / "plan.json"
    plan_path.write_text(json.dumps([{"name": name, "first": first, "again": again} for name, first, again in plan]))
    build = tmp_path / "build"
    build.mkdir(exist_ok=True)
    result = subprocess.run([sys.executable, SCRIPT, str(build), "--jobs", "3", "--ctest", str(ctest)],
                            capture_output=True, text=True, env=dict(PLAIN_ENVIRONMENT, FAKE_CTEST_PLAN=str(plan_path)))
    calls = (tmp_path / "plan.json.calls").read_text().splitlines()
    return result.returncode, result.stdout.splitlines(), calls


PASS = (True, GTEST_PASSED)


def test_a_run_whose_tests_pass_runs_once(tmp_path):
    status, lines, calls = run(tmp_path, [("a_test", PASS, PASS)])
    assert status == 0 and lines == []
    assert len(calls) == 1 and "-j 3" in calls[0] and "--timeout 900" in calls[0]


@pytest.mark.parametrize("plan, status, last_lines", [
    # LeakSanitizer's tracer crashed at exit after passed tests, and the test passes again.
    ([("b_test", PASS, PASS), ("a_test", (False, GTEST_PASSED + LSAN_CRASH), PASS),
      ("c_test", (False, "3 passed in 1.00s\n" + LSAN_CRASH), PASS)], 0,
     ["Passed only when run again (LeakSanitizer's own check failed at exit the first time): a_test, c_test"]),
    # A check of the test's own failed the first time: the second pass does not hide it.
    ([("a_test", (False, GTEST_FAILED), PASS), ("d_test", (False, GTEST_PASSED + LSAN_CRASH), PASS)], 1,
     ["Passed only when run again (LeakSanitizer's own check failed at exit the first time): d_test",
      "Passed only when run again, after failing by a check of their own the first time (they fail this run): "
      "a_test"]),
    ([("a_test", (False, GTEST_PASSED + LEAK), PASS)], 1,
     ["Passed only when run again, after failing by a check of their own the first time (they fail this run): "
      "a_test"]),
    # Twice failed, whatever the reason.
    ([("a_test", (False, GTEST_PASSED + LSAN_CRASH), (False, GTEST_PASSED + LSAN_CRASH)),
      ("e_test", (False, GTEST_FAILED), (False, GTEST_FAILED))], 1,
     ["Failed twice: a_test, e_test"]),
])
def test_failed_tests_run_again_and_the_last_lines_name_them(tmp_path, plan, status, last_lines):
    got_status, lines, calls = run(tmp_path, plan)
    assert got_status == status, lines
    assert lines[-len(last_lines):] == last_lines
    assert len(calls) == 2 and "--rerun-failed" in calls[1]


def test_output_that_xml_cannot_hold_is_still_read(tmp_path):
    # Colour escapes and other control characters in a test's output.
    status, lines, _ = run(tmp_path, [("a_test", (False, "\x1b[0;32m" + GTEST_PASSED + "\x01" + LSAN_CRASH), PASS)])
    assert status == 0, lines
    assert lines[-1] == "Passed only when run again (LeakSanitizer's own check failed at exit the first time): a_test"
