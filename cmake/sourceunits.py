"""For the tools that put several C++ sources into one compile (cmake/testbatch.py, the test
files' batches, and scripts/clang-syntax-check.py, the clang check's units): a source's leading
includes and the names it declares for itself alone, read off its lines, and the writing of a
unit's text only when it changes.

The clang check parses several sources one after the other in one run. Names a source keeps to
itself (a file-local constant, a helper or type in an anonymous namespace, a static variable)
would then meet the same names of the other sources; the check renames those names apart with a
macro around each source, and own_names() finds them. It reads lines, not a parse, and can miss
a name: the check parses again alone every source of a unit that fails, so a missed name costs a
second run. No object of the library or of a program is compiled from such a unit.
"""
import functools
import os
import re

NAMESPACE = re.compile(r"^\s*(?:inline\s+)?namespace\b\s*([\w:]*)\s*(?:\{|$)")
TYPE_NAME = re.compile(r"^(?:struct|class|union|enum(?:\s+class|\s+struct)?)\s+(\w+)|^using\s+(\w+)\s*=")
DECLARED = re.compile(r"^([^=(;{}\[]*?)\b([A-Za-z_]\w*)\s*(?:\(|=|;|\{|\[)")
FILE_LOCAL = re.compile(r"^(?:static|constexpr|const|thread_local)\b")
STATIC = re.compile(r"^(?:static|thread_local)\b|^(?:constexpr|const)\s+static\b")
# A declarator after a comma of a declaration that names several ("int a = 1, b = 2;").
NEXT_DECLARATOR = re.compile(r"^\s*[*&]*\s*([A-Za-z_]\w*)\s*(?:=|\[|\{|;|\(|$)")
KEYWORDS = {
    "alignas", "alignof", "and", "asm", "auto", "bool", "break", "case", "catch", "char", "char8_t",
    "char16_t", "char32_t", "class", "co_await", "co_return", "co_yield", "concept", "const",
    "consteval", "constexpr", "constinit", "const_cast", "continue", "decltype", "default", "delete",
    "do", "double", "dynamic_cast", "else", "enum", "explicit", "export", "extern", "false", "float",
    "for", "friend", "goto", "if", "inline", "int", "long", "mutable", "namespace", "new", "noexcept",
    "not", "nullptr", "operator", "or", "private", "protected", "public", "register",
    "reinterpret_cast", "requires", "return", "short", "signed", "sizeof", "static", "static_assert",
    "static_cast", "struct", "switch", "template", "this", "thread_local", "throw", "true", "try",
    "typedef", "typeid", "typename", "union", "unsigned", "using", "virtual", "void", "volatile",
    "wchar_t", "while", "xor",
}
# What brace counting skips: comments, string and character literals; raw strings are skipped
# to their end, which may lie lines later.
LITERALS = re.compile(r'//.*|/\*.*?\*/|"(?:\\.|[^"\\])*"|\'(?:\\.|[^\'\\])*\'')
RAW_STRING = re.compile(r'R"([^(\s]*)\(')
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
LINKAGE = re.compile(r'^\s*extern\s*"[^"]*"\s*(?:\{|$)')


