#pragma once

// The bash lines the model store's containers run ("bash -lc <script>").
// Header-only and free of the rest of the program, so that the stand-in
// image of the real-engine tests can recognise them. Each builder takes the
// container's mount point as a parameter (the real one by default), so the
// tests can run a script on the host against a temporary folder.

#include <string>
#include <string_view>
#include <vector>

#include "internal/installer/models/model_marks.hpp"

namespace varnex::installer {

/// A Python text literal in single quotes: backslashes and quotes escaped.
inline std::string pyQuote(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\\' || c == '\'') out += '\\';
    out += c;
  }
  return out + "'";
}

/// One word for bash in single quotes (a quote inside written as '\'').
inline std::string shQuote(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

/// A Python list of text literals.
inline std::string pyList(const std::vector<std::string_view>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += pyQuote(items[i]);
  }
  return out + "]";
}

/// The utility container's removal of one model: DEL_SLUG names a direct
/// child of `mount`. Exit 2 unsafe slug, 3 not a direct child, 4 symbolic
/// link (left alone), 5 a folder that is, lies under or holds one of
/// `guarded` (paths relative to the mount's resolved path that must stay
/// whole, such as "lib/docker" under a root of /var), 6 a folder that is or
/// holds a mount point (as "/proc/self/mountinfo" lists them, or a folder on
/// another device or mount met on the way down, judged before it is opened
/// and on what was opened, by the mount id in "/proc/self/fdinfo"; it is not
/// entered), 7 a folder that holds something but no model files
/// (`IsModelMarkName`, the download cache), 1 a removal that failed ("could
/// not remove <slug>/<path>: <why>", the first failure; what went before it
/// stays removed), 0 removed or nothing there. The tree is removed through
/// descriptors, without following any link inside it; the files that mark it
/// a model folder go last.
inline std::string ModelDeleteScript(std::string_view mount = "/models",
                                     const std::vector<std::string>& guarded = {}) {
  std::string guard;
  if (!guarded.empty()) {
    guard = "base = os.path.realpath(root)\n"
            "real = os.path.realpath(target)\n"
            "for g in [";
    for (size_t i = 0; i < guarded.size(); ++i) {
      if (i > 0) guard += ", ";
      guard += pyQuote(guarded[i]);
    }
    guard +=
        "]:\n"
        "    p = os.path.normpath(os.path.join(base, g))\n"
        "    if real == p or real.startswith(p + \"/\") or p.startswith(real + \"/\"):\n"
        "        refuse(\"refusing protected folder\", 5)\n";
  }
  const std::vector<std::string_view> names(kModelMarkNames.begin(), kModelMarkNames.end());
  const std::vector<std::string_view> suffixes(kModelMarkSuffixes.begin(),
                                               kModelMarkSuffixes.end());
  return "python - <<'PY'\n"
         "import os, re, stat, sys\n"
         "def refuse(text, code):\n"
         "    sys.stderr.write(text + \"\\n\")\n"
         "    sys.exit(code)\n"
         "slug = os.environ.get(\"DEL_SLUG\", \"\")\n"
         "if not slug or slug == \".\" or \"/\" in slug or \"\\\\\" in slug or \"..\" in slug:\n"
         "    refuse(\"refusing unsafe model slug\", 2)\n"
         "root = " +
         pyQuote(mount) +
         "\n"
         "target = os.path.join(root, slug)\n"
         "if os.path.realpath(os.path.dirname(target)) != os.path.realpath(root):\n"
         "    refuse(\"refusing non-direct child\", 3)\n"
         "if os.path.islink(target):\n"
         "    refuse(\"refusing symlink target\", 4)\n" +
         guard +
         "if not os.path.isdir(target):\n"
         "    sys.exit(0)\n"
         "real = os.path.realpath(target)\n"
         "try:\n"
         "    with open(\"/proc/self/mountinfo\") as table:\n"
         "        fields = [line.split(\" \") for line in table]\n"
         "except OSError:\n"
         "    refuse(\"refusing: the mount table cannot be read\", 6)\n"
         "for f in fields:\n"
         "    if len(f) < 5:\n"
         "        continue\n"
         "    m = re.sub(r\"\\\\([0-7]{3})\", lambda o: chr(int(o.group(1), 8)), f[4])\n"
         "    if m == real or m.startswith(real + \"/\"):\n"
         "        refuse(\"refusing a folder that holds a mount point\", 6)\n"
         "NAMES = " +
         pyList(names) +
         "\n"
         "SUFFIXES = " +
         pyList(suffixes) +
         "\n"
         "def marks(name):\n"
         "    return (name in NAMES or name == " +
         pyQuote(kDownloadCacheDir) +
         "\n"
         "            or any(name.endswith(x) and len(name) > len(x) for x in SUFFIXES)\n"
         "            or (name.startswith(\"pytorch_model\") and name.endswith(\".bin\")))\n"
         "def cache(path):\n"
         "    for part in " +
         pyQuote(kDownloadCacheInside) +
         ".split(\"/\"):\n"
         "        path = os.path.join(path, part)\n"
         "        if os.path.islink(path) or not os.path.isdir(path):\n"
         "            return False\n"
         "    return True\n"
         "def model(name):\n"
         "    p = os.path.join(target, name)\n"
         "    if name == " +
         pyQuote(kDownloadCacheDir) +
         ":\n"
         "        return not os.path.islink(p) and os.path.isdir(p) and cache(p)\n"
         "    return marks(name)\n"
         "names = os.listdir(target)\n"
         "if names and not any(model(n) for n in names):\n"
         "    refuse(\"refusing a folder that holds no model files\", 7)\n"
         "def mount_of(fd):\n"
         "    try:\n"
         "        with open(\"/proc/self/fdinfo/%d\" % fd) as info:\n"
         "            for line in info:\n"
         "                if line.startswith(\"mnt_id:\"):\n"
         "                    return (os.fstat(fd).st_dev, int(line.split()[1]))\n"
         "    except (OSError, ValueError):\n"
         "        pass\n"
         "    return None\n"
         "def enter(name, fd, here):\n"
         "    sub = os.open(name, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW, dir_fd=fd)\n"
         "    if here is None or mount_of(sub) != here:\n"
         "        os.close(sub)\n"
         "        refuse(\"refusing a folder that holds a mount point\", 6)\n"
         "    return sub\n"
         "at = slug\n"
         "def empty(fd, here, top, path):\n"
         "    global at\n"
         "    with os.scandir(fd) as entries:\n"
         "        names = [e.name for e in entries]\n"
         "    if top:\n"
         "        names.sort(key=marks)\n"
         "    for name in names:\n"
         "        at = path + \"/\" + name\n"
         "        st = os.stat(name, dir_fd=fd, follow_symlinks=False)\n"
         "        if not stat.S_ISDIR(st.st_mode):\n"
         "            os.unlink(name, dir_fd=fd)\n"
         "            continue\n"
         "        if st.st_dev != here[0]:\n"
         "            refuse(\"refusing a folder that holds a mount point\", 6)\n"
         "        sub = enter(name, fd, here)\n"
         "        try:\n"
         "            empty(sub, here, False, at)\n"
         "        finally:\n"
         "            os.close(sub)\n"
         "        at = path + \"/\" + name\n"
         "        os.rmdir(name, dir_fd=fd)\n"
         "try:\n"
         "    base = os.open(root, os.O_RDONLY | os.O_DIRECTORY)\n"
         "    here = mount_of(base)\n"
         "    top = enter(slug, base, here)\n"
         "    empty(top, here, True, slug)\n"
         "    os.close(top)\n"
         "    at = slug\n"
         "    os.rmdir(slug, dir_fd=base)\n"
         "except OSError as e:\n"
         "    refuse(\"could not remove \" + at + \": \" + (e.strerror or str(e)), 1)\n"
         "sys.exit(0)\n"
         "PY\n";
}

