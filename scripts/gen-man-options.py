#!/usr/bin/python3
"""Writes a manual page from its template, with the OPTIONS section made from the program's --help.

The program's option table (what --help prints) is the one place the options are described, so
the page can never leave one out. Run at build time:
    gen-man-options.py TEMPLATE OUTPUT PROGRAM
The template holds the line @OPTIONS@ where the section's entries go; @VERSION@ is replaced by the
program's version (the second word of PROGRAM --version).

--help is read as: option lines start with two blanks and a dash, the description after a run of
two or more blanks or on the deeper indented lines below; a line at the left margin is a heading
of the options below it; after a blank line, text at the left margin is a paragraph.
"""
import re
import subprocess
import sys


def roff(text):
    text = text.replace("\\", "\\e").replace("-", "\\-")
    return "\\&" + text if text.startswith((".", "'")) else text


def term(text):
    """Options bold, their arguments italic: \\fB\\-\\-home\\fR \\fIDIR\\fR."""
    words = []
    for w in text.split(" "):
        if not w:
            continue
        if w.startswith("-"):
            words.append("\\fB%s\\fR" % roff(w))
        elif w in ("|", "or"):
            words.append(w)
        else:
            words.append("\\fI%s\\fR" % roff(w))
    return " ".join(words)


def options(help_text):
    lines = help_text.splitlines()
    # Skip the usage line and the description up to the first option.
    start = next((i for i, l in enumerate(lines) if re.match(r"^ {2}-", l)), len(lines))
    out = []
    entry = None  # [term, description lines]
    para = None  # the raw lines of the paragraph being read

    def close():
        nonlocal entry, para
        if entry:
            out.append(".TP\n" + term(entry[0]) + ("\n" + roff(" ".join(entry[1])) if entry[1] else ""))
        if para:
            out.append(".PP\n" + roff(" ".join(para)))
        entry = para = None

    for line in lines[start:]:
        if not line.strip():
            close()
            continue
        m = re.match(r"^ {2}(-\S.*?)(?: {2,}(\S.*))?$", line)
        if m:
            close()
            entry = [m.group(1).strip(), [m.group(2).strip()] if m.group(2) else []]
        elif line.startswith("    ") and entry is not None:
            entry[1].append(line.strip())
        elif para and not para[-1].endswith((".", ":", ")")):
            para.append(line.strip())  # a sentence wrapped onto the next line
        else:
            close()
            para = [line.strip()]
    close()
    return "\n".join(out)


def main():
    template, output, program = sys.argv[1:4]
    help_text = subprocess.run([program, "--help"], check=True, capture_output=True, text=True).stdout
    version = subprocess.run([program, "--version"], check=True, capture_output=True, text=True).stdout.split()
    page = open(template, encoding="utf-8").read()
    if "@OPTIONS@" not in page:
        sys.exit("%s: no @OPTIONS@ line" % template)
    page = page.replace("@OPTIONS@", options(help_text))
    page = page.replace("@VERSION@", version[1] if len(version) > 1 else "")
    with open(output, "w", encoding="utf-8") as f:
        f.write(page)


if __name__ == "__main__":
    main()
