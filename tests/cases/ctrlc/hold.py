#!/usr/bin/env python3
"""Holds an instance back until a file exists, then becomes the program: the other instances wait
in MPI's start-up meanwhile (usage: hold.py RELEASE_FILE PROGRAM ARGUMENT...)."""
import os
import sys
import time

while not os.path.exists(sys.argv[1]):
    time.sleep(0.01)
os.execv(sys.argv[2], sys.argv[2:])
