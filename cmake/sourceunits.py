"""For tools that put several C++ sources into one compile (cmake/libunity.py, cmake/testbatch.py,
scripts/clang-syntax-check.py): what a source declares for itself alone, read off its lines, and
the writing of a unit's text only when it changes.

Such a tool includes the sources one after the other into one unit. Names a source keeps to
itself (a file-local constant, a helper or type in an anonymous namespace, a static variable)
would then meet the same names of the other sources: a redefinition, or a call of one source
that binds to another's helper. The tools rename those names apart with a macro around each
source; this module finds them. It reads lines, not a parse, and says what it could not read:
each declaration at namespace scope that may be the file's own but that it could not take apart
(reading().unread), which a tool must compile alone (cmake/libunity.py does), as a name it
misses there could bind another source's call to it without any error.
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
DEFINE = re.compile(r"^\s*#\s*define\s+([A-Za-z_]\w*)")
UNDEF = re.compile(r"^\s*#\s*undef\s+([A-Za-z_]\w*)")
IDENTIFIER = re.compile(r"[A-Za-z_]\w*")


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


def defines_before_include(path):
    """Whether the source sets a macro before one of its includes (a header configured by it,
    such as an implementation switch): such a header must be read under the source's macros."""
    defined = False
    for line in read(path).split("\n"):
        if DEFINE.match(line):
            defined = True
        elif defined and INCLUDE.match(line):
            return True
    return False


def macros_left_defined(path):
    """The macros the source defines at any point and does not undefine after."""
    macros = {}
    for line in read(path).split("\n"):
        define, undef = DEFINE.match(line), UNDEF.match(line)
        if define:
            macros[define.group(1)] = True
        elif undef:
            macros.pop(undef.group(1), None)
    return sorted(macros)


@functools.lru_cache(maxsize=None)
def identifiers(path):
    """Every identifier the source's text spells (comments and literals left out)."""
    text = re.sub(r"/\*.*?\*/", "", read(path), flags=re.S)
    return frozenset(IDENTIFIER.findall(LITERALS.sub(" ", text)))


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


def own_names(path):
    """The names the source declares for itself alone (see reading())."""
    return set(reading(path).names)


class Reading:
    """What the reading of one source found.

    names: the names the source declares for itself alone (those declared at the start of a line
    directly inside an anonymous namespace, and the static or constant ones at the start of a line
    at namespace scope; a declaration whose name comes on a later line is read on with it), less
    those it also uses qualified or as a member: renaming those would rename that use too.
    kept: those file-local names left out for that reason; they keep their spelling in a unit.
    unread: (line number, text) of each declaration at namespace scope that may be the file's own
    but that the reading could not take apart (an attribute before it, a declaration that does
    not begin its line, one under a linkage block, one whose name it did not find): a unit could
    not rename what it declares.
    usings: the names of the source's using-declarations at namespace scope ("using SB::Get;"),
    which would reach every later member of a unit."""

    def __init__(self, names, kept, unread, usings):
        self.names, self.kept, self.unread, self.usings = names, kept, unread, usings


_READINGS = {}


def reading(path):
    if path not in _READINGS:
        _READINGS[path] = _read_declarations(path)
    return _READINGS[path]


LINKAGE = re.compile(r'^\s*extern\s*"[^"]*"\s*(?:\{|$)')
HEAD_END = re.compile(r"[(=;{]")
# Declarations that never declare a file-local name of their own.
NOT_A_DECLARATION = re.compile(r"^(?:static_assert\b|namespace\b|extern\s*(?:\"\"\s*)?\{)")
QUALIFIED_DECLARATOR = re.compile(r"::\s*~?[A-Za-z_]\w*\s*(?:\[[^\]]*\]\s*)*$")
# A using-declaration at namespace scope: its name reaches every later member of a unit.
USING_DECLARATION = re.compile(r"^using\s+(?!namespace\b)[\w:]+\s*;")
# Attributes a declaration may open with ("[[nodiscard]]", "__attribute__((unused))", "alignas(16)").
LEADING_ATTRIBUTE = re.compile(r"^(?:\[\[.*?\]\]|__attribute__\s*\(\((?:[^()]|\([^()]*\))*\)\)|alignas\s*\([^()]*\))\s*")


def _without_leading_attributes(text):
    while True:
        attribute = LEADING_ATTRIBUTE.match(text)
        if not attribute:
            return text
        text = text[attribute.end():]


def _file_local_head(head, terminator, anonymous):
    """Whether a declaration at namespace scope whose text before its first "(", "=", ";" or "{"
    is head may declare a name for its file alone."""
    if anonymous or USING_DECLARATION.match(head + terminator):
        return True
    words = set(IDENTIFIER.findall(head))
    if words & {"static", "thread_local"}:
        return True
    # A constant variable; "const T* F(...)" is a function, seen from other files.
    return bool(words & {"const", "constexpr"}) and terminator != "("