/// The utility container's removal of an empty model root: DEL_ROOT names a
/// direct child of `mount` (the root's parent). Exit 2 unsafe name, 3 not a
/// direct child, 4 symbolic link, 5 not empty, 0 removed or not a directory.
inline std::string EmptyRootDeleteScript(std::string_view mount = "/parent") {
  return "python - <<'PY'\n"
         "import os, sys\n"
         "def refuse(text, code):\n"
         "    sys.stderr.write(text + \"\\n\")\n"
         "    sys.exit(code)\n"
         "name = os.environ.get(\"DEL_ROOT\", \"\")\n"
         "if not name or \"/\" in name or \"\\\\\" in name or \"..\" in name:\n"
         "    refuse(\"refusing unsafe model-root name\", 2)\n"
         "parent = " +
         pyQuote(mount) +
         "\n"
         "target = os.path.join(parent, name)\n"
         "if os.path.realpath(os.path.dirname(target)) != os.path.realpath(parent):\n"
         "    refuse(\"refusing non-direct child\", 3)\n"
         "if os.path.islink(target):\n"
         "    refuse(\"refusing symlink target\", 4)\n"
         "if not os.path.isdir(target):\n"
         "    sys.exit(0)\n"
         "if os.listdir(target):\n"
         "    refuse(\"refusing non-empty model root\", 5)\n"
         "os.rmdir(target)\n"
         "sys.exit(0)\n"
         "PY\n";
}

