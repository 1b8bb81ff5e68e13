#!/usr/bin/env python3
"""Makes the manual pages of both programs and the bash completion of tessellor-cli from the
programs' own --help, so that neither can drift from what the programs say.

The help texts are read as: a usage block, a description, then sections headed by a line
"Name:" at the left margin whose entries are "  TERM  description" with continuation lines
indented further; "examples" sections are kept as they are.
"""
import argparse
import gzip
import re
import subprocess
import sys

HEADING = re.compile(r"^([A-Za-z][A-Za-z ]*):$")
ENTRY = re.compile(r"^  (\S.*?)(?:\s{2,}(\S.*))?$")
OPTION_NAME = re.compile(r"--?[A-Za-z][\w-]*")


def run_help(program, *args):
    result = subprocess.run([program, *args], capture_output=True, text=True, check=False)
    if result.returncode != 0 or not result.stdout.endswith("\n"):
        sys.exit(f"{program} {' '.join(args)}: exit status {result.returncode}, {result.stderr.strip()}")
    return result.stdout


def parse_help(text):
    """(usage lines, description lines, [(heading, lines)])"""
    usage, description, sections = [], [], []
    lines = text.rstrip("\n").split("\n")
    i = 0
    while i < len(lines) and (re.match(r"^(usage|Usage): ", lines[i]) or (usage and lines[i].startswith(" "))):
        usage.append(re.sub(r"^(usage|Usage): ", "", lines[i]).strip())
        i += 1
    for line in lines[i:]:
        heading = HEADING.match(line)
        if heading:
            sections.append((heading.group(1).lower(), []))
        elif sections:
            sections[-1][1].append(line)
        elif line.strip():
            description.append(line.strip())
    return usage, description, sections


def entries(lines):
    """[(term, description)] with continuation lines joined."""
    result = []
    for line in lines:
        if not line.strip():
            continue
        match = ENTRY.match(line)
        if match:
            result.append([match.group(1).strip(), match.group(2) or ""])
        elif result:
            result[-1][1] = (result[-1][1] + " " + line.strip()).strip()
    return [tuple(entry) for entry in result]


def roff(text):
    """Text escaped for roff; minus signs of options written as such."""
    text = text.replace("\\", "\\e")
    text = re.sub(r"(?:(?<=^)|(?<=[\s\[(|,=]))(-+)", lambda m: "\\-" * len(m.group(1)), text)
    return text


def line(text):
    """A roff text line that cannot be taken for a request."""
    text = roff(text)
    return "\\&" + text if text[:1] in (".", "'") else text


def synopsis_entry(term):
    """Option or argument names bold, placeholders italic."""
    parts = re.split(r"(<[^>]*>)", term)
    return "".join(f"\\fI{roff(p[1:-1])}\\fR" if p.startswith("<") else f"\\fB{roff(p)}\\fR" for p in parts if p)


def entry_lines(lines):
    """A tagged paragraph for each term of a help section and the text beside it."""
    out = []
    for term, text in entries(lines):
        out += [".TP", synopsis_entry(term)] + ([line(text)] if text else [])
    return out


def section_lines(heading, lines, out):
    out.append(f'.SH "{heading.upper()}"')
    if heading == "examples":
        out.append(".PP\n.nf\n.RS 4")
        out.extend(line(l[2:] if l.startswith("  ") else l) for l in lines if l.strip())
        out.append(".RE\n.fi")
        return
    out += entry_lines(lines)


def header(name, version, date):
    return [
        f".\\\" Made from the output of {name} --help; change the help text, not this page.",
        f'.TH "{name.upper()}" "1" "{date}" "Tessellor {version}" "User Commands"',
    ]


def name_line(name, description):
    summary = re.split(r"[.:]\s|[.:]$", " ".join(description))[0]
    return [".SH NAME", f"{name} \\- {roff(summary)}"]


def synopsis(name, usage):
    out = [".SH SYNOPSIS"]
    for i, text in enumerate(usage):
        if i:
            out.append(".br")
        out.append(line(re.sub(r"^\S*" + re.escape(name) + r"\b", name, text)))
    return out


def viewer_page(program, version, date):
    usage, description, sections = parse_help(run_help(program, "--help"))
    out = header("tessellor", version, date) + name_line("tessellor", description) + synopsis("tessellor", usage)
    out += [".SH DESCRIPTION"] + [line(t) for t in description]
    for heading, lines in sections:
        section_lines(heading, lines, out)
    out += [".SH SEE ALSO", "\\fBtessellor\\-cli\\fR(1)"]
    return out