@functools.lru_cache(maxsize=None)
def read(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except OSError:
        return ""


def leading_includes(path, include_root=None):
    """The #include lines the source opens with (after comments, blank lines and #pragma once).
    A quoted name that lies beside the source is made absolute, or relative to include_root
    when given (a folder the compile has as an include folder). A source whose first directive
    is anything else (a macro set before its includes) gives none: its headers may depend on it."""
    found = []
    text = re.sub(r"/\*.*?\*/", "", read(path), flags=re.S)
    for line in text.split("\n"):
        stripped = line.split("//", 1)[0].strip()
        if not stripped or re.match(r"#\s*pragma\s+once\b", stripped):
            continue
        include = INCLUDE.match(stripped)
        if not include:
            break
        name = include.group(2)
        beside = os.path.join(os.path.dirname(path), name)
        if include.group(1) == '"' and os.path.exists(beside):
            beside = os.path.realpath(beside)
            if include_root:
                beside = os.path.relpath(beside, os.path.realpath(include_root)).replace(os.sep, "/")
            found.append('#include "%s"' % beside)
        else:
            found.append(stripped)
    return found


def _declarator_names(code, functions=True):
    """The names a one-line declaration introduces: the first declarator's and, where commas at
    the top level separate further declarators ("constexpr int kA = 1, kB = 2;"), theirs.
    functions=False leaves a function out (a function returning a constant type is not a
    constant: "const Calls* Load(...)" at namespace scope is seen from other files)."""
    declared = DECLARED.match(code)
    if not declared or declared.group(1).rstrip().endswith("::") or declared.group(2) in KEYWORDS:
        return []
    names = [declared.group(2)]
    opened = code[declared.end() - 1]
    if opened == "(":
        return names if functions else []  # its commas are its parameters'
    if opened == ";":
        return names
    depth = 1 if opened in "{[" else 0
    for index in range(declared.end(), len(code)):
        char = code[index]
        if char in "([{":
            depth += 1
        elif char in ")]}":
            depth -= 1
        elif char == ";" and depth == 0:
            break
        elif char == "," and depth == 0:
            following = NEXT_DECLARATOR.match(code[index + 1:])
            if following and following.group(1) not in KEYWORDS:
                names.append(following.group(1))
    return names


@functools.lru_cache(maxsize=None)
def own_names(path):
    """The names the source declares for itself alone: those declared at the start of a line
    directly inside an anonymous namespace, and the static or constant ones at the start of a line
    at namespace scope (a declaration whose name comes on a later line is read on with it), less
    those it also uses qualified or as a member, which a rename would reach there too."""
    names = set()
    scopes = []        # per open brace: "anonymous", "namespace", "linkage" or "other"
    opening = None     # the kind of namespace or linkage block whose brace is still to come
    closing = None     # the end of the raw string or block comment a line is inside
    pending = None     # the start of a file-local declaration whose name is on a later line
    pending_functions = True
    directive = False  # inside a preprocessor directive continued by a backslash
    lines = read(path).split("\n")
    for line in lines:
        if closing is not None:
            if closing not in line:
                continue
            line = line[line.index(closing) + len(closing):]
            closing = None
        in_namespace = all(kind in ("anonymous", "namespace") for kind in scopes)
        anonymous = "anonymous" in scopes
        if pending is not None:
            joined = pending + " " + line.strip()
            declared = _declarator_names(LITERALS.sub('""', joined), pending_functions)
            names.update(declared)
            pending = joined if not declared and len(joined) < 400 and not re.search(r"[;{}]", line) else None
        elif in_namespace and line[:1].isalpha() and (anonymous or FILE_LOCAL.match(line)):
            kind = TYPE_NAME.match(line)
            if kind:
                names.add(kind.group(1) or kind.group(2))
            else:
                # Outside an anonymous namespace only a static declaration or a constant is the
                # file's own; a function is the file's own there only when static.
                functions = anonymous or bool(STATIC.match(line))
                declared = _declarator_names(LITERALS.sub('""', line), functions)
                names.update(declared)
                if not declared and not re.search(r"[;{}()=]", line) and not line.startswith("template"):
                    pending, pending_functions = line.strip(), functions
        namespace = NAMESPACE.match(line)
        if namespace:
            opening = "namespace" if namespace.group(1) else "anonymous"
        elif LINKAGE.match(line):
            opening = "linkage"
        raw = RAW_STRING.search(line)
        if raw:
            closing = ")" + raw.group(1) + '"'
            rest = line[raw.end():]
            if closing in rest:
                line = line[:raw.start()] + rest[rest.index(closing) + len(closing):]
                closing = None
            else:
                line = line[:raw.start()]
        code = LITERALS.sub(lambda m: " " * len(m.group(0)) if m.group(0).startswith("/") else '""', line)
        if "/*" in code:
            code, closing = code[:code.index("/*")], "*/"
        if directive or code.lstrip().startswith("#"):
            directive = code.rstrip().endswith("\\")
            continue
        for char in code:
            if char == "{":
                scopes.append(opening or "other")
                opening = None
            elif char == "}" and scopes:
                scopes.pop()
    text = "\n".join(lines)
    qualified = {name for name in names if re.search(r"(::|\.|->)\s*" + name + r"\b", text)}
    return frozenset(name for name in names - qualified if name not in KEYWORDS)


def write_if_changed(path, text):
    """Writes text to path unless the file holds it already (so that the build compiles a unit
    again only when its text changed), through a temporary file renamed over the old one."""
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except OSError:
        pass
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    with open(path + ".tmp", "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(path + ".tmp", path)
