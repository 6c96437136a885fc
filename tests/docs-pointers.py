#!/usr/bin/python3
"""Every pointer from the tree into its docs resolves.

    tests/docs-pointers.py [SOURCE_DIR]

A pointer is `docs/<file>.md`, optionally followed by one or more quoted
section titles: `docs/design.md, "The tone's own thread"` or
`docs/design.md ("Tone output", "Output devices" and "The tone's own
thread")`, also where a comment carries it over a line break. The file must
exist, and each title must be a `## ` or `### ` heading of it, or the start
of one up to a word's end ("Tone output" names "Tone output and the watched
audio states"). The files scanned are those git tracks, or, outside a git
checkout (an unpacked tree, a fresh root's copy), every file under the
source directory but build trees and .git. Prints each pointer that does not
resolve, with where it stands, and exits 1 if there is any.
"""

import os
import re
import subprocess
import sys

POINTER = re.compile(r'docs/([A-Za-z0-9_.-]+\.md)((?:\s*(?:,|\(|;|and)?\s*"[^"\n]+")*)')
TITLE = re.compile(r'"([^"\n]+)"')
# What a comment's continuation line begins with, taken out when lines are
# joined: C++ and shell comments, Python docstrings' indentation.
COMMENT_LEAD = re.compile(r'^\s*(?://+|#+|\*|--)?\s?')
SKIPPED_DIRS = {'.git', 'node_modules'}


def source_files(root):
    try:
        listed = subprocess.run(['git', '-C', root, 'ls-files', '-z'], check=True,
                                capture_output=True).stdout
        inside = subprocess.run(['git', '-C', root, 'rev-parse', '--show-prefix'], check=True,
                                capture_output=True, text=True).stdout.strip()
        if inside == '':
            return [name for name in listed.decode().split('\0') if name]
    except (OSError, subprocess.CalledProcessError):
        pass
    names = []
    for directory, dirs, files in os.walk(root):
        dirs[:] = [d for d in dirs
                   if d not in SKIPPED_DIRS and not d.startswith('build')]
        for name in files:
            names.append(os.path.relpath(os.path.join(directory, name), root))
    return names


def headings(path):
    titles = []
    with open(path, encoding='utf-8') as text:
        for line in text:
            match = re.match(r'#{2,3} (.+?)\s*$', line)
            if match:
                titles.append(match.group(1))
    return titles


def names_heading(title, known):
    for heading in known:
        if heading == title:
            return True
        if heading.startswith(title) and not heading[len(title)].isalnum():
            return True
    return False


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                           os.path.join(os.path.dirname(__file__), '..'))
    cache = {}
    broken = []
    seen = 0
    for name in sorted(source_files(root)):
        path = os.path.join(root, name)
        if not os.path.isfile(path):
            continue
        try:
            with open(path, encoding='utf-8') as text:
                lines = text.read().split('\n')
        except (UnicodeDecodeError, OSError):
            continue
        # Each line with the next two joined to it, their comment leads taken
        # out, so that a title on the next line of a comment is read too; a
        # pointer is taken from the line it starts on.
        for number, line in enumerate(lines, 1):
            if 'docs/' not in line:
                continue
            joined = line + ''.join(' ' + COMMENT_LEAD.sub('', later, count=1)
                                    for later in lines[number:number + 2])
            for match in POINTER.finditer(joined):
                if match.start() >= len(line):
                    break
                seen += 1
                doc = match.group(1)
                target = os.path.join(root, 'docs', doc)
                where = '%s:%d' % (name, number)
                if not os.path.isfile(target):
                    broken.append('%s: docs/%s does not exist' % (where, doc))
                    continue
                if target not in cache:
                    cache[target] = headings(target)
                for title in TITLE.findall(match.group(2)):
                    title = ' '.join(title.split())
                    if not names_heading(title, cache[target]):
                        broken.append('%s: docs/%s has no section "%s"' % (where, doc, title))
    for line in broken:
        print(line)
    print('%d pointers into docs/, %d not resolved' % (seen, len(broken)))
    return 1 if broken or seen == 0 else 0


if __name__ == '__main__':
    sys.exit(main())
