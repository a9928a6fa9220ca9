#!/usr/bin/env python3
"""Builds the open-source notices archive that quillbeam.exe carries, and a C++ source with its bytes.

The archive holds the licence texts and notices of what is linked into the executable:
  * fixed files given with --file ENTRY=PATH (libvpx, Asio, nlohmann/json, the mingw-w64 runtime,
    GCC's runtime libraries, ...);
  * the Go packages that `go list -deps` reports for each --go-package (GOPATH mode, built for
    Windows), except the program's own (--go-own), grouped per repository: every LICENSE/NOTICE/PATENTS/COPYING file found between a
    package's directory and its repository root, and, where the repository root has none (Debian
    strips them from its Go source trees), the Debian copyright file of the package that installs it.

The output is reproducible: entries sorted by name, one fixed timestamp, no extra fields, no archive
comment, deflated. A missing input fails the run; an empty archive is never written.
"""

import argparse
import io
import os
import re
import subprocess
import sys
import zipfile

LICENCE_FILE = re.compile(r"^(LICEN[CS]E|COPYING|NOTICE|PATENTS)([._-].*)?$", re.IGNORECASE)
FIXED_TIME = (1980, 1, 1, 0, 0, 0)
DOC_DIR = "/usr/share/doc"


class Failure(Exception):
    pass


def entry_name(name):
    """Archive names use '/' and get '.txt' when they have no extension, so that they open on Windows."""
    name = name.replace(os.sep, "/")
    base = name.rsplit("/", 1)[-1]
    if "." not in base:
        name += ".txt"
    return name


def read_bytes(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError as e:
        raise Failure(f"cannot read licence file {path}: {e.strerror}")


class Archive:
    def __init__(self):
        self.entries = {}  # entry name -> (bytes, source path)

    def add(self, name, path):
        name = entry_name(name)
        data = read_bytes(path)
        if not data.strip():
            raise Failure(f"licence file {path} is empty")
        known = self.entries.get(name)
        if known is not None and known[0] != data:
            raise Failure(f"two different files for archive entry {name}: {known[1]} and {path}")
        self.entries[name] = (data, path)

    def sources(self):
        return sorted({path for _, path in self.entries.values()})

    def zip_bytes(self):
        if not self.entries:
            raise Failure("no licence files collected")
        out = io.BytesIO()
        with zipfile.ZipFile(out, "w") as z:
            for name in sorted(self.entries):
                info = zipfile.ZipInfo(name, date_time=FIXED_TIME)
                info.compress_type = zipfile.ZIP_DEFLATED
                info.create_system = 0
                info.external_attr = 0
                z.writestr(info, self.entries[name][0], compresslevel=9)
        return out.getvalue()


def go_packages(go, roots, env):
    """(import path, dir, root, standard) of every package that the given packages depend on."""
    fmt = "{{.ImportPath}}\t{{.Dir}}\t{{.Root}}\t{{.Standard}}"
    # GOPATH mode takes a directory only as a relative path.
    roots = [r if not os.path.isabs(r) else
             (lambda rel: rel if rel.startswith(".") else "./" + rel)(os.path.relpath(r)) for r in roots]
    cmd = [go, "list", "-deps", "-f", fmt] + roots
    try:
        run = subprocess.run(cmd, env=env, capture_output=True, text=True, check=False)
    except OSError as e:
        raise Failure(f"cannot run {go}: {e.strerror}")
    if run.returncode != 0:
        raise Failure(f"go list failed:\n{run.stderr}")
    packages = []
    for line in run.stdout.splitlines():
        fields = line.split("\t")
        if len(fields) != 4 or not all(fields[:2]):
            raise Failure(f"unexpected go list line: {line!r}")
        packages.append((fields[0], fields[1], fields[2], fields[3] == "true"))
    if not packages:
        raise Failure("go list reported no packages")
    return packages


def repository_of(import_path):
    """The repository part of a non-standard import path, with its major-version element."""
    parts = import_path.split("/")
    if parts[0] == "github.com" or parts[:2] == ["golang.org", "x"]:
        n = 3
    else:
        raise Failure(f"no rule for the repository of Go package {import_path}")
    if len(parts) < n:
        raise Failure(f"import path {import_path} is shorter than its repository")
    if len(parts) > n and re.fullmatch(r"v[0-9]+", parts[n]):
        n += 1
    return "/".join(parts[:n])


def is_under(path, directory):
    rel = os.path.relpath(os.path.abspath(path), os.path.abspath(directory))
    return rel != ".." and not rel.startswith(".." + os.sep)


def group_go_packages(packages, own_dirs):
    """Maps each repository to (archive prefix, root directory, package directories)."""
    repos = {}
    for import_path, pkg_dir, root, standard in packages:
        if any(is_under(pkg_dir, d) for d in own_dirs):
            continue
        if not root:
            raise Failure(f"Go package {import_path} ({pkg_dir}) lies outside GOROOT and GOPATH")
        if standard and import_path.startswith("vendor/"):
            repo = "vendor/" + repository_of(import_path[len("vendor/"):])
            prefix = "go/src/" + repo + "/"
            root_dir = os.path.join(root, "src", repo)
        elif standard:
            repo, prefix, root_dir = "go", "go/", root
        else:
            repo = repository_of(import_path)
            prefix = "go-packages/" + repo + "/"
            root_dir = os.path.join(root, "src", repo)
        known = repos.setdefault(repo, (prefix, root_dir, set()))
        if known[1] != root_dir:
            raise Failure(f"repository {repo} found in two places: {known[1]} and {root_dir}")
        if not is_under(pkg_dir, root_dir):
            raise Failure(f"package {import_path} ({pkg_dir}) lies outside {root_dir}")
        known[2].add(pkg_dir)
    return repos


def licence_files_in(directory):
    try:
        names = sorted(os.listdir(directory))
    except OSError as e:
        raise Failure(f"cannot list {directory}: {e.strerror}")
    return [n for n in names if LICENCE_FILE.match(n) and os.path.isfile(os.path.join(directory, n))]


def debian_owners(paths):
    """Maps each path to the Debian packages that install it."""
    run = subprocess.run(["dpkg-query", "-S"] + paths, capture_output=True, text=True, check=False)
    owners = {}
    for line in run.stdout.splitlines():
        packages, sep, path = line.partition(": ")
        if sep and path in paths:
            owners.setdefault(path, set()).update(p.strip().split(":")[0] for p in packages.split(","))
    missing = [p for p in paths if p not in owners]
    if missing:
        raise Failure("no Debian package installs " + ", ".join(missing) +
                      " and no licence file was found there")
    return owners


def debian_copyright(owners, where):
    files = sorted({os.path.realpath(os.path.join(DOC_DIR, p, "copyright")) for p in owners})
    contents = {read_bytes(f) for f in files}
    if len(contents) != 1:
        raise Failure(f"the packages installing {where} ({', '.join(sorted(owners))}) "
                      "have different copyright files")
    return files[0]


def add_go_notices(archive, packages, own_dirs):
    repos = group_go_packages(packages, own_dirs)
    need_copyright = {}
    for repo in sorted(repos):
        prefix, root_dir, dirs = repos[repo]
        seen = set()
        for pkg_dir in sorted(dirs):
            d = pkg_dir
            while True:
                if d not in seen:
                    seen.add(d)
                    for name in licence_files_in(d):
                        archive.add(prefix + os.path.relpath(os.path.join(d, name), root_dir),
                                    os.path.join(d, name))
                if os.path.samefile(d, root_dir) or d == os.path.dirname(d):
                    break
                d = os.path.dirname(d)
        if not licence_files_in(root_dir):
            need_copyright[os.path.realpath(root_dir)] = prefix
    if need_copyright:
        owners = debian_owners(sorted(need_copyright))
        for path, prefix in sorted(need_copyright.items()):
            archive.add(prefix + "copyright", debian_copyright(owners[path], path))


def cpp_source(data, header, namespace, function):
    lines = [
        "// Generated by scripts/make-notices-archive.py from the licence files of the build; do not edit.",
        f'#include "{header}"',
        "",
        f"namespace {namespace} {{",
        "namespace {",
        f"// {len(data)} bytes.",
        "constexpr std::uint8_t kArchive[] = {",
    ]
    for i in range(0, len(data), 24):
        lines.append("    " + ",".join(str(b) for b in data[i:i + 24]) + ",")
    lines += [
        "};",
        "}  // namespace",
        "",
        f"std::span<const std::uint8_t> {function}() {{ return kArchive; }}",
        "",
        f"}}  // namespace {namespace}",
        "",
    ]
    return "\n".join(lines)


def write_if_changed(path, data):
    try:
        with open(path, "rb") as f:
            if f.read() == data:
                return
    except OSError:
        pass
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)