/// The utility container's ownership repair: REPAIR_TARGET "." is `mount`
/// itself (only that directory, nothing below it), any other target a direct
/// child whose whole tree is handed to REPAIR_UID:REPAIR_GID with owner read
/// and write (and execute on directories) added. Links are neither followed
/// nor changed. Exit 2 bad ids, 3 unsafe target, 4 not a direct child, 5
/// symbolic link, 6 not a directory, 0 done.
inline std::string ModelRepairScript(std::string_view mount = "/models") {
  return "python - <<'PY'\n"
         "import os, stat, sys\n"
         "def refuse(text, code):\n"
         "    sys.stderr.write(text + \"\\n\")\n"
         "    sys.exit(code)\n"
         "def number(name):\n"
         "    try:\n"
         "        return int(os.environ.get(name, \"-1\"))\n"
         "    except ValueError:\n"
         "        return -1\n"
         "uid = number(\"REPAIR_UID\")\n"
         "gid = number(\"REPAIR_GID\")\n"
         "if uid < 0 or gid < 0:\n"
         "    refuse(\"invalid uid/gid\", 2)\n"
         "root = " +
         pyQuote(mount) +
         "\n"
         "name = os.environ.get(\"REPAIR_TARGET\", \"\")\n"
         "if name == \".\":\n"
         "    target = root\n"
         "else:\n"
         "    if not name or \"/\" in name or \"\\\\\" in name or \"..\" in name:\n"
         "        refuse(\"refusing unsafe repair target\", 3)\n"
         "    target = os.path.join(root, name)\n"
         "    if os.path.realpath(os.path.dirname(target)) != os.path.realpath(root):\n"
         "        refuse(\"refusing non-direct child\", 4)\n"
         "if os.path.islink(target):\n"
         "    refuse(\"refusing symlink target\", 5)\n"
         "if not os.path.isdir(target):\n"
         "    refuse(\"repair target is not a directory\", 6)\n"
         "def fix(path):\n"
         "    try:\n"
         "        os.lchown(path, uid, gid)\n"
         "        st = os.lstat(path)\n"
         "    except FileNotFoundError:\n"
         "        return\n"
         "    if stat.S_ISLNK(st.st_mode):\n"
         "        return\n"
         "    add = stat.S_IRUSR | stat.S_IWUSR\n"
         "    if stat.S_ISDIR(st.st_mode):\n"
         "        add |= stat.S_IXUSR\n"
         "    try:\n"
         "        os.chmod(path, stat.S_IMODE(st.st_mode) | add)\n"
         "    except FileNotFoundError:\n"
         "        pass\n"
         "fix(target)\n"
         "if name != \".\":\n"
         "    for top, dirs, files in os.walk(target, followlinks=False):\n"
         "        keep = []\n"
         "        for d in dirs:\n"
         "            p = os.path.join(top, d)\n"
         "            if os.path.islink(p):\n"
         "                continue\n"
         "            fix(p)\n"
         "            keep.append(d)\n"
         "        dirs[:] = keep\n"
         "        for f in files:\n"
         "            p = os.path.join(top, f)\n"
         "            if not os.path.islink(p):\n"
         "                fix(p)\n"
         "sys.exit(0)\n"
         "PY\n";
}

