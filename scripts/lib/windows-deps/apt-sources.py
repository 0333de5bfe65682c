#!/usr/bin/env python3
"""Prints deb-src lines for the Debian archive and suites that this machine's apt already uses.

Reads /etc/apt/sources.list and /etc/apt/sources.list.d/*.list (one-line form) and *.sources (deb822
form). Only enabled "deb" entries whose suite is this release's codename or one of its updates
(bookworm, bookworm-updates, bookworm-security, ...) are taken, so a third-party repository that
the machine also lists never becomes a source host.
"""
import glob
import os
import re
import sys


def codename():
    try:
        with open("/etc/os-release", encoding="utf-8") as f:
            for line in f:
                if line.startswith("VERSION_CODENAME="):
                    return line.split("=", 1)[1].strip().strip('"')
    except OSError:
        pass
    return ""


def one_line_entries(path):
    with open(path, encoding="utf-8") as f:
        for raw in f:
            line = raw.split("#", 1)[0].strip()
            if not line:
                continue
            options = {}
            m = re.match(r"^(deb)\s+\[([^\]]*)\]\s+(.*)$", line)
            if m:
                for opt in m.group(2).split():
                    if "=" in opt:
                        k, v = opt.split("=", 1)
                        options[k.lower()] = v
                rest = m.group(3).split()
            else:
                words = line.split()
                if not words or words[0] != "deb":
                    continue
                rest = words[1:]
            if len(rest) < 3:
                continue
            yield {"uris": [rest[0]], "suites": [rest[1]], "components": rest[2:],
                   "signed-by": options.get("signed-by", "")}


def deb822_entries(path):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    for stanza in re.split(r"\n\s*\n", text):
        fields = {}
        key = None
        for raw in stanza.splitlines():
            if raw.startswith("#"):
                continue
            if raw[:1].isspace() and key:
                fields[key] += " " + raw.strip()
                continue
            if ":" in raw:
                key, value = raw.split(":", 1)
                key = key.strip().lower()
                fields[key] = value.strip()
        if "deb" not in fields.get("types", "").split():
            continue
        if fields.get("enabled", "yes").lower() in ("no", "false", "0"):
            continue
        yield {"uris": fields.get("uris", "").split(), "suites": fields.get("suites", "").split(),
               "components": fields.get("components", "").split(), "signed-by": fields.get("signed-by", "")}


def main():
    release = codename()
    if not release:
        sys.exit("windows-deps: this machine's Debian release (VERSION_CODENAME) is unknown")
    files = []
    if os.path.exists("/etc/apt/sources.list"):
        files.append("/etc/apt/sources.list")
    files += sorted(glob.glob("/etc/apt/sources.list.d/*.list")) + sorted(glob.glob("/etc/apt/sources.list.d/*.sources"))
    seen = set()
    for path in files:
        entries = deb822_entries(path) if path.endswith(".sources") else one_line_entries(path)
        for e in entries:
            signed = e["signed-by"].split()[0] if e["signed-by"] else ""
            option = f" [signed-by={signed}]" if signed.startswith("/") else ""
            for uri in e["uris"]:
                for suite in e["suites"]:
                    if suite != release and not suite.startswith(release + "-"):
                        continue
                    line = f"deb-src{option} {uri} {suite} {' '.join(e['components'])}"
                    if line not in seen:
                        seen.add(line)
                        print(line)
    if not seen:
        sys.exit(f"windows-deps: no Debian '{release}' archive found in this machine's apt sources")


main()