def depfile_text(target, sources):
    def esc(p):
        return p.replace("\\", "\\\\").replace(" ", "\\ ").replace("#", "\\#").replace("$", "$$")
    return esc(target) + ": " + " \\\n  ".join(esc(s) for s in sources) + "\n"


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--output", required=True, help="the ZIP archive to write")
    ap.add_argument("--cpp", help="a C++ source with the archive's bytes to write")
    ap.add_argument("--cpp-header", default="main/notices_archive.h")
    ap.add_argument("--cpp-namespace", default="qb::main")
    ap.add_argument("--cpp-function", default="notices_archive_bytes")
    ap.add_argument("--depfile", help="a make-style list of every file read, for the build tool")
    ap.add_argument("--check", action="store_true",
                    help="write nothing; fail unless --output already holds exactly these bytes")
    ap.add_argument("--file", action="append", default=[], metavar="ENTRY=PATH",
                    help="add the file PATH as ENTRY")
    ap.add_argument("--go", default="go", help="the go command")
    ap.add_argument("--go-package", action="append", default=[],
                    help="a Go package whose dependencies are linked in")
    ap.add_argument("--go-own", action="append", default=[], metavar="DIR",
                    help="Go packages under DIR are this program's own and carry no notice here")
    ap.add_argument("--go-env", action="append", default=[], metavar="NAME=VALUE",
                    help="environment of go list (GOPATH, GOOS, ...)")
    args = ap.parse_args(argv)

    archive = Archive()
    for spec in args.file:
        name, sep, path = spec.partition("=")
        if not sep or not name or not path:
            raise Failure(f"--file wants ENTRY=PATH, got {spec!r}")
        archive.add(name, path)
    if args.go_package:
        env = dict(os.environ)
        env["GOFLAGS"] = ""
        for spec in args.go_env:
            name, sep, value = spec.partition("=")
            if not sep or not name:
                raise Failure(f"--go-env wants NAME=VALUE, got {spec!r}")
            env[name] = value
        add_go_notices(archive, go_packages(args.go, args.go_package, env), args.go_own)
    data = archive.zip_bytes()

    if args.check:
        if read_bytes(args.output) != data:
            raise Failure(f"{args.output} differs from a fresh build of the archive")
        return
    write_if_changed(args.output, data)
    if args.cpp:
        write_if_changed(args.cpp, cpp_source(data, args.cpp_header, args.cpp_namespace,
                                              args.cpp_function).encode())
    if args.depfile:
        write_if_changed(args.depfile, depfile_text(args.output, archive.sources()).encode())


if __name__ == "__main__":
    try:
        main(sys.argv[1:])
    except Failure as e:
        print(f"make-notices-archive: {e}", file=sys.stderr)
        sys.exit(1)