/// The downloader container's token check: the first of hf, huggingface-cli
/// and the Python library answers "whoami"; the Python route prints
/// "anonymous / whoami failed: <why>" and exits 0 when the check fails.
inline std::string WhoAmIScript() {
  return "if command -v hf >/dev/null 2>&1; then\n"
         "  hf auth whoami 2>&1\n"
         "elif command -v huggingface-cli >/dev/null 2>&1; then\n"
         "  huggingface-cli whoami 2>&1\n"
         "else\n"
         "  python - <<'PY'\n"
         "try:\n"
         "    from huggingface_hub import whoami\n"
         "    print(whoami())\n"
         "except Exception as e:\n"
         "    print(\"anonymous / whoami failed: \" + str(e))\n"
         "PY\n"
         "fi\n";
}

/// The downloader container's size estimate of `repo` at `revision`: prints
/// "files: N  files_without_size: M", then "estimated_bytes: B" and
/// "estimated_size: X.XX GiB", or "estimated_size: unknown (no metadata)";
/// on any exception "estimate failed: <repr>" and a GUIDANCE line. Exit 0
/// either way. Both texts must already be safe model references.
inline std::string buildEstimateScript(std::string_view repo, std::string_view revision) {
  return "python - <<'PY'\n"
         "try:\n"
         "    from huggingface_hub import HfApi\n"
         "    info = HfApi().model_info(" +
         pyQuote(repo) + ", revision=" + pyQuote(revision) +
         ", files_metadata=True)\n"
         "    files = list(getattr(info, \"siblings\", None) or [])\n"
         "    total = 0\n"
         "    without = 0\n"
         "    for f in files:\n"
         "        size = getattr(f, \"size\", None)\n"
         "        if size:\n"
         "            total += size\n"
         "        else:\n"
         "            without += 1\n"
         "    print(\"files: %d  files_without_size: %d\" % (len(files), without))\n"
         "    if total:\n"
         "        print(\"estimated_bytes: %d\" % total)\n"
         "        print(\"estimated_size: %.2f GiB\" % (total / 1024 / 1024 / 1024))\n"
         "    else:\n"
         "        print(\"estimated_size: unknown (no metadata)\")\n"
         "except Exception as e:\n"
         "    print(\"estimate failed: \" + repr(e))\n"
         "    print(\"GUIDANCE: gated/private repo? accept the license on the model page and/or "
         "set HF_TOKEN.\")\n"
         "PY\n";
}

/// The downloader container's download of `repo` at `revision` into `dest`
/// (created with its parents): hf, else huggingface-cli, else the Python
/// library's snapshot_download; the tool's status is the script's. Stops at
/// the first failing command. The texts must already be safe.
inline std::string buildDownloadScript(std::string_view repo, std::string_view revision,
                                       std::string_view dest) {
  const std::string r = shQuote(repo), v = shQuote(revision), d = shQuote(dest);
  return "set -e\n"
         "mkdir -p " +
         d +
         "\n"
         "if command -v hf >/dev/null 2>&1; then\n"
         "  hf download " +
         r + " --revision " + v + " --local-dir " + d +
         "\n"
         "elif command -v huggingface-cli >/dev/null 2>&1; then\n"
         "  huggingface-cli download " +
         r + " --revision " + v + " --local-dir " + d +
         "\n"
         "else\n"
         "  python - <<'PY'\n"
         "from huggingface_hub import snapshot_download\n"
         "snapshot_download(repo_id=" +
         pyQuote(repo) + ", revision=" + pyQuote(revision) + ", local_dir=" + pyQuote(dest) +
         ")\n"
         "PY\n"
         "fi\n";
}

}  // namespace varnex::installer