def _read_declarations(path):
    names = set()
    lines = read(path).split("\n")
    scopes = []        # per open brace: "anonymous", "namespace", "linkage" or "other"
    opening = None     # the kind of namespace or linkage block whose brace is still to come
    closing = None     # the end of the raw string or block comment a line is inside
    pending = None     # the start of a file-local declaration whose name is on a later line
    pending_functions = True
    codes = []         # each line's code: comments, literals and preprocessor lines left out
    found = {}         # line index: how many names the reading found on it
    starts = []        # (line index, column, enclosing scopes) of each declaration at namespace scope
    expect = "start"   # where the next declaration may begin: "start", "line" (a later line) or None
    closed = -1        # the line of the body's brace after which expect is "line"
    directive = False  # inside a preprocessor directive continued by a backslash
    for index, line in enumerate(lines):
        trimmed = False
        if closing is not None:
            if closing not in line:
                codes.append("")
                continue
            line = line[line.index(closing) + len(closing):]
            closing = None
            trimmed = True
        in_namespace = all(kind in ("anonymous", "namespace") for kind in scopes)
        anonymous = "anonymous" in scopes
        declared = []
        if pending is not None:
            joined = pending + " " + line.strip()
            declared = _declarator_names(LITERALS.sub('""', joined), pending_functions)
            names.update(declared)
            pending = joined if not declared and len(joined) < 400 and not re.search(r"[;{}]", line) else None
        elif in_namespace and line[:1].isalpha() and (anonymous or FILE_LOCAL.match(line)):
            kind = TYPE_NAME.match(line)
            if kind:
                declared = [kind.group(1) or kind.group(2)]
                names.update(declared)
            else:
                # Outside an anonymous namespace only a static declaration or a constant is the
                # file's own; a function is the file's own there only when static.
                functions = anonymous or bool(STATIC.match(line))
                declared = _declarator_names(LITERALS.sub('""', line), functions)
                names.update(declared)
                if not declared and not re.search(r"[;{}()=]", line) and not line.startswith("template"):
                    pending, pending_functions = line.strip(), functions
        found[index] = len(declared)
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
            codes.append("")
            continue
        codes.append(code)
        for column, char in enumerate(code):
            at_namespace_scope = all(kind != "other" for kind in scopes)
            if char.isspace():
                continue
            if at_namespace_scope and (expect == "start" or (expect == "line" and index > closed)):
                if char not in "};":
                    starts.append((index, -1 if trimmed else column, list(scopes)))
                expect = None
            elif expect == "line":
                expect = None
            if char == "{":
                scopes.append(opening or "other")
                opening = None
                if scopes[-1] != "other":
                    expect = "start"
            elif char == "}" and scopes:
                kind = scopes.pop()
                if all(kind != "other" for kind in scopes):
                    # After a namespace a declaration begins; after a function's body one begins
                    # on a later line, the rest of this one continuing the declaration.
                    expect = "start" if kind != "other" else "line"
                    closed = index
            elif char == ";" and at_namespace_scope:
                expect = "start"
    unread, usings = [], set()
    for number, (index, column, enclosing) in enumerate(starts):
        end = starts[number + 1][0] if number + 1 < len(starts) else len(lines)
        text = " ".join(code.strip() for code in codes[index:index + 8])
        if column > 0:
            text = codes[index][column:].strip()
            text = " ".join([text] + [code.strip() for code in codes[index + 1:index + 8]])
        text = _without_leading_attributes(text.strip())
        if NOT_A_DECLARATION.match(text):
            continue
        head_end = HEAD_END.search(text)
        head = text[:head_end.start()] if head_end else text
        terminator = head_end.group(0) if head_end else ";"
        # A definition of what a class or namespace declares ("const int Menu::kRows[2] = ...").
        if not _file_local_head(head, terminator, "anonymous" in enclosing) or (
                QUALIFIED_DECLARATOR.search(head) and not USING_DECLARATION.match(text)):
            continue
        using = USING_DECLARATION.match(text)
        if using and column == 0 and "linkage" not in enclosing:
            usings.add(re.split(r"::|\s", text[:using.end() - 1].strip())[-1])
            continue
        read_whole = (column == 0 and lines[index][:1].isalpha() and "linkage" not in enclosing
                      and sum(found.get(line, 0) for line in range(index, max(end, index + 1))) > 0)
        if not read_whole:
            unread.append((index + 1, lines[index].strip()))
    text = "\n".join(lines)
    qualified = {name for name in names if re.search(r"(::|\.|->)\s*" + name + r"\b", text)}
    names = {name for name in names if name not in KEYWORDS}
    return Reading(names - qualified, names & qualified, unread, usings)


@functools.lru_cache(maxsize=None)
def included_headers(path, include_root):
    """The headers below include_root that the source includes, directly or through another
    (a quoted name is looked for beside the including file, then below include_root)."""
    root = os.path.realpath(include_root)
    found, todo = set(), [os.path.realpath(path)]
    while todo:
        current = todo.pop()
        for line in read(current).split("\n"):
            include = INCLUDE.match(line)
            if not include or include.group(1) != '"':
                continue
            for folder in (os.path.dirname(current), root):
                candidate = os.path.realpath(os.path.join(folder, include.group(2)))
                if os.path.isfile(candidate):
                    if candidate.startswith(root + os.sep) and candidate not in found:
                        found.add(candidate)
                        todo.append(candidate)
                    break
    return frozenset(found)


TYPE_DECLARATION = re.compile(r"\b(?:(?:class|struct|union|enum(?:\s+class|\s+struct)?)\s+(?:\[\[[^\]]*\]\]\s*)?|using\s+)"
                              r"([A-Za-z_]\w*)\s*(?:[:{;=]|final\b|$)|\bnamespace\s+([A-Za-z_]\w*)\s*=", re.M)


@functools.lru_cache(maxsize=None)
def type_names(path):
    """The names of the types a file declares or defines (classes, enums, type and namespace
    aliases)."""
    text = LITERALS.sub(" ", re.sub(r"/\*.*?\*/", "", read(path), flags=re.S))
    return frozenset(name for found in TYPE_DECLARATION.findall(text) for name in found if name)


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
