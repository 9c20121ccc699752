#!/usr/bin/env python3
"""Lists the functions longer than a limit (default 100 lines, from the line
where the signature starts to the closing brace) in the C++ files given, or in
the product's folders when none are given. A brace-counting scan: comments,
strings and character literals are blanked first; a brace opens a function
when it follows a parameter list at namespace or class scope. Lambdas count
as part of the function that holds them.

Usage: scripts/long-functions.py [--limit N] [FILE ...]
"""
import pathlib
import re
import sys

PRODUCT = ["platform", "keys", "messages", "attachments", "hprim", "mime", "services", "plugin", "host", "tools",
           "demo"]
CONTROL = {"if", "for", "while", "switch", "catch", "do", "else", "return"}


def blank(text):
    """Comments, string and character literals replaced by spaces, newlines kept."""
    out, i, n = [], 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif c == 'R' and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            k = text.find("(", i)
            delim = ")" + text[i + 2:k] + '"'
            j = text.find(delim, k)
            j = n if j < 0 else j + len(delim)
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif c in "\"'":
            if c == "'" and i > 0 and text[i - 1].isalnum():  # digit separator 1'000
                out.append(" ")
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            out.append(c + " " * (min(j, n) - i - 1) + c)
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def first_branches(code):
    """Preprocessor lines blanked, and the #else and #elif branches too, so
    that braces opened in both branches of an #ifdef count once."""
    lines = code.split("\n")
    depth_off = []  # for each open #if: whether this branch is blanked
    for k, line in enumerate(lines):
        d = line.strip()
        if d.startswith("#"):
            word = d[1:].strip().split(" ")[0]
            if word.startswith("if"):
                depth_off.append(False)
            elif word in ("else", "elif") and depth_off:
                depth_off[-1] = True
            elif word == "endif" and depth_off:
                depth_off.pop()
            lines[k] = " " * len(line)
        elif any(depth_off):
            lines[k] = " " * len(line)
    return "\n".join(lines)


def functions(text):
    """(name, first line, last line) of every function body at namespace or class scope."""
    code = blank(text)
    code = first_branches(code)
    stack = []  # for each open brace: "scope", "func" or "block"
    found = []
    last = 0  # end of the previous statement or brace
    for i, c in enumerate(code):
        if c == ";":
            last = i + 1
        elif c == "{":
            head = code[last:i]
            kind = "block"
            if all(k == "scope" for k in stack):
                words = head.split()
                flat = " ".join(words)
                if re.search(r"\b(namespace|class|struct|union|enum)\b[^()]*$", flat) or re.fullmatch(r'extern\s*"\s*"', flat):
                    kind = "scope"
                elif re.search(r"\)\s*(const|noexcept|override|final|volatile|&|&&|->[^=]*|\s)*$", flat) or \
                        re.search(r"\)\s*:", flat):
                    name = re.findall(r"([~\w:]+)\s*\(", flat)
                    if name and name[0].split("::")[-1] not in CONTROL and "=" not in flat.split("(")[0]:
                        kind = "func"
                        start = text.count("\n", 0, last + len(head) - len(head.lstrip())) + 1
                        stack.append(kind)
                        found.append([name[0], start, None, len(stack)])
                        last = i + 1
                        continue
            stack.append(kind)
            last = i + 1
        elif c == "}":
            if stack:
                if stack[-1] == "func":
                    for f in reversed(found):
                        if f[2] is None and f[3] == len(stack):
                            f[2] = text.count("\n", 0, i) + 1
                            break
                stack.pop()
            last = i + 1
    return [(n, a, b) for n, a, b, _ in found if b is not None]


def main(argv):
    limit = 100
    if argv[:1] == ["--limit"]:
        limit, argv = int(argv[1]), argv[2:]
    root = pathlib.Path(__file__).resolve().parent.parent
    files = [pathlib.Path(a) for a in argv] or sorted(
        p for d in PRODUCT for p in (root / d).rglob("*") if p.suffix in (".cpp", ".h", ".cc"))
    long_ones = 0
    for path in files:
        for name, a, b in functions(path.read_text(errors="replace")):
            if b - a + 1 > limit:
                long_ones += 1
                print(f"{b - a + 1:5d} {path.relative_to(root) if path.is_absolute() else path}:{a} {name}")
    return 1 if long_ones else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
