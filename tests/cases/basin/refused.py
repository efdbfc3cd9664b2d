#!/usr/bin/env python3
"""Checks that basinbalance.py refuses a run's balance with the message given.

usage: refused.py MESSAGE CONTROL"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import casecheck as cc  # noqa: E402

message, control = sys.argv[1:3]
helper = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                      "basinbalance.py")
run = subprocess.run([sys.executable, helper, control], capture_output=True, text=True)
if run.returncode == 0 or message not in run.stdout:
    cc.fail(f"basinbalance.py {control} does not refuse with \"{message}\": {run.stdout}")
cc.done(f"basinbalance.py refuses {control}: {message}")
