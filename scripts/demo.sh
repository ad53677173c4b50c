#!/usr/bin/env bash
echo "demo: not yet assembled" >&2
exit 1