def cli_page(program, version, date):
    usage, description, sections = parse_help(run_help(program, "--help"))
    out = header("tessellor-cli", version, date) + name_line("tessellor-cli", description)
    out += synopsis("tessellor-cli", usage) + [".SH DESCRIPTION"] + [line(t) for t in description]
    commands = {}
    for heading, lines in sections:
        if heading != "commands":
            section_lines(heading, lines, out)
            continue
        out.append(".SH COMMANDS")
        for entry in lines:
            if not entry.strip():
                continue
            command = entry.split()[0]
            command_usage, command_text, command_sections = parse_help(run_help(program, command, "--help"))
            commands[command] = command_sections
            out.append(".SS")
            out.append("\\fBtessellor\\-cli " + roff(command_usage[0].removeprefix("tessellor-cli ")) + "\\fR")
            out += [line(t) for t in command_text]
            for sub_heading, sub_lines in command_sections:
                out.append(".PP")
                out.append(f"\\fI{roff(sub_heading.capitalize())}:\\fR")
                out.append(".RS 4")
                out += entry_lines(sub_lines)
                out.append(".RE")
    # EXIT STATUS and EXAMPLES come after the commands, as manual pages order them.
    order = ["NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "COMMANDS", "EXIT STATUS", "EXAMPLES"]
    out = reorder(out, order)
    out += [".SH SEE ALSO", "\\fBtessellor\\fR(1), \\fBgdalinfo\\fR(1)"]
    return out, sections, commands


def reorder(out, order):
    """The page's sections in the given order (the header stays first)."""
    head, blocks = [], []
    for text in out:
        if text.startswith(".SH"):
            blocks.append([text])
        elif blocks:
            blocks[-1].append(text)
        else:
            head.append(text)
    rank = {name: i for i, name in enumerate(order)}
    blocks.sort(key=lambda b: rank.get(b[0][4:].strip('"').replace("\\", ""), len(order)))
    return head + [t for b in blocks for t in b]


def value_action(placeholder):
    """How to complete an option's value: its choices, file names, or nothing (numbers, text)."""
    choices = placeholder.split("|")
    if len(choices) > 1:
        return 'COMPREPLY=($(compgen -W "%s" -- "$cur"))' % " ".join(choices)
    if "OUT" in placeholder or "/" in placeholder or "." in placeholder:
        return "_filedir"
    return "COMPREPLY=()"


def completion(sections, commands):
    """Bash completion from the top-level help's sections and each command's."""
    top = [name for heading, lines in sections if heading == "options" for term, _ in entries(lines)
           for name in OPTION_NAME.findall(term.split("<")[0])]
    cases, value_options = [], {}
    for command, command_sections in commands.items():
        names = []
        for heading, lines in command_sections:
            if heading != "options":
                continue
            for term, _ in entries(lines):
                option_names = OPTION_NAME.findall(term.split("<")[0])
                names += option_names
                placeholder = re.search(r"<([^>]*)>", term)
                if placeholder:
                    for name in option_names:
                        value_options.setdefault(name, set()).add(value_action(placeholder.group(1)))
        cases.append(f'        {command}) options="{" ".join(names)}" ;;')
    values = []
    for name, actions in sorted(value_options.items()):
        # An option whose value is a file in one command and a number in another gets files.
        action = "_filedir" if "_filedir" in actions else " ".join(sorted(actions))
        values.append(f"        {name}) {action}; return ;;")
    return f"""# bash completion for tessellor-cli, made from its --help; change the help text, not this file.
_tessellor_cli() {{
    local cur prev words cword
    _init_completion || return
    if [[ $cword -eq 1 ]]; then
        COMPREPLY=($(compgen -W "{' '.join(commands)} {' '.join(top)}" -- "$cur"))
        return
    fi
    case $prev in
{chr(10).join(values)}
    esac
    local options=""
    case ${{words[1]}} in
{chr(10).join(cases)}
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        return
    fi
    _filedir
}}
complete -F _tessellor_cli tessellor-cli
"""


def write_page(path, lines):
    with gzip.GzipFile(path, "wb", compresslevel=9, mtime=0) as page:  # as gzip -9n
        page.write(("\n".join(lines) + "\n").encode())


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--viewer", required=True)
    parser.add_argument("--cli", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--date", required=True)
    parser.add_argument("--out", required=True, help="folder for tessellor.1.gz, tessellor-cli.1.gz, tessellor-cli")
    args = parser.parse_args()
    write_page(f"{args.out}/tessellor.1.gz", viewer_page(args.viewer, args.version, args.date))
    page, sections, commands = cli_page(args.cli, args.version, args.date)
    write_page(f"{args.out}/tessellor-cli.1.gz", page)
    with open(f"{args.out}/tessellor-cli", "w") as out:
        out.write(completion(sections, commands))


if __name__ == "__main__":
    main()
